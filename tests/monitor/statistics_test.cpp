// The statistics' figures: the idle decay, the sampling of memory and rate,
// the rate window, the ratio panels' memory of a share, the gauges' glide,
// the delay gauges, the rate panel's ring and texts, the clock and ads
// panels, Reset Counters and the start-up rule for StatsItems.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/statistics.h"
#include "platform/clock.h"
#include "proxy/engine.h"
#include "proxy/network.h"
#include "statistics_fixture.h"

namespace qv::monitor {
namespace {

using test::kDelaySegments;
using test::kSegments;
using StatisticsTest = test::StatisticsFixture;

// Shows only the panel of `bit`, without Auto Scroll, at the top of the rotation.
void onlyPanel(settings::Settings& s, Statistics& stats, int32_t bit) {
  // One refresh is enough to reach the panel: it searches down from the top, skips the hidden
  // bands and stops at the one of `bit`, where later refreshes stay.
  s.rec.StatsItems = kStatsItemsSet | bit;
  stats.TickerPos = kTickerTop;
}

// `which` picks the pair from Counters::pair and also the entry of RatioMemory, so both must keep
// the same order: persistent, browser cache, DNS cache.
struct RatioCase {
  int which;
  int32_t bit;
  Panel panel;
  const char* title;
  int gauge;
};
const RatioCase kRatioCases[] = {
    {0, kStatsPersistent, Panel::Persistent, "Persistent Connects", kGaugePersistent},
    {1, kStatsBrowserCache, Panel::BrowserCache, "Browser Cache Hits", kGaugeBrowserCache},
    {2, kStatsDnsCache, Panel::DnsCache, "DNS Cache Hits", kGaugeDnsCache},
};

TEST_F(StatisticsTest, WithoutTrafficTheRatioPanelsShowTheirTitlesAndEmptyGauges) {
  for (const RatioCase& r : kRatioCases) {
    SCOPED_TRACE(r.title);
    onlyPanel(settings, stats, r.bit);
    quiet();
    const AreaView v = refresh();
    EXPECT_EQ(v.panel, r.panel);
    EXPECT_EQ(v.firstLine, r.title);
    ASSERT_TRUE(v.gauge.has_value());
    EXPECT_EQ(v.gauge->lit, 0);
    EXPECT_EQ(v.gauge->segments, kSegments);
    // 0.0 stands for a share not yet measured, which is why the title comes without a percentage;
    // a measured share of zero is stored as -1.0 instead.
    EXPECT_EQ(stats.RatioMemory[static_cast<size_t>(r.which)], 0.0);
  }
}

TEST_F(StatisticsTest, WithoutTrafficTheRateAndDelayGaugesAreEmpty) {
  stats.toggleWebDelays();
  // Just started: RateIdle 0 counts as busy, so the rate panel shows.
  const AreaView v = refresh();
  EXPECT_EQ(v.panel, Panel::TransferRate);
  EXPECT_TRUE(v.firstLine.empty());
  ASSERT_TRUE(v.gauge.has_value());
  EXPECT_EQ(v.gauge->lit, 0);
  EXPECT_EQ(v.avgText, "Avg: 0.00");
  EXPECT_EQ(v.peakText, "Peak: 0.00");
  ASSERT_TRUE(v.delayBox);
  for (const Gauge& g : v.delays) {
    EXPECT_EQ(g.lit, 0);
    EXPECT_EQ(g.segments, kDelaySegments);
  }
}

TEST_F(StatisticsTest, ASharePersistsAfterTheCountersEmptyUntilResetCounters) {
  struct Case {
    uint32_t a, b;
    const char* share;  // after the title
  };
  // The share is a / (a + b). The 0:5 row is a measured zero and must read 0%, not the bare title.
  // For 29:71 the product 0.29 * 100 falls just below 29 in double arithmetic, so plain truncation
  // would print 28%.
  const Case cases[] = {{0, 5, ": 0%"}, {3, 1, ": 75%"}, {29, 71, ": 29%"}, {7, 0, ": 100%"}};
  for (const RatioCase& r : kRatioCases) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(r.title) + k.share);
      onlyPanel(settings, stats, r.bit);
      quiet();
      // The pair holds references, so a and b are the counters themselves and the assignments
      // below reach the statistics.
      auto [a, b] = c.pair(r.which);
      a = k.a;
      b = k.b;
      EXPECT_EQ(refresh().firstLine, std::string(r.title) + k.share);
      // The counters empty (decay of small pairs does not do it, but a share
      // once measured stays shown whatever empties them).
      a = 0;
      b = 0;
      for (int i = 0; i < 3; ++i) EXPECT_EQ(refresh().firstLine, std::string(r.title) + k.share);
      stats.resetCounters();
      const AreaView v = refresh();
      EXPECT_EQ(v.firstLine, r.title);
      ASSERT_TRUE(v.gauge.has_value());
      EXPECT_EQ(v.gauge->lit, 0);  // the reset gauge starts from empty
    }
  }
}

