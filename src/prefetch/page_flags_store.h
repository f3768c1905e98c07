// The page-flags store: per host, per page path and per browser user agent,
// the filter flags each HTML page was last delivered with. It owns the domain
// list (1001 host records, least recently recorded first), the three-slot
// cache of page records, the files "qvadfile.dat" and "qvarfile.dat", and
// the request filter that uses them to decide on revalidation.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/sync.h"
#include "prefetch/page_flags_layout.h"

namespace qv::settings {
class Settings;
}
namespace qv::proxy {
struct REQUEST;
}

namespace qv::prefetch {

inline constexpr char kDomainFile[] = "qvadfile.dat";
inline constexpr char kPageFile[] = "qvarfile.dat";
inline constexpr int kRecordCacheSlots = 3;
// The request record keeps at most this much of a User-Agent value; page
// keys use no more, so recording and lookup agree on long values.
inline constexpr size_t kUserAgentKeyMax = 127;

// Calls into other subsystems. An empty member answers as noted.
struct PageFlagsHooks {
  // The site filters: every filter flag that is on for the request's host
  // (empty: none is on).
  std::function<uint32_t(std::string_view host)> getSiteFilter;
};

// What start-up found in "qvadfile.dat".
enum class DomainFileState {
  NotRead,     // start-up has not run
  Loaded,      // every host record was taken
  Repaired,    // records that broke the list's rules were left out
  Missing,     // no file: the list starts empty
  Unreadable,  // the file could not be opened: the list starts empty
  Short,       // fewer than 158162 bytes: the list starts empty
  Invalid,     // a count above 1001: the list starts empty
};

class PageFlagsStore {
 public:
  // `fallbackDir` holds the files when neither `UserDataDirectory` nor
  // `InstallationDirectory` is set.
  PageFlagsStore(settings::Settings& settings, std::filesystem::path fallbackDir, PageFlagsHooks hooks = {});

  PageFlagsHooks& hooks() { return hooks_; }

  // Start-up: an empty list and cache, the file names, "qvarfile.dat"
  // created or padded with zeros to 804001 bytes, then the domain list read
  // from "qvadfile.dat" when it is there.
  DomainFileState initPageFlagsStore();
  // Exit: changed cached page records go back to "qvarfile.dat" (which must
  // exist), then the count and the list to "qvadfile.dat". 1 when both were
  // written, else 0.
  int savePageFlagsStore();

  // Records that the page under the storage key (host ":" port "/" path, an
  // "http://" before it is skipped) was delivered with `flags` to the browser
  // with this user agent. Numeric hosts, hosts without a site domain and
  // hosts longer than 127 characters are not recorded.
  void recordPageFlags(std::string_view key, uint32_t flags, std::string_view userAgent);
  // The flags and time recorded for the page; 0 and 0 when there are none.
  void pageFlags(std::string_view host, uint32_t* flags, uint32_t* time, std::string_view path,
                 std::string_view userAgent);
  // 1 when the site domain of the URL's host is that of a recorded host. A
  // user name and "@" before the host are passed over; numeric hosts and
  // hosts without a dot give 0.
  int isKnownDomain(std::string_view url);
  // The request filter, run on every browser request before it goes on:
  // drops the Cookie header for sites with the cookies flag, drops the
  // conditional headers (and sets the ad mark) of a page whose flags changed
  // since it was delivered, and moves a moved If-Modified-Since year forward.
  // Works on the header block only, in place; returns the new length, with a
  // NUL after the text.
  uint32_t filterRequest(proxy::REQUEST& request, char* text, uint32_t length);

  // ---- inspection (diagnostics and tests) ----
  // The store's lock, for the diagnostics dump's test of the program's locks.
  sync::CriticalSection& csDLIST() { return csDLIST_; }
  DomainFileState domainFileState() const;
  uint32_t count() const;
  // The host records in use, least recently recorded first.
  std::vector<HostRecord> hostRecords() const;
  std::filesystem::path domainFile() const;
  std::filesystem::path pageFile() const;

  // Seconds since 1970 for entry and load times; the platform clock unless
  // a test sets its own before using the store.
  std::function<time_t()> now;

 private:
  struct CacheSlot {
    uint16_t index = kNoPageRecord;
    uint32_t loadTime = 0;
    bool dirty = false;  // changed since it was read or written back
    PageRecord record;
  };

  // All of these run with csDLIST_ held.
  void resetList();
  DomainFileState loadDomainFile();
  void preparePageFile();
  int findHost(std::string_view host) const;
  void moveToEnd(int pos);
  int placeNewHost(std::string_view host, int domainOffset);
  // The cache slot for a page record: one that holds it, else the one
  // loaded longest ago, written back first and then filled from the file
  // (or, with `fresh`, with an empty record). *ok tells whether the slot now
  // holds the record.
  int slotFor(uint16_t index, bool fresh, bool* ok);
  void recordPage(int pos, bool fresh, std::string_view path, uint32_t flags, std::string_view userAgent);
  bool writeBack(std::span<const int> slots);
  bool writeDomainFile();
  uint32_t nowSeconds() const;
  std::filesystem::path storeDir() const;

  settings::Settings& settings_;
  std::filesystem::path fallbackDir_;
  PageFlagsHooks hooks_;

  // Guards the list, the count, the cache and the files. The known-domain
  // test takes it too: it is held only for short table work and the odd
  // record read or write, and nothing else is ever locked under it, so the
  // store mutex may be held while taking it.
  mutable sync::CriticalSection csDLIST_;
  uint32_t count_ = 0;
  std::vector<HostRecord> list_;  // kDomainListSize records
  std::array<CacheSlot, kRecordCacheSlots> cache_{};
  std::filesystem::path domainFile_, pageFile_;
  DomainFileState state_ = DomainFileState::NotRead;
};

}  // namespace qv::prefetch
