// The records of the page-flags store and their stored byte layouts: host
// records of the domain list (file "qvadfile.dat") and page records (file
// "qvarfile.dat"), little-endian at fixed offsets, read and written field by
// field so the files stay the same on every machine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv::prefetch {

inline constexpr int kDomainListSize = 1001;  // host records in the list and its file
inline constexpr int kPageRecords = 1000;     // page records in the page file
inline constexpr int kPageEntries = 50;       // entries per page record
inline constexpr uint16_t kNoPageRecord = 65535;

inline constexpr size_t kHostTextSize = 128;  // NUL-terminated, at most 127 characters
inline constexpr size_t kHostTextMax = kHostTextSize - 1;
inline constexpr size_t kHostRecordSize = 158;
inline constexpr size_t kHostDomainOffsetAt = 128;
inline constexpr size_t kHostPageRecordAt = 130;

inline constexpr size_t kPageEntrySize = 16;
inline constexpr size_t kPageRecordSize = 804;
inline constexpr size_t kPageEntriesAt = 4;

inline constexpr size_t kDomainFileSize = 4 + kDomainListSize * kHostRecordSize;  // 158162
inline constexpr size_t kPageFileSize = 1 + kPageRecords * kPageRecordSize;       // 804001

static_assert(kDomainFileSize == 158162);
static_assert(kPageFileSize == 804001);
static_assert(kPageEntriesAt + kPageEntries * kPageEntrySize == kPageRecordSize);

// Where page record i lies in the page file.
constexpr size_t pageRecordOffset(int index) { return 1 + kPageRecordSize * static_cast<size_t>(index); }
// Where host record i lies in the domain file.
constexpr size_t hostRecordOffset(int index) { return 4 + kHostRecordSize * static_cast<size_t>(index); }

// One host of the domain list. The reserved bytes are written as zeros.
struct HostRecord {
  char host[kHostTextSize] = {};
  int8_t domainOffset = 0;              // where the site domain starts in `host`
  uint16_t pageRecord = kNoPageRecord;  // 0 to 999

  std::string_view hostText() const;
  std::string_view domainText() const;  // the host from its domain offset on
};

// The flags one page was last delivered with to one browser.
struct PageEntry {
  uint32_t key = 0;    // the page key in the low 16 bits
  uint32_t time = 0;   // seconds since 1970 when the entry was written
  uint32_t flags = 0;  // the filter flags the page was delivered with
};

// The pages recorded under one host.
struct PageRecord {
  uint16_t count = 0;  // entries in use, 0 to 50
  std::array<PageEntry, kPageEntries> entries{};
};

void writeHostRecord(uint8_t* out, const HostRecord& r);
HostRecord readHostRecord(const uint8_t* in);  // the host text is always terminated

void writePageRecord(uint8_t* out, const PageRecord& r);
PageRecord readPageRecord(const uint8_t* in);  // a count above 50 is read as 50

}  // namespace qv::prefetch