TEST_F(StatisticsTest, TheRatioGaugeGlidesToTheShareAndItsMemoryMarksAMeasuredZero) {
  onlyPanel(settings, stats, kStatsPersistent);
  quiet();
  c.connections.statReusedConnects = 5;
  c.connections.statNewConnects = 3;
  std::vector<int> lit;
  for (int i = 0; i < 10; ++i) {
    const AreaView v = refresh();
    EXPECT_EQ(v.firstLine, "Persistent Connects: 62%");
    lit.push_back(v.gauge->lit);
  }
  // 62.5 % of 36 segments is 22: by threes, then by one.
  EXPECT_EQ(lit, (std::vector<int>{3, 6, 9, 12, 15, 18, 21, 22, 22, 22}));
  EXPECT_DOUBLE_EQ(stats.RatioMemory[0], 0.625);
  // Fewer segments (a narrower panel): the drawn position never lies beyond them.
  EXPECT_EQ(stats.refreshArea(10, kDelaySegments).gauge->lit, 7);  // from 10 toward 6
  // 0 of 3 is a measured share of zero. Remembered as -1.0, it can still be shown as 0% once the
  // counters are empty; 0.0 would mean that nothing was measured.
  c.connections.statReusedConnects = 0;
  refresh();
  EXPECT_EQ(stats.RatioMemory[0], -1.0);
}

TEST_F(StatisticsTest, AnIdlePairAboveFiftyDecaysByTenAndTheDelayCountersEmpty) {
  struct Case {
    uint32_t a, b, decayedA, decayedB;
  };
  // The pair decays when its sum is above 50, by integer division: 10:50 makes 60 and becomes 1:5,
  // and 26:25 makes 51 and becomes 2:2. A sum of exactly 50, as in 10:40 and 25:25, is left alone.
  const Case cases[] = {{10, 50, 1, 5}, {10, 40, 10, 40}, {0, 51, 0, 5}, {26, 25, 2, 2}, {25, 25, 25, 25}, {0, 0, 0, 0}};
  for (int which = 0; which < 3; ++which) {
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << "pair " << which << ": " << k.a << ":" << k.b);
      auto [a, b] = c.pair(which);
      a = k.a;
      b = k.b;
      c.connections.statResolves = 3;
      c.connections.statDnsWaitMs = 300;
      c.connections.statConnects = 4;
      c.connections.statConnectWaitMs = 500;
      c.statRequestsSent = 5;
      c.statServerWaitMs = 750;
      c.gTotalBytes = 4096;
      stats.gTotalTime = 5000;
      // A countdown at 0 makes the decay due in this step, and with gMemFiles at 0 nothing holds
      // it back.
      stats.IdleCountdown = 0;
      stats.sampleStatistics();
      EXPECT_EQ(a.load(), k.decayedA);
      EXPECT_EQ(b.load(), k.decayedB);
      // The delay counters and the rate window are emptied outright in every row; the limit of 50
      // applies to the ratio pair alone.
      for (uint32_t n : {c.connections.statResolves.load(), c.connections.statDnsWaitMs.load(),
                         c.connections.statConnects.load(), c.connections.statConnectWaitMs.load(),
                         c.statRequestsSent.load(), c.statServerWaitMs.load()})
        EXPECT_EQ(n, 0u);
      EXPECT_EQ(c.gTotalBytes, 0u);
      EXPECT_EQ(stats.gTotalTime.load(), 0u);
    }
  }
}

