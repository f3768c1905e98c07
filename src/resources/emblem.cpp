// The emblem's shapes are given on a 16-unit square and each pixel is tested
// at its centre, so the 16x16 picture is exact and larger sizes are drawn
// afresh rather than blown up.
#include "resources/emblem.h"

#include <cmath>

namespace qv::resources {
namespace {

constexpr gdi::Colour kBlue = gdi::rgb(28, 92, 196);
constexpr gdi::Colour kDarkBlue = gdi::rgb(12, 44, 110);
constexpr gdi::Colour kGrey = gdi::rgb(138, 138, 138);
constexpr gdi::Colour kDarkGrey = gdi::rgb(80, 80, 80);
constexpr gdi::Colour kRing = gdi::rgb(255, 255, 255);

}  // namespace

void drawEmblem(gdi::Surface& s, gdi::Point at, int side, bool greyed) {
  if (side <= 0) return;
  const gdi::Colour disc = greyed ? kGrey : kBlue, edge = greyed ? kDarkGrey : kDarkBlue;
  const double unit = 16.0 / side;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const double u = (x + 0.5) * unit, v = (y + 0.5) * unit;
      const double d = std::hypot(u - 8.0, v - 8.0);
      const bool shaft = u >= 4.0 && u < 10.0 && v >= 7.0 && v < 9.0;
      const bool head = u >= 10.0 && std::abs(v - 8.0) <= 13.5 - u;
      gdi::Colour c;
      if (shaft || head || (d >= 3.6 && d <= 4.8))
        c = kRing;
      else if (d <= 7.5)
        c = d > 6.6 ? edge : disc;
      else
        continue;
      s.setPixel(at.x + x, at.y + y, c);
    }
  }
}

}  // namespace qv::resources
