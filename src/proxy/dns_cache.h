// The DNS cache: host names and the IPv4 address a lookup last gave for them,
// in one table kept sorted by name (byte-wise, case-sensitive) and searched
// by binary search. Entries never expire one by one; the whole cache is
// flushed once a day and at shutdown. Everything happens under `csDNS`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/sync.h"

namespace qv::proxy {

inline constexpr size_t kDnsNameMax = 255;      // longest name the cache holds
inline constexpr size_t kDnsTableStep = 2048;   // entries the table starts with and grows by
inline constexpr size_t kDnsArenaBlock = 4096;  // bytes in each block of the entry arena

class DnsCache {
 public:
  DnsCache();  // an empty table with room for kDnsTableStep entries
  ~DnsCache();
  DnsCache(const DnsCache&) = delete;
  DnsCache& operator=(const DnsCache&) = delete;

  // 1 with the cached address (network order) in *ip when the name is
  // present, else 0.
  int find(const char* name, uint32_t* ip);
  // Inserts the name, or overwrites the address of the entry it already has.
  // 0 when the name is missing or longer than kDnsNameMax, or memory ran out.
  int add(const char* name, uint32_t ip);
  // Drops every entry and the arena; with `recreate` an empty table is made
  // at once (the daily reset), without it only on the next add (shutdown).
  void flush(bool recreate);

  size_t size();
  // The names in table order (sorted), for the diagnostics and tests.
  std::vector<std::string> names();

  sync::CriticalSection& csDNS() { return csDNS_; }

 private:
  // An entry record; its NUL-terminated name follows it in the arena.
  struct Entry {
    uint32_t ip;
    const char* name() const { return reinterpret_cast<const char*>(this + 1); }
    char* name() { return reinterpret_cast<char*>(this + 1); }
  };

  bool ensureTable();
  void* carve(size_t bytes);
  void release();
  // Index of the first entry whose name is not less than `name`.
  size_t lowerBound(const char* name) const;

  sync::CriticalSection csDNS_;
  Entry** table_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
  std::vector<char*> blocks_;  // arena blocks, the last one being filled
  size_t blockUsed_ = 0;
};

}  // namespace qv::proxy
