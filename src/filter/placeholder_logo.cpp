// Drawing of the logo: a blue band with an orange ring mark and the program's
// name in blocky capitals with a streak beneath.
#include "filter/placeholder_logo.h"

namespace qv::filter {
namespace {

constexpr char kLogoText[] = "QUORVANTA";

// 5 by 7 capitals, one string per row, '#' for a set pixel.
struct Letter {
  char c;
  const char* rows[7];
};
constexpr Letter kLetters[] = {
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
};

constexpr gdi::Colour kBandTop = gdi::rgb(32, 64, 160);
constexpr gdi::Colour kBandBottom = gdi::rgb(0, 32, 96);
constexpr gdi::Colour kEdge = gdi::rgb(0, 0, 64);
constexpr gdi::Colour kMark = gdi::rgb(255, 160, 32);
constexpr gdi::Colour kLettering = gdi::rgb(255, 255, 255);

constexpr int kTextLeft = 23;
constexpr int kTextTop = 4;
constexpr int kLetterAdvance = 8;

const Letter* letterFor(char c) {
  for (const Letter& l : kLetters)
    if (l.c == c) return &l;
  return nullptr;
}

int mix(int a, int b, int num, int den) { return a + (b - a) * num / den; }

}  // namespace

std::unique_ptr<gdi::Surface> makeLogoPicture() {
  auto s = gdi::Surface::createRgb(kLogoWidth, kLogoHeight);
  if (!s) return nullptr;
  for (int y = 0; y < kLogoHeight; ++y) {
    gdi::Colour c = gdi::rgb(mix(gdi::redOf(kBandTop), gdi::redOf(kBandBottom), y, kLogoHeight - 1),
                             mix(gdi::greenOf(kBandTop), gdi::greenOf(kBandBottom), y, kLogoHeight - 1),
                             mix(gdi::blueOf(kBandTop), gdi::blueOf(kBandBottom), y, kLogoHeight - 1));
    s->fillRect(gdi::Rect{0, y, kLogoWidth, y + 1}, gdi::Brush(c));
  }
  s->frameRect(s->bounds(), gdi::Pen{kEdge});

  // The ring mark (outer radius 8.5, inner 5.5 around (11, 10)) and its tail.
  for (int y = 0; y < kLogoHeight; ++y)
    for (int x = 0; x < 22; ++x) {
      int dx2 = (2 * x - 22) * (2 * x - 22), dy2 = (2 * y - 20) * (2 * y - 20);
      int d = dx2 + dy2;  // four times the squared distance
      if (d <= 17 * 17 && d >= 11 * 11) s->setPixel(x, y, kMark);
    }
  for (int i = 0; i < 5; ++i) {
    s->setPixel(14 + i, 14 + i, kMark);
    s->setPixel(15 + i, 14 + i, kMark);
  }

  // The name: each letter pixel two wide and two high.
  int x0 = kTextLeft;
  for (const char* p = kLogoText; *p; ++p, x0 += kLetterAdvance) {
    const Letter* l = letterFor(*p);
    if (!l) continue;
    for (int gy = 0; gy < 7; ++gy)
      for (int gx = 0; gx < 5; ++gx)
        if (l->rows[gy][gx] == '#')
          s->fillRect(gdi::Rect{x0 + gx, kTextTop + gy * 2, x0 + gx + 2, kTextTop + gy * 2 + 2},
                      gdi::Brush(kLettering));
  }
  s->line(gdi::Pen{kMark}, {kTextLeft, kLogoHeight - 2}, {x0 - 2, kLogoHeight - 2});
  return s;
}

}  // namespace qv::filter
