// Time: the millisecond tick count, wall-clock seconds, their text forms, the
// time scale that lets tests run long time-outs quickly, and the one
// replaceable function through which the system clock is ever set.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

namespace qv::clock {

// QUORVANTA_TIME_SCALE (default 1, read once): every sleep and timed wait of
// the platform layer is multiplied by it, and the tick count runs 1/scale as
// fast, so a 60 s time-out at scale 0.01 passes in 0.6 s of real time.
double timeScale();
// Real milliseconds for a wait of `ms` program milliseconds (kInfinite stays).
uint32_t scaledMs(uint32_t ms);

uint32_t tickCount();  // milliseconds, monotonic, wraps at 2^32
time_t now();          // seconds since 1970

// "Sun Dec 20 22:33:36 2026\n", the asctime form, of local time.
std::string asctimeForm(time_t t);
// Broken-down local time.
std::tm localTime(time_t t);

// Sets the system clock through the current setter; the real setter refuses
// (returns false) when QUORVANTA_NO_SET_CLOCK is set. Tests install a recorder.
bool setSystemClock(time_t t);
using ClockSetter = std::function<bool(time_t)>;
// Replaces the setter; an empty function restores the real one. Returns the old.
ClockSetter setClockSetter(ClockSetter setter);

// The pure computations behind timeScale(), scaledMs() and tickCount(), with
// the scale as a parameter so they can be checked without the environment.
namespace detail {
// A positive finite number ("0.01", "1", "2.5"); anything else gives 1.
double parseTimeScale(const char* text);
// ms * scale rounded; 0 stays 0, kInfinite stays, any other wait is at
// least 1 ms and never becomes infinite.
uint32_t scaledMs(uint32_t ms, double scale);
// Monotonic nanoseconds as program milliseconds at `scale`, wrapped to 32 bits.
uint32_t ticks(uint64_t monotonicNs, double scale);
}  // namespace detail

}  // namespace qv::clock
