// Our own artwork for the tree list, pixel by pixel on 16x16 squares (icons)
// and a 126x16 band (the batch buttons), in flat colours that read on a
// white or light window colour.
#include "resources/tree_pictures.h"

#include <cmath>
#include <cstdlib>

namespace qv::resources {
namespace {

constexpr gdi::Colour kInk = gdi::rgb(40, 52, 80);
constexpr gdi::Colour kPaper = gdi::rgb(255, 255, 255);
constexpr gdi::Colour kPaperShade = gdi::rgb(206, 214, 226);
constexpr gdi::Colour kSea = gdi::rgb(52, 120, 206);
constexpr gdi::Colour kLand = gdi::rgb(70, 168, 84);
constexpr gdi::Colour kChain = gdi::rgb(30, 90, 170);
constexpr gdi::Colour kBolt = gdi::rgb(232, 170, 20);
constexpr gdi::Colour kButtonFace = gdi::rgb(234, 238, 244);
constexpr gdi::Colour kButtonEdge = gdi::rgb(96, 112, 136);
constexpr gdi::Colour kButtonArrow = gdi::rgb(0, 70, 140);
constexpr gdi::Colour kButtonGrey = gdi::rgb(172, 176, 184);

void fill(gdi::Surface& s, int l, int t, int r, int b, gdi::Colour c) { s.fillRect(gdi::Rect{l, t, r, b}, gdi::Brush(c)); }

// A globe: a blue disc with green land and a dark rim.
void drawSite(gdi::Surface& s, int ox, int oy) {
  for (int y = 0; y < kTreeIconSide; ++y)
    for (int x = 0; x < kTreeIconSide; ++x) {
      const double d = std::hypot(x + 0.5 - 8.0, y + 0.5 - 8.0);
      if (d > 7.0) continue;
      const bool land = (x >= 4 && x <= 8 && y >= 3 && y <= 7) || (x >= 8 && x <= 12 && y >= 9 && y <= 12) ||
                        (x >= 10 && x <= 12 && y >= 4 && y <= 5);
      s.setPixel(ox + x, oy + y, d > 6.1 ? kInk : land ? kLand : kSea);
    }
}

// A page with a folded corner and lines of text.
void drawPage(gdi::Surface& s, int ox, int oy) {
  fill(s, ox + 3, oy + 1, ox + 13, oy + 15, kPaper);
  s.frameRect(gdi::Rect{ox + 3, oy + 1, ox + 13, oy + 15}, gdi::Pen{kInk});
  fill(s, ox + 9, oy + 1, ox + 13, oy + 5, kPaperShade);
  s.line(gdi::Pen{kInk}, gdi::Point{ox + 9, oy + 1}, gdi::Point{ox + 9, oy + 5});
  s.line(gdi::Pen{kInk}, gdi::Point{ox + 9, oy + 5}, gdi::Point{ox + 13, oy + 5});
  for (int y = 7; y <= 12; y += 2) s.line(gdi::Pen{kSea}, gdi::Point{ox + 5, oy + y}, gdi::Point{ox + 11, oy + y});
}

// Two chain links joined on the diagonal.
void drawLink(gdi::Surface& s, int ox, int oy) {
  auto ring = [&](double cx, double cy) {
    for (int y = 0; y < kTreeIconSide; ++y)
      for (int x = 0; x < kTreeIconSide; ++x) {
        // An ellipse leaning 45 degrees.
        const double u = ((x + 0.5 - cx) + (y + 0.5 - cy)) / std::sqrt(2.0);
        const double v = ((x + 0.5 - cx) - (y + 0.5 - cy)) / std::sqrt(2.0);
        const double e = (u * u) / 16.0 + (v * v) / 5.0;
        if (e <= 1.0 && e >= 0.35) s.setPixel(ox + x, oy + y, kChain);
      }
  };
  ring(5.5, 10.5);
  ring(10.5, 5.5);
}

// A link with a yellow bolt: fetched ahead already.
void drawPrefetched(gdi::Surface& s, int ox, int oy) {
  drawLink(s, ox, oy);
  const int bolt[][2] = {{9, 8}, {10, 8}, {11, 8}, {8, 9}, {9, 9}, {10, 9}, {8, 10}, {9, 10}, {10, 10}, {11, 10},
                         {12, 10}, {10, 11}, {11, 11}, {9, 12}, {10, 12}, {9, 13}, {8, 14}};
  for (const auto& p : bolt) s.setPixel(ox + p[0] + 1, oy + p[1], kBolt);
}

// A triangle pointing down (dir 1) or up (dir -1) with its wide side `width`
// pixels centred on cx, starting at row y.
void triangle(gdi::Surface& s, int cx, int y, int width, int dir, gdi::Colour c) {
  for (int i = 0; width - 2 * i > 0; ++i) {
    const int half = (width - 2 * i) / 2;
    s.line(gdi::Pen{c}, gdi::Point{cx - half, y + dir * i}, gdi::Point{cx + half + 1, y + dir * i});
  }
}

void buttonBox(gdi::Surface& s, int l, int t, int r, bool live) {
  fill(s, l, t + 1, r + 1, t + 15, kButtonFace);
  s.frameRect(gdi::Rect{l, t + 1, r + 1, t + 15}, gdi::Pen{live ? kButtonEdge : kButtonGrey});
}

void drawButtons(gdi::Surface& s, int oy, TreeButtons which) {
  const bool next = which != TreeButtons::AllShown;
  const bool fewer = which != TreeButtons::RootSingle;
  const bool all = which != TreeButtons::AllShown;
  // Next batch: one arrow down.
  buttonBox(s, kNextLeft, oy, kNextRight, next);
  triangle(s, (kNextLeft + kNextRight) / 2, oy + 5, 9, 1, next ? kButtonArrow : kButtonGrey);
  // Fewer: one arrow up.
  buttonBox(s, kFewerLeft, oy, kFewerRight, fewer);
  triangle(s, (kFewerLeft + kFewerRight) / 2, oy + 10, 9, -1, fewer ? kButtonArrow : kButtonGrey);
  // All: two arrows down, one under the other.
  buttonBox(s, kAllLeft, oy, kAllRight, all);
  const int mid = (kAllLeft + kAllRight) / 2;
  triangle(s, mid, oy + 3, 9, 1, all ? kButtonArrow : kButtonGrey);
  triangle(s, mid, oy + 8, 9, 1, all ? kButtonArrow : kButtonGrey);
}

}  // namespace

gdi::Rect treeIconRect(int icon) {
  if (icon < 1 || icon > kTreeIcons) return gdi::Rect{};
  const int left = (icon - 1) * kTreeIconSide + kTreeIconLeft;
  return gdi::Rect{left, 0, left + kTreeIconSide, kTreeIconSide};
}

gdi::Rect treeButtonsRect(TreeButtons which) {
  const int top = kTreeIconSide + static_cast<int>(which) * kTreeButtonsHeight;
  return gdi::Rect{0, top, kTreeButtonsWidth, top + kTreeButtonsHeight};
}

std::unique_ptr<gdi::Surface> makeTreeStrip(gdi::Colour background) {
  std::unique_ptr<gdi::Surface> s = gdi::Surface::createRgb(kTreeStripWidth, kTreeStripHeight);
  if (!s) return nullptr;
  s->fill(background);
  drawSite(*s, treeIconRect(kIconSite).left, 0);
  drawPage(*s, treeIconRect(kIconPage).left, 0);
  drawLink(*s, treeIconRect(kIconLink).left, 0);
  drawPrefetched(*s, treeIconRect(kIconPrefetched).left, 0);
  for (TreeButtons b : {TreeButtons::SomeHidden, TreeButtons::AllShown, TreeButtons::RootSingle})
    drawButtons(*s, treeButtonsRect(b).top, b);
  return s;
}

}  // namespace qv::resources
