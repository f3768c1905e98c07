// The page-flags store: per host, per page path and per browser user agent,
// the filter flags each HTML page was last delivered with. It owns the domain
// list (1001 host records, least recently recorded first), the three-slot
// cache of page records, the files "qvadfile.dat" and "qvarfile.dat", and
// the request filter that uses them to decide on revalidation.
//
// Recording and lookups run on transfers (recording even with the resource
// store's lock held), so they never write a file: what they change stays in
// memory until the saver's next savePageFlagsStore(), which writes it
// outside the store's lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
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
  // from "qvadfile.dat" when it is there. Nothing is unsaved after it: the
  // files hold what the store starts with, or the store starts empty.
  DomainFileState initPageFlagsStore();
  // The saver's round, and the last one at exit: the page records changed
  // since the last successful save go to "qvarfile.dat" (which must exist),
  // then, when it changed, the count and the list to "qvadfile.dat". The
  // files are written from a copy taken under csDLIST_ and released
  // at once, so transfers go on meanwhile; two saves never overlap, so an
  // older image never lands after a newer one. 1 when everything was written
  // or nothing had changed (then no file is touched), else 0: whatever was
  // not written stays unsaved for the next save. Never call it with the
  // store's lock held.
  int savePageFlagsStore();
  // Whether something recorded is not yet in the files, so the saver can
  // pass over idle rounds. Takes no lock.
  bool unsaved() const;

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
    bool dirty = false;   // changed since the file last got it
    uint64_t change = 0;  // the change that made it dirty (see changes_)
    PageRecord record;
  };
  // A changed page record that left the cache before a save took it.
  struct KeptRecord {
    uint64_t change = 0;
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
  // loaded longest ago, emptied (a changed record going to kept_) and then
  // filled with the kept copy when there is one, else from the file (or,
  // with `fresh`, with an empty record). *ok tells whether the slot now
  // holds the record.
  int slotFor(uint16_t index, bool fresh, bool* ok);
  void evict(int s);
  void markChanged(CacheSlot& slot);
  void markListChanged();
  bool unsavedLocked() const;
  void recordPage(int pos, bool fresh, std::string_view path, uint32_t flags, std::string_view userAgent);
  uint32_t nowSeconds() const;
  std::filesystem::path storeDir() const;

  settings::Settings& settings_;
  std::filesystem::path fallbackDir_;
  PageFlagsHooks hooks_;

  // Guards the list, the count, the cache, the kept records, the change
  // marks and the file names. The known-domain test takes it too: it is
  // held only for short table work and, on a cache miss, the read of one
  // page record; no file is written under it but at start-up (a save copies
  // what changed under it and writes the copy after letting go). Nothing
  // else is ever locked under it, so the store mutex may be held while
  // taking it.
  mutable sync::CriticalSection csDLIST_;
  uint32_t count_ = 0;
  std::vector<HostRecord> list_;  // kDomainListSize records
  std::array<CacheSlot, kRecordCacheSlots> cache_{};
  // Changed records evicted from the cache, by page record, until a save
  // has them in the file; a cache miss takes its record from here before
  // the file, whose copy is older. A record is here or in the cache, never
  // both, so there are at most kPageRecords.
  std::map<uint16_t, KeptRecord> kept_;
  // Every change of a record or the list gets the next number, so a save
  // can tell whether what it wrote is still the latest (then it is saved)
  // or changed while the files were written (then it stays unsaved).
  uint64_t changes_ = 0;
  uint64_t listChange_ = 0;       // the list's latest change
  uint64_t savedListChange_ = 0;  // the list's change the domain file holds
  std::filesystem::path domainFile_, pageFile_;
  DomainFileState state_ = DomainFileState::NotRead;
  // unsavedLocked(), kept up to date under csDLIST_ for unsaved().
  std::atomic<bool> unsaved_{false};

  // Held for a whole save (and a start-up), before csDLIST_ and never under
  // it: one save's copy is written before the next one is taken.
  std::mutex saveMutex_;
};

}  // namespace qv::prefetch
