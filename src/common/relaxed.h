// A value that many threads read without a lock and a few threads write:
// a relaxed atomic that reads and assigns like the plain value it stands for,
// so a reader may see the value from just before or just after a change but
// never a torn one, and the program stays free of data races.
#pragma once

#include <atomic>

namespace qv {

template <typename T>
class Relaxed {
 public:
  constexpr Relaxed(T v = T{}) noexcept : v_(v) {}
  Relaxed(const Relaxed& o) noexcept : v_(o.load()) {}
  Relaxed& operator=(const Relaxed& o) noexcept { store(o.load()); return *this; }
  Relaxed& operator=(T v) noexcept { store(v); return *this; }
  operator T() const noexcept { return load(); }
  T load() const noexcept { return v_.load(std::memory_order_relaxed); }
  void store(T v) noexcept { v_.store(v, std::memory_order_relaxed); }
  T exchange(T v) noexcept { return v_.exchange(v, std::memory_order_relaxed); }
  T fetchAdd(T d) noexcept { return v_.fetch_add(d, std::memory_order_relaxed); }
  // Replaces the value with `desired` when it is `expected`; otherwise
  // `expected` gets the value found. For updates that must not be lost.
  bool compareExchange(T& expected, T desired) noexcept {
    return v_.compare_exchange_weak(expected, desired, std::memory_order_relaxed);
  }
  Relaxed& operator+=(T d) noexcept { fetchAdd(d); return *this; }
  Relaxed& operator-=(T d) noexcept { v_.fetch_sub(d, std::memory_order_relaxed); return *this; }
  Relaxed& operator|=(T d) noexcept { v_.fetch_or(d, std::memory_order_relaxed); return *this; }
  Relaxed& operator&=(T d) noexcept { v_.fetch_and(d, std::memory_order_relaxed); return *this; }

 private:
  std::atomic<T> v_;
};

}  // namespace qv