TEST_F(StatisticsTest, TheIdleDecayComesEveryEleventhRefreshAndNeverWhileTheStoreHoldsPages) {
  auto [a, b] = c.pair(0);
  a = 1000;
  b = 1000;
  std::vector<int> decays;
  // The decay is due in passes 0, 11 and 22, so 23 passes cover a third one too, which leaves the
  // pair alone because 10 + 10 is not above 50.
  for (int i = 0; i < 23; ++i) {
    const uint32_t before = a;
    stats.sampleStatistics();
    if (a != before) decays.push_back(i);
  }
  EXPECT_EQ(decays, (std::vector<int>{0, 11}));  // 1000 -> 100 -> 10, then the sum is 20
  EXPECT_EQ(a.load(), 10u);

  a = 1000;
  c.gMemFiles = 1;
  for (int i = 0; i < 30; ++i) stats.sampleStatistics();
  EXPECT_EQ(a.load(), 1000u);
  // The countdown does not run down while pages are held, so once the store is empty the full wait
  // comes before the next decay.
  EXPECT_EQ(stats.IdleCountdown, kIdleDecayRefreshes);
}

TEST_F(StatisticsTest, MemoryAndRateAreSampledEveryThirdRefresh) {
  c.gMemFiles = 1;
  std::vector<int> reads;
  for (int i = 0; i < 9; ++i) {
    // countDownSample moves the countdown and sampleStatistics acts on it, so a refresh is made of
    // both calls. The count starts out due, hence a read in the first pass and then in the fourth
    // and the seventh.
    stats.countDownSample();
    stats.sampleStatistics();
    reads.push_back(memoryReads);
  }
  EXPECT_EQ(reads, (std::vector<int>{1, 1, 1, 2, 2, 2, 3, 3, 3}));
  EXPECT_DOUBLE_EQ(stats.MemoryLoad, 0.75);
}

TEST_F(StatisticsTest, TheMemoryPanelShowsTheLoadAndKeepsItWhenTheFiguresFail) {
  onlyPanel(settings, stats, kStatsMemoryLoad);
  quiet();
  c.gMemFiles = 1;
  sampleNow();
  AreaView v;
  // Three quarters of 36 segments is 27, which takes nine refreshes at three segments a step;
  // twelve let the gauge settle.
  for (int i = 0; i < 12; ++i) v = refresh();
  EXPECT_EQ(v.panel, Panel::MemoryLoad);
  EXPECT_EQ(v.firstLine, "Memory Load: 75%");
  EXPECT_EQ(v.gauge->lit, 27);
  // An empty optional stands for a memory status that could not be read; the earlier load stays
  // instead of dropping to 0.
  memStatus.reset();
  sampleNow();
  EXPECT_DOUBLE_EQ(stats.MemoryLoad, 0.75);
  memStatus = memory::MemoryStatus{1000, 1000};
  sampleNow();
  EXPECT_EQ(refresh().firstLine, "Memory Load: 0%");
}

TEST_F(StatisticsTest, TheRateIsTheWindowsKilobytesPerSecond) {
  // With a page held the idle decay stays off. Otherwise it would be due at the first sampling and
  // would clear gTotalBytes and gTotalTime, the two inputs of the rate.
  c.gMemFiles = 1;
  stats.gTotalTime = tick - 2000;
  c.gTotalBytes = 100 * 1024;
  sampleNow();
  EXPECT_DOUBLE_EQ(stats.CurrentRate, 50.0);
  EXPECT_DOUBLE_EQ(stats.PeakRate, 50.0);
  // A window opened at this very tick has no rate yet; none open neither.
  stats.gTotalTime = tick;
  sampleNow();
  EXPECT_EQ(stats.CurrentRate, 0.0);
  stats.gTotalTime = 0;
  sampleNow();
  EXPECT_EQ(stats.CurrentRate, 0.0);
  EXPECT_DOUBLE_EQ(stats.PeakRate, 50.0);
}

