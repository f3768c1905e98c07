// The statistics panels under test: the counters they read as plain values
// the test sets, real settings in a temporary registry, and a tick and a
// memory status the test controls.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/relaxed.h"
#include "monitor/statistics.h"
#include "platform/memory_status.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "proxy/engine_stats.h"
#include "settings/settings.h"
#include "store/response_headers.h"
#include "support/temp_home.h"

namespace qv::monitor::test {

// The counters of the other subsystems, as the test sets them.
struct Counters {
  proxy::EngineStats connections;
  store::ResponseCounters responses;
  Relaxed<uint32_t> statServerWaitMs;
  Relaxed<uint32_t> statRequestsSent;
  sync::CriticalSection bytesCS;
  uint64_t gTotalBytes = 0;
  Relaxed<uint32_t> statLastTransferTick;
  Relaxed<int32_t> gPrefetches;
  Relaxed<int32_t> gMemFiles;

  StatisticsSources sources() {
    return StatisticsSources{connections,  responses,   statServerWaitMs, statRequestsSent, bytesCS,
                             gTotalBytes, statLastTransferTick, gPrefetches, gMemFiles};
  }
  // The counter pair of ratio panel 0 (persistent), 1 (browser cache), 2 (DNS cache).
  std::pair<Relaxed<uint32_t>&, Relaxed<uint32_t>&> pair(int which) {
    if (which == 0) return {connections.statReusedConnects, connections.statNewConnects};
    if (which == 1) return {responses.stat304Responses, responses.stat200Responses};
    return {connections.statDnsCached, connections.statDnsLooked};
  }
};

inline constexpr int kSegments = 36;       // a panel 144 pixels wide
inline constexpr int kDelaySegments = 34;

class StatisticsFixture : public ::testing::Test {
 public:
  StatisticsFixture() { settings.rec.StatsItems = -1; }

  StatisticsHooks hooks() {
    StatisticsHooks h;
    h.tickCount = [this] { return tick; };
    h.memoryStatus = [this] {
      memoryReads += 1;
      return memStatus;
    };
    h.clockAdjusting = [this] { return adjusting; };
    h.clockStatusText = [this] { return clockStatus; };
    return h;
  }
  // The settings as they were last saved.
  int32_t savedStatsItems() { return saved().rec.StatsItems.load(); }
  settings::Settings& saved() {
    reloaded = std::make_unique<settings::Settings>(reg);
    std::optional<registry::Key> k = reloaded->openProgramKey();
    EXPECT_EQ(reloaded->LoadSettings(k, true), 1) << "no settings record was saved";
    return *reloaded;
  }
  // No traffic now and none for a while: the panels may show.
  void quiet() {
    stats.CurrentRate = 0.0;
    stats.RateIdle = kRateIdleRefreshes + 1;
  }
  AreaView refresh() { return stats.refreshArea(kSegments, kDelaySegments); }
  // A sampling step that samples memory and rate.
  void sampleNow() {
    stats.SampleCountdown = 0;
    stats.sampleStatistics();
  }

  qv::test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  std::unique_ptr<settings::Settings> reloaded;
  Counters c;
  uint32_t tick = 100000;
  std::optional<memory::MemoryStatus> memStatus = memory::MemoryStatus{1000, 250};
  int memoryReads = 0;
  bool adjusting = false;
  std::string clockStatus;
  Statistics stats{c.sources(), settings, hooks()};
};

}  // namespace qv::monitor::test
