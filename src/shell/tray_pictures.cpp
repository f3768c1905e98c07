// Our own tray artwork: the program's emblem (shared with the toolbar) on
// the 16x16 square, and the mark of each state in the lower right corner.
#include "shell/tray_pictures.h"

#include <array>

#include "resources/emblem.h"

namespace qv::shell {
namespace {

constexpr gdi::Colour kGreen = gdi::rgb(40, 200, 60);
constexpr gdi::Colour kRed = gdi::rgb(220, 30, 30);

std::shared_ptr<const gdi::Surface> draw(TrayPicture which) {
  std::shared_ptr<gdi::Surface> s = gdi::Surface::createRgb(kTrayPictureSide, kTrayPictureSide);
  if (!s) return nullptr;
  s->fill(kTrayTransparent);
  resources::drawEmblem(*s, gdi::Point{0, 0}, kTrayPictureSide, which == TrayPicture::Disabled);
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
