// Field-by-field serializers of host records and page records.
#include "prefetch/page_flags_layout.h"

#include <cstring>

#include "common/byte_order.h"
#include "common/fixed_text.h"

namespace qv::prefetch {

// Converts host and page records to fixed-size byte images and back, for the store to load and
// save. Writers clear the whole image before filling in fields; readers restore the text
// terminator and the count limit that other code relies on.
std::string_view HostRecord::hostText() const { return textOf(host); }

std::string_view HostRecord::domainText() const {
  std::string_view h = hostText();
  // A negative offset becomes the text's length, so the result is empty; the check below keeps
  // substr from throwing on an offset past the end.
  const size_t at = domainOffset < 0 ? h.size() : static_cast<size_t>(domainOffset);
  return at <= h.size() ? h.substr(at) : std::string_view();
}

void writeHostRecord(uint8_t* out, const HostRecord& r) {
  // Also supplies the text's NUL, since at most 127 bytes are copied.
  std::memset(out, 0, kHostRecordSize);
  const std::string_view h = r.hostText();
  std::memcpy(out, h.data(), h.size() < kHostTextMax ? h.size() : kHostTextMax);
  out[kHostDomainOffsetAt] = static_cast<uint8_t>(r.domainOffset);
  putLE16(out + kHostPageRecordAt, r.pageRecord);
}

HostRecord readHostRecord(const uint8_t* in) {
  HostRecord r;
  std::memcpy(r.host, in, kHostTextSize);
  r.host[kHostTextMax] = '\0';
  r.domainOffset = static_cast<int8_t>(in[kHostDomainOffsetAt]);
  r.pageRecord = getLE16(in + kHostPageRecordAt);
  return r;
}

void writePageRecord(uint8_t* out, const PageRecord& r) {
  std::memset(out, 0, kPageRecordSize);
  putLE16(out, r.count);
  for (int i = 0; i < kPageEntries; ++i) {
    // Entry 2 starts at 4 + 16 * 2 = 36; its last four bytes stay zero.
    uint8_t* e = out + kPageEntriesAt + kPageEntrySize * static_cast<size_t>(i);
    putLE32(e, r.entries[static_cast<size_t>(i)].key);
    putLE32(e + 4, r.entries[static_cast<size_t>(i)].time);
    putLE32(e + 8, r.entries[static_cast<size_t>(i)].flags);
  }
}

PageRecord readPageRecord(const uint8_t* in) {
  PageRecord r;
  const uint16_t count = getLE16(in);
  // Entries past the count are still read, but lookups stop at it.
  r.count = count > kPageEntries ? static_cast<uint16_t>(kPageEntries) : count;
  for (int i = 0; i < kPageEntries; ++i) {
    const uint8_t* e = in + kPageEntriesAt + kPageEntrySize * static_cast<size_t>(i);
    r.entries[static_cast<size_t>(i)] = PageEntry{getLE32(e), getLE32(e + 4), getLE32(e + 8)};
  }
  return r;
}

}  // namespace qv::prefetch
