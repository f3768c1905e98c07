// The resolution slot table, the lookup threads and the waiting side of a
// lookup. A lookup thread only ever touches the shared table and its own
// record, so a waiter that gives up can leave at once.
#include "proxy/resolver.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/ui.h"
#include "proxy/dns_cache.h"
#include "proxy/engine_stats.h"
#include "settings/settings.h"

namespace qv::proxy {

// Shared by the resolver and its lookup threads through a shared_ptr, so a thread that finishes
// late still has a valid table to report to.
struct Resolver::Table {
  sync::CriticalSection csResolve;
  uint8_t slots[kResolveSlots] = {};
  // Raised before a thread starts and lowered as its last step, so a count of 0 means no thread
  // will touch the table again.
  std::atomic<int> live{0};
};

namespace {

// Resolves the record's name and reports to the table; frees the record when
// its waiter has gone.
void lookupThread(const std::shared_ptr<Resolver::Table>& table, LookupRecord* rec) {
  std::vector<uint32_t> found;
  try {
    // Runs without csResolve held, so a slow lookup blocks neither the waiters nor the other
    // lookups.
    found = net::lookup(std::string(rec->name));
  } catch (...) {
    // A lookup that throws counts as one without addresses and ends as SLOT_FAILED, so its waiter
    // is still released.
    found.clear();
  }
  {
    std::lock_guard<sync::CriticalSection> g(table->csResolve);
    if (rec->abandoned) {
      delete rec;
    } else {
      const size_t n = found.size() < size_t(kLookupAddresses) ? found.size() : size_t(kLookupAddresses);
      for (size_t i = 0; i < n; ++i) rec->addresses[i] = found[i];
      rec->count = static_cast<int32_t>(n);
      // Written last, after the addresses and count: once the lock is released, the waiter that
      // sees this value may delete the record, so the thread must not use it afterwards.
      table->slots[rec->slot] = n > 0 ? SLOT_RESOLVED : SLOT_FAILED;
    }
  }
  table->live.fetch_sub(1);
}

// True for an empty string too, which numericHost therefore turns into 0.0.0.0.
bool allDigits(const char* s) {
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

}  // namespace

bool numericHost(const char* host, uint32_t* ip) {
  if (!host) return false;
  if (allDigits(host)) {
    uint64_t v = 0;
    for (const char* s = host; *s; ++s) {
      v = v * 10 + uint64_t(*s - '0');
      // Testing after each digit keeps v far below the 64-bit limit however long the text is.
      // "2130706433" is 0x7F000001 and gives 127.0.0.1.
      if (v > 0xFFFFFFFFu) return false;  // no 32-bit number: left to the lookup, which fails
    }
    *ip = net::makeAddress(uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v));
    return true;
  }
  uint32_t octets[4] = {};
  int part = 0;
  bool digit = false;
  for (const char* s = host;; ++s) {
    if (*s >= '0' && *s <= '9') {
      octets[part] = octets[part] * 10 + uint32_t(*s - '0');
      if (octets[part] > 255) return false;
      digit = true;
    } else if (*s == '.' || *s == '\0') {
      if (!digit) return false;
      if (*s == '\0') break;
      // Keeps part within the four octets; a fourth dot is refused before anything is stored past
      // the array.
      if (++part > 3) return false;
      digit = false;
    } else {
      return false;
    }
  }
  // Too few octets: "10.0.1" ends with part at 2 and is left to the lookup.
  if (part != 3) return false;
  *ip = net::makeAddress(uint8_t(octets[0]), uint8_t(octets[1]), uint8_t(octets[2]), uint8_t(octets[3]));
  return true;
}

Resolver::Resolver(settings::Settings& settings, DnsCache& cache, EngineStats& stats, TransferCheck check,
                   std::function<void()> pumpMessages)
    : settings_(settings),
      cache_(cache),
      stats_(stats),
      check_(std::move(check)),
      pumpMessages_(std::move(pumpMessages)),
      table_(std::make_shared<Table>()) {}

Resolver::~Resolver() { waitForLookups(1000); }

sync::CriticalSection& Resolver::csResolve() { return table_->csResolve; }

int Resolver::liveLookups() const { return table_->live.load(); }

bool Resolver::waitForLookups(uint32_t ms) {
  const uint32_t start = clock::tickCount();
  while (table_->live.load() > 0) {
    // The unsigned difference stays right when the tick count wraps past zero.
    if (clock::tickCount() - start >= ms) return false;
    sync::sleep(10);
  }
  return true;
}

uint8_t Resolver::slotState(int slot) {
  if (slot < 0 || slot >= kResolveSlots) return SLOT_FREE;
  std::lock_guard<sync::CriticalSection> g(table_->csResolve);
  return table_->slots[slot];
}

int Resolver::pendingSlots() {
  std::lock_guard<sync::CriticalSection> g(table_->csResolve);
  int n = 0;
  for (uint8_t s : table_->slots) n += s == SLOT_PENDING;
  return n;
}

void Resolver::pump() {
  if (pumpMessages_)
    pumpMessages_();
  else if (ui::isUiThread())
    ui::dispatchPending();
}

// Tries a number, then the cache, then a lookup thread. It blocks the caller until the slot leaves
// SLOT_PENDING or the transfer check says stop.
int Resolver::resolveName(const char* host, PROGRESS* progress, bool force, int addressIndex, Resolution* out) {
  *out = Resolution{};
  if (progress) {
    progress->status = PROGRESS_RESOLVING;
    progress->uptodate = 0;
  }
  if (!host) host = "";
  uint32_t ip = 0;
  if (numericHost(host, &ip)) {
    out->ip = ip;
    out->addressCount = 1;
    return 1;
  }

  stats_.statResolves += 1;
  auto fail = [&] {
    if (progress) progress->addReason(REASON_NOT_RESOLVED);
    return 0;
  };
  if (strnlen(host, kLookupNameMax + 1) > kLookupNameMax) return fail();  // the record cannot hold it
  if (!settings_.DontCacheDNS && !force && cache_.find(host, &ip)) {
    out->ip = ip;
    out->fromCache = true;
    out->addressCount = 1;
    return 1;
  }

  Table& t = *table_;
  int slot = -1;
  {
    std::lock_guard<sync::CriticalSection> g(t.csResolve);
    for (int i = 0; i < kResolveSlots; ++i)
      if (t.slots[i] == SLOT_FREE) {
        // Claimed under the same lock as the test, so two callers cannot take one slot. With all
        // 64 in use the call fails at once instead of queueing.
        t.slots[i] = SLOT_PENDING;
        slot = i;
        break;
      }
  }
  if (slot < 0) return fail();
  auto freeSlot = [&] {
    std::lock_guard<sync::CriticalSection> g(t.csResolve);
    t.slots[slot] = SLOT_FREE;
  };
  LookupRecord* rec = new (std::nothrow) LookupRecord{};
  if (!rec) {
    freeSlot();
    return fail();
  }
  copyText(rec->name, host);
  rec->slot = slot;
  rec->abandoned = 0;
  // Counted before the start, since the thread may finish and subtract before start returns.
  t.live.fetch_add(1);
  bool started = false;
  try {
    std::shared_ptr<Table> shared = table_;
    started = sync::Thread::start([shared, rec] { lookupThread(shared, rec); }, "lookup");
  } catch (...) {
    started = false;
  }
  if (!started) {
    t.live.fetch_sub(1);
    // No thread took the record, so it is still the waiter's to free.
    delete rec;
    freeSlot();
    return fail();
  }

  for (;;) {
    pump();
    {
      std::lock_guard<sync::CriticalSection> g(t.csResolve);
      if (t.slots[slot] != SLOT_PENDING) break;
    }
    if (progress && check_ && !check_(progress)) break;
    sync::sleep(kLookupSliceMs);
    // Adds the nominal slice, not measured time.
    stats_.statDnsWaitMs += kLookupSliceMs;
  }

  uint8_t state;
  {
    std::lock_guard<sync::CriticalSection> g(t.csResolve);
    // Read again because the lookup may have finished after the loop's last look; its result is
    // then used even if the check said stop.
    state = t.slots[slot];
    // Free for reuse even while an abandoned lookup runs, as that thread sees the flag and leaves
    // the slot alone.
    t.slots[slot] = SLOT_FREE;
    if (state == SLOT_PENDING) {
      rec->abandoned = 1;  // the lookup thread frees it when it is done
      return 0;
    }
  }
  if (state != SLOT_RESOLVED || rec->count <= 0) {
    delete rec;
    return fail();
  }
  int index = addressIndex < 0 ? 0 : addressIndex;
  // With two addresses, an addressIndex of 5 becomes 1, the last one.
  if (index >= rec->count) index = rec->count - 1;  // the list got shorter since the last lookup
  out->ip = rec->addresses[index];
  out->addressCount = rec->count;
  out->fresh = !settings_.DontCacheDNS;
  delete rec;
  return 1;
}

}  // namespace qv::proxy
