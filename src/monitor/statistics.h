// The statistics panels' state and rules: the sampling of memory load and
// transfer rate, the rate window, the idle decay of the counters, the ratio,
// memory and delay gauges, the choice of what the statistics area shows and
// its rotation, and the actions of the "Stats" menu. It reads the counters
// that other subsystems keep and owns everything else the panels remember.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/relaxed.h"
#include "monitor/statistics_area.h"
#include "platform/gdi.h"
#include "platform/memory_status.h"

namespace qv::sync {
class CriticalSection;
}
namespace qv::settings {
class Settings;
}
namespace qv::store {
struct ResponseCounters;
}
namespace qv::proxy {
struct EngineStats;
struct Engine;
}

namespace qv::monitor {

// The counters the panels read, kept by the engine, the store and the
// header processing. The statistics only read them, decay them when idle and
// reset them; the references must outlive the Statistics.
struct StatisticsSources {
  proxy::EngineStats& connections;        // statConnects ... statDnsWaitMs
  store::ResponseCounters& responses;     // stat304Responses, stat200Responses
  Relaxed<uint32_t>& statServerWaitMs;
  Relaxed<uint32_t>& statRequestsSent;
  sync::CriticalSection& bytesCS;         // guards gTotalBytes and the rate window
  uint64_t& gTotalBytes;
  const Relaxed<uint32_t>& statLastTransferTick;  // 0 until the first transfer
  const Relaxed<int32_t>& gPrefetches;
  const Relaxed<int32_t>& gMemFiles;
};

// The sources of a program: the engine's counters and the header processing's.
StatisticsSources statisticsSources(proxy::Engine& engine, store::ResponseCounters& responses);

// Calls into parts built elsewhere, and the clock and memory figures (tests
// replace them).
struct StatisticsHooks {
  // The clock adjuster is running an adjustment (empty: never).
  std::function<bool()> clockAdjusting;
  // The clock adjuster's status text (empty: the local time of
  // LastClockAdjust in the asctime form without its line break).
  std::function<std::string()> clockStatusText;
  // The millisecond tick (empty: the platform's tick count).
  std::function<uint32_t()> tickCount;
  // Physical memory (empty: the kernel's figures).
  std::function<std::optional<memory::MemoryStatus>()> memoryStatus;
  // The network tools' route graph: draws it into the area and returns true
  // while the live route has hops; false when it drew nothing (empty: never).
  std::function<bool(gdi::Surface&, const gdi::Rect&)> drawRouteGraph;
};

// `StatsItems` bits.
inline constexpr int32_t kStatsItemsSet = 0x01;  // clear: never set, all ones at start-up
inline constexpr int32_t kStatsAutoScroll = 0x02;
inline constexpr int32_t kStatsAdsPrefetches = 0x04;
inline constexpr int32_t kStatsClockInfo = 0x08;
inline constexpr int32_t kStatsMemoryLoad = 0x10;
inline constexpr int32_t kStatsPersistent = 0x20;
inline constexpr int32_t kStatsBrowserCache = 0x40;
inline constexpr int32_t kStatsDnsCache = 0x80;
inline constexpr int32_t kStatsPanels = 0xFC;  // the six panels' bits

// What the statistics area shows.
enum class Panel { AdsPrefetches, ClockInfo, MemoryLoad, Persistent, BrowserCache, DnsCache, TransferRate };

// `GaugePos` entries.
inline constexpr int kGaugeMemory = 0;
inline constexpr int kGaugePersistent = 1;
inline constexpr int kGaugeBrowserCache = 2;
inline constexpr int kGaugeDnsCache = 3;
inline constexpr int kGaugeDnsDelay = 4;
inline constexpr int kGaugeConnectDelay = 5;
inline constexpr int kGaugeServerDelay = 6;
inline constexpr int kGaugeRate = 7;

inline constexpr int kRateRingSize = 50;
inline constexpr int kRateIdleRefreshes = 30;    // a longer run of zero rates is idle
inline constexpr int kSampleRefreshes = 3;       // memory and rate sampled every third refresh
inline constexpr int kIdleDecayRefreshes = 10;
inline constexpr uint32_t kRatePauseMs = 2000;   // a pause this long closes the rate window
inline constexpr uint32_t kPeakSettleMs = 500;   // no peak in a window's first half second
inline constexpr uint32_t kDecayAboveSum = 50;   // pairs above this sum are divided by 10
inline constexpr int kTickerStart = 40;
inline constexpr int kTickerTop = 140;
inline constexpr int kTickerBand = 20;
inline constexpr int kTickerClock = 119;
inline constexpr int kClickedRateIdle = 50;
inline constexpr double kFullDelayMs = 1000.0;   // a full delay gauge is one second
inline constexpr double kNegativeDelayFraction = 0.01;

// A gauge as drawn at one refresh: `lit` of `segments` segments.
struct Gauge {
  int lit = 0;
  int segments = 0;
};

// What one refresh of the statistics area shows.
struct AreaView {
  Panel panel = Panel::TransferRate;
  // The first line (golden yellow; the rate panel's title is white). Empty
  // on the rate panel while it shows its gauge there instead.
  std::string firstLine;
  bool firstLineIsTitle = false;
  std::string secondLine;            // orange: the ads and clock panels
  std::string avgText, peakText;     // the rate panel's second line, left and right half
  std::optional<Gauge> gauge;        // first row on the rate panel, second row elsewhere
  bool delayBox = false;             // the three delay gauges below the area
  std::array<Gauge, 3> delays{};     // DNS, connect, server
};

// "Avg: ..." or "Peak: ..." of a rate in kilobytes per second: two decimals
// up to 100, one up to 200, the whole number above.
std::string averageText(double v);
std::string peakText(double v);

// The whole segments `fraction` (limited to 0..1) covers of `segments`, at
// least one when it is above zero.
int gaugeTarget(double fraction, int segments);
// The drawn position one refresh later: one segment toward the target when
// it is less than three away, else three.
int moveGauge(int pos, int target);

// The start-up rule: a `StatsItems` whose bit 0x01 is clear was never set and
// becomes all ones (every panel, Auto Scroll on). Run once after the settings
// are loaded; saved with the next save of the record.
void startStatsItems(settings::Settings& settings);

// The panels' state. Every member runs on the user-interface thread; the
// sampling step and the rate window take `bytesCS` (recursive) themselves,
// so callers may already hold it. `resetRateWindow` may run on any thread.
//
// One refresh of the resource-bar window: countDownSample, extraHeight (to
// lay the window out), drawStatisticsArea, the bars, updateRateWindow and
// sampleStatistics (the last two inside bytesCS).
class Statistics {
 public:
  Statistics(StatisticsSources sources, settings::Settings& settings, StatisticsHooks hooks = {});
  ~Statistics();
  Statistics(const Statistics&) = delete;
  Statistics& operator=(const Statistics&) = delete;

