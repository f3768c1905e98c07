// The DNS cache's sorted table and its arena. Entry records and their names
// are carved from 4096-byte blocks in 4-byte multiples, so a flush frees a
// handful of blocks instead of thousands of small allocations.
#include "proxy/dns_cache.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace qv::proxy {

// If the table can't be allocated here, table_ stays null: find() then misses and the next add()
// tries again.
DnsCache::DnsCache() {
  std::lock_guard<sync::CriticalSection> g(csDNS_);
  ensureTable();
}

DnsCache::~DnsCache() { release(); }

bool DnsCache::ensureTable() {
  if (table_) return true;
  table_ = static_cast<Entry**>(std::malloc(kDnsTableStep * sizeof(Entry*)));
  if (!table_) return false;
  capacity_ = kDnsTableStep;
  count_ = 0;
  return true;
}

// Rounding up to 4 keeps the next Entry's uint32_t aligned: a 5-character name needs 4 + 5 + 1 =
// 10 bytes and takes 12. The caller holds csDNS_.
void* DnsCache::carve(size_t bytes) {
  bytes = (bytes + 3) & ~size_t{3};
  if (bytes > kDnsArenaBlock) return nullptr;  // a name is at most 255 characters: never happens
  // A piece never spans two blocks: with 4088 bytes used, a 12-byte piece starts a new block and
  // the last 8 bytes stay unused until release().
  if (blocks_.empty() || blockUsed_ + bytes > kDnsArenaBlock) {
    char* block = static_cast<char*>(std::malloc(kDnsArenaBlock));
    if (!block) return nullptr;
    try {
      blocks_.push_back(block);
    } catch (...) {
      std::free(block);
      return nullptr;
    }
    blockUsed_ = 0;
  }
  void* p = blocks_.back() + blockUsed_;
  blockUsed_ += bytes;
  return p;
}

// Table and blocks must go together, since the table's pointers lead into the blocks. It takes no
// lock itself; flush() calls it under csDNS_.
void DnsCache::release() {
  for (char* b : blocks_) std::free(b);
  blocks_.clear();
  blockUsed_ = 0;
  std::free(table_);
  table_ = nullptr;
  count_ = 0;
  capacity_ = 0;
}

// Returns count_ when every name sorts before `name`, so callers must check the index before
// reading the table there.
size_t DnsCache::lowerBound(const char* name) const {
  size_t lo = 0, hi = count_;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (std::strcmp(table_[mid]->name(), name) < 0)  // strcmp compares as unsigned bytes
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

int DnsCache::find(const char* name, uint32_t* ip) {
  if (!name || strnlen(name, kDnsNameMax + 1) > kDnsNameMax) return 0;
  std::lock_guard<sync::CriticalSection> g(csDNS_);
  if (!table_) return 0;
  const size_t i = lowerBound(name);
  if (i == count_ || std::strcmp(table_[i]->name(), name) != 0) return 0;
  if (ip) *ip = table_[i]->ip;
  return 1;
}

int DnsCache::add(const char* name, uint32_t ip) {
  if (!name) return 0;
  const size_t len = strnlen(name, kDnsNameMax + 1);
  if (len > kDnsNameMax) return 0;
  std::lock_guard<sync::CriticalSection> g(csDNS_);
  if (!ensureTable()) return 0;
  const size_t i = lowerBound(name);
  if (i < count_ && std::strcmp(table_[i]->name(), name) == 0) {
    table_[i]->ip = ip;
    return 1;
  }
  // The table grows before anything is carved or shifted, so a failure here or in carve() leaves
  // the existing entries intact.
  if (count_ == capacity_) {
    void* grown = std::realloc(table_, (capacity_ + kDnsTableStep) * sizeof(Entry*));
    if (!grown) return 0;
    table_ = static_cast<Entry**>(grown);
    capacity_ += kDnsTableStep;
  }
  void* mem = carve(sizeof(Entry) + len + 1);
  if (!mem) return 0;
  Entry* e = static_cast<Entry*>(mem);
  e->ip = ip;
  std::memcpy(e->name(), name, len + 1);
  // Only pointers shift, and the ranges overlap, hence memmove: with 5 entries and i = 2, three
  // pointers move up one place.
  std::memmove(table_ + i + 1, table_ + i, (count_ - i) * sizeof(Entry*));
  table_[i] = e;
  ++count_;
  return 1;
}

void DnsCache::flush(bool recreate) {
  std::lock_guard<sync::CriticalSection> g(csDNS_);
  release();
  if (recreate) ensureTable();
}

size_t DnsCache::size() {
  std::lock_guard<sync::CriticalSection> g(csDNS_);
  return count_;
}

std::vector<std::string> DnsCache::names() {
  std::vector<std::string> out;
  std::lock_guard<sync::CriticalSection> g(csDNS_);
  // Running out of memory yields an empty list, not a partial one.
  try {
    out.reserve(count_);
    for (size_t i = 0; i < count_; ++i) out.emplace_back(table_[i]->name());
  } catch (...) {
    out.clear();
  }
  return out;
}

}  // namespace qv::proxy
