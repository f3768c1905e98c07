// The route graph: a dark gradient, a base line, the markers and the lines.
#include "tools/route_graph.h"

#include <algorithm>
#include <cstdint>

namespace qv::tools {

// A positive time gets at least one pixel, and a time above maxMs, which the last hop can have,
// stops at the full length. With 40 pixels available and maxMs 200, 50 ms gives 10 and 1 ms gives
// 0, raised to 1.
int RouteGraphLayout::lineLength(int ms, int maxMs) const {
  if (ms <= 0) return 0;
  const int most = maxLineLength();
  if (most <= 0) return 0;
  // The product is taken in 64 bits, since a large time multiplied by the pixel count could
  // overflow an int.
  const int64_t len = int64_t(ms) * most / std::max(maxMs, 1);
  return static_cast<int>(std::clamp<int64_t>(len, 1, most));
}

bool drawRouteGraph(gdi::Surface& s, const gdi::Rect& area, const LiveRoute& route) {
  // The count is capped so that indices 1 to count stay inside ms, whose element 0 goes unused.
  const int count = std::min<int>(route.hopCount, kRouteMaxHops);
  if (count <= 0 || area.empty()) return false;
  // One reading of the state, which the tracer may change meanwhile.
  int ms[kRouteMaxHops + 1] = {};
  for (int h = 1; h <= count; ++h) ms[h] = route.ms[h];
  const int probing = route.probing;

  for (int y = area.top; y < area.bottom; ++y) {
    // Dividing by height - 1 makes the last row reach 255, the exact bottom colour; a one-row area
    // would divide by zero and takes the top colour.
    const int t = area.height() > 1 ? (y - area.top) * 255 / (area.height() - 1) : 0;
    auto mix = [t](int a, int b) { return a + (b - a) * t / 255; };
    s.fillRect(gdi::Rect{area.left, y, area.right, y + 1},
               gdi::Brush(gdi::rgb(mix(gdi::redOf(kRouteBackgroundTop), gdi::redOf(kRouteBackgroundBottom)),
                                   mix(gdi::greenOf(kRouteBackgroundTop), gdi::greenOf(kRouteBackgroundBottom)),
                                   mix(gdi::blueOf(kRouteBackgroundTop), gdi::blueOf(kRouteBackgroundBottom)))));
  }
  const RouteGraphLayout layout{area, count};
  if (layout.baseY() + 2 < area.bottom)
    s.line(gdi::Pen{kRouteBaseLine}, gdi::Point{area.left, layout.baseY() + 2}, gdi::Point{area.right, layout.baseY() + 2});

  // Lines scale to the largest time among hops 1 to count - 1 (at least 1).
  int maxMs = 1;
  for (int h = 1; h < count; ++h) maxMs = std::max(maxMs, ms[h]);
  for (int h = 1; h <= count; ++h) {
    // Probing is tested first, so a hop being probed is red even if its stored time is negative.
    const gdi::Colour c = h == probing ? kRouteProbingColour : (ms[h] < 0 ? kRouteErrorColour : kRouteHopColour);
    s.fillRect(layout.marker(h).intersect(area), gdi::Brush(c));
    const int len = layout.lineLength(ms[h], maxMs);
    if (len > 0) {
      const int x = layout.markerX(h), from = layout.baseY() - 2;
      s.line(gdi::Pen{kRouteLineColour}, gdi::Point{x, from}, gdi::Point{x, from - len});
    }
  }
  return true;
}

}  // namespace qv::tools
