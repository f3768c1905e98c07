// The statistics panels at work: the sampling step and the rate window under
// bytesCS, the decay of idle counters, each panel's figures and texts, the
// rotation through the shown panels, and the Stats menu's actions.
#include "monitor/statistics.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <mutex>

#include "common/string_format.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "proxy/engine.h"
#include "proxy/engine_stats.h"
#include "settings/settings.h"
#include "store/response_headers.h"

namespace qv::monitor {
namespace {

// The ratio panels' texts: the title alone before any data, else the share.
constexpr char kPersistentTitle[] = "Persistent Connects";
constexpr char kBrowserCacheTitle[] = "Browser Cache Hits";
constexpr char kDnsCacheTitle[] = "DNS Cache Hits";
constexpr char kPersistentShare[] = "Persistent Connects: %d%%";
constexpr char kBrowserCacheShare[] = "Browser Cache Hits: %d%%";
constexpr char kDnsCacheShare[] = "DNS Cache Hits: %d%%";
constexpr char kMemoryLoadText[] = "Memory Load: %d%%";
constexpr char kAdsBlockedText[] = "Ads blocked: %d";
constexpr char kPagesPrefetchedText[] = "Pages Prefetched: %d";
constexpr char kAtomicClock[] = "Atomic Clock";
constexpr char kClockLastAdjusted[] = "Clock last adjusted:";
constexpr char kClockNotAdjusted[] = "( not yet adjusted )";
constexpr char kTransferRateTitle[] = "Transfer rate (Kbps)";
constexpr char kAverageTwoDecimals[] = "Avg: %0.2f";
constexpr char kAverageOneDecimal[] = "Avg: %0.1f";
// The %d needs an int, which is why rateText converts the rate for this text and for the
// whole-number peak.
constexpr char kAverageWhole[] = "Avg: %d";
constexpr char kPeakTwoDecimals[] = "Peak: %0.2f";
constexpr char kPeakOneDecimal[] = "Peak: %0.1f";
constexpr char kPeakWhole[] = "Peak: %d";

// Both bounds are inclusive: 100.0 reads "100.00", 150.0 reads "150.0" and 250.7 reads "250".
constexpr double kTwoDecimalsUpTo = 100.0;
constexpr double kOneDecimalUpTo = 200.0;
// A share such as 29 of 100 is 0.29, whose product with 100 lies just below
// 29 in binary: the truncation allows for that much.
constexpr double kTruncationSlack = 1e-9;

// The rotation's bands from the top: (lower, lower + 20] shows the panel.
struct Band {
  int lower;
  int32_t bit;
  Panel panel;
};
// The order must run from the top down without gaps: tickerPanel skips a hidden panel by moving to
// its lower bound, which is the top of the next band.
constexpr std::array<Band, 6> kBands{{
    {120, kStatsAdsPrefetches, Panel::AdsPrefetches},
    {100, kStatsClockInfo, Panel::ClockInfo},
    {80, kStatsMemoryLoad, Panel::MemoryLoad},
    {60, kStatsPersistent, Panel::Persistent},
    {40, kStatsBrowserCache, Panel::BrowserCache},
    {20, kStatsDnsCache, Panel::DnsCache},
}};

// One ratio panel: its counter pair, gauge, memory and texts.
struct RatioPanel {
  int gauge;
  const char* title;
  const char* share;
};
// The index is shared with the counter pairs in ratioPanel and with RatioMemory, so all three must
// keep the same order.
constexpr std::array<RatioPanel, 3> kRatioPanels{{
    {kGaugePersistent, kPersistentTitle, kPersistentShare},
    {kGaugeBrowserCache, kBrowserCacheTitle, kBrowserCacheShare},
    {kGaugeDnsCache, kDnsCacheTitle, kDnsCacheShare},
}};

std::string formatted(const char* format, auto... args) {
  std::string out;
  appendFormat(out, format, args...);
  return out;
}

// The whole-number form truncates, and caps at INT_MAX first because converting a larger double to
// int is undefined.
std::string rateText(double v, const char* two, const char* one, const char* whole) {
  if (v <= kTwoDecimalsUpTo) return formatted(two, v);
  if (v <= kOneDecimalUpTo) return formatted(one, v);
  return formatted(whole, v >= double(INT_MAX) ? INT_MAX : static_cast<int>(v));
}

int percent(double fraction) { return static_cast<int>(fraction * 100.0 + kTruncationSlack); }

double limited(double f) { return f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f); }

// Integer division by ten of a counter that other threads may be raising.
void decay(Relaxed<uint32_t>& c) { c = c.load() / 10; }

}  // namespace