TEST_F(StatisticsTest, ThePeakIsNotTakenInAWindowsFirstHalfSecond) {
  c.gMemFiles = 1;
  const uint32_t opened = tick;
  stats.gTotalTime = opened;
  c.gTotalBytes = 10 * 1024;
  struct Step {
    uint32_t at;
    double peak;
  };
  // The same 10 KB are spread over a growing time. After 100 ms the rate is 100.0, a figure that
  // would stand as the peak if it were taken so early. 500 ms still does not count; at 1000 ms the
  // peak becomes 10.0, and the 5.0 at 2000 ms does not lower it.
  for (const Step& s : {Step{100, 0.0}, Step{400, 0.0}, Step{500, 0.0}, Step{1000, 10.0}, Step{2000, 10.0}}) {
    SCOPED_TRACE(s.at);
    tick = opened + s.at;
    sampleNow();
    EXPECT_DOUBLE_EQ(stats.CurrentRate, 10.0 / (s.at / 1000.0));
    EXPECT_DOUBLE_EQ(stats.PeakRate, s.peak);
  }
}

TEST_F(StatisticsTest, APauseOfTwoSecondsClosesTheRateWindowAndTheNextDataOpensANewOne) {
  c.gMemFiles = 1;
  c.statLastTransferTick = tick;
  c.gTotalBytes = 50 * 1024;
  stats.updateRateWindow(1);
  const uint32_t opened = tick;
  EXPECT_EQ(stats.gTotalTime.load(), opened);
  tick += 1999;  // still receiving, the last data 1999 ms ago
  stats.updateRateWindow(1);
  EXPECT_EQ(stats.gTotalTime.load(), opened);
  EXPECT_EQ(c.gTotalBytes, 50u * 1024);
  // This brings the pause to exactly 2000 ms, which closes the window. The bytes are cleared
  // together with the time, so they do not count into the next window.
  tick += 1;
  stats.updateRateWindow(1);
  EXPECT_EQ(stats.gTotalTime.load(), 0u);
  EXPECT_EQ(c.gTotalBytes, 0u);
  // New data: a new window whose rate is not diluted by the pause.
  tick += 5000;
  c.statLastTransferTick = tick;
  c.gTotalBytes = 8 * 1024;
  stats.updateRateWindow(1);
  EXPECT_EQ(stats.gTotalTime.load(), tick);
  // The last data is now 1000 ms old, so the window stays open, and 8 KB over that second give
  // 8.0. Counted from the first opening, eight seconds would have passed and the same bytes would
  // give 1.0.
  tick += 1000;
  stats.updateRateWindow(1);
  sampleNow();
  EXPECT_DOUBLE_EQ(stats.CurrentRate, 8.0);
}

TEST_F(StatisticsTest, TheRateWindowClosesWithoutReceivingBarsOrAnyTransfer) {
  struct Case {
    int bars;
    uint32_t lastAgo;  // ms before now; 0 with `never`
    bool never;
    bool open;
  };
  const Case cases[] = {{1, 0, false, true},     {3, 1500, false, true}, {0, 0, false, false},
                        {-1, 0, false, false},   {1, 0, true, false},    {1, 2000, false, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.bars << " bars, " << k.lastAgo << " ms" << (k.never ? ", never" : ""));
    // Each row starts with no window but with bytes already counted. Opening a window keeps them,
    // and when none may be open they are cleared although there was nothing to close.
    stats.gTotalTime = 0;
    c.gTotalBytes = 1234;
    // A tick of 0 means that there has been no transfer yet, not that one happened at tick 0.
    c.statLastTransferTick = k.never ? 0 : tick - k.lastAgo;
    stats.updateRateWindow(k.bars);
    EXPECT_EQ(stats.gTotalTime.load() != 0, k.open);
    EXPECT_EQ(c.gTotalBytes, k.open ? 1234u : 0u);
  }
  // The day's reset closes an open window.
  c.statLastTransferTick = tick;
  stats.updateRateWindow(1);
  ASSERT_NE(stats.gTotalTime.load(), 0u);
  stats.resetRateWindow();
  EXPECT_EQ(stats.gTotalTime.load(), 0u);
}

