// The statistics area as drawn: for fixed counters each panel's pixels that
// matter (the text rows' colours, the gauges' lit segments and their
// colours, the white rate title), the delay box below the area with its
// reported height, and the route graph that takes the area when it has hops.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "monitor/statistics.h"
#include "monitor/statistics_area.h"
#include "platform/gdi.h"
#include "statistics_fixture.h"

namespace qv::monitor {
namespace {

constexpr int kWidth = 144;
constexpr int kStripHeight = 20;
constexpr gdi::Colour kOutside = gdi::rgb(0, 0, 200);  // the surface around the area
const gdi::Rect kArea{0, 10, kWidth, 10 + kStripHeight};

// A text pixel of `c`: the colour itself, or the colour blended over the
// black background at more than half coverage.
bool shadeOf(gdi::Colour pixel, gdi::Colour c) {
  const int r = gdi::redOf(pixel), g = gdi::greenOf(pixel), b = gdi::blueOf(pixel);
  const int cr = gdi::redOf(c), cg = gdi::greenOf(c), cb = gdi::blueOf(c);
  // The coverage, and each channel at that share of the colour's within a few steps.
  const double k = double(r + g + b) / double(cr + cg + cb);
  if (k <= 0.5) return false;
  return std::abs(r - k * cr) <= 6 && std::abs(g - k * cg) <= 6 && std::abs(b - k * cb) <= 6;
}

int countShade(const gdi::Surface& s, const gdi::Rect& r, gdi::Colour c) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (shadeOf(s.pixel(x, y), c)) ++n;
  return n;
}

// The segments of a gauge row whose middle pixel is `c`.
int segmentsOf(const gdi::Surface& s, int left, int top, int height, int segments, gdi::Colour c) {
  int n = 0;
  for (int i = 0; i < segments; ++i)
    if (s.pixel(left + i * kSegmentPitch + 1, top + height / 2) == c) ++n;
  return n;
}

class StatisticsAreaTest : public test::StatisticsFixture {
 protected:
  StatisticsAreaTest() : surface(gdi::Surface::createRgb(kWidth, 80)) {}

  // Draws `refreshes` times and returns the last report.
  AreaReport draw(int refreshes = 1) {
    AreaReport r;
    for (int i = 0; i < refreshes; ++i) {
      surface->fill(kOutside);
      r = stats.drawStatisticsArea(*surface, kArea);
    }
    return r;
  }
  // Pixels of `c` in `row`, leaving out the segments of a gauge drawn there.
  int textPixels(const gdi::Rect& row, gdi::Colour c, bool gaugeThere) const {
    const int top = layout.gaugeTop(row);
    int n = 0;
    for (int y = row.top; y < row.bottom; ++y)
      for (int x = row.left; x < row.right; ++x) {
        const int i = (x - layout.gaugeLeft) / kSegmentPitch;
        const bool segment = x >= layout.gaugeLeft && i < layout.segments &&
                             (x - layout.gaugeLeft) % kSegmentPitch < kSegmentWidth && y >= top &&
                             y < top + layout.gaugeHeight;
        if (!(gaugeThere && segment) && shadeOf(surface->pixel(x, y), c)) ++n;
      }
    return n;
  }

