// Name resolution: numbers are converted in place, names are answered by the
// DNS cache or looked up on a thread of their own, one per name, while the
// asking transfer waits in 100 ms slices and stops waiting as soon as it is
// cancelled or its browser leaves. The 64-slot table under `csResolve` tells
// the waiter how its lookup stands and hands over the lookup record.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/sync.h"
#include "proxy/progress.h"

namespace qv::settings {
class Settings;
}

namespace qv::proxy {

class DnsCache;
struct EngineStats;

inline constexpr int kResolveSlots = 64;
inline constexpr int kLookupAddresses = 32;
inline constexpr size_t kLookupNameMax = 255;  // longer names are not resolved (reason 4)
inline constexpr uint32_t kLookupSliceMs = 100;

// Resolution slot values.
enum : uint8_t { SLOT_FREE = 0, SLOT_RESOLVED = 1, SLOT_FAILED = 2, SLOT_PENDING = 255 };

// One lookup, handed from the waiter to its lookup thread and back. When the
// waiter gives up first it sets `abandoned` and the thread frees the record;
// otherwise the waiter frees it. Which of the two comes second is decided
// under `csResolve`.
struct LookupRecord {
  char name[kLookupNameMax + 1];
  int32_t count;                         // addresses found
  uint32_t addresses[kLookupAddresses];  // network order, in the resolver's order
  int32_t slot;                          // index in the slot table
  uint32_t abandoned;
};

// What a resolution found.
struct Resolution {
  uint32_t ip = 0;         // network order
  bool fromCache = false;  // the address came from the DNS cache
  bool fresh = false;      // a fresh lookup: the caller adds name and ip to the cache once connected
  int addressCount = 0;    // addresses the name has (1 for numbers and cache hits)
};

class Resolver {
 public:
  // 1 while the transfer of a progress record may go on.
  using TransferCheck = std::function<int(PROGRESS*)>;

  Resolver(settings::Settings& settings, DnsCache& cache, EngineStats& stats, TransferCheck check,
           std::function<void()> pumpMessages = {});
  // Waits a little for lookups still running; the table they report to
  // outlives this object if they take longer.
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // Resolves `host` into *out. `addressIndex` picks which of a looked-up
  // name's addresses to use (negative: the first). `force` bypasses the
  // cache. Returns 1, or 0 with the reason in the progress record (4 when
  // the name cannot be resolved, or the transfer check's own).
  int resolveName(const char* host, PROGRESS* progress, bool force, int addressIndex, Resolution* out);

  // Lookup threads still running, including abandoned ones.
  int liveLookups() const;
  // Waits until no lookup thread is left or ms (program time) passed.
  bool waitForLookups(uint32_t ms);
  // Slot values, for the diagnostics and tests.
  uint8_t slotState(int slot);
  int pendingSlots();

  sync::CriticalSection& csResolve();

  // The slot table, `csResolve` and the live-lookup count, shared with the
  // lookup threads (defined with them).
  struct Table;

 private:
  void pump();

  settings::Settings& settings_;
  DnsCache& cache_;
  EngineStats& stats_;
  TransferCheck check_;
  std::function<void()> pumpMessages_;
  std::shared_ptr<Table> table_;
};

// Whether `host` is written as a number: decimal digits only (or nothing),
// a 32-bit number in host order; or four decimal octets with three dots.
// Fills *ip (network order) when it is.
bool numericHost(const char* host, uint32_t* ip);

}  // namespace qv::proxy
