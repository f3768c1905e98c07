// The tick count, wall-clock time and its asctime text, the time scale read
// from QUORVANTA_TIME_SCALE, and the single guarded path by which the system
// clock is set. Nothing here depends on the C library's shared static buffers.
#include "platform/clock.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

namespace qv::clock {

namespace {

constexpr uint32_t kInfiniteMs = 0xFFFFFFFFu;  // sync::kInfinite, without the include

// English names whatever the locale: the asctime form is fixed text.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool realSetter(time_t t) {
  // Development and test machines set this so nothing can move their clock.
  if (std::getenv("QUORVANTA_NO_SET_CLOCK") != nullptr) return false;
  timespec ts{};
  ts.tv_sec = t;
  return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

std::mutex& setterMutex() {
  static std::mutex m;
  return m;
}

ClockSetter& currentSetter() {
  static ClockSetter setter = realSetter;
  return setter;
}

}  // namespace

namespace detail {

double parseTimeScale(const char* text) {
  if (text == nullptr) return 1.0;
  std::string_view s(text);
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return 1.0;
  s = s.substr(first, s.find_last_not_of(" \t") - first + 1);
  double value = 0;
  // from_chars, unlike strtod, does not depend on the locale's decimal point.
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return 1.0;
  if (!std::isfinite(value) || value <= 0) return 1.0;
  return value;
}

uint32_t scaledMs(uint32_t ms, double scale) {
  if (ms == 0 || ms == kInfiniteMs) return ms;
  if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
  const double r = std::round(static_cast<double>(ms) * scale);
  if (r < 1) return 1;  // a real wait never collapses into a poll
  if (r >= static_cast<double>(kInfiniteMs)) return kInfiniteMs - 1;  // nor turns infinite
  return static_cast<uint32_t>(r);
}

uint32_t ticks(uint64_t monotonicNs, double scale) {
  if (!std::isfinite(scale) || scale <= 0) scale = 1.0;
  if (scale == 1.0) return static_cast<uint32_t>(monotonicNs / 1000000u);
  // long double keeps the full 64 bits of the count. Scales such as 0.01
  // are not exact in binary, so 1000 ms / 0.01 comes out a hair under
  // 100000: snap such near-integers before truncating to whole ticks.
  long double v = static_cast<long double>(monotonicNs) / 1e6L / scale;
  const long double nearest = std::round(v);
  const long double tolerance = std::max(1e-9L, std::fabs(nearest) * 1e-15L);
  v = std::fabs(v - nearest) <= tolerance ? nearest : std::floor(v);
  // Reduce before the conversion so a fast clock wraps instead of overflowing.
  v = std::fmod(v, 4294967296.0L);
  return static_cast<uint32_t>(v);
}

}  // namespace detail

double timeScale() {
  static const double scale = detail::parseTimeScale(std::getenv("QUORVANTA_TIME_SCALE"));
  return scale;
}

uint32_t scaledMs(uint32_t ms) { return detail::scaledMs(ms, timeScale()); }

uint32_t tickCount() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
  return detail::ticks(ns, timeScale());
}

time_t now() { return time(nullptr); }

std::string asctimeForm(time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::string();  // beyond what tm can hold
  if (tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 || tm.tm_mon > 11) return std::string();
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, "%.3s %.3s%3d %.2d:%.2d:%.2d %lld\n",
                              kDays[tm.tm_wday], kMonths[tm.tm_mon], tm.tm_mday, tm.tm_hour,
                              tm.tm_min, tm.tm_sec, 1900LL + tm.tm_year);
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return std::string();
  return std::string(buf, static_cast<size_t>(n));
}

std::tm localTime(time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::tm{};
  return tm;
}

bool setSystemClock(time_t t) {
  try {
    ClockSetter setter;
    {
      std::lock_guard<std::mutex> lk(setterMutex());
      setter = currentSetter();
    }
    // Called outside the lock so a setter may itself swap setters.
    return setter ? setter(t) : realSetter(t);
  } catch (...) {
    return false;  // a setter that throws has not set the clock
  }
}

ClockSetter setClockSetter(ClockSetter setter) {
  if (!setter) setter = realSetter;
  std::lock_guard<std::mutex> lk(setterMutex());
  std::swap(setter, currentSetter());
  return setter;
}

}  // namespace qv::clock