  const AreaLayout layout = areaLayout(kArea);
  std::unique_ptr<gdi::Surface> surface;
};

TEST(AreaLayoutOf, TwoRowsAndAGaugeAQuarterOfTheWidthInSegments) {
  const AreaLayout l = areaLayout(kArea);
  EXPECT_EQ(l.firstRow, (gdi::Rect{0, 10, kWidth, 20}));
  EXPECT_EQ(l.secondRow, (gdi::Rect{0, 20, kWidth, 30}));
  EXPECT_EQ(l.segments, kWidth / 4);
  EXPECT_EQ(l.gaugeLeft, 0);
  EXPECT_EQ(l.delayBox, (gdi::Rect{0, 30, kWidth, 30 + kDelayBoxHeight}));
  EXPECT_EQ(l.delaySegments, (kWidth - 2 * kDelayBoxInset) / 4);
  const AreaLayout odd = areaLayout(gdi::Rect{20, 0, 183, 24});
  EXPECT_EQ(odd.segments, 40);
  EXPECT_EQ(odd.gaugeLeft, 21);  // 163 pixels: the 160 of the gauge centred
  EXPECT_LE(odd.delayGaugeLeft + odd.delaySegments * kSegmentPitch, 183 - kDelayBoxInset + 1);
}

struct PanelCase {
  const char* name;
  std::function<void(test::StatisticsFixture&)> setUp;
  bool goldenFirst;         // golden yellow text in the first row
  bool whiteFirst;          // the white title in the first row
  bool orangeSecondText;    // orange text in the second row
  int gaugeRow;             // -1 none, 0 first, 1 second
  int lit;                  // lit segments once the gauge has settled
  bool ratePanel;
};

void showOnly(test::StatisticsFixture& f, int32_t bit, double load = 0.0) {
  f.settings.rec.StatsItems = kStatsItemsSet | bit;
  f.stats.TickerPos = kTickerTop;
  f.stats.MemoryLoad = load;
  f.c.gMemFiles = 1;
  f.stats.CurrentRate = 0.0;
  f.stats.RateIdle = kRateIdleRefreshes + 1;
}

const PanelCase kPanels[] = {
    {"memory at half", [](auto& f) { showOnly(f, kStatsMemoryLoad, 0.5); }, true, false, false, 1, 18, false},
    {"persistent 3:1",
     [](auto& f) {
       showOnly(f, kStatsPersistent);
       f.c.connections.statReusedConnects = 3;
       f.c.connections.statNewConnects = 1;
     },
     true, false, false, 1, 27, false},
    {"browser cache, no data", [](auto& f) { showOnly(f, kStatsBrowserCache); }, true, false, false, 1, 0, false},
    {"DNS cache 1:3",
     [](auto& f) {
       showOnly(f, kStatsDnsCache);
       f.c.connections.statDnsCached = 1;
       f.c.connections.statDnsLooked = 3;
     },
     true, false, false, 1, 9, false},
    {"ads and prefetches",
     [](auto& f) {
       showOnly(f, kStatsAdsPrefetches);
       f.settings.rec.AdsBlocked = 42;
       f.c.gPrefetches = 7;
     },
     true, false, true, -1, 0, false},
    {"clock", [](auto& f) { showOnly(f, kStatsClockInfo); }, true, false, true, -1, 0, false},
    {"rate, idle", [](auto& f) { showOnly(f, 0); }, false, true, true, -1, 0, true},
    {"rate at its peak",
     [](auto& f) {
       showOnly(f, 0);
       f.stats.CurrentRate = 40.0;
       f.stats.PeakRate = 40.0;
     },
     false, false, true, 0, 36, true},
    {"rate at a quarter of its peak",
     [](auto& f) {
       showOnly(f, 0);
       f.stats.CurrentRate = 10.0;
       f.stats.PeakRate = 40.0;
     },
     false, false, true, 0, 9, true},
};

TEST_F(StatisticsAreaTest, EachPanelDrawsItsTextsAndGaugeInTheirColours) {
  for (const PanelCase& p : kPanels) {
    SCOPED_TRACE(p.name);
    p.setUp(*this);
    stats.GaugePos.fill(0);
    const AreaReport r = draw(15);  // long enough for any gauge to settle
    EXPECT_EQ(r.ratePanel, p.ratePanel);
    EXPECT_EQ(r.extraHeight, 0);
    EXPECT_FALSE(r.routeGraph);

    const bool gaugeFirst = p.gaugeRow == 0, gaugeSecond = p.gaugeRow == 1;
    EXPECT_EQ(textPixels(layout.firstRow, kFirstLineColour, gaugeFirst) > 0, p.goldenFirst);
    EXPECT_EQ(countShade(*surface, layout.firstRow, kRateTitleColour) > 0, p.whiteFirst);
    // Text in the second row: orange pixels that are not a gauge's segments.
    EXPECT_EQ(textPixels(layout.secondRow, kSecondLineColour, gaugeSecond) > 0, p.orangeSecondText);

    for (int row = 0; row < 2; ++row) {
      const gdi::Rect& rr = row == 0 ? layout.firstRow : layout.secondRow;
      const gdi::Colour lit = row == 0 ? kFirstLineColour : kSecondLineColour;
      const int t = layout.gaugeTop(rr);
      if (row == p.gaugeRow) {
        EXPECT_EQ(segmentsOf(*surface, layout.gaugeLeft, t, layout.gaugeHeight, layout.segments, lit), p.lit);
        EXPECT_EQ(segmentsOf(*surface, layout.gaugeLeft, t, layout.gaugeHeight, layout.segments, kGaugeTrackColour),
                  layout.segments - p.lit);
        // The gaps between segments are background.
        EXPECT_EQ(surface->pixel(layout.gaugeLeft + kSegmentWidth, t + 1), kStatsBackground);
      } else {
        EXPECT_EQ(segmentsOf(*surface, layout.gaugeLeft, t, layout.gaugeHeight, layout.segments, kGaugeTrackColour), 0);
      }
    }
    // Nothing is drawn outside the area, and its corners are background.
    EXPECT_EQ(surface->pixel(0, kArea.top - 1), kOutside);
    EXPECT_EQ(surface->pixel(kWidth - 1, kArea.bottom), kOutside);
    EXPECT_EQ(surface->pixel(0, kArea.top), kStatsBackground);
    EXPECT_EQ(surface->pixel(kWidth - 1, kArea.bottom - 1), kStatsBackground);
  }
}

TEST_F(StatisticsAreaTest, TheDrawnGaugeGlidesTowardItsTarget) {
  showOnly(*this, kStatsMemoryLoad, 1.0);
  const int t = layout.gaugeTop(layout.secondRow);
  std::vector<int> lit;
  for (int i = 0; i < 14; ++i) {
    draw();
    lit.push_back(segmentsOf(*surface, layout.gaugeLeft, t, layout.gaugeHeight, layout.segments, kSecondLineColour));
  }
  EXPECT_EQ(lit, (std::vector<int>{3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 36, 36}));
}

TEST_F(StatisticsAreaTest, TheDelayBoxIsDrawnBelowTheBusyRatePanelAndReported) {
  stats.toggleWebDelays();
  c.connections.statResolves = 2;
  c.connections.statDnsWaitMs = 1000;  // half a second a lookup
  c.connections.statConnects = 1;
  c.connections.statConnectWaitMs = 2000;
  c.statRequestsSent = 4;
  c.statServerWaitMs = 250;
  EXPECT_EQ(stats.extraHeight(), kDelayBoxHeight);
  const AreaReport r = draw(15);
  EXPECT_TRUE(r.ratePanel);
  EXPECT_EQ(r.extraHeight, kDelayBoxHeight);
  const gdi::Rect& box = layout.delayBox;
  EXPECT_EQ(surface->pixel(box.left, box.top), kDelayFrameColour);
  EXPECT_EQ(surface->pixel(box.right - 1, box.bottom - 1), kDelayFrameColour);
  EXPECT_EQ(surface->pixel(box.left, box.bottom), kOutside);
  ASSERT_EQ(layout.delaySegments, 34);
  const int expected[3] = {17, 34, 2};  // 500 ms, above a second, 62 ms
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(segmentsOf(*surface, layout.delayGaugeLeft, layout.delayGaugeTop(k), kDelayGaugeHeight,
                         layout.delaySegments, kSecondLineColour),
              expected[k])
        << k;
    EXPECT_EQ(segmentsOf(*surface, layout.delayGaugeLeft, layout.delayGaugeTop(k), kDelayGaugeHeight,
                         layout.delaySegments, kGaugeTrackColour),
              layout.delaySegments - expected[k])
        << k;
  }
  // The network quiet, the box goes and nothing is drawn below the area.
  c.connections.statResolves = 0;
  c.connections.statConnects = 0;
  stats.RateIdle = kRateIdleRefreshes + 1;
  EXPECT_EQ(stats.extraHeight(), 0);
  const AreaReport quietReport = draw();
  EXPECT_EQ(quietReport.extraHeight, 0);
  EXPECT_EQ(surface->pixel(box.left, box.top), kOutside);
}

