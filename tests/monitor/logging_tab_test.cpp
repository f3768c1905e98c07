// The Logging tab's behaviour: what it shows when it opens, the limit fields
// and their arrows, "Browse...", and Apply with its flags, columns, limits
// and reserved field, saved to the registry.
#include "log_fixture.h"

#include <optional>
#include <string>

#include "monitor/activity_record.h"
#include "platform/ui.h"

namespace qv::monitor::test {
namespace {

class LoggingTabTest : public LogFixture {
 protected:
  SiteSaver storedBlock() {
    SiteSaver b;
    auto v = reg.open(registry::Hive::CurrentUser, settings::kProgramKey)->get(kSiteSaverValue);
    EXPECT_TRUE(v.has_value());
    if (v) siteSaverFromBytes(b, v->data.data(), v->data.size());
    return b;
  }
};

TEST_F(LoggingTabTest, OpensWithTheBlocksTogglesLimitsAndColumns) {
  logs.changeBlock([](SiteSaver& b) {
    b.LogFlags = 0x88 | 0x02;  // the response log's tested bit alone still shows it on
    b.RequestLogKB = -1;
    b.ResponseLogKB = 0;
    b.ActivityLogKB = 42;
    b.LogColumns = COL_URL | COL_BYTES;
  });
  LoggingTab t = openLoggingTab(logs.block());
  EXPECT_FALSE(t.on[REQUEST_LOG]);
  EXPECT_TRUE(t.on[RESPONSE_LOG]);
  EXPECT_TRUE(t.on[ACTIVITY_LOG]);
  EXPECT_EQ(t.limit[REQUEST_LOG], "(none)");
  EXPECT_EQ(t.limit[RESPONSE_LOG], "0");
  EXPECT_EQ(t.limit[ACTIVITY_LOG], "42");
  EXPECT_EQ(t.checked, COL_BYTES);
  EXPECT_FALSE(t.changed);
  EXPECT_FALSE(sectionEnabled(t, REQUEST_LOG));
  toggleLog(t, REQUEST_LOG);
  EXPECT_TRUE(sectionEnabled(t, REQUEST_LOG));
  EXPECT_TRUE(t.changed);
}

TEST_F(LoggingTabTest, LimitTextReadsAsANumberOrNoLimit) {
  struct { const char* text; int32_t limit; } cases[] = {
      {"(none)", -1}, {"(anything", -1}, {"20", 20}, {"0", 0}, {"7 KB", 7}, {"abc", 0}, {"", 0},
      {"-3", -3}, {"99999999999", INT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(readLimit(c.text), c.limit) << c.text;
}

TEST_F(LoggingTabTest, ArrowsStepBetweenNoLimitAndAHundredAndBeepBeyond) {
  struct { const char* before; bool up; const char* after; bool beeps; } cases[] = {
      {"(none)", true, "1", false}, {"1", true, "2", false},     {"99", true, "100", false},
      {"100", true, "100", true},   {"250", true, "250", true},  {"0", true, "1", false},
      {"1", false, "(none)", false}, {"2", false, "1", false},   {"(none)", false, "(none)", true},
      {"0", false, "0", true},
  };
  for (const auto& c : cases) {
    LoggingTab t = openLoggingTab(logs.block());
    t.limit[REQUEST_LOG] = c.before;
    const unsigned beeps = ui::beepCount();
    const int moved = c.up ? limitUp(t, REQUEST_LOG) : limitDown(t, REQUEST_LOG);
    EXPECT_EQ(t.limit[REQUEST_LOG], c.after) << c.before << (c.up ? " up" : " down");
    EXPECT_EQ(moved, c.beeps ? 0 : 1) << c.before;
    EXPECT_EQ(ui::beepCount() - beeps, c.beeps ? 1u : 0u) << c.before;
    EXPECT_EQ(t.changed, !c.beeps);
  }
}

TEST_F(LoggingTabTest, ApplyKeepsExactlyTheLogsSwitchedOnAndSaves) {
  LoggingTab t = openLoggingTab(logs.block());
  toggleLog(t, ACTIVITY_LOG);
  typeLimit(t, REQUEST_LOG, "(none)");
  typeLimit(t, RESPONSE_LOG, "0");
  typeLimit(t, ACTIVITY_LOG, "5");
  applyLoggingTab(t, logs);
  const SiteSaver b = logs.block();
  EXPECT_EQ(b.LogFlags, 0x88);
  EXPECT_EQ(b.reserved1046, 0);
  EXPECT_EQ(b.RequestLogKB, -1);
  EXPECT_EQ(b.ResponseLogKB, 0);
  EXPECT_EQ(b.ActivityLogKB, 5);
  EXPECT_FALSE(t.changed);
  const SiteSaver s = storedBlock();
  EXPECT_EQ(s.LogFlags, 0x88);
  EXPECT_EQ(s.ActivityLogKB, 5);
  EXPECT_EQ(s.reserved1046, 0);

  t = openLoggingTab(logs.block());
  for (bool& on : t.on) on = true;
  applyLoggingTab(t, logs);
  EXPECT_EQ(logs.block().LogFlags, 0xBB);
}

TEST_F(LoggingTabTest, ApplyAlwaysWritesTheUrlAndMarksAChangedChoice) {
  logs.changeBlock([](SiteSaver& b) { b.HeaderPending = 0; });
  LoggingTab t = openLoggingTab(logs.block());
  for (const ActivityColumn& c : kActivityColumnTable) setColumnChecked(t, c.bit, false);
  applyLoggingTab(t, logs);
  EXPECT_EQ(logs.block().LogColumns, COL_URL);
  EXPECT_EQ(logs.block().HeaderPending, 1);

  logs.changeBlock([](SiteSaver& b) { b.HeaderPending = 0; });
  t = openLoggingTab(logs.block());
  applyLoggingTab(t, logs);
  EXPECT_EQ(logs.block().HeaderPending, 0);
  EXPECT_EQ(storedBlock().LogColumns, COL_URL);
}

TEST_F(LoggingTabTest, BrowseAsksForATextFileAndTakesTheChoiceAtOnce) {
  LoggingTab t = openLoggingTab(logs.block());
  std::optional<LogFileChoice> asked;
  const std::string chosen = (tmp.dir() / "mine.txt").string();
  EXPECT_EQ(browseLogFile(t, logs, RESPONSE_LOG,
                          [&](const LogFileChoice& c) {
                            asked = c;
                            return std::optional<std::string>(chosen);
                          }),
            1);
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->title, "Select HHTP Response Header Logfile");
  EXPECT_EQ(asked->filterName, "Log Files (*.txt)");
  EXPECT_EQ(asked->filterPattern, "*.txt");
  EXPECT_EQ(asked->fileName, (folder / "http_res.txt").string());
  EXPECT_EQ(asked->initialFolder, folder);
  EXPECT_EQ(std::string(logs.block().ResponseLogPath), chosen);
  EXPECT_TRUE(t.changed);

  // Giving up changes nothing; a bare file name starts in the current directory.
  logs.changeBlock([](SiteSaver& b) { std::strcpy(b.ActivityLogPath, "browse.txt"); });
  t = openLoggingTab(logs.block());
  EXPECT_EQ(browseLogFile(t, logs, ACTIVITY_LOG,
                          [&](const LogFileChoice& c) {
                            asked = c;
                            return std::optional<std::string>();
                          }),
            0);
  EXPECT_EQ(asked->title, "Select the Browsing Activity Logfile");
  EXPECT_EQ(asked->initialFolder, std::filesystem::current_path());
  EXPECT_STREQ(logs.block().ActivityLogPath, "browse.txt");
  EXPECT_FALSE(t.changed);
  EXPECT_EQ(logFileChoice(logs.block(), REQUEST_LOG).title, "Select HHTP Request Header Logfile");
}

}  // namespace
}  // namespace qv::monitor::test