std::string averageText(double v) { return rateText(v, kAverageTwoDecimals, kAverageOneDecimal, kAverageWhole); }
std::string peakText(double v) { return rateText(v, kPeakTwoDecimals, kPeakOneDecimal, kPeakWhole); }

// A tiny share stays visible: 0.05 of 10 segments truncates to 0 and is raised to 1. The early
// return keeps that minimum from lighting a segment on a gauge that has none.
int gaugeTarget(double fraction, int segments) {
  if (segments <= 0) return 0;
  const double f = limited(fraction);
  int n = static_cast<int>(f * segments + kTruncationSlack);
  if (f > 0.0 && n < 1) n = 1;
  return std::min(n, segments);
}

// Called once per refresh, so a gauge going from 0 to 10 shows 3, 6, 9, 10. The step of 3 is used
// only when at least 3 remain, so it cannot overshoot.
int moveGauge(int pos, int target) {
  const int d = target - pos;
  if (d == 0) return pos;
  const int step = std::abs(d) < 3 ? 1 : 3;
  return pos + (d > 0 ? step : -step);
}

void startStatsItems(settings::Settings& settings) {
  // Storing -1 also sets bit 0x01, so later starts leave the user's choice alone, even with every
  // panel hidden.
  if ((settings.rec.StatsItems.load() & kStatsItemsSet) == 0) settings.rec.StatsItems = -1;
}

// The result holds references into `engine` and `responses`, not copies, so both must outlive
// whatever uses it.
StatisticsSources statisticsSources(proxy::Engine& engine, store::ResponseCounters& responses) {
  return StatisticsSources{engine.origin.stats(),    responses,
                           engine.statServerWaitMs,  engine.statRequestsSent,
                           engine.bytesCS,           engine.gTotalBytes,
                           engine.statLastTransferTick, engine.store.gPrefetches,
                           engine.store.gMemFiles};
}

Statistics::Statistics(StatisticsSources sources, settings::Settings& settings, StatisticsHooks hooks)
    : src_(sources), settings_(settings), hooks_(std::move(hooks)), fonts_(std::make_unique<AreaFonts>()) {}

Statistics::~Statistics() = default;

int32_t Statistics::statsItems() const { return settings_.rec.StatsItems.load(); }

uint32_t Statistics::now() const { return hooks_.tickCount ? hooks_.tickCount() : clock::tickCount(); }

// ---- once per refresh -------------------------------------------------------