TEST(RateTexts, TwoDecimalsUpToAHundredOneUpToTwoHundredThenWholeNumbers) {
  struct Case {
    double v;
    const char* avg;
    const char* peak;
  };
  // Both limits belong to the finer format: 100.0 keeps two decimals and 200.0 keeps one. Above
  // 200 the fraction is cut off, not rounded, so 200.7 reads 200 and 12345.99 reads 12345.
  const Case cases[] = {{0.0, "Avg: 0.00", "Peak: 0.00"},         {3.14159, "Avg: 3.14", "Peak: 3.14"},
                        {100.0, "Avg: 100.00", "Peak: 100.00"},   {100.04, "Avg: 100.0", "Peak: 100.0"},
                        {150.0, "Avg: 150.0", "Peak: 150.0"},     {200.0, "Avg: 200.0", "Peak: 200.0"},
                        {200.7, "Avg: 200", "Peak: 200"},         {250.0, "Avg: 250", "Peak: 250"},
                        {12345.99, "Avg: 12345", "Peak: 12345"}};
  for (const Case& k : cases) {
    EXPECT_EQ(averageText(k.v), k.avg) << k.v;
    EXPECT_EQ(peakText(k.v), k.peak) << k.v;
  }
}

TEST_F(StatisticsTest, TheRatePanelAveragesTheNonZeroRatesOfItsRing) {
  auto rateOnce = [this](double r) {
    stats.CurrentRate = r;
    return refresh();
  };
  EXPECT_EQ(rateOnce(10.0).avgText, "Avg: 10.00");
  EXPECT_EQ(rateOnce(20.0).avgText, "Avg: 15.00");
  EXPECT_EQ(rateOnce(0.0).avgText, "Avg: 15.00");  // a zero rate is not stored
  // Fifty entries: the fifty-first write replaces the oldest.
  for (int i = 0; i < kRateRingSize; ++i) rateOnce(4.0);
  // After fifty writes of 4.0 the ring holds nothing else. This write replaces one of them, so the
  // average is (49 * 4 + 104) / 50 = 6.00; with a larger ring the earlier 10 and 20 would still
  // count.
  EXPECT_EQ(rateOnce(104.0).avgText, "Avg: 6.00");
  stats.PeakRate = 150.0;
  EXPECT_EQ(rateOnce(0.0).peakText, "Peak: 150.0");
}

TEST_F(StatisticsTest, TheRatePanelShowsItsGaugeWhileActiveAndItsTitleWhenIdle) {
  settings.rec.StatsItems = kStatsItemsSet;  // no panel: the rate panel stays
  stats.PeakRate = 10.0;
  stats.CurrentRate = 5.0;
  stats.TickerPos = 90;
  AreaView v;
  // Half the peak is 18 of 36 segments, reached in six refreshes at three a step, so ten show the
  // settled gauge.
  for (int i = 0; i < 10; ++i) v = refresh();
  ASSERT_TRUE(v.gauge.has_value());
  EXPECT_EQ(v.gauge->lit, kSegments / 2);
  EXPECT_TRUE(v.firstLine.empty());
  EXPECT_EQ(stats.TickerPos, kTickerBand);
  EXPECT_EQ(stats.RateIdle, 0);
  // The rate drops to 0: 31 more refreshes show the gauge, then the title.
  stats.CurrentRate = 0.0;
  for (int i = 0; i <= kRateIdleRefreshes; ++i) {
    v = refresh();
    EXPECT_FALSE(v.firstLineIsTitle) << i;
    EXPECT_EQ(v.gauge->lit, i < 6 ? 18 - 3 * (i + 1) : 0) << i;  // the gauge glides down to 0
  }
  // The idle count is tested before it is raised: the last pass of the loop began at 30, still
  // busy, and left 31. The next refresh therefore finds the network quiet and shows the title.
  EXPECT_EQ(stats.RateIdle, kRateIdleRefreshes + 1);
  v = refresh();
  EXPECT_EQ(v.panel, Panel::TransferRate);
  EXPECT_TRUE(v.firstLineIsTitle);
  EXPECT_EQ(v.firstLine, "Transfer rate (Kbps)");
  EXPECT_FALSE(v.gauge.has_value());
}

