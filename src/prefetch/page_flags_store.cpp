// The domain list, the page-record cache and the two store files. Hosts
// move to the end of the list whenever one of their pages is recorded; once
// 1000 hosts are listed, a new host takes the page record of the host that
// leaves the front and starts it empty, so no two listed hosts ever share a
// record (the list's 1001st place stays unused).
//
// Only a save writes the files. A changed record pushed out of the cache is
// kept in memory until then, and every change carries a number, so a save
// that writes from a copy knows afterwards which of what it wrote is still
// current: those are saved, the rest (and everything after a failed write)
// waits for the next save.
#include "prefetch/page_flags_store.h"

#include <algorithm>
#include <span>
#include <system_error>

#include "common/byte_order.h"
#include "common/fixed_text.h"
#include "common/text_search.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "prefetch/page_names.h"
#include "prefetch/store_files.h"
#include "settings/settings.h"

namespace qv::prefetch {

namespace {

// Hosts listed at most: one per page record.
constexpr uint32_t kListedHostsMax = kPageRecords;

// The User-Agent as the request record holds it: leading blanks dropped,
// at most 127 characters.
std::string_view keyAgent(std::string_view userAgent) {
  while (!userAgent.empty() && (userAgent.front() == ' ' || userAgent.front() == '\t')) userAgent.remove_prefix(1);
  return userAgent.substr(0, std::min(userAgent.size(), kUserAgentKeyMax));
}

// What a save writes: copies taken under the store's lock.
struct SavedRecord {
  uint16_t index;
  uint64_t change;
  PageRecord record;
};

bool writeRecords(const std::filesystem::path& pageFile, const std::vector<SavedRecord>& records) {
  if (pageFile.empty()) return false;
  std::vector<std::array<uint8_t, kPageRecordSize>> images(records.size());
  std::vector<FilePatch> patches(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    writePageRecord(images[i].data(), records[i].record);
    patches[i] = FilePatch{pageRecordOffset(records[i].index), images[i]};
  }
  return patchFile(pageFile, kPageFileSize, patches);
}

bool writeDomainFile(const std::filesystem::path& domainFile, uint32_t count, const std::vector<HostRecord>& list) {
  if (domainFile.empty()) return false;
  std::vector<uint8_t> image(kDomainFileSize, 0);
  putLE32(image.data(), count);
  for (int i = 0; i < kDomainListSize; ++i)
    writeHostRecord(image.data() + hostRecordOffset(i), list[static_cast<size_t>(i)]);
  return replaceFile(domainFile, image);
}

const char* stateText(DomainFileState s) {
  switch (s) {
    case DomainFileState::Repaired: return "records that broke the list's rules were left out";
    case DomainFileState::Unreadable: return "unreadable, starting with an empty list";
    case DomainFileState::Short: return "too short, starting with an empty list";
    case DomainFileState::Invalid: return "impossible host count, starting with an empty list";
    default: return nullptr;
  }
}

}  // namespace

PageFlagsStore::PageFlagsStore(settings::Settings& settings, std::filesystem::path fallbackDir, PageFlagsHooks hooks)
    : settings_(settings), fallbackDir_(std::move(fallbackDir)), hooks_(std::move(hooks)), list_(kDomainListSize) {
  resetList();
}

std::filesystem::path PageFlagsStore::storeDir() const {
  // As the visited-sites list: the user folder, else the folder the program
  // names (the home's data folder), the installation folder only without one.
  const std::string user = settings_.text(settings_.UserDataDirectory);
  const std::string inst = settings_.text(settings_.InstallationDirectory);
  return !user.empty() ? std::filesystem::path(user) : !fallbackDir_.empty() ? fallbackDir_ : std::filesystem::path(inst);
}

uint32_t PageFlagsStore::nowSeconds() const {
  return static_cast<uint32_t>(now ? now() : clock::now());
}

void PageFlagsStore::resetList() {
  count_ = 0;
  for (int i = 0; i < kDomainListSize; ++i) {
    list_[static_cast<size_t>(i)] = HostRecord{};
    list_[static_cast<size_t>(i)].pageRecord = i < kPageRecords ? static_cast<uint16_t>(i) : kNoPageRecord;
  }
  cache_.fill(CacheSlot{});
  kept_.clear();
  savedListChange_ = listChange_;
  unsaved_ = false;
}

// ---- start-up and exit -------------------------------------------------------

DomainFileState PageFlagsStore::initPageFlagsStore() {
  std::lock_guard<std::mutex> saving(saveMutex_);
  std::lock_guard<sync::CriticalSection> g(csDLIST_);
  resetList();
  try {
    const std::filesystem::path dir = storeDir();
    domainFile_ = dir / kDomainFile;
    pageFile_ = dir / kPageFile;
  } catch (const std::exception&) {
    domainFile_.clear();
    pageFile_.clear();
  }
  preparePageFile();
  try {
    state_ = loadDomainFile();
  } catch (const std::exception&) {
    resetList();
    state_ = DomainFileState::Unreadable;
  }
  if (const char* text = stateText(state_)) debug::out("%s: %s\n", kDomainFile, text);
  return state_;
}

void PageFlagsStore::preparePageFile() {
  if (pageFile_.empty()) return;
  std::error_code ec;
  const bool exists = std::filesystem::exists(pageFile_, ec);
  if (ec) return;  // cannot tell: leave whatever is there alone
  if (!exists) {
    try {
      const std::vector<uint8_t> zeros(kPageFileSize, 0);
      replaceFile(pageFile_, zeros);
    } catch (const std::exception&) {
    }
    return;
  }
  const uintmax_t size = std::filesystem::file_size(pageFile_, ec);
  if (!ec && size < kPageFileSize) patchFile(pageFile_, kPageFileSize, {});
}

DomainFileState PageFlagsStore::loadDomainFile() {
  if (domainFile_.empty()) return DomainFileState::Unreadable;
  std::error_code ec;
  if (!std::filesystem::exists(domainFile_, ec) && !ec) return DomainFileState::Missing;

  std::vector<uint8_t> image(kDomainFileSize);
  switch (readFileAt(domainFile_, 0, image.data(), image.size())) {
    case ReadAt::Ok: break;
    case ReadAt::Short: return DomainFileState::Short;
    default: return DomainFileState::Unreadable;
  }
  const uint32_t stored = getLE32(image.data());
  if (stored > static_cast<uint32_t>(kDomainListSize)) return DomainFileState::Invalid;

  // From the most recent record back: a record is taken when its host could
  // have been recorded, its domain offset is the host's, and neither its host
  // nor its page record appears in a more recent one.
  std::vector<HostRecord> kept;
  std::vector<bool> recordUsed(kPageRecords, false);
  for (int i = static_cast<int>(stored) - 1; i >= 0; --i) {
    const HostRecord r = readHostRecord(image.data() + hostRecordOffset(i));
    const std::string_view host = r.hostText();
    const int domainOffset = siteDomainOffset(host);
    const bool sound = !host.empty() && !isNumericHost(host) && domainOffset >= 0 &&
                       domainOffset == r.domainOffset && r.pageRecord < kPageRecords &&
                       !recordUsed[r.pageRecord] &&
                       std::none_of(kept.begin(), kept.end(),
                                    [&](const HostRecord& k) { return equalsNoCase(k.hostText(), host); });
    if (!sound) continue;
    recordUsed[r.pageRecord] = true;
    kept.push_back(r);
  }
  std::reverse(kept.begin(), kept.end());

  count_ = static_cast<uint32_t>(kept.size());
  std::copy(kept.begin(), kept.end(), list_.begin());
  // The places after the last host hold the page records nobody has, in order.
  size_t place = kept.size();
  for (uint16_t index = 0; index < kPageRecords; ++index)
    if (!recordUsed[index]) list_[place++].pageRecord = index;
  return kept.size() == stored ? DomainFileState::Loaded : DomainFileState::Repaired;
}

int PageFlagsStore::savePageFlagsStore() {
  std::lock_guard<std::mutex> saving(saveMutex_);
  std::filesystem::path pageFile, domainFile;
  std::vector<SavedRecord> records;
  std::vector<HostRecord> list;
  uint32_t count = 0;
  uint64_t listChange = 0;
  bool listDue = false;
  try {
    std::lock_guard<sync::CriticalSection> g(csDLIST_);
    if (domainFile_.empty()) return 0;
    if (!unsavedLocked()) return 1;
    pageFile = pageFile_;
    domainFile = domainFile_;
    records.reserve(kept_.size() + kRecordCacheSlots);
    for (const auto& [index, kept] : kept_) records.push_back(SavedRecord{index, kept.change, kept.record});
    for (const CacheSlot& slot : cache_)
      if (slot.index != kNoPageRecord && slot.dirty)
        records.push_back(SavedRecord{slot.index, slot.change, slot.record});
    listDue = listChange_ != savedListChange_;
    if (listDue) {
      list = list_;
      count = count_;
      listChange = listChange_;
    }
  } catch (const std::exception&) {
    return 0;  // no memory for the copy: everything stays unsaved
  }

  // The store's lock is free while the files are written. Page records go
  // first, as they always have.
  bool recordsWritten = true, listWritten = true;
  try {
    recordsWritten = records.empty() || writeRecords(pageFile, records);
  } catch (const std::exception&) {
    recordsWritten = false;
  }
  try {
    listWritten = !listDue || writeDomainFile(domainFile, count, list);
  } catch (const std::exception&) {
    listWritten = false;
  }

  // What was written is saved unless it changed meanwhile; what was not
  // written is still marked, so the next save tries again.
  std::lock_guard<sync::CriticalSection> g(csDLIST_);
  if (recordsWritten) {
    for (const SavedRecord& r : records) {
      if (auto k = kept_.find(r.index); k != kept_.end()) {
        if (k->second.change == r.change) kept_.erase(k);
        continue;
      }
      for (CacheSlot& slot : cache_)
        if (slot.index == r.index && slot.dirty && slot.change == r.change) slot.dirty = false;
    }
  }
  if (listWritten && listDue) savedListChange_ = listChange;
  unsaved_ = unsavedLocked();
  return recordsWritten && listWritten ? 1 : 0;
}

bool PageFlagsStore::unsaved() const { return unsaved_.load(std::memory_order_acquire); }

bool PageFlagsStore::unsavedLocked() const {
  return !kept_.empty() || listChange_ != savedListChange_ ||
         std::any_of(cache_.begin(), cache_.end(),
                     [](const CacheSlot& slot) { return slot.index != kNoPageRecord && slot.dirty; });
}

void PageFlagsStore::markChanged(CacheSlot& slot) {
  slot.dirty = true;
  slot.change = ++changes_;
  unsaved_.store(true, std::memory_order_release);
}

void PageFlagsStore::markListChanged() {
  listChange_ = ++changes_;
  unsaved_.store(true, std::memory_order_release);
}

// ---- the domain list ------------------------------------------------------

int PageFlagsStore::findHost(std::string_view host) const {
  for (int i = static_cast<int>(count_) - 1; i >= 0; --i)
    if (equalsNoCase(list_[static_cast<size_t>(i)].hostText(), host)) return i;
  return -1;
}

void PageFlagsStore::moveToEnd(int pos) {
  if (pos + 1 >= static_cast<int>(count_)) return;  // already last
  const auto first = list_.begin() + pos;
  std::rotate(first, first + 1, list_.begin() + count_);
  markListChanged();
}

// Where a host not yet listed goes: after the last host, or, with every page
// record taken, at the end once the first host has left (its page record
// moving with the new one). -1 when the place has no page record.
int PageFlagsStore::placeNewHost(std::string_view host, int domainOffset) {
  int pos;
  if (count_ >= kListedHostsMax) {
    moveToEnd(0);
    pos = static_cast<int>(count_) - 1;
  } else {
    pos = static_cast<int>(count_);
    if (list_[static_cast<size_t>(pos)].pageRecord >= kPageRecords) return -1;
    ++count_;
  }
  HostRecord& r = list_[static_cast<size_t>(pos)];
  const uint16_t index = r.pageRecord;
  r = HostRecord{};
  copyText(r.host, host);
  r.domainOffset = static_cast<int8_t>(domainOffset);
  r.pageRecord = index;
  markListChanged();
  return pos;
}

// ---- the page-record cache --------------------------------------------------

int PageFlagsStore::slotFor(uint16_t index, bool fresh, bool* ok) {
  *ok = false;
  for (int s = 0; s < kRecordCacheSlots; ++s) {
    CacheSlot& slot = cache_[static_cast<size_t>(s)];
    if (slot.index != index) continue;
    if (fresh) {
      slot.record = PageRecord{};
      markChanged(slot);
    }
    *ok = true;
    return s;
  }

  int victim = 0;
  for (int s = 1; s < kRecordCacheSlots; ++s)
    if (cache_[static_cast<size_t>(s)].loadTime < cache_[static_cast<size_t>(victim)].loadTime) victim = s;
  CacheSlot& slot = cache_[static_cast<size_t>(victim)];

  if (fresh) {
    // A host new to the record: whatever its old host left unsaved is gone.
    kept_.erase(index);
    evict(victim);
    slot = CacheSlot{index, nowSeconds(), false, 0, PageRecord{}};
    markChanged(slot);
    *ok = true;
    return victim;
  }
  if (auto k = kept_.find(index); k != kept_.end()) {
    // Changed since the last save: the file's copy is older.
    evict(victim);
    slot = CacheSlot{index, nowSeconds(), true, k->second.change, k->second.record};
    kept_.erase(k);
    *ok = true;
    return victim;
  }
  std::array<uint8_t, kPageRecordSize> image;
  const ReadAt read = pageFile_.empty() ? ReadAt::OpenFailed
                                        : readFileAt(pageFile_, pageRecordOffset(index), image.data(), image.size());
  switch (read) {
    case ReadAt::Ok:
      evict(victim);
      slot = CacheSlot{index, nowSeconds(), false, 0, readPageRecord(image.data())};
      *ok = true;
      break;
    case ReadAt::Short:
      evict(victim);
      break;
    case ReadAt::OpenFailed:
    case ReadAt::SeekFailed:
      break;  // the slot keeps what it held
  }
  return victim;
}

// Empties a slot; a changed record in it is kept for the next save.
void PageFlagsStore::evict(int s) {
  CacheSlot& slot = cache_[static_cast<size_t>(s)];
  if (slot.index != kNoPageRecord && slot.dirty)
    kept_.insert_or_assign(slot.index, KeptRecord{slot.change, slot.record});
  slot = CacheSlot{};
}

void PageFlagsStore::recordPage(int pos, bool fresh, std::string_view path, uint32_t flags,
                                std::string_view userAgent) {
  const uint16_t index = list_[static_cast<size_t>(pos)].pageRecord;
  bool ok = false;
  const int s = slotFor(index, fresh, &ok);
  CacheSlot& slot = cache_[static_cast<size_t>(s)];
  if (!ok) {  // unreadable: start afresh
    evict(s);
    slot = CacheSlot{index, nowSeconds(), false, 0, PageRecord{}};
  }

  PageRecord& r = slot.record;
  const uint32_t key = pageKey(path, keyAgent(userAgent));
  const int used = std::min<int>(r.count, kPageEntries);
  int target = -1;
  for (int e = 0; e < used && target < 0; ++e)
    if (r.entries[static_cast<size_t>(e)].key == key) target = e;
  if (target < 0 && r.count < kPageEntries) {
    target = r.count;
    r.count = static_cast<uint16_t>(r.count + 1);
  }
  if (target < 0) {
    target = 0;
    for (int e = 1; e < kPageEntries; ++e)
      if (r.entries[static_cast<size_t>(e)].time < r.entries[static_cast<size_t>(target)].time) target = e;
  }
  r.entries[static_cast<size_t>(target)] = PageEntry{key, nowSeconds(), flags};
  markChanged(slot);
}

// ---- the operations -----------------------------------------------------------

void PageFlagsStore::recordPageFlags(std::string_view key, uint32_t flags, std::string_view userAgent) {
  const std::string_view text = skipHttpScheme(key);
  const size_t hostEnd = std::min(text.find_first_of(":/"), text.size());
  const std::string_view host = text.substr(0, hostEnd);
  const size_t slash = text.find('/', hostEnd);
  const std::string_view path = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
  if (host.size() > kHostTextMax || isNumericHost(host)) return;
  const int domainOffset = siteDomainOffset(host);
  if (domainOffset < 0) return;

  std::lock_guard<sync::CriticalSection> g(csDLIST_);
  int pos = findHost(host);
  if (pos >= 0) {
    recordPage(pos, false, path, flags, userAgent);
    moveToEnd(pos);
    return;
  }
  pos = placeNewHost(host, domainOffset);
  if (pos >= 0) recordPage(pos, true, path, flags, userAgent);
}

void PageFlagsStore::pageFlags(std::string_view host, uint32_t* flags, uint32_t* time, std::string_view path,
                               std::string_view userAgent) {
  uint32_t foundFlags = 0, foundTime = 0;
  {
    std::lock_guard<sync::CriticalSection> g(csDLIST_);
    const int pos = findHost(skipHttpScheme(host));
    bool ok = false;
    const int s = pos < 0 ? -1 : slotFor(list_[static_cast<size_t>(pos)].pageRecord, false, &ok);
    if (ok) {
      const PageRecord& r = cache_[static_cast<size_t>(s)].record;
      const uint32_t key = pageKey(path, keyAgent(userAgent));
      for (int e = 0; e < std::min<int>(r.count, kPageEntries); ++e) {
        if (r.entries[static_cast<size_t>(e)].key != key) continue;
        foundFlags = r.entries[static_cast<size_t>(e)].flags;
        foundTime = r.entries[static_cast<size_t>(e)].time;
        break;
      }
    }
  }
  if (flags) *flags = foundFlags;
  if (time) *time = foundTime;
}

int PageFlagsStore::isKnownDomain(std::string_view url) {
  std::string_view text = skipHttpScheme(url);
  // User information ends at the last "@" before the path.
  const size_t authorityEnd = std::min(text.find('/'), text.size());
  const size_t at = text.substr(0, authorityEnd).rfind('@');
  if (at != std::string_view::npos) text.remove_prefix(at + 1);
  const std::string_view host = text.substr(0, std::min(text.find_first_of(":/"), text.size()));
  if (isNumericHost(host) || siteDomainOffset(host) < 0) return 0;
  const std::string_view domain = siteDomain(host);

  std::lock_guard<sync::CriticalSection> g(csDLIST_);
  for (uint32_t i = 0; i < count_; ++i)
    if (equalsNoCase(list_[i].domainText(), domain)) return 1;
  return 0;
}

// ---- inspection -----------------------------------------------------------

DomainFileState PageFlagsStore::domainFileState() const {
  std::lock_guard<sync::CriticalSection> g(csDLIST_);
  return state_;
}

uint32_t PageFlagsStore::count() const {
  std::lock_guard<sync::CriticalSection> g(csDLIST_);
  return count_;
}

std::vector<HostRecord> PageFlagsStore::hostRecords() const {
  std::lock_guard<sync::CriticalSection> g(csDLIST_);
  return std::vector<HostRecord>(list_.begin(), list_.begin() + count_);
}

std::filesystem::path PageFlagsStore::domainFile() const {
  std::lock_guard<sync::CriticalSection> g(csDLIST_);
  return domainFile_;
}

std::filesystem::path PageFlagsStore::pageFile() const {
  std::lock_guard<sync::CriticalSection> g(csDLIST_);
  return pageFile_;
}

}  // namespace qv::prefetch
