// Our own pictures for the resource bars, in flat colours that read on the
// window's black background.
#include "resources/bar_pictures.h"

#include <algorithm>

namespace qv::resources {
namespace {

// Paints small pictures onto a caller's surface from filled rectangles, keeping nothing between
// calls. The arrows are stacks of one-pixel strips whose length grows by two per step. Only the
// phase picture paints its own background, so a caller that changes an arrow has to clear the old
// one first.
constexpr gdi::Colour kPhaseBack = gdi::rgb(40, 40, 48);
constexpr gdi::Colour kPhaseDone = gdi::rgb(120, 96, 24);
constexpr gdi::Colour kPhaseNow = gdi::rgb(255, 200, 40);
constexpr gdi::Colour kUp = gdi::rgb(80, 220, 90);
constexpr gdi::Colour kDown = gdi::rgb(60, 200, 255);
constexpr gdi::Colour kArrow = gdi::rgb(255, 207, 0);

// A filled triangle with its tip at (tipX, midY), `depth` wide.
void horizontalTriangle(gdi::Surface& s, int tipX, int midY, int depth, int dir, gdi::Colour c) {
  for (int i = 0; i < depth; ++i) {
    const int x = tipX - dir * i;
    s.fillRect(gdi::Rect{x, midY - i, x + 1, midY + i + 1}, gdi::Brush(c));
  }
}

// `dir` is the way the body grows from the tip, the reverse of horizontalTriangle: 1 puts the tip
// on top, so the arrow points up.
void verticalTriangle(gdi::Surface& s, int midX, int tipY, int depth, int dir, gdi::Colour c) {
  for (int i = 0; i < depth; ++i) {
    const int y = tipY + dir * i;
    s.fillRect(gdi::Rect{midX - i, y, midX + i + 1, y + 1}, gdi::Brush(c));
  }
}

}  // namespace

void drawPhasePicture(gdi::Surface& s, const gdi::Rect& r, int phase) {
  phase = std::clamp(phase, 0, kPhasePictures - 1);
  s.fillRect(r, gdi::Brush(kPhaseBack));
  // Six steps across the bar, with a one-pixel gap between them.
  const int w = r.width();
  for (int i = 0; i <= phase; ++i) {
    const int left = r.left + w * i / kPhasePictures + 1;
    const int right = r.left + w * (i + 1) / kPhasePictures - 1;
    // In a bar 12 pixels wide both edges come to 2 * i + 1, so no step is drawn and just the
    // background shows.
    if (right <= left) continue;
    s.fillRect(gdi::Rect{left, r.top + 2, right, r.bottom - 2}, gdi::Brush(i == phase ? kPhaseNow : kPhaseDone));
  }
}

void drawActivity(gdi::Surface& s, gdi::Point at, Activity a) {
  const int half = kIndicatorSize / 2;
  if (a == Activity::Browser || a == Activity::Both) {
    const int x = a == Activity::Both ? at.x + 3 : at.x + half;
    // The head fills rows 1 to 4, widening from 1 to 7 pixels, and the shaft rows 5 to 10.
    verticalTriangle(s, x, at.y + 1, 4, 1, kUp);
    s.fillRect(gdi::Rect{x - 1, at.y + 5, x + 2, at.y + kIndicatorSize - 1}, gdi::Brush(kUp));
  }
  if (a == Activity::Receiving || a == Activity::Both) {
    const int x = a == Activity::Both ? at.x + kIndicatorSize - 3 : at.x + half;
    s.fillRect(gdi::Rect{x - 1, at.y + 1, x + 2, at.y + kIndicatorSize - 5}, gdi::Brush(kDown));
    verticalTriangle(s, x, at.y + kIndicatorSize - 2, 4, -1, kDown);
  }
}

void drawHintArrow(gdi::Surface& s, const gdi::Rect& r, bool next) {
  // A 10 by 20 rectangle gives 5 columns, the tallest 9 pixels; the floor of 2 still draws
  // something in a tiny one.
  const int depth = std::max(2, std::min(r.width(), r.height()) / 2);
  const int mid = (r.top + r.bottom) / 2;
  if (next)
    horizontalTriangle(s, r.right - 1, mid, depth, 1, kArrow);
  else
    horizontalTriangle(s, r.left, mid, depth, -1, kArrow);
}

}  // namespace qv::resources