TEST_F(StatisticsAreaTest, TheRouteGraphTakesTheAreaWhileItHasHops) {
  constexpr gdi::Colour kCyan = gdi::rgb(0, 255, 255);
  bool hops = true;
  gdi::Rect given;
  stats.hooks().drawRouteGraph = [&](gdi::Surface& s, const gdi::Rect& r) {
    given = r;
    if (!hops) return false;
    s.fillRect(gdi::Rect{r.left + 10, r.top + 5, r.left + 11, r.bottom}, gdi::Brush(kCyan));
    return true;
  };
  showOnly(*this, kStatsMemoryLoad, 0.5);
  const int ticker = stats.TickerPos;
  AreaReport r = draw();
  EXPECT_TRUE(r.routeGraph);
  EXPECT_FALSE(r.ratePanel);
  EXPECT_EQ(given, kArea);
  EXPECT_EQ(surface->pixel(10, kArea.top + 6), kCyan);
  EXPECT_EQ(countShade(*surface, kArea, kFirstLineColour), 0);
  EXPECT_EQ(stats.TickerPos, ticker);  // the panels did not move
  EXPECT_EQ(stats.GaugePos[kGaugeMemory], 0);
  hops = false;
  r = draw();
  EXPECT_FALSE(r.routeGraph);
  EXPECT_GT(countShade(*surface, layout.firstRow, kFirstLineColour), 0);
  EXPECT_EQ(stats.GaugePos[kGaugeMemory], 3);
}

TEST_F(StatisticsAreaTest, ALowAreaStillShowsBothRowsAndAWideTextShrinksToFit) {
  // 16 pixels: rows of 8, below the label font's line.
  const gdi::Rect low{0, 0, 100, 16};
  showOnly(*this, kStatsAdsPrefetches);
  settings.rec.AdsBlocked = 32000;
  c.gPrefetches = 199;
  surface->fill(kOutside);
  stats.drawStatisticsArea(*surface, low);
  const AreaLayout l = areaLayout(low);
  EXPECT_GT(countShade(*surface, l.firstRow, kFirstLineColour), 0);
  EXPECT_GT(countShade(*surface, l.secondRow, kSecondLineColour), 0);
  EXPECT_EQ(countShade(*surface, l.secondRow, kFirstLineColour), 0);
  EXPECT_EQ(surface->pixel(50, 16), kOutside);
}

}  // namespace
}  // namespace qv::monitor
