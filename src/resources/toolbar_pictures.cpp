// Our own toolbar artwork: icons as shapes on a 16-unit square, a pixel taking
// a shape's colour when its centre lies inside and outlines one pixel wide at
// any size (so 32x32 is drawn afresh, finer); faces and grips in pixels.
#include "resources/toolbar_pictures.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <utility>
#include <vector>

#include "resources/emblem.h"

namespace qv::resources {
namespace {

constexpr gdi::Colour kInk = gdi::rgb(40, 52, 80);
constexpr gdi::Colour kPaper = gdi::rgb(255, 255, 255);
constexpr gdi::Colour kGreyInk = gdi::rgb(120, 130, 148);
constexpr gdi::Colour kBlue = gdi::rgb(40, 110, 210);
constexpr gdi::Colour kDarkBlue = gdi::rgb(18, 56, 130);
constexpr gdi::Colour kSea = gdi::rgb(46, 120, 214);
constexpr gdi::Colour kSky = gdi::rgb(190, 222, 252);
constexpr gdi::Colour kLand = gdi::rgb(70, 168, 84);
constexpr gdi::Colour kRed = gdi::rgb(214, 36, 36);
constexpr gdi::Colour kDarkRed = gdi::rgb(130, 16, 16);
constexpr gdi::Colour kYellow = gdi::rgb(252, 214, 60);
constexpr gdi::Colour kAmber = gdi::rgb(170, 120, 10);
constexpr gdi::Colour kSteel = gdi::rgb(170, 178, 190);
constexpr gdi::Colour kDarkSteel = gdi::rgb(84, 92, 108);
constexpr gdi::Colour kGreen = gdi::rgb(34, 150, 60);
constexpr gdi::Colour kLens = gdi::rgb(196, 222, 250);
constexpr gdi::Colour kHandle = gdi::rgb(120, 72, 28);
constexpr gdi::Colour kOrange = gdi::rgb(244, 156, 44);
constexpr gdi::Colour kDarkOrange = gdi::rgb(150, 80, 10);

// A region of the 16-unit square: whether the point (u, v) lies inside.
using Region = std::function<bool(double u, double v)>;

Region disc(double cx, double cy, double r) {
  return [=](double u, double v) { return std::hypot(u - cx, v - cy) <= r; };
}
Region ring(double cx, double cy, double r0, double r1) {
  return [=](double u, double v) {
    const double d = std::hypot(u - cx, v - cy);
    return d >= r0 && d <= r1;
  };
}
Region ellipse(double cx, double cy, double rx, double ry) {
  return [=](double u, double v) {
    const double a = (u - cx) / rx, b = (v - cy) / ry;
    return a * a + b * b <= 1.0;
  };
}
Region box(double l, double t, double r, double b) {
  return [=](double u, double v) { return u >= l && u < r && v >= t && v < b; };
}
// A stroke of width `w` from one point to another, with round ends.
Region segment(double x0, double y0, double x1, double y1, double w) {
  return [=](double u, double v) {
    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    const double t = len2 > 0 ? std::clamp(((u - x0) * dx + (v - y0) * dy) / len2, 0.0, 1.0) : 0.0;
    return std::hypot(u - (x0 + t * dx), v - (y0 + t * dy)) <= w / 2;
  };
}
// A polygon by the even-odd rule.
Region polygon(std::vector<std::pair<double, double>> pts) {
  return [pts = std::move(pts)](double u, double v) {
    bool in = false;
    for (size_t i = 0, j = pts.size() - 1; i < pts.size(); j = i++) {
      const auto [xi, yi] = pts[i];
      const auto [xj, yj] = pts[j];
      if ((yi > v) != (yj > v) && u < (xj - xi) * (v - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
  };
}
Region either(Region a, Region b) {
  return [=](double u, double v) { return a(u, v) || b(u, v); };
}
Region both(Region a, Region b) {
  return [=](double u, double v) { return a(u, v) && b(u, v); };
}
Region without(Region a, Region b) {
  return [=](double u, double v) { return a(u, v) && !b(u, v); };
}

// Draws regions onto a side x side icon.
class Canvas {
 public:
  Canvas(gdi::Surface& s, int side) : s_(s), side_(side), unit_(16.0 / side) {}

  // Every pixel whose centre lies in `r`.
  void paint(const Region& r, gdi::Colour c) {
    for (int y = 0; y < side_; ++y)
      for (int x = 0; x < side_; ++x)
        if (r((x + 0.5) * unit_, (y + 0.5) * unit_)) s_.setPixel(x, y, c);
  }

  // `r` filled, with a one-pixel outline just inside its border: the pixels
  // beside a pixel outside it.
  void shape(const Region& r, gdi::Colour fill, gdi::Colour edge) {
    std::vector<uint8_t> in(size_t(side_) * size_t(side_));
    for (int y = 0; y < side_; ++y)
      for (int x = 0; x < side_; ++x) in[size_t(y) * side_ + x] = r((x + 0.5) * unit_, (y + 0.5) * unit_);
    auto inside = [&](int x, int y) {
      return x >= 0 && y >= 0 && x < side_ && y < side_ && in[size_t(y) * side_ + x];
    };
    for (int y = 0; y < side_; ++y)
      for (int x = 0; x < side_; ++x) {
        if (!inside(x, y)) continue;
        const bool border = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
        s_.setPixel(x, y, border ? edge : fill);
      }
  }

 private:
  gdi::Surface& s_;
  int side_;
  double unit_;  // units per pixel
};

// The angle of (u, v) around (8, 8) in degrees, clockwise from the right.
double angleOf(double u, double v) { return std::atan2(v - 8.0, u - 8.0) * 180.0 / std::numbers::pi; }

// An arrowhead at angle `deg` on the circle of radius `r` around (8, 8),
// pointing clockwise along it.
Region arrowHead(double deg, double r, double length, double half) {
  const double a = deg * std::numbers::pi / 180.0, c = std::cos(a), s = std::sin(a);
  const double px = 8.0 + r * c, py = 8.0 + r * s;
  return polygon({{px + length * -s, py + length * c}, {px + half * c, py + half * s}, {px - half * c, py - half * s}});
}

// Lines of text on a page: a short bar per row from `l` to `r`.
void textRows(Canvas& c, double l, double r, std::initializer_list<double> rows, gdi::Colour colour) {
  for (double y : rows) c.paint(box(l, y, r, y + 1), colour);
}

// "Yahoo Ignore List": a speech bubble crossed out.
void drawIgnoreList(Canvas& c) {
  c.shape(either(ellipse(8, 6.5, 7, 5.2), polygon({{3.5, 9}, {7.5, 10.8}, {2.2, 14.8}})), kPaper, kInk);
  for (double x : {5.0, 8.0, 11.0}) c.paint(disc(x, 6.5, 0.95), kGreyInk);
  c.paint(segment(2.4, 14.2, 14.2, 1.8, 2.4), kRed);
}

// "Blocking": a stop sign with a white bar.
void drawBlocking(Canvas& c) {
  c.shape([](double u, double v) {
    const double dx = std::abs(u - 8), dy = std::abs(v - 8);
    return dx <= 7.2 && dy <= 7.2 && dx + dy <= 10.2;
  }, kRed, kDarkRed);
  c.paint(box(3, 6, 13, 10), kPaper);
}

// "Help": a white question mark on a blue disc.
void drawHelp(Canvas& c) {
  c.shape(disc(8, 8, 7.5), kBlue, kDarkBlue);
  c.paint(without(ring(8, 6.2, 1.6, 3.5), box(0, 6.2, 8, 16)), kPaper);
  c.paint(box(7, 9, 9, 10.8), kPaper);
  c.paint(disc(8, 12.6, 1.2), kPaper);
}

// "History": a list on a page, a bullet and a line per row.
void drawHistory(Canvas& c) {
  c.shape(box(2, 1, 14, 15), kPaper, kInk);
  for (double y : {3.0, 6.0, 9.0, 12.0}) {
    c.paint(box(4, y, 6, y + 1), kBlue);
    c.paint(box(7, y, 12, y + 1), kInk);
  }
}

// "Clear History": the list with a red cross over its corner.
void drawClearHistory(Canvas& c) {
  c.shape(box(1, 1, 12, 15), kPaper, kInk);
  for (double y : {3.0, 6.0, 9.0}) {
    c.paint(box(3, y, 5, y + 1), kBlue);
    c.paint(box(6, y, 10, y + 1), kInk);
  }
  const Region cross = either(segment(9.2, 9.2, 14.6, 14.6, 2.3), segment(14.6, 9.2, 9.2, 14.6, 2.3));
  c.paint(either(segment(9.2, 9.2, 14.6, 14.6, 3.8), segment(14.6, 9.2, 9.2, 14.6, 3.8)), kPaper);
  c.paint(cross, kRed);
}

// "Browser": a globe with its lines of latitude and longitude.
void drawBrowser(Canvas& c) {
  c.shape(disc(8, 8, 7.5), kSea, kInk);
  const Region inside = disc(8, 8, 6.5);
  c.paint(both(inside, either(box(0, 4, 16, 5), box(0, 11, 16, 12))), kSky);
  c.paint(both(inside, without(ellipse(8, 8, 4.1, 7.2), ellipse(8, 8, 3.0, 7.2))), kSky);
  c.paint(both(inside, polygon({{9.2, 6.2}, {11.6, 5.6}, {12.4, 8.6}, {10.4, 10.4}, {9.4, 9}})), kLand);
}

// "Show Hints": a light bulb on its screw base.
void drawShowHints(Canvas& c) {
  c.shape(either(disc(8, 6, 5.3), polygon({{4.6, 8.6}, {11.4, 8.6}, {10.2, 11.5}, {5.8, 11.5}})), kYellow, kAmber);
  c.paint(disc(6.2, 4.4, 1.3), kPaper);
  c.shape(box(6, 11.5, 10, 15), kSteel, kDarkSteel);
  c.paint(box(6, 13, 10, 14), kDarkSteel);
}

// "System Menu": the program's emblem.
void drawSystemMenu(gdi::Surface& s, int side) { drawEmblem(s, gdi::Point{0, 0}, side); }

// "Web Tools": a magnifying glass over a page.
void drawWebTools(Canvas& c) {
  c.shape(box(1, 1, 11, 14), kPaper, kInk);
  textRows(c, 3, 9, {3.0, 5.0, 7.0}, kGreyInk);
  c.paint(segment(11.8, 11.6, 14.8, 14.6, 2.6), kHandle);
  c.shape(disc(9.6, 9.2, 3.9), kLens, kDarkBlue);
  c.paint(ring(9.6, 9.2, 2.9, 3.9), kDarkBlue);
}

// "Adjust Clock": a clock face between two arrows going round it.
void drawAdjustClock(Canvas& c) {
  c.shape(disc(8, 8, 5.0), kPaper, kInk);
  c.paint(segment(8, 8, 8, 4.6, 1.3), kInk);
  c.paint(segment(8, 8, 10.6, 9.4, 1.3), kInk);
  const Region band = ring(8, 8, 6.0, 7.5);
  c.paint(both(band, [](double u, double v) {
    const double a = angleOf(u, v);
    return (a >= -110 && a <= -25) || (a >= 70 && a <= 155);
  }), kGreen);
  c.paint(either(arrowHead(-25, 6.75, 2.6, 2.1), arrowHead(155, 6.75, 2.6, 2.1)), kGreen);
}

// "Setup": a gear with a hole through it: a disc with six broad teeth
// standing out from it (more would run together at 16x16).
void drawSetup(Canvas& c) {
  c.shape([](double u, double v) {
    const double x = u - 8, y = v - 8, d = std::hypot(x, y);
    if (d < 2.3) return false;
    if (d <= 5.2) return true;
    for (int k = 0; k < 6; ++k) {
      const double a = k * std::numbers::pi / 3, along = x * std::cos(a) + y * std::sin(a);
      const double across = std::abs(y * std::cos(a) - x * std::sin(a));
      if (along > 0 && along <= 7.6 && across <= 1.75) return true;
    }
    return false;
  }, kSteel, kDarkSteel);
}

// "About Quorvanta": a blue "i" in a white disc with a blue rim.
void drawAbout(Canvas& c) {
  c.shape(disc(8, 8, 7.5), kPaper, kBlue);
  c.paint(ring(8, 8, 6.4, 7.5), kBlue);
  c.paint(disc(8, 4, 1.25), kBlue);
  c.paint(box(7, 6, 9, 11), kBlue);
  c.paint(box(6, 11, 10, 12), kBlue);
  c.paint(box(6, 6, 7, 7), kBlue);
}

// "Shop the Internet": a shopping cart.
void drawShop(Canvas& c) {
  c.paint(segment(0.8, 2.2, 3.2, 2.2, 1.4), kInk);
  c.paint(segment(3.2, 2.2, 5.2, 11.6, 1.4), kInk);
  c.paint(segment(5.2, 11.6, 13.6, 11.6, 1.4), kInk);
  c.shape(polygon({{3.6, 3.8}, {15.2, 3.8}, {13.6, 9.8}, {4.8, 9.8}}), kOrange, kDarkOrange);
  c.paint(both(polygon({{3.6, 3.8}, {15.2, 3.8}, {13.6, 9.8}, {4.8, 9.8}}),
               either(box(8.2, 4.8, 9.2, 9), box(11.6, 4.8, 12.6, 9))),
          kDarkOrange);
  for (double x : {6.4, 12.2}) c.shape(disc(x, 13.9, 1.6), kDarkSteel, kInk);
}

// "Configure Toolbar": three sliders with their knobs at different places.
void drawConfigure(Canvas& c) {
  const std::array<std::pair<double, double>, 3> sliders{{{2, 9}, {7, 3}, {12, 11}}};  // track row, knob x
  for (auto [y, x] : sliders) {
    c.paint(box(1, y, 15, y + 1), kInk);
    c.shape(box(x, y - 2, x + 3, y + 3), kBlue, kDarkBlue);
  }
}

std::shared_ptr<const gdi::Surface> drawIcon(int number, int side) {
  std::shared_ptr<gdi::Surface> s = gdi::Surface::createRgb(side, side);
  if (!s) return nullptr;
  s->fill(kToolbarTransparent);
  Canvas c(*s, side);
  switch (number) {
    case 1: drawIgnoreList(c); break;
    case 4: drawBlocking(c); break;
    case 11: drawHelp(c); break;
    case 12: drawHistory(c); break;
    case 13: drawClearHistory(c); break;
    case 14: drawBrowser(c); break;
    case 20: drawShowHints(c); break;
    case 22: drawSystemMenu(*s, side); break;
    case 23: drawWebTools(c); break;
    case 24: drawAdjustClock(c); break;
    case 26: drawSetup(c); break;
    case 27: drawAbout(c); break;
    case 28: drawShop(c); break;
    case 29: drawConfigure(c); break;
    default: return nullptr;
  }
  return s;
}

struct IconPair {
  int number;
  std::shared_ptr<const gdi::Surface> small, large;
};
constexpr size_t kIconCount = std::size(kToolIconNumbers);

const std::array<IconPair, kIconCount>& icons() {
  static const std::array<IconPair, kIconCount> all = [] {
    std::array<IconPair, kIconCount> a;
    for (size_t i = 0; i < kIconCount; ++i) {
      const int n = kToolIconNumbers[i];
      a[i] = IconPair{n, drawIcon(n, kToolIconSide), drawIcon(n, kToolIconLargeSide)};
    }
    return a;
  }();
  return all;
}

void fill(gdi::Surface& s, int l, int t, int r, int b, gdi::Colour c) { s.fillRect(gdi::Rect{l, t, r, b}, gdi::Brush(c)); }

// A one-pixel edge around `r`: `topLeft` along the top and left, `bottomRight`
// along the bottom and right (which win the two corners they share).
void edges(gdi::Surface& s, const gdi::Rect& r, gdi::Colour topLeft, gdi::Colour bottomRight) {
  fill(s, r.left, r.top, r.right, r.top + 1, topLeft);
  fill(s, r.left, r.top, r.left + 1, r.bottom, topLeft);
  fill(s, r.left, r.bottom - 1, r.right, r.bottom, bottomRight);
  fill(s, r.right - 1, r.top, r.right, r.bottom, bottomRight);
}

// The idle buttons' glyphs, a cell per character ('#' drawn).
constexpr int kGlyphColumns = 9, kGlyphRows = 7;
using Glyph = std::array<const char*, kGlyphRows>;
// Hide when idle: an arrow going down onto a line, out of sight.
constexpr Glyph kHideGlyph{{
    ".#######.",
    "..#####..",
    "...###...",
    "....#....",
    ".........",
    "#########",
    ".........",
}};
// Shrink when idle: an arrow to the left end.
constexpr Glyph kShrinkGlyph{{
    "#....##..",
    "#...###..",
    "#..######",
    "#.#######",
    "#..######",
    "#...###..",
    "#....##..",
}};

void drawIdleButton(gdi::Surface& s, const gdi::Rect& b, const Glyph& glyph, bool pressed) {
  drawButtonFace(s, b, pressed ? Face::Pushed : Face::Raised);
  const int cell = std::max(1, b.height() / 12);
  const int shift = pressed ? cell : 0;
  const int x0 = b.left + (b.width() - kGlyphColumns * cell) / 2 + shift;
  const int y0 = b.top + (b.height() - kGlyphRows * cell) / 2 + shift;
  for (int row = 0; row < kGlyphRows; ++row)
    for (int col = 0; col < kGlyphColumns; ++col)
      if (glyph[row][col] == '#')
        fill(s, x0 + col * cell, y0 + row * cell, x0 + (col + 1) * cell, y0 + (row + 1) * cell, kToolbarGlyph);
}

}  // namespace

std::shared_ptr<const gdi::Surface> toolIcon(int iconNumber, int size) {
  for (const IconPair& p : icons())
    if (p.number == iconNumber) {
      if (size == kToolIconSide) return p.small;
      if (size == kToolIconLargeSide) return p.large;
      return nullptr;
    }
  return nullptr;
}

bool drawToolIcon(gdi::Surface& s, int iconNumber, gdi::Point at, int size) {
  const auto icon = toolIcon(iconNumber, size);
  if (!icon) return false;
  for (int y = 0; y < icon->height(); ++y)
    for (int x = 0; x < icon->width(); ++x) {
      const gdi::Colour c = icon->pixel(x, y);
      if (c != kToolbarTransparent) s.setPixel(at.x + x, at.y + y, c);
    }
  return true;
}

void drawButtonFace(gdi::Surface& s, const gdi::Rect& r, Face face) {
  if (r.empty()) return;
  s.fillRect(r, gdi::Brush(face == Face::Pushed ? kToolbarPushedFace : kToolbarFace));
  if (face == Face::Raised) edges(s, r, kToolbarLight, kToolbarShadow);
  if (face == Face::Pushed) edges(s, r, kToolbarShadow, kToolbarLight);
}

bool drawToolButton(gdi::Surface& s, const gdi::Rect& r, int iconNumber, Face face, int iconSize) {
  drawButtonFace(s, r, face);
  const int shift = face == Face::Pushed ? std::max(1, iconSize / kToolIconSide) : 0;
  return drawToolIcon(s, iconNumber,
                      gdi::Point{r.left + (r.width() - iconSize) / 2 + shift, r.top + (r.height() - iconSize) / 2 + shift},
                      iconSize);
}

void drawGripper(gdi::Surface& s, const gdi::Rect& r) {
  if (r.empty()) return;
  drawButtonFace(s, r, Face::Raised);
  // Sizes for a 29-pixel-high toolbar, larger in proportion on a taller one.
  const int k = std::max(1, r.height() / 29);
  const int count = std::clamp((r.width() - 8 * k) / (4 * k), 1, 4);
  const int span = count * 4 * k - 2 * k;
  const int x0 = r.left + (r.width() - span) / 2, top = r.top + 5 * k, bottom = r.bottom - 5 * k;
  if (bottom <= top) return;
  for (int i = 0; i < count; ++i) {
    const int x = x0 + i * 4 * k;
    fill(s, x, top, x + k, bottom, kToolbarLight);
    fill(s, x + k, top, x + 2 * k, bottom, kToolbarShadow);
  }
}

IdleButtonsLayout idleButtonsLayout(const gdi::Rect& r) {
  // The parts at the normal 48x29, scaled to the rectangle.
  auto at = [&](int l, int t, int rt, int b) {
    return gdi::Rect{r.left + r.width() * l / 48, r.top + r.height() * t / 29, r.left + r.width() * rt / 48,
                     r.top + r.height() * b / 29};
  };
  return IdleButtonsLayout{at(1, 2, 30, 14), at(1, 15, 30, 27), at(31, 0, 48, 29)};
}

void drawIdleButtons(gdi::Surface& s, const gdi::Rect& r, bool hidePressed, bool shrinkPressed) {
  if (r.empty()) return;
  const IdleButtonsLayout parts = idleButtonsLayout(r);
  drawButtonFace(s, r, Face::Flat);
  drawIdleButton(s, parts.hide, kHideGlyph, hidePressed);
  drawIdleButton(s, parts.shrink, kShrinkGlyph, shrinkPressed);
  drawGripper(s, parts.gripper);
}

}  // namespace qv::resources