TEST(Gauges, TheTargetIsTheWholeSegmentsCoveredAtLeastOneAboveZero) {
  struct Case {
    double fraction;
    int segments, target;
  };
  // Part segments are dropped, so 0.99 of 36 (35.64) gives 35, but a tiny fraction still lights
  // one. Fractions outside 0 to 1 are clamped, and with no segments the minimum of one gives way
  // to 0. 0.29 of 100 has to give 29 although the product in double arithmetic is just below it.
  const Case cases[] = {{0.0, 36, 0},   {0.0001, 36, 1}, {0.5, 36, 18}, {0.99, 36, 35}, {1.0, 36, 36},
                        {1.5, 36, 36},  {-0.2, 36, 0},   {0.29, 100, 29}, {0.3, 0, 0},  {0.75, 35, 26}};
  for (const Case& k : cases)
    EXPECT_EQ(gaugeTarget(k.fraction, k.segments), k.target) << k.fraction << " of " << k.segments;
}

TEST(Gauges, TheDrawnPositionMovesOneSegmentWhenCloseElseThree) {
  struct Case {
    int pos, target, next;
  };
  // A distance of one or two moves by one segment and a distance of three or more by three, in
  // both directions. The gauge thus cannot overshoot: from 8 to 10 it stops at 9 first, and from
  // 36 to 33 it lands exactly.
  const Case cases[] = {{0, 0, 0}, {0, 1, 1}, {0, 2, 1}, {0, 3, 3}, {10, 0, 7},
                        {9, 10, 10}, {8, 10, 9}, {5, 3, 4}, {3, 5, 4}, {36, 33, 33}};
  for (const Case& k : cases) EXPECT_EQ(moveGauge(k.pos, k.target), k.next) << k.pos << " -> " << k.target;
}

TEST_F(StatisticsTest, DelayGaugesShowTheLastAveragesAndKeepThemAfterTheCountersEmpty) {
  stats.toggleWebDelays();
  c.connections.statResolves = 2;
  c.connections.statDnsWaitMs = 500;  // 250 ms a lookup: a quarter
  c.connections.statConnects = 1;
  c.connections.statConnectWaitMs = 4000;  // beyond a second: full
  stats.LastServerDelay = -5;  // no request yet; a negative average shows a sliver
  AreaView v;
  // The full gauge is the slowest of the three: 34 segments take eleven steps of three and one of
  // one, so it has settled after twelve refreshes.
  for (int i = 0; i < 14; ++i) v = refresh();
  ASSERT_TRUE(v.delayBox);
  EXPECT_EQ(v.delays[0].lit, kDelaySegments / 4);
  EXPECT_EQ(v.delays[1].lit, kDelaySegments);
  EXPECT_EQ(v.delays[2].lit, 1);
  EXPECT_EQ(stats.LastDnsDelay, 250);
  // The average is remembered as measured, 4000 ms; the limit of one second applies to the gauge
  // alone.
  EXPECT_EQ(stats.LastConnectDelay, 4000);
  c.connections.statResolves = 0;
  c.connections.statDnsWaitMs = 0;
  c.connections.statConnects = 0;
  c.connections.statConnectWaitMs = 0;
  c.statRequestsSent = 4;
  c.statServerWaitMs = 1000;
  stats.RateIdle = 0;  // still busy a moment ago
  // With no lookups or connects left, the low idle count alone keeps the box in view, and fourteen
  // refreshes stay well inside the 30 that count as busy.
  for (int i = 0; i < 14; ++i) v = refresh();
  ASSERT_TRUE(v.delayBox);
  EXPECT_EQ(v.delays[0].lit, kDelaySegments / 4);
  EXPECT_EQ(v.delays[1].lit, kDelaySegments);
  EXPECT_EQ(v.delays[2].lit, kDelaySegments / 4);
  EXPECT_EQ(stats.LastServerDelay, 250);
  // Switched off and on again, the gauges glide up from empty.
  stats.toggleWebDelays();
  EXPECT_FALSE(refresh().delayBox);
  stats.toggleWebDelays();
  EXPECT_EQ(refresh().delays[1].lit, 3);
}