void Statistics::sampleStatistics() {
  // The lock covers the whole step, so the byte total and the tick the window opened are read as a
  // matching pair.
  std::lock_guard<sync::CriticalSection> g(src_.bytesCS);
  const bool idle = src_.gMemFiles.load() == 0;
  // The countdown restarts at 10 while files are in memory and after each decay. Ten idle
  // refreshes bring it to 0 and the eleventh decays.
  if (idle && IdleCountdown == 0) {
    proxy::EngineStats& c = src_.connections;
    std::array<std::pair<Relaxed<uint32_t>*, Relaxed<uint32_t>*>, 3> pairs{{
        {&c.statReusedConnects, &c.statNewConnects},
        {&src_.responses.stat304Responses, &src_.responses.stat200Responses},
        {&c.statDnsCached, &c.statDnsLooked},
    }};
    for (auto& [a, b] : pairs) {
      // Widening to 64 bits keeps the sum of two large counters from wrapping. Dividing both by
      // ten roughly keeps their share while giving new events more weight: 45 and 15 become 4 and
      // 1, so 75 % turns into 80 %. Their sum of 5 then stays untouched until it passes 50 again.
      if (uint64_t{a->load()} + b->load() > kDecayAboveSum) {
        decay(*a);
        decay(*b);
      }
    }
    // Counts and their summed waits are cleared together, or the next average would divide new
    // waits by old counts. delayGauges keeps showing the last delay while a count is 0.
    for (Relaxed<uint32_t>* n : {&c.statResolves, &c.statDnsWaitMs, &src_.statServerWaitMs, &src_.statRequestsSent,
                                 &c.statConnects, &c.statConnectWaitMs})
      *n = 0;
    // Closing the window along with its bytes makes a sample taken below in the same step give a
    // rate of 0.
    gTotalTime = 0;
    src_.gTotalBytes = 0;
  }
  // countDownSample lowers this at every refresh; it starts at 0, so the first step samples at
  // once.
  if (SampleCountdown < 1) {
    const std::optional<memory::MemoryStatus> m = hooks_.memoryStatus ? hooks_.memoryStatus() : memory::readMemoryStatus();
    // Without figures the last load stays shown.
    if (m) MemoryLoad = m->load();
    const uint32_t t = now(), opened = gTotalTime;
    uint32_t elapsed = 0;
    CurrentRate = 0.0;
    // 0 means that no window is open, and an equal tick would divide by zero; in both cases the
    // rate stays 0.
    if (opened != 0 && opened != t) {
      // Unsigned subtraction stays right when the millisecond tick wraps around to 0.
      elapsed = t - opened;
      // The average since the window opened: 102400 bytes in 2000 ms are 100 KB over 2 s, so 50.
      CurrentRate = (static_cast<double>(src_.gTotalBytes) / 1024.0) / (elapsed / 1000.0);
    }
    // A burst over a few milliseconds gives an inflated rate, and a peak is kept until the
    // counters are reset, so young windows are not trusted with one.
    if (CurrentRate > PeakRate && elapsed > kPeakSettleMs) PeakRate = CurrentRate;
    SampleCountdown = kSampleRefreshes;
  }
  if (idle && IdleCountdown > 0) IdleCountdown -= 1;
  else IdleCountdown = kIdleDecayRefreshes;
}

// An open window keeps its first tick while transfers go on, so the rate averages over the whole
// burst. Opening and closing are decided here, but the rate itself is worked out in
// sampleStatistics.
void Statistics::updateRateWindow(int receivingBars) {
  std::lock_guard<sync::CriticalSection> g(src_.bytesCS);
  const uint32_t last = src_.statLastTransferTick.load(), t = now();
  // A transfer stamped just after this tick was read counts as now.
  const int32_t since = static_cast<int32_t>(t - last);
  if (receivingBars <= 0 || last == 0 || since >= static_cast<int32_t>(kRatePauseMs)) {
    src_.gTotalBytes = 0;
    gTotalTime = 0;
  } else if (gTotalTime == 0) {
    gTotalTime = t != 0 ? t : 1;  // 0 would mean no window
  }
}

void Statistics::resetRateWindow() {
  std::lock_guard<sync::CriticalSection> g(src_.bytesCS);
  // With no window open, the next sample gives a rate of 0.
  gTotalTime = 0;
}

// Uses the same condition as refreshArea, so the height laid out matches the box drawn. Both must
// see the same state within one refresh.
int Statistics::extraHeight() const { return ShowWebDelays && busy() ? kDelayBoxHeight : 0; }

bool Statistics::busy() const {
  // The run of idle refreshes keeps the rate panel up for a while after traffic stops, so short
  // gaps do not make the area flicker between panels.
  return CurrentRate != 0.0 || RateIdle <= kRateIdleRefreshes || src_.connections.statConnects.load() > 1 ||
         src_.connections.statResolves.load() != 0;
}

