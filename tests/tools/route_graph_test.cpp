// The route graph's pixels for fixed states: a marker per hop (red for the
// hop being probed, light grey for an error hop, grey for the others) and
// cyan lines scaled to the largest time of hops 1 to count - 1; nothing
// while there are no hops.
#include <gtest/gtest.h>

#include <memory>

#include "platform/gdi.h"
#include "tools/live_route.h"
#include "tools/route_graph.h"

namespace qv::tools {
namespace {

constexpr gdi::Colour kOutside = gdi::rgb(1, 2, 3);
const gdi::Rect kArea{10, 5, 110, 35};

std::unique_ptr<gdi::Surface> canvas() {
  auto s = gdi::Surface::createRgb(120, 40);
  s->fill(kOutside);
  return s;
}

// The cyan run of a column, counted upwards from the row above the marker.
int cyanRun(const gdi::Surface& s, int x, int fromY) {
  int n = 0;
  while (fromY - n >= 0 && s.pixel(x, fromY - n) == kRouteLineColour) ++n;
  return n;
}

TEST(RouteGraph, MarkersAndScaledLinesForAFixedState) {
  LiveRoute route;
  route.hopCount = 4;
  route.probing = 4;
  route.ms[1] = 10;
  route.ms[2] = 20;
  route.ms[3] = kRouteErrorMs;
  route.ms[4] = 0;
  auto s = canvas();
  ASSERT_TRUE(drawRouteGraph(*s, kArea, route));
  const RouteGraphLayout layout{kArea, 4};
  EXPECT_EQ(layout.baseY(), 32);
  EXPECT_EQ(layout.markerX(1), 22);
  EXPECT_EQ(layout.markerX(2), 47);
  EXPECT_EQ(layout.markerX(3), 72);
  EXPECT_EQ(layout.markerX(4), 97);
  EXPECT_EQ(layout.maxLineLength(), 25);
  // Markers: 3x3 squares at the base line.
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy) {
      EXPECT_EQ(s->pixel(22 + dx, 32 + dy), kRouteHopColour);
      EXPECT_EQ(s->pixel(47 + dx, 32 + dy), kRouteHopColour);
      EXPECT_EQ(s->pixel(72 + dx, 32 + dy), kRouteErrorColour);
      EXPECT_EQ(s->pixel(97 + dx, 32 + dy), kRouteProbingColour);
    }
  // Lines: 20 ms is the largest (hop 4 does not count), the whole height;
  // 10 ms half of it; none for the error hop and the hop without a time.
  EXPECT_EQ(cyanRun(*s, 47, 30), 25);
  EXPECT_EQ(cyanRun(*s, 22, 30), 12);
  EXPECT_EQ(cyanRun(*s, 72, 30), 0);
  EXPECT_EQ(cyanRun(*s, 97, 30), 0);
  EXPECT_NE(s->pixel(47, 5), kRouteLineColour);  // the area's top row stays free
  // Nothing outside the area.
  for (int x = 0; x < 120; ++x) {
    EXPECT_EQ(s->pixel(x, 0), kOutside);
    EXPECT_EQ(s->pixel(x, 39), kOutside);
  }
  EXPECT_EQ(s->pixel(5, 20), kOutside);
  EXPECT_EQ(s->pixel(115, 20), kOutside);
  // The background is neither a marker nor a line.
  EXPECT_NE(s->pixel(35, 15), kRouteLineColour);
  EXPECT_NE(s->pixel(35, 15), kOutside);
}

TEST(RouteGraph, TheLastHopDoesNotSetTheScaleAndIsCutToTheArea) {
  LiveRoute route;
  route.hopCount = 2;
  route.probing = 1;
  route.ms[1] = 10;
  route.ms[2] = 40;
  auto s = canvas();
  ASSERT_TRUE(drawRouteGraph(*s, kArea, route));
  const RouteGraphLayout layout{kArea, 2};
  EXPECT_EQ(s->pixel(layout.markerX(1), 32), kRouteProbingColour);
  EXPECT_EQ(s->pixel(layout.markerX(2), 32), kRouteHopColour);
  EXPECT_EQ(cyanRun(*s, layout.markerX(1), 30), 25);
  EXPECT_EQ(cyanRun(*s, layout.markerX(2), 30), 25);
  // A time of 1 ms against a large one still shows one pixel.
  EXPECT_EQ(layout.lineLength(1, 100000), 1);
  EXPECT_EQ(layout.lineLength(0, 10), 0);
  EXPECT_EQ(layout.lineLength(-2, 10), 0);
}

TEST(RouteGraph, NoHopsDrawNothing) {
  LiveRoute route;
  route.ms[1] = 10;
  auto s = canvas();
  EXPECT_FALSE(drawRouteGraph(*s, kArea, route));
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) ASSERT_EQ(s->pixel(x, y), kOutside);
}

}  // namespace
}  // namespace qv::tools
