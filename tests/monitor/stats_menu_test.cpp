// The Stats menu: its items ticked from StatsItems, and its commands, which
// change StatsItems or reset the counters and save the settings; ids that
// are not the menu's are left alone.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "monitor/stats_menu.h"
#include "monitor/statistics.h"
#include "resources/respopup.h"
#include "statistics_fixture.h"

namespace qv::monitor {
namespace {

using StatsMenuTest = test::StatisticsFixture;

// The ids of the menu's ticked items.
std::set<int> ticked(const ui::Menu& m) {
  // Only the top level of items is walked. A set makes the comparison independent of the order in
  // which the menu lists them.
  std::set<int> ids;
  for (const ui::MenuItem& item : m.items)
    if (item.checked) ids.insert(item.id);
  return ids;
}

TEST_F(StatsMenuTest, EachItemIsTickedWhenItsBitIsSet) {
  struct Case {
    int32_t items;
    std::set<int> ticks;
  };
  // kStatsItemsSet alone is not zero and still ticks nothing, as no item stands for it. With -1
  // every bit is set, so all seven ids from 40071 to 40077 are ticked.
  const Case cases[] = {
      {kStatsItemsSet, {}},
      {-1, {40071, 40072, 40073, 40074, 40075, 40076, 40077}},
      {kStatsItemsSet | kStatsAutoScroll | kStatsMemoryLoad, {40071, 40074}},
      {kStatsItemsSet | kStatsDnsCache | kStatsAdsPrefetches, {40072, 40077}},
  };
  for (const Case& k : cases) {
    settings.rec.StatsItems = k.items;
    const ui::Menu m = statsMenu(settings);
    EXPECT_EQ(ticked(m), k.ticks) << std::hex << k.items;
    // The menu keeps the resource's items and texts.
    const ui::MenuItem* reset = m.find(resources::IDM_STATS_RESET);
    // ASSERT, because the next line dereferences the pointer.
    ASSERT_NE(reset, nullptr);
    EXPECT_EQ(reset->text, "&Reset Counters");
    ASSERT_NE(m.find(resources::IDM_STATS_ALL), nullptr);
    ASSERT_NE(m.find(40075), nullptr);
    EXPECT_EQ(m.find(40075)->text, "&Persistent Connections");
  }
}

TEST_F(StatsMenuTest, CommandsChangeStatsItemsAndSaveTheSettings) {
  struct Case {
    int32_t before;
    int id;
    int32_t after;
  };
  // An item's id flips its own bit and leaves the rest: 40073 on -1 clears 0x08, giving ~0x08.
  // IDM_STATS_ALL and IDM_STATS_NONE set or clear the kStatsPanels bits together and keep
  // kStatsAutoScroll and kStatsItemsSet as they were.
  const Case cases[] = {
      {-1, 40071, ~0x02},
      {kStatsItemsSet, 40071, kStatsItemsSet | kStatsAutoScroll},
      {kStatsItemsSet, 40072, kStatsItemsSet | kStatsAdsPrefetches},
      {-1, 40073, ~0x08},
      {kStatsItemsSet, 40074, kStatsItemsSet | kStatsMemoryLoad},
      {-1, 40075, ~0x20},
      {kStatsItemsSet, 40076, kStatsItemsSet | kStatsBrowserCache},
      {-1, 40077, ~0x80},
      {kStatsItemsSet | kStatsAutoScroll, resources::IDM_STATS_ALL, kStatsItemsSet | kStatsAutoScroll | kStatsPanels},
      {kStatsItemsSet | kStatsMemoryLoad, resources::IDM_STATS_ALL, kStatsItemsSet | kStatsPanels},
      {-1, resources::IDM_STATS_NONE, ~kStatsPanels},
      {kStatsItemsSet | kStatsAutoScroll | kStatsClockInfo, resources::IDM_STATS_NONE,
       kStatsItemsSet | kStatsAutoScroll},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.id << " on " << std::hex << k.before);
    // Set afresh for each row, since the command before has changed and saved the value.
    settings.rec.StatsItems = k.before;
    EXPECT_TRUE(statsCommand(stats, k.id));
    EXPECT_EQ(settings.rec.StatsItems.load(), k.after);
    // Compared apart from the live value, so a command that forgets to save fails here.
    EXPECT_EQ(savedStatsItems(), k.after);
  }
}

TEST_F(StatsMenuTest, ResetCountersIsCarriedOutAndSaved) {
  // Saving 31 first means that the 0 read back at the end can only come from a save made by the
  // command.
  settings.rec.AdsBlocked = 31;
  settings.SaveSettings();
  c.responses.stat304Responses = 4;
  stats.PeakRate = 12.0;
  EXPECT_TRUE(statsCommand(stats, resources::IDM_STATS_RESET));
  EXPECT_EQ(c.responses.stat304Responses.load(), 0u);
  EXPECT_EQ(stats.PeakRate, 0.0);
  EXPECT_EQ(saved().rec.AdsBlocked.load(), 0);
}

TEST_F(StatsMenuTest, OtherIdsAreNotItsOwnAndChangeNothing) {
  // One item on and the others off, so a stray set or a stray clear would both show.
  settings.rec.StatsItems = kStatsItemsSet | kStatsMemoryLoad;
  for (int id : {0, 40070, 40081, resources::IDM_PING, resources::IDM_SHOW_WEB_DELAYS, -40071}) {
    EXPECT_FALSE(statsCommand(stats, id)) << id;
    EXPECT_EQ(settings.rec.StatsItems.load(), kStatsItemsSet | kStatsMemoryLoad);
  }
  // Nothing was saved: the program's key holds no record.
  std::optional<registry::Key> k = settings.openProgramKey();
  // Either no key or a key without the value "1" will do; && keeps an empty k from being
  // dereferenced.
  EXPECT_FALSE(k.has_value() && k->get("1").has_value());
}

}  // namespace
}  // namespace qv::monitor
