// What the statistics area shows: the busy network's rate panel, the
// rotation through the shown panels with and without Auto Scroll, the
// skipping of hidden panels, the click that advances, and the clock panel
// while the clock is being adjusted.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "monitor/statistics.h"
#include "statistics_fixture.h"

namespace qv::monitor {
namespace {

using RotationTest = test::StatisticsFixture;

// Auto Scroll has its own bit outside kStatsPanels, so with this mask a refresh leaves the
// position alone; the fixture's starting value of -1 sets that bit too.
constexpr int32_t kAll = kStatsItemsSet | kStatsPanels;  // every panel, no Auto Scroll

TEST_F(RotationTest, TheNetworkIsBusyWhileDataFlowsOrWasFlowingOrConnectsAndLookupsRun) {
  struct Case {
    double rate;
    int rateIdle;
    uint32_t connects, resolves;
    bool busy;
  };
  // The first row is quiet and each later row changes a single input of it, which pins the limits:
  // 30 idle refreshes are still busy and 31 are not, one connect is not enough but two are, and
  // one lookup is.
  const Case cases[] = {{0.0, 31, 0, 0, false}, {0.5, 31, 0, 0, true},  {0.0, 30, 0, 0, true},
                        {0.0, 0, 0, 0, true},   {0.0, 31, 1, 0, false}, {0.0, 31, 2, 0, true},
                        {0.0, 31, 0, 1, true}};
  settings.rec.StatsItems = kAll;
  stats.TickerPos = 90;  // the memory panel
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.rate << " " << k.rateIdle << " " << k.connects << " " << k.resolves);
    stats.CurrentRate = k.rate;
    stats.RateIdle = k.rateIdle;
    c.connections.statConnects = k.connects;
    c.connections.statResolves = k.resolves;
    EXPECT_EQ(stats.busy(), k.busy);
    const AreaView v = refresh();
    EXPECT_EQ(v.panel, k.busy ? Panel::TransferRate : Panel::MemoryLoad);
    stats.TickerPos = 90;
  }
}

TEST_F(RotationTest, WithAllSixPanelsHiddenTheRatePanelShowsItsTitleWhenIdle) {
  settings.rec.StatsItems = kStatsItemsSet | kStatsAutoScroll;
  for (int start : {140, 119, 60, 21, 5}) {
    stats.TickerPos = start;
    // Two hundred refreshes outlast a full turn of 141 positions, so the jump from 0 back to the
    // top and the skipping of the hidden bands after it happen within the loop for each start.
    for (int i = 0; i < 200; ++i) {
      quiet();
      const AreaView v = refresh();
      ASSERT_EQ(v.panel, Panel::TransferRate) << start << " " << i;
      ASSERT_TRUE(v.firstLineIsTitle);
      ASSERT_EQ(v.firstLine, "Transfer rate (Kbps)");
    }
  }
}

TEST_F(RotationTest, WithoutAutoScrollThePanelStaysUntilTheAreaIsClicked) {
  settings.rec.StatsItems = kAll;
  quiet();
  stats.TickerPos = 90;
  for (int i = 0; i < 300; ++i) ASSERT_EQ(refresh().panel, Panel::MemoryLoad) << i;
  EXPECT_EQ(stats.TickerPos, 90);
  stats.advance();
  EXPECT_EQ(stats.RateIdle, kClickedRateIdle);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(refresh().panel, Panel::Persistent) << i;
}

TEST_F(RotationTest, AutoScrollShowsEachPanelForTwentyRefreshesInTurn) {
  settings.rec.StatsItems = -1;
  quiet();
  stats.TickerPos = kTickerTop;
  std::vector<std::pair<Panel, int>> runs;
  for (int i = 0; i < 141; ++i) {
    const Panel p = refresh().panel;
    if (runs.empty() || runs.back().first != p) runs.emplace_back(p, 0);
    runs.back().second += 1;
  }
  // A refresh moves the position down by one and then picks the panel. From 140 the first lands on
  // 139, so the top band gives 139 to 121, 19 refreshes; the five bands below give 20 each, and
  // the rate panel has 20 to 0, which is 21.
  const std::vector<std::pair<Panel, int>> expected{
      {Panel::AdsPrefetches, 19}, {Panel::ClockInfo, 20}, {Panel::MemoryLoad, 20},   {Panel::Persistent, 20},
      {Panel::BrowserCache, 20},  {Panel::DnsCache, 20},  {Panel::TransferRate, 21}, {Panel::AdsPrefetches, 1}};
  EXPECT_EQ(runs, expected);
  EXPECT_EQ(stats.TickerPos, kTickerTop);  // from 0 it jumped back to the top
}

