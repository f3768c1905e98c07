// The built program from the outside: it starts in a fresh home, keeps its
// settings across restarts, survives a damaged registry file and stops
// cleanly on Ctrl-C.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "platform/registry.h"
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/temp_home.h"

namespace qv {
namespace {

constexpr int kStartMs = 20000;

class ProgramE2E : public ::testing::Test {
 protected:
  test::TempHome tmp;

  // Runs the program until it is up, then stops it with SIGINT; returns its
  // output. The exit code must be 0.
  std::string runOnce(std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {QV_BINARY, "--home", tmp.dir().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess p(argv, {"QUORVANTA_HOSTS=/dev/null", "QUORVANTA_NO_BROWSER=1"});
    EXPECT_TRUE(p.started());
    EXPECT_TRUE(p.waitForOutput("8.65 running", kStartMs)) << p.output();
    p.signal(SIGINT);
    EXPECT_EQ(p.wait(kStartMs), 0) << p.output();
    return p.output();
  }

  std::optional<registry::Key> programKey(registry::Registry& reg) {
    return reg.open(registry::Hive::CurrentUser, settings::kProgramKey);
  }
};

TEST_F(ProgramE2E, FirstStartCreatesSettingsAndCtrlCStopsCleanly) {
  std::string out = runOnce();
  EXPECT_NE(out.find("port 81"), std::string::npos) << out;
  registry::Registry reg(tmp.dir() / "registry");
  auto k = programKey(reg);
  ASSERT_TRUE(k.has_value());
  auto rec = k->get(settings::kRecordValue);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(rec->data.size(), settings::kRecordSize);
  // The visited-sites list is written at shutdown, in the home.
  EXPECT_TRUE(std::filesystem::exists(tmp.dir() / "appdata" / "Quorvanta" / "history.dat"));
}

TEST_F(ProgramE2E, PortOptionIsRememberedAcrossRestarts) {
  runOnce({"--port", "8081"});
  std::string out = runOnce();
  EXPECT_NE(out.find("port 8081"), std::string::npos) << out;
  registry::Registry reg(tmp.dir() / "registry");
  auto rec = programKey(reg)->get(settings::kRecordValue);
  ASSERT_TRUE(rec.has_value());
  EXPECT_STREQ(reinterpret_cast<const char*>(&rec->data[285]), "8081");
}

TEST_F(ProgramE2E, TruncatedHiveIsMovedAsideAndTheProgramStartsAfresh) {
  runOnce({"--port", "8082"});
  auto file = tmp.dir() / "registry" / "HKCU.reg";
  auto size = std::filesystem::file_size(file);
  std::filesystem::resize_file(file, size / 2);  // as if cut off in the middle of a write
  std::string out = runOnce();
  EXPECT_NE(out.find("port 81"), std::string::npos) << out;
  bool movedAside = false;
  for (const auto& e : std::filesystem::directory_iterator(tmp.dir() / "registry"))
    if (e.path().filename().string().rfind("HKCU.reg.corrupt-", 0) == 0) movedAside = true;
  EXPECT_TRUE(movedAside);
  registry::Registry reg(tmp.dir() / "registry");
  EXPECT_TRUE(programKey(reg).has_value());  // a whole new hive was written
}

TEST_F(ProgramE2E, BadOptionsAreRefusedWithTheUsage) {
  struct { std::vector<std::string> args; const char* says; } cases[] = {
      {{"--bogus"}, "unknown option"},
      {{"--port", "99999"}, "1 to 9999"},
      {{"--port", "8o"}, "1 to 9999"},
      {{"--port"}, "needs a value"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {QV_BINARY, "--home", tmp.dir().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test::ChildProcess p(argv);
    EXPECT_EQ(p.wait(kStartMs), 2);
    EXPECT_NE(p.output().find(c.says), std::string::npos) << p.output();
  }
  test::ChildProcess v({QV_BINARY, "--version"});
  EXPECT_EQ(v.wait(kStartMs), 0);
  EXPECT_NE(v.output().find("8.65"), std::string::npos);
}

}  // namespace
}  // namespace qv