TEST_F(StatisticsTest, TheDelayBoxShowsOnlyOnTheRatePanelOfABusyNetwork) {
  stats.toggleWebDelays();
  quiet();
  settings.rec.StatsItems = kStatsItemsSet;  // no panel: the rate title when idle
  AreaView v = refresh();
  EXPECT_EQ(v.panel, Panel::TransferRate);
  EXPECT_FALSE(v.delayBox);
  c.connections.statResolves = 1;
  v = refresh();
  EXPECT_TRUE(v.delayBox);
}

TEST_F(StatisticsTest, TheAdsPanelShowsAdsBlockedAndPagesPrefetched) {
  onlyPanel(settings, stats, kStatsAdsPrefetches);
  quiet();
  settings.rec.AdsBlocked = 12;
  c.gPrefetches = 3;
  const AreaView v = refresh();
  EXPECT_EQ(v.panel, Panel::AdsPrefetches);
  EXPECT_EQ(v.firstLine, "Ads blocked: 12");
  EXPECT_EQ(v.secondLine, "Pages Prefetched: 3");
  EXPECT_FALSE(v.gauge.has_value());
}

TEST_F(StatisticsTest, TheClockPanelFollowsTheClockAdjuster) {
  struct Case {
    bool adjusting;
    int32_t lastAdjust;
    const char* first;
    const char* second;
  };
  // The hook's text is used while an adjustment runs or once one is on record; with neither, the
  // fixed text replaces it. A running adjustment also decides the title, so the last row reads
  // Atomic Clock despite its stored time.
  const Case cases[] = {
      {false, 0, "Atomic Clock", "( not yet adjusted )"},
      {false, 1700000000, "Clock last adjusted:", "status text"},
      {true, 0, "Atomic Clock", "status text"},
      {true, 1700000000, "Atomic Clock", "status text"},
  };
  clockStatus = "status text";
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.adjusting << " " << k.lastAdjust);
    onlyPanel(settings, stats, kStatsClockInfo);
    quiet();
    adjusting = k.adjusting;
    settings.rec.LastClockAdjust = k.lastAdjust;
    const AreaView v = refresh();
    EXPECT_EQ(v.panel, Panel::ClockInfo);
    EXPECT_EQ(v.firstLine, k.first);
    EXPECT_EQ(v.secondLine, k.second);
  }
  // Without the adjuster's text, the time of the last adjustment.
  stats.hooks().clockStatusText = nullptr;
  adjusting = false;
  std::string when = clock::asctimeForm(1700000000);
  // The asctime form ends in a newline, which the panel's line leaves out.
  when.resize(when.find('\n'));
  EXPECT_EQ(refresh().secondLine, when);
}