TEST_F(RotationTest, HiddenPanelsAreSkippedDownTheBands) {
  struct Case {
    int32_t shown;
    int start;
    Panel panel;
    int ticker;
  };
  // The position moves when its own band is hidden, to the top of the next shown band below: DNS
  // cache alone takes 140 to 40, while 130 and 75 lie in shown bands and stay. The rate panel's
  // band has no bit and ends the search.
  const Case cases[] = {
      {kStatsDnsCache, 140, Panel::DnsCache, 40},
      {kStatsMemoryLoad, 140, Panel::MemoryLoad, 100},
      {kStatsAdsPrefetches | kStatsDnsCache, 130, Panel::AdsPrefetches, 130},
      {kStatsPanels & ~kStatsClockInfo, 110, Panel::MemoryLoad, 100},
      {kStatsPanels & ~kStatsDnsCache, 30, Panel::TransferRate, 20},
      {kStatsPersistent, 75, Panel::Persistent, 75},
      {kStatsPersistent, 55, Panel::TransferRate, 20},  // bands above are not looked at again
      {0, 140, Panel::TransferRate, 20},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.shown << std::dec << " from " << k.start);
    settings.rec.StatsItems = kStatsItemsSet | k.shown;
    quiet();
    stats.TickerPos = k.start;
    EXPECT_EQ(refresh().panel, k.panel);
    EXPECT_EQ(stats.TickerPos, k.ticker);
  }
}

TEST_F(RotationTest, AClickGoesToTheTopOfTheNextBand) {
  struct Case {
    int before, after;
  };
  // A band includes its top, so 40 goes to 20 but 41 goes to 40. Positions 0 to 20 belong to the
  // rate panel and wrap to 140.
  const Case cases[] = {{20, 140}, {0, 140}, {21, 20}, {40, 20}, {41, 40},
                        {100, 80}, {119, 100}, {121, 120}, {140, 120}};
  for (const Case& k : cases) {
    stats.RateIdle = 0;
    stats.TickerPos = k.before;
    stats.advance();
    EXPECT_EQ(stats.TickerPos, k.after) << k.before;
    EXPECT_EQ(stats.RateIdle, kClickedRateIdle);
  }
}

TEST_F(RotationTest, ClicksWalkTheShownPanelsAndTheRatePanel) {
  settings.rec.StatsItems = kStatsItemsSet | kStatsMemoryLoad | kStatsDnsCache;
  c.gMemFiles = 1;
  stats.RateIdle = 0;  // busy a moment ago: the rate panel
  EXPECT_EQ(refresh().panel, Panel::TransferRate);
  std::vector<Panel> shown;
  for (int i = 0; i < 5; ++i) {
    // The first click goes from the rate panel's band to 140 and the refresh skips down to memory
    // at 100; the second goes to 80 and skips to 40, the third to 20, and the fourth starts over.
    stats.advance();  // the panels show at once
    shown.push_back(refresh().panel);
  }
  EXPECT_EQ(shown, (std::vector<Panel>{Panel::MemoryLoad, Panel::DnsCache, Panel::TransferRate, Panel::MemoryLoad,
                                       Panel::DnsCache}));
}

TEST_F(RotationTest, AnAdjustmentShowsTheClockPanelUnlessTheNetworkIsBusy) {
  settings.rec.StatsItems = kStatsItemsSet;  // the clock item hidden too
  quiet();
  adjusting = true;
  clockStatus = "Connecting...";
  // 30 lies in the DNS cache band, below the clock's. The search for a shown panel goes downwards
  // and could not reach the clock from here, so the adjustment has to set the position itself.
  stats.TickerPos = 30;
  AreaView v = refresh();
  EXPECT_EQ(v.panel, Panel::ClockInfo);
  EXPECT_EQ(v.secondLine, "Connecting...");
  EXPECT_EQ(stats.TickerPos, kTickerClock);
  c.connections.statResolves = 1;
  EXPECT_EQ(refresh().panel, Panel::TransferRate);
  // The adjustment over, the hidden clock panel is skipped again.
  c.connections.statResolves = 0;
  adjusting = false;
  quiet();
  stats.TickerPos = kTickerClock;
  EXPECT_EQ(refresh().panel, Panel::TransferRate);
  EXPECT_EQ(stats.TickerPos, kTickerBand);
}

}  // namespace
}  // namespace qv::monitor
