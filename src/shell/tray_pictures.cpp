// Our own tray artwork, pixel by pixel: a disc of radius 7.5 centred in the
// 16x16 square, a ring inside it, an arrow pointing right through it, and
// the mark of each state in the lower right corner.
#include "shell/tray_pictures.h"

#include <array>
#include <cmath>

namespace qv::shell {
namespace {

constexpr gdi::Colour kBlue = gdi::rgb(28, 92, 196);
constexpr gdi::Colour kDarkBlue = gdi::rgb(12, 44, 110);
constexpr gdi::Colour kGrey = gdi::rgb(138, 138, 138);
constexpr gdi::Colour kDarkGrey = gdi::rgb(80, 80, 80);
constexpr gdi::Colour kRing = gdi::rgb(255, 255, 255);
constexpr gdi::Colour kGreen = gdi::rgb(40, 200, 60);
constexpr gdi::Colour kRed = gdi::rgb(220, 30, 30);

std::shared_ptr<const gdi::Surface> draw(TrayPicture which) {
  std::shared_ptr<gdi::Surface> s = gdi::Surface::createRgb(kTrayPictureSide, kTrayPictureSide);
  if (!s) return nullptr;
  const bool disabled = which == TrayPicture::Disabled;
  const gdi::Colour disc = disabled ? kGrey : kBlue, edge = disabled ? kDarkGrey : kDarkBlue;
  s->fill(kTrayTransparent);
  for (int y = 0; y < kTrayPictureSide; ++y) {
    for (int x = 0; x < kTrayPictureSide; ++x) {
      const double d = std::hypot(x + 0.5 - 8.0, y + 0.5 - 8.0);
      if (d <= 7.5) s->setPixel(x, y, d > 6.6 ? edge : disc);
      if (d >= 3.6 && d <= 4.8) s->setPixel(x, y, kRing);
    }
  }
  // The arrow: a shaft through the middle and its head on the right.
  s->fillRect(gdi::Rect{4, 7, 10, 9}, gdi::Brush(kRing));
  for (int i = 0; i < 3; ++i) s->fillRect(gdi::Rect{10 + i, 5 + i, 11 + i, 11 - i}, gdi::Brush(kRing));
  if (which == TrayPicture::Prefetch) s->fillRect(gdi::Rect{11, 11, 16, 16}, gdi::Brush(kGreen));
  if (which == TrayPicture::AdBlocked) s->fillRect(gdi::Rect{10, 12, 16, 15}, gdi::Brush(kRed));
  return s;
}

}  // namespace

std::shared_ptr<const gdi::Surface> trayPicture(TrayPicture which) {
  static const std::array<std::shared_ptr<const gdi::Surface>, 4> pictures = {
      draw(TrayPicture::Normal), draw(TrayPicture::Disabled), draw(TrayPicture::Prefetch),
      draw(TrayPicture::AdBlocked)};
  return pictures[static_cast<size_t>(which)];
}

}  // namespace qv::shell
