// The logs in a temporary home for the monitor's tests: a registry, the
// settings, a resource store and a Logs object whose clock stands still
// unless a test moves it, with helpers to switch logs on and read the files.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

#include "monitor/logging_tab.h"
#include "monitor/logs.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "store/resource_store.h"
#include "support/temp_home.h"

namespace qv::monitor::test {

inline constexpr time_t kDec16 = 976962600;  // Sat Dec 16 10:30:00 2000 UTC

class LogFixture : public ::testing::Test {
 protected:
  LogFixture() {
    logs.clock().now = [this] { return now.load(); };
    logs.clock().tickCount = [this] { return tick.load(); };
    logs.loadSiteSaver();
  }

  // Switches exactly these logs on, as the Logging tab's Apply does.
  void switchOn(std::initializer_list<LogKind> kinds) {
    LoggingTab t = openLoggingTab(logs.block());
    for (bool& on : t.on) on = false;
    for (LogKind k : kinds) t.on[k] = true;
    applyLoggingTab(t, logs);
  }
  std::string file(LogKind k) {
    std::filesystem::path p(logs.block().path(k));
    return std::filesystem::exists(p) ? qv::test::readFile(p) : std::string();
  }
  bool exists(LogKind k) { return std::filesystem::exists(logs.block().path(k)); }
  // The header logs' time stamp line for the fixture's clock.
  std::string stamp() const { return clock::asctimeForm(now.load()); }

  // A browser entry and its writer handle.
  int entry(std::string_view key, int* index = nullptr) {
    int idx = -1;
    int h = store.openEntry(key, store::HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &idx, 0, 0);
    if (index) *index = idx;
    return h;
  }

  qv::test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  store::ResourceStore store{settings};
  std::filesystem::path folder = tmp.dir() / "appdata" / "Quorvanta";
  Logs logs{reg, store, [this] { return folder; }};
  std::atomic<time_t> now{kDec16};
  std::atomic<uint32_t> tick{100000};
};

}  // namespace qv::monitor::test