// Moves the rotation one step and settles it on a panel that is switched on.
Panel Statistics::tickerPanel() {
  const int32_t items = statsItems();
  // Without Auto Scroll the position stays put, yet the loop below still leaves a panel that was
  // just hidden.
  if (items & kStatsAutoScroll) TickerPos = TickerPos <= 0 ? kTickerTop : TickerPos - 1;
  TickerPos = std::clamp(TickerPos, 0, kTickerTop);
  // Hidden panels are passed in one walk. With ads and clock off, 140 drops to 120 and then to
  // 100, where Memory Load stops it. With all six off it ends at 20, the rate panel.
  for (const Band& b : kBands) {
    if (TickerPos <= b.lower || TickerPos > b.lower + kTickerBand) continue;
    if (items & b.bit) break;
    TickerPos = b.lower;
  }
  // The first band whose lower bound lies under the position is the one holding it, since the
  // bands run downward.
  for (const Band& b : kBands)
    if (TickerPos > b.lower) return b.panel;
  return Panel::TransferRate;
}

AreaView Statistics::refreshArea(int segments, int delaySegments) {
  segments = std::max(segments, 0);
  delaySegments = std::max(delaySegments, 0);
  // Taken once before any panel runs, because ratePanel changes RateIdle and could alter the
  // answer midway.
  const bool isBusy = busy();
  AreaView v;
  v.panel = Panel::TransferRate;
  if (hooks_.clockAdjusting && hooks_.clockAdjusting()) {
    // 119 lies in the clock band (100, 120], so the rotation carries on from the clock once the
    // adjustment ends. The panel shows even if its bit is off.
    TickerPos = kTickerClock;
    v.panel = Panel::ClockInfo;
  } else if (!isBusy) {
    v.panel = tickerPanel();
  }
  // Traffic outranks everything, including a running clock adjustment.
  if (isBusy || TickerPos <= kTickerBand) v.panel = Panel::TransferRate;
  switch (v.panel) {
    case Panel::AdsPrefetches: adsPanel(v); break;
    case Panel::ClockInfo: clockPanel(v); break;
    case Panel::MemoryLoad: memoryPanel(v, segments); break;
    case Panel::Persistent: ratioPanel(v, 0, segments); break;
    case Panel::BrowserCache: ratioPanel(v, 1, segments); break;
    case Panel::DnsCache: ratioPanel(v, 2, segments); break;
    case Panel::TransferRate:
      ratePanel(v, segments);
      if (ShowWebDelays && isBusy) delayGauges(v, delaySegments);
      break;
  }
  return v;
}

// Moves one gauge a step and stores its position for the next refresh. The clamp turns a negative
// reset mark into 0, so ratioPanel must look for the mark before calling this. `segments` must not
// be negative; refreshArea sees to that.
Gauge Statistics::glide(int gauge, double fraction, int segments) {
  int& pos = GaugePos[static_cast<size_t>(gauge)];
  pos = std::clamp(pos, 0, segments);  // the panel may have become narrower
  pos = moveGauge(pos, gaugeTarget(fraction, segments));
  return Gauge{pos, segments};
}

// ---- the panels -------------------------------------------------------------

