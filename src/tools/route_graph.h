// The route graph the statistics area draws while the live route
// has hops: one marker per hop across the area, and for each hop with a time
// a cyan line whose length follows it.
#pragma once

#include "platform/gdi.h"
#include "tools/live_route.h"

namespace qv::tools {

inline constexpr gdi::Colour kRouteBackgroundTop = gdi::rgb(14, 26, 52);
inline constexpr gdi::Colour kRouteBackgroundBottom = gdi::rgb(0, 4, 16);
inline constexpr gdi::Colour kRouteBaseLine = gdi::rgb(52, 70, 104);
inline constexpr gdi::Colour kRouteProbingColour = gdi::rgb(255, 0, 0);    // the hop being probed
inline constexpr gdi::Colour kRouteErrorColour = gdi::rgb(192, 192, 192);  // light grey: an error hop
inline constexpr gdi::Colour kRouteHopColour = gdi::rgb(128, 128, 128);    // grey: the others
inline constexpr gdi::Colour kRouteLineColour = gdi::rgb(0, 255, 255);     // cyan: a hop's time

// Where things go in an area for `count` hops.
struct RouteGraphLayout {
  gdi::Rect area;
  int count = 0;
  // The markers' centre row: 3 pixels above the area's bottom.
  int baseY() const { return area.bottom - 3; }
  // Hop h's column: the middle of the h-th of `count` equal parts.
  int markerX(int hop) const { return area.left + ((2 * hop - 1) * area.width()) / (2 * count); }
  // A marker: 3x3 pixels centred on (markerX, baseY).
  gdi::Rect marker(int hop) const { return gdi::Rect{markerX(hop) - 1, baseY() - 1, markerX(hop) + 2, baseY() + 2}; }
  // The longest line: from the row above the marker up to the area's second row.
  int maxLineLength() const { return baseY() - 2 - area.top; }
  // The length of a hop's line for `ms` when the longest time is `maxMs`.
  int lineLength(int ms, int maxMs) const;
};

// Draws the graph of the route's hops 1 to hopCount over our background in
// `area` of `s`; nothing (false) while the hop count is 0.
bool drawRouteGraph(gdi::Surface& s, const gdi::Rect& area, const LiveRoute& route);

}  // namespace qv::tools
