// Tests for the clock: the time-scale arithmetic, the tick count, the asctime
// text of local time under fixed time zones, and replacing the clock setter.
// The machine's clock is never set: only recorders run, and the real setter
// is only ever reached with QUORVANTA_NO_SET_CLOCK set.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qv::clock {
namespace {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

using test::ScopedEnv;

// A time zone for one scope; tzset so localtime_r sees each change.
class ScopedTz {
 public:
  explicit ScopedTz(const char* tz) {
    env_.emplace("TZ", tz);
    ::tzset();
  }
  ~ScopedTz() {
    env_.reset();
    ::tzset();
  }

 private:
  std::optional<ScopedEnv> env_;
};

uint64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// ---- time scale ----

TEST(ClockScaleTest, ParsesOnlyPositiveFiniteNumbers) {
  struct Case {
    const char* text;
    double want;
  };
  const Case cases[] = {
      {nullptr, 1.0}, {"", 1.0},     {"1", 1.0},    {"0.01", 0.01},  {"0.5", 0.5},
      {"2", 2.0},     {"1e-2", 0.01}, {" 0.25 ", 0.25}, {"0", 1.0},   {"-1", 1.0},
      {"-0.01", 1.0}, {"abc", 1.0},  {"0.01x", 1.0}, {"0,01", 1.0}, {"nan", 1.0},
      {"inf", 1.0},   {"1e999", 1.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(detail::parseTimeScale(c.text), c.want) << (c.text ? c.text : "(unset)");
}

TEST(ClockScaleTest, ScaledMsRoundsAndKeepsTheSpecialValues) {
  struct Case {
    uint32_t ms;
    double scale;
    uint32_t want;
  };
  const Case cases[] = {
      {0, 0.01, 0},
      {0, 1, 0},
      {kInfinite, 0.01, kInfinite},
      {kInfinite, 3, kInfinite},
      {1000, 1, 1000},
      {1000, 0.01, 10},
      {60000, 0.01, 600},
      {150, 0.01, 2},   // 1.5 rounds up
      {140, 0.01, 1},   // 1.4 rounds down
      {49, 0.01, 1},    // 0.49 would round to 0: a wait stays a wait
      {1, 0.001, 1},
      {1000, 2.5, 2500},
      {3, 0.5, 2},      // 1.5
      {kInfinite - 1, 2, kInfinite - 1},  // a finite wait never turns infinite
      {kInfinite - 1, 1, kInfinite - 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::scaledMs(c.ms, c.scale), c.want) << c.ms << " ms at scale " << c.scale;
}

TEST(ClockScaleTest, ProcessScaleComesFromTheEnvironment) {
  const double scale = timeScale();
  EXPECT_GT(scale, 0);
  EXPECT_DOUBLE_EQ(scale, detail::parseTimeScale(std::getenv("QUORVANTA_TIME_SCALE")));
  for (uint32_t ms : {0u, 1u, 50u, 1000u, 60000u, kInfinite})
    EXPECT_EQ(scaledMs(ms), detail::scaledMs(ms, scale)) << ms;
}

// ---- tick count ----

TEST(ClockTickTest, TicksFromMonotonicNanoseconds) {
  struct Case {
    uint64_t ns;
    double scale;
    uint32_t want;
  };
  constexpr uint64_t kMs = 1000000;
  const Case cases[] = {
      {0, 1, 0},
      {1 * kMs - 1, 1, 0},  // truncated, not rounded
      {1500 * kMs, 1, 1500},
      {1000 * kMs, 0.01, 100000},  // runs 100 times as fast
      {1000 * kMs, 2, 500},        // runs half as fast
      {((1ull << 32) + 5) * kMs, 1, 5},       // wraps at 2^32
      {(1ull << 32) * 10 * kMs, 0.1, 0},     // and wraps when scaled up too
      {((1ull << 32) + 7) * kMs, 0.5, 14},   // 2^33 + 14 wraps to 14
  };
  for (const Case& c : cases) EXPECT_EQ(detail::ticks(c.ns, c.scale), c.want) << c.ns << " ns at " << c.scale;
}

TEST(ClockTickTest, TickCountFollowsTheMonotonicClock) {
  const double scale = timeScale();
  const uint32_t before = detail::ticks(monotonicNs(), scale);
  const uint32_t tick = tickCount();
  const uint32_t after = detail::ticks(monotonicNs(), scale);
  // Differences, so a wrap between the readings does not matter.
  EXPECT_LE(static_cast<uint32_t>(tick - before), static_cast<uint32_t>(after - before));
}

TEST(ClockTickTest, TickCountAdvancesWithRealTime) {
  const uint32_t start = tickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  const uint32_t advanced = tickCount() - start;
  EXPECT_GE(advanced, static_cast<uint32_t>(std::floor(29.0 / timeScale())));
}

TEST(ClockTickTest, NowIsTheWallClock) {
  const time_t before = time(nullptr);
  const time_t t = now();
  const time_t after = time(nullptr);
  EXPECT_LE(before, t);
  EXPECT_LE(t, after);
}

// ---- text forms ----

TEST(ClockFormatTest, AsctimeFormOfFixedTimesInUtc) {
  ScopedTz tz("UTC0");
  struct Case {
    time_t t;
    const char* want;
  };
  const Case cases[] = {
      {0, "Thu Jan  1 00:00:00 1970\n"},
      {1797806016, "Sun Dec 20 22:33:36 2026\n"},
      {1772694489, "Thu Mar  5 07:08:09 2026\n"},  // single-digit day, space padded
      {951868799, "Tue Feb 29 23:59:59 2000\n"},
      {946641600, "Fri Dec 31 12:00:00 1999\n"},
      {2147483648, "Tue Jan 19 03:14:08 2038\n"},  // past 32-bit time_t
      {4118375101, "Sun Jul  4 09:05:01 2100\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(asctimeForm(c.t), c.want) << c.t;
}

TEST(ClockFormatTest, AsctimeFormUsesTheLocalTimeZone) {
  struct Case {
    const char* tz;
    const char* want;
  };
  for (const Case& c : {Case{"EST5", "Wed Dec 31 19:00:00 1969\n"}, Case{"JST-9", "Thu Jan  1 09:00:00 1970\n"}}) {
    ScopedTz tz(c.tz);
    EXPECT_EQ(asctimeForm(0), c.want) << c.tz;
  }
}

TEST(ClockFormatTest, AsctimeFormMatchesTheCLibrary) {
  for (const char* zone : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "PST8PDT,M3.2.0,M11.1.0"}) {
    ScopedTz tz(zone);
    for (time_t t = -86400LL * 400; t < 86400LL * 366 * 80; t += 86400LL * 37 + 3671) {
      std::tm tm{};
      ASSERT_NE(localtime_r(&t, &tm), nullptr);
      char buf[64];
      ASSERT_NE(asctime_r(&tm, buf), nullptr);
      ASSERT_EQ(asctimeForm(t), buf) << zone << " at " << t;
    }
  }
}

TEST(ClockFormatTest, LocalTimeBreaksDownInTheLocalZone) {
  struct Case {
    const char* tz;
    int year, mon, mday, hour, min, sec, wday;
  };
  // 1797806016 is Sun 2026-12-20 22:33:36 UTC.
  for (const Case& c : {Case{"UTC0", 126, 11, 20, 22, 33, 36, 0}, Case{"EST5", 126, 11, 20, 17, 33, 36, 0},
                        Case{"JST-9", 126, 11, 21, 7, 33, 36, 1}}) {
    ScopedTz tz(c.tz);
    const std::tm tm = localTime(1797806016);
    EXPECT_EQ(tm.tm_year, c.year) << c.tz;
    EXPECT_EQ(tm.tm_mon, c.mon) << c.tz;
    EXPECT_EQ(tm.tm_mday, c.mday) << c.tz;
    EXPECT_EQ(tm.tm_hour, c.hour) << c.tz;
    EXPECT_EQ(tm.tm_min, c.min) << c.tz;
    EXPECT_EQ(tm.tm_sec, c.sec) << c.tz;
    EXPECT_EQ(tm.tm_wday, c.wday) << c.tz;
  }
}

// ---- clock setter ----

// Records every time it is asked to set and answers with a fixed result.
struct Recorder {
  std::mutex m;
  std::vector<time_t> calls;
  bool answer = true;
  ClockSetter fn() {
    return [this](time_t t) {
      std::lock_guard<std::mutex> lk(m);
      calls.push_back(t);
      return answer;
    };
  }
};

// Every test starts with a refusing environment and ends with the setter it
// found, whatever the test installed.
class ClockSetterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("QUORVANTA_NO_SET_CLOCK"), nullptr);
    saved_ = setClockSetter(guardRecorder_.fn());
  }
  void TearDown() override { setClockSetter(saved_); }

  ScopedEnv noSetClock_{"QUORVANTA_NO_SET_CLOCK", "1"};
  Recorder guardRecorder_;
  ClockSetter saved_;
};

TEST_F(ClockSetterTest, SetSystemClockGoesThroughTheInstalledSetter) {
  Recorder rec;
  setClockSetter(rec.fn());
  rec.answer = true;
  EXPECT_TRUE(setSystemClock(1797806016));
  rec.answer = false;
  EXPECT_FALSE(setSystemClock(42));
  EXPECT_EQ(rec.calls, (std::vector<time_t>{1797806016, 42}));
  EXPECT_TRUE(guardRecorder_.calls.empty());
}

TEST_F(ClockSetterTest, ReplacingReturnsThePreviousSetter) {
  Recorder a, b;
  const ClockSetter beforeA = setClockSetter(a.fn());
  ASSERT_TRUE(beforeA);
  EXPECT_TRUE(beforeA(7));  // the fixture's recorder
  EXPECT_EQ(guardRecorder_.calls, std::vector<time_t>{7});

  const ClockSetter beforeB = setClockSetter(b.fn());
  ASSERT_TRUE(beforeB);
  beforeB(5);
  EXPECT_EQ(a.calls, std::vector<time_t>{5});

  setSystemClock(6);
  EXPECT_EQ(b.calls, std::vector<time_t>{6});
  EXPECT_EQ(a.calls, std::vector<time_t>{5});
}

TEST_F(ClockSetterTest, EmptySetterRestoresTheRealOne) {
  Recorder a, b;
  setClockSetter(a.fn());
  const ClockSetter wasA = setClockSetter({});
  ASSERT_TRUE(wasA);
  wasA(1);
  EXPECT_EQ(a.calls, std::vector<time_t>{1});

  const ClockSetter real = setClockSetter(b.fn());
  ASSERT_TRUE(real) << "an empty setter must be replaced by the real one";
  // The real setter, with QUORVANTA_NO_SET_CLOCK set: refuses, and records nowhere.
  ASSERT_NE(std::getenv("QUORVANTA_NO_SET_CLOCK"), nullptr);
  EXPECT_FALSE(real(-1));
  EXPECT_EQ(a.calls.size(), 1u);
  EXPECT_TRUE(b.calls.empty());
}

TEST_F(ClockSetterTest, RealSetterRefusesWhenNoSetClockIsSetToAnything) {
  setClockSetter({});
  for (const char* value : {"1", "", "0", "no"}) {
    ScopedEnv env("QUORVANTA_NO_SET_CLOCK", value);
    ASSERT_NE(std::getenv("QUORVANTA_NO_SET_CLOCK"), nullptr);
    // -1 is a time the kernel rejects, so even a setter that ignored the
    // variable could not move the clock; errno tells whether it tried.
    errno = 0;
    EXPECT_FALSE(setSystemClock(-1)) << "value '" << value << "'";
    EXPECT_EQ(errno, 0) << "value '" << value << "': the real setter reached clock_settime";
  }
  EXPECT_TRUE(guardRecorder_.calls.empty());
}

TEST_F(ClockSetterTest, ASetterThatThrowsCountsAsRefusal) {
  setClockSetter([](time_t) -> bool { throw std::runtime_error("no clock here"); });
  EXPECT_FALSE(setSystemClock(1));
}

TEST_F(ClockSetterTest, SwapsAndCallsFromManyThreads) {
  Recorder a, b;
  setClockSetter(a.fn());
  constexpr int kCallers = 4, kCalls = 500;
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    for (int i = 0; !stop; ++i) setClockSetter(i % 2 ? a.fn() : b.fn());
  });
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c)
    callers.emplace_back([&] {
      for (int i = 0; i < kCalls; ++i) setSystemClock(i);
    });
  for (auto& t : callers) t.join();
  stop = true;
  swapper.join();
  EXPECT_EQ(a.calls.size() + b.calls.size(), static_cast<size_t>(kCallers * kCalls));
  EXPECT_TRUE(guardRecorder_.calls.empty());
}

}  // namespace
}  // namespace qv::clock
