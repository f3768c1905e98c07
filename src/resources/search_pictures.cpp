// Our own artwork for the find button: a round lens with a dark rim, a
// shine at its upper left, and a handle leaving it towards the lower right.
// Drawn from distances to the shapes, so both sizes come from one drawing.
#include "resources/search_pictures.h"

#include <algorithm>
#include <cmath>

namespace qv::resources {
namespace {

constexpr gdi::Colour kShine = gdi::rgb(255, 255, 255);

// The distance of point (px, py) from the segment a-b.
double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

std::shared_ptr<const gdi::Surface> draw(int scale) {
  const int side = kSearchPictureSide * scale;
  std::shared_ptr<gdi::Surface> s = gdi::Surface::createRgb(side, side);
  if (!s) return nullptr;
  s->fill(kSearchTransparent);
  // Shapes in the coordinates of the 16x16 picture.
  constexpr double cx = 6.5, cy = 6.5;  // the lens's centre
  constexpr double outer = 5.6, inner = 4.1;  // the rim's two edges
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double px = (x + 0.5) / scale, py = (y + 0.5) / scale;
      const double r = std::hypot(px - cx, py - cy);
      const double handle = segmentDistance(px, py, 10.6, 10.6, 14.6, 14.6);
      if (r <= inner) {
        // The lens, with a small shine up and to the left of its centre.
        const bool shine = std::hypot(px - 5.0, py - 5.0) <= 1.3;
        s->setPixel(x, y, shine ? kShine : kSearchLens);
      } else if (r <= outer) {
        s->setPixel(x, y, kSearchRim);
      } else if (handle <= 1.45) {
        s->setPixel(x, y, kSearchHandle);
      }
    }
  return s;
}

}  // namespace

std::shared_ptr<const gdi::Surface> searchPicture(int scale) {
  static const std::shared_ptr<const gdi::Surface> normal = draw(1);
  static const std::shared_ptr<const gdi::Surface> twice = draw(2);
  if (scale == 1) return normal;
  if (scale == 2) return twice;
  return nullptr;
}

void drawSearchPicture(gdi::Surface& s, int x, int y, int scale) {
  const auto pic = searchPicture(scale);
  if (!pic) return;
  for (int py = 0; py < pic->height(); ++py)
    for (int px = 0; px < pic->width(); ++px) {
      const gdi::Colour c = pic->pixel(px, py);
      if (c != kSearchTransparent) s.setPixel(x + px, y + py, c);
    }
}

}  // namespace qv::resources