void Statistics::ratioPanel(AreaView& v, int which, int segments) {
  // RatioMemory has three states: 0.0 for nothing measured, a positive value for the last share,
  // and -1.0 for a measured 0 %. It lets the panel keep its last share when both counters are
  // empty.
  const RatioPanel& p = kRatioPanels[static_cast<size_t>(which)];
  proxy::EngineStats& c = src_.connections;
  const std::array<std::pair<const Relaxed<uint32_t>*, const Relaxed<uint32_t>*>, 3> pairs{{
      {&c.statReusedConnects, &c.statNewConnects},
      {&src_.responses.stat304Responses, &src_.responses.stat200Responses},
      {&c.statDnsCached, &c.statDnsLooked},
  }};
  const uint64_t a = pairs[static_cast<size_t>(which)].first->load();
  const uint64_t b = pairs[static_cast<size_t>(which)].second->load();
  double& memory = RatioMemory[static_cast<size_t>(which)];
  // A negative position is the mark left by resetCounters: the remembered share is dropped with
  // the gauge, so the panel returns to its bare title.
  if (GaugePos[static_cast<size_t>(p.gauge)] < 0) {
    GaugePos[static_cast<size_t>(p.gauge)] = 0;
    memory = 0.0;
  }
  if (a == 0 && b == 0 && memory == 0.0) {
    v.firstLine = p.title;
    v.gauge = glide(p.gauge, 0.0, segments);
    return;
  }
  double fraction;
  int share;
  if (a != 0 || b != 0) {
    fraction = limited(static_cast<double>(a) / static_cast<double>(a + b));
    // Whole-number arithmetic in 64 bits avoids both overflow and rounding: 29 and 71 give 2900 /
    // 100 = 29.
    share = static_cast<int>(a * 100 / (a + b));  // exact truncation
    memory = fraction;
  } else {
    // The -1.0 mark is turned back into a share of 0 before it is drawn.
    fraction = memory >= 0.0 ? memory : 0.0;
    share = percent(fraction);
  }
  // A share measured as 0 % keeps being shown as "0%" once the counters empty.
  if (memory == 0.0) memory = -1.0;
  v.gauge = glide(p.gauge, fraction, segments);
  v.firstLine = formatted(p.share, share);
}

void Statistics::memoryPanel(AreaView& v, int segments) {
  const double load = limited(MemoryLoad);
  v.gauge = glide(kGaugeMemory, load, segments);
  v.firstLine = formatted(kMemoryLoadText, percent(load));
}

void Statistics::adsPanel(AreaView& v) const {
  v.firstLine = formatted(kAdsBlockedText, static_cast<int>(settings_.rec.AdsBlocked.load()));
  v.secondLine = formatted(kPagesPrefetchedText, static_cast<int>(src_.gPrefetches.load()));
}

// While an adjustment runs, the title replaces "Clock last adjusted:", since the second line then
// carries progress, not a past time. A time below 1 counts as never adjusted.
void Statistics::clockPanel(AreaView& v) const {
  const bool adjusting = hooks_.clockAdjusting && hooks_.clockAdjusting();
  const int32_t last = settings_.rec.LastClockAdjust.load();
  v.firstLine = (last < 1 || adjusting) ? kAtomicClock : kClockLastAdjusted;
  if (!adjusting && last < 1) {
    v.secondLine = kClockNotAdjusted;
  } else if (hooks_.clockStatusText) {
    v.secondLine = hooks_.clockStatusText();
  } else {
    std::string when = clock::asctimeForm(static_cast<time_t>(last));
    // The asctime form ends in a line break, which must not reach a one-line text.
    if (size_t nl = when.find('\n'); nl != std::string::npos) when.resize(nl);
    v.secondLine = when;
  }
}

void Statistics::ratePanel(AreaView& v, int segments) {
  // Zero rates are left out, so pauses do not pull the average down. The rate is entered at every
  // refresh of this panel but sampled less often, so one sample can fill several slots.
  if (CurrentRate != 0.0) {
    RateRing[static_cast<size_t>(RateRingPos)] = static_cast<float>(CurrentRate);
    RateRingPos = (RateRingPos + 1) % kRateRingSize;
  }
  double sum = 0.0;
  int n = 0;
  for (float r : RateRing) {
    // 0 marks a slot that has not been filled since the start or the last reset.
    if (r == 0.0f) continue;
    sum += r;
    n += 1;
  }
  const double average = n > 0 ? sum / n : 0.0;
  // Only a long quiet spell brings the title; until then the gauge sinks toward 0.
  if (CurrentRate == 0.0 && RateIdle > kRateIdleRefreshes) {
    v.firstLine = kTransferRateTitle;
    v.firstLineIsTitle = true;
  } else {
    // The peak can still be 0 in a young window, and a current rate above the peak is limited to a
    // full gauge by gaugeTarget.
    v.gauge = glide(kGaugeRate, PeakRate > 0.0 ? CurrentRate / PeakRate : 0.0, segments);
    // Holds the rotation at the top of the rate band, so that with Auto Scroll the rate panel
    // stays for about twenty more refreshes before the others return.
    TickerPos = kTickerBand;
  }
  v.avgText = averageText(average);
  v.peakText = peakText(PeakRate);
  // Counted only here, so it advances only while the rate panel is chosen. busy() forces that
  // panel until the count passes 30, so the quiet spell does end.
  RateIdle = CurrentRate == 0.0 ? RateIdle + 1 : 0;
}