  StatisticsHooks& hooks() { return hooks_; }
  settings::Settings& settings() { return settings_; }
  int32_t statsItems() const;

  // ---- the state ----
  Relaxed<uint32_t> gTotalTime;        // tick the rate window opened; 0: none open
  double MemoryLoad = 0.0;             // 0 to 1
  double CurrentRate = 0.0;            // kilobytes per second
  double PeakRate = 0.0;
  std::array<float, kRateRingSize> RateRing{};
  int RateRingPos = 0;                 // next write position
  std::array<double, 3> RatioMemory{}; // persistent, browser cache, DNS cache; -1.0: a measured 0
  int32_t LastDnsDelay = 0;
  int32_t LastConnectDelay = 0;
  int32_t LastServerDelay = 0;
  std::array<int, 8> GaugePos{};       // drawn positions in segments; negative: reset the panel's memory
  int TickerPos = kTickerStart;        // rotation position, 0 to 140
  int RateIdle = 0;                    // refreshes since the rate was last non-zero
  int SampleCountdown = 0;             // lowered by the window at every refresh
  int IdleCountdown = 0;
  bool ShowWebDelays = false;

  // ---- once per refresh ----
  // The window counts a refresh (before the sampling step reads it).
  void countDownSample() { SampleCountdown -= 1; }
  // The height the box of the delay gauges takes below the area at this
  // refresh (0 when it is not shown), as drawStatisticsArea will draw it
  // unless the route graph takes the area.
  int extraHeight() const;
  // Draws the area (statistics_area.cpp) and moves the statistics by one
  // refresh: the route graph while it has hops, else the chosen panel, and
  // the delay box in the extraHeight rows just below `area` (the surface
  // should have room for them).
  AreaReport drawStatisticsArea(gdi::Surface& s, const gdi::Rect& area);
  // The sampling step: the idle decay, memory and rate every third refresh,
  // the idle countdown.
  void sampleStatistics();
  // After the bars are walked, with the number of bars receiving: the rate
  // window closes without receiving bars or after a pause, else opens.
  void updateRateWindow(int receivingBars);
  // The day's reset of the byte counters also closes the rate window.
  void resetRateWindow();
  // The network is busy (or was a moment ago).
  bool busy() const;
  // The choice of what the area shows and the chosen panel's rules, for a
  // panel `segments` gauge segments wide and delay gauges `delaySegments`
  // wide. Moves the rotation and the gauges by one refresh.
  AreaView refreshArea(int segments, int delaySegments);

  // ---- the user ----
  // A click on the area: the next shown panel at once.
  void advance();
  // "&Reset Counters": ads, the three ratio pairs and the rate figures; saved.
  void resetCounters();
  // "&Display a&ll", "Display &none" and the items' toggles (the six panels'
  // bits and Auto Scroll); each saves the settings.
  void displayAll();
  void displayNone();
  void toggleStatsItem(int32_t bit);
  // "Show Web Delays": switched over, the delay gauges start again from empty.
  void toggleWebDelays();
  bool showWebDelays() const { return ShowWebDelays; }

 private:
  uint32_t now() const;
  void setStatsItems(int32_t v);
  Panel tickerPanel();
  void ratioPanel(AreaView& v, int which, int segments);
  void memoryPanel(AreaView& v, int segments);
  void adsPanel(AreaView& v) const;
  void clockPanel(AreaView& v) const;
  void ratePanel(AreaView& v, int segments);
  void delayGauges(AreaView& v, int segments);
  Gauge glide(int gauge, double fraction, int segments);

  StatisticsSources src_;
  settings::Settings& settings_;
  StatisticsHooks hooks_;
  std::unique_ptr<AreaFonts> fonts_;
};

}  // namespace qv::monitor