TEST_F(StatisticsTest, ResetCountersClearsAdsPairsAndRatesButNotDelaysMemoryOrPrefetches) {
  settings.rec.AdsBlocked = 7;
  // The 7 is written to the registry first, so that the 0 read back later shows that resetCounters
  // saves the settings itself and does not just clear the record in memory.
  settings.SaveSettings();
  ASSERT_EQ(saved().rec.AdsBlocked.load(), 7);
  for (int which = 0; which < 3; ++which) {
    auto [a, b] = c.pair(which);
    a = 5;
    b = 9;
  }
  stats.CurrentRate = 3.0;
  stats.PeakRate = 5.0;
  refresh();
  refresh();
  c.connections.statResolves = 3;
  c.connections.statDnsWaitMs = 300;
  c.gPrefetches = 4;
  stats.MemoryLoad = 0.5;
  stats.GaugePos[kGaugeMemory] = 9;

  stats.resetCounters();
  EXPECT_EQ(settings.rec.AdsBlocked.load(), 0);
  EXPECT_EQ(saved().rec.AdsBlocked.load(), 0);
  for (int which = 0; which < 3; ++which) {
    auto [a, b] = c.pair(which);
    EXPECT_EQ(a.load(), 0u);
    EXPECT_EQ(b.load(), 0u);
  }
  for (int g : {kGaugePersistent, kGaugeBrowserCache, kGaugeDnsCache}) EXPECT_EQ(stats.GaugePos[size_t(g)], -1);
  for (float r : stats.RateRing) EXPECT_EQ(r, 0.0f);
  EXPECT_EQ(stats.CurrentRate, 0.0);
  EXPECT_EQ(stats.PeakRate, 0.0);
  EXPECT_EQ(c.connections.statResolves.load(), 3u);
  EXPECT_EQ(c.connections.statDnsWaitMs.load(), 300u);
  EXPECT_EQ(c.gPrefetches.load(), 4);
  EXPECT_EQ(stats.MemoryLoad, 0.5);
  EXPECT_EQ(stats.GaugePos[kGaugeMemory], 9);
}

TEST(StatsItemsAtStartUp, AFieldNeverSetBecomesAllOnes) {
  struct Case {
    int32_t stored, started;
  };
  // Bit 0x01 marks a field that has been set. 0x02 and 0xFC lack it and become -1, which shows
  // everything, whatever their other bits say; 0x01 has it and stays, although it hides all six
  // panels.
  const Case cases[] = {{0, -1}, {0x02, -1}, {0xFC, -1}, {0x01, 0x01}, {0x13, 0x13}, {-1, -1}};
  qv::test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings s{reg};
  for (const Case& k : cases) {
    s.rec.StatsItems = k.stored;
    startStatsItems(s);
    EXPECT_EQ(s.rec.StatsItems.load(), k.started) << k.stored;
  }
}

TEST(StatisticsSourcesOfAnEngine, TheStatisticsReadTheEnginesCounters) {
  qv::test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings s{reg};
  proxy::Network network(s, proxy::EngineParts{});
  proxy::Engine engine(s, network);
  store::ResponseCounters responses;
  StatisticsHooks hooks;
  hooks.tickCount = [] { return 50000u; };
  // The sources are bound once, here; the changes made to the engine and the responses further
  // down must show without building the statistics again.
  Statistics stats(statisticsSources(engine, responses), s, hooks);
  stats.RateIdle = kRateIdleRefreshes + 1;
  EXPECT_FALSE(stats.busy());
  engine.origin.stats().statResolves += 1;
  EXPECT_TRUE(stats.busy());
  engine.statLastTransferTick = 49000;
  engine.gTotalBytes = 99;
  stats.updateRateWindow(1);
  EXPECT_EQ(stats.gTotalTime.load(), 50000u);
  // The last transfer is now 3000 ms before the fixed tick of 50000, past the two-second limit.
  // Closing the window clears the engine's own byte count, so the statistics write to the engine
  // as well as read from it.
  engine.statLastTransferTick = 47000;
  stats.updateRateWindow(1);
  EXPECT_EQ(engine.gTotalBytes, 0u);
  responses.stat304Responses = 1;
  responses.stat200Responses = 3;
  s.rec.StatsItems = kStatsItemsSet | kStatsBrowserCache;
  stats.TickerPos = 50;
  // The lookup counted above would keep the rate panel in view, so it is taken back before the
  // refresh. Position 50 lies in the browser cache band, and 1 of 4 responses gives the 25%.
  engine.origin.stats().statResolves = 0;
  EXPECT_EQ(stats.refreshArea(kSegments, kDelaySegments).firstLine, "Browser Cache Hits: 25%");
}

}  // namespace
}  // namespace qv::monitor
