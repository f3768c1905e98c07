// Our own button artwork for the text windows, pixel by pixel on a 15x15
// square whose centre is (7, 7).
#include "resources/tool_pictures.h"

#include <array>
#include <cmath>
#include <cstdlib>

namespace qv::resources {
namespace {

constexpr int kSide = kToolPictureSide;
constexpr gdi::Colour kLight = gdi::rgb(236, 242, 250);
constexpr gdi::Colour kPaper = gdi::rgb(255, 255, 255);
constexpr gdi::Colour kInk = gdi::rgb(40, 52, 80);
constexpr gdi::Colour kRed = gdi::rgb(214, 36, 36);
constexpr gdi::Colour kDarkRed = gdi::rgb(130, 16, 16);
constexpr gdi::Colour kPinHighlight = gdi::rgb(255, 150, 150);
constexpr gdi::Colour kSteel = gdi::rgb(200, 204, 212);
constexpr gdi::Colour kShadow = gdi::rgb(24, 34, 56);

void fill(gdi::Surface& s, int l, int t, int r, int b, gdi::Colour c) { s.fillRect(gdi::Rect{l, t, r, b}, gdi::Brush(c)); }

void drawClose(gdi::Surface& s) {
  // Two strokes two pixels wide from corner to corner.
  for (int i = 3; i <= 11; ++i) {
    s.setPixel(i, i, kLight);
    s.setPixel(i + 1 <= 11 ? i + 1 : i, i, kLight);
    s.setPixel(14 - i, i, kLight);
    s.setPixel(14 - i - 1 >= 3 ? 14 - i - 1 : 14 - i, i, kLight);
  }
}

void drawCopy(gdi::Surface& s) {
  // The page behind, outlined; the page in front, white with lines of text.
  s.frameRect(gdi::Rect{1, 1, 10, 11}, gdi::Pen{kLight});
  fill(s, 5, 4, 14, 14, kPaper);
  s.frameRect(gdi::Rect{5, 4, 14, 14}, gdi::Pen{kInk});
  for (int y = 6; y <= 11; y += 2) s.line(gdi::Pen{kInk}, gdi::Point{7, y}, gdi::Point{12, y});
}

void drawBreak(gdi::Surface& s) {
  // An octagon: a square with its corners cut by three pixels.
  for (int y = 1; y <= 13; ++y)
    for (int x = 1; x <= 13; ++x) {
      const int dx = std::abs(x - 7), dy = std::abs(y - 7);
      if (dx + dy > 9) continue;
      s.setPixel(x, y, (dx + dy == 9 || dx == 6 || dy == 6) ? kDarkRed : kRed);
    }
  fill(s, 4, 6, 11, 9, kPaper);
}

void drawPinUp(gdi::Surface& s) {
  // Lying on its side, pointing right: the head, the collar, the needle.
  fill(s, 1, 4, 5, 11, kRed);
  fill(s, 1, 4, 5, 5, kPinHighlight);
  fill(s, 5, 6, 7, 9, kDarkRed);
  fill(s, 7, 5, 8, 10, kRed);
  s.line(gdi::Pen{kSteel}, gdi::Point{8, 7}, gdi::Point{14, 7});
}

void drawPinDown(gdi::Surface& s) {
  // Pressed in, seen from above: a round head with its shadow and shine.
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const double shadow = std::hypot(x + 0.5 - 8.5, y + 0.5 - 8.5);
      const double head = std::hypot(x + 0.5 - 7.0, y + 0.5 - 7.0);
      if (head <= 5.0)
        s.setPixel(x, y, head > 4.2 ? kDarkRed : kRed);
      else if (shadow <= 5.2)
        s.setPixel(x, y, kShadow);
    }
  fill(s, 4, 4, 6, 6, kPinHighlight);
}

std::shared_ptr<const gdi::Surface> draw(ToolPicture which) {
  std::shared_ptr<gdi::Surface> s = gdi::Surface::createRgb(kSide, kSide);
  if (!s) return nullptr;
  s->fill(kToolTransparent);
  switch (which) {
    case ToolPicture::PinUp: drawPinUp(*s); break;
    case ToolPicture::PinDown: drawPinDown(*s); break;
    case ToolPicture::Close: drawClose(*s); break;
    case ToolPicture::Copy: drawCopy(*s); break;
    case ToolPicture::Break: drawBreak(*s); break;
  }
  return s;
}

}  // namespace

const char* toolPictureName(ToolPicture which) {
  switch (which) {
    case ToolPicture::PinUp: return "TR_PIN_UP";
    case ToolPicture::PinDown: return "TR_PIN_DOWN";
    case ToolPicture::Close: return "TR_CLOSE";
    case ToolPicture::Copy: return "TR_COPY";
    case ToolPicture::Break: return "TR_BREAK";
  }
  return "";
}

std::shared_ptr<const gdi::Surface> toolPicture(ToolPicture which) {
  static const std::array<std::shared_ptr<const gdi::Surface>, 5> pictures = {
      draw(ToolPicture::PinUp), draw(ToolPicture::PinDown), draw(ToolPicture::Close), draw(ToolPicture::Copy),
      draw(ToolPicture::Break)};
  return pictures[static_cast<size_t>(which)];
}

void drawToolPicture(gdi::Surface& s, ToolPicture which, int x, int y) {
  const auto pic = toolPicture(which);
  if (!pic) return;
  for (int py = 0; py < pic->height(); ++py)
    for (int px = 0; px < pic->width(); ++px) {
      const gdi::Colour c = pic->pixel(px, py);
      if (c != kToolTransparent) s.setPixel(x + px, y + py, c);
    }
}

}  // namespace qv::resources