void Statistics::delayGauges(AreaView& v, int segments) {
  proxy::EngineStats& c = src_.connections;
  // Taking the counters by value reads each one once, so another thread clearing the count cannot
  // slip between the zero test and the division. Three lookups waiting 600 ms average 200 ms, or
  // 0.2 of the gauge.
  auto one = [this, segments](uint32_t count, uint32_t waitMs, int32_t& last, int gauge) {
    // With no new events the last average stays, so the gauge does not drop to empty between
    // requests.
    if (count != 0) last = static_cast<int32_t>(std::min<uint32_t>(waitMs / count, INT32_MAX));
    double f = last / kFullDelayMs;
    if (f > 1.0) f = 1.0;
    if (f < 0.0) f = kNegativeDelayFraction;
    return glide(gauge, f, segments);
  };
  v.delayBox = true;
  v.delays[0] = one(c.statResolves, c.statDnsWaitMs, LastDnsDelay, kGaugeDnsDelay);
  v.delays[1] = one(c.statConnects, c.statConnectWaitMs, LastConnectDelay, kGaugeConnectDelay);
  v.delays[2] = one(src_.statRequestsSent, src_.statServerWaitMs, LastServerDelay, kGaugeServerDelay);
}

// ---- the user ---------------------------------------------------------------

void Statistics::advance() {
  // 50 is past the 30 refreshes busy() waits for, so a click leaves a rate panel that only
  // lingers. Real traffic still holds it.
  RateIdle = kClickedRateIdle;
  if (TickerPos <= kTickerBand) TickerPos = kTickerTop;
  else TickerPos = (TickerPos - 1) / kTickerBand * kTickerBand;
}

void Statistics::resetCounters() {
  settings_.rec.AdsBlocked = 0;
  proxy::EngineStats& c = src_.connections;
  for (Relaxed<uint32_t>* n : {&c.statReusedConnects, &c.statNewConnects, &src_.responses.stat304Responses,
                               &src_.responses.stat200Responses, &c.statDnsCached, &c.statDnsLooked})
    *n = 0;
  // -1 makes ratioPanel forget its remembered share; zeroed counters alone would leave the old
  // percentage showing.
  for (const RatioPanel& p : kRatioPanels) GaugePos[static_cast<size_t>(p.gauge)] = -1;
  RateRing.fill(0.0f);
  RateRingPos = 0;
  PeakRate = 0.0;
  CurrentRate = 0.0;
  // The ads count is part of the settings record, so its reset must be saved to last.
  settings_.SaveSettings();
}

void Statistics::setStatsItems(int32_t v) {
  settings_.rec.StatsItems = v;
  settings_.SaveSettings();
}

void Statistics::displayAll() { setStatsItems(statsItems() | kStatsPanels); }
// The mask spares bit 0x01 and Auto Scroll. Were 0x01 cleared too, startStatsItems would switch
// every panel back on.
void Statistics::displayNone() { setStatsItems(statsItems() & ~kStatsPanels); }
void Statistics::toggleStatsItem(int32_t bit) { setStatsItems(statsItems() ^ bit); }

void Statistics::toggleWebDelays() {
  ShowWebDelays = !ShowWebDelays;
  // Only the drawn positions restart; the last delays are kept, so the gauges climb back to them.
  // The switch itself is not saved here.
  GaugePos[kGaugeDnsDelay] = GaugePos[kGaugeConnectDelay] = GaugePos[kGaugeServerDelay] = 0;
}

}  // namespace qv::monitor
