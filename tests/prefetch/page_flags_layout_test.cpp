// The stored layouts of host records and page records.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "common/byte_order.h"
#include "prefetch/page_flags_layout.h"

namespace qv::prefetch {
namespace {

// The domain file is a 4-byte count and 1001 host records of 158 bytes: 4 + 158158 = 158162. The
// page file is one leading byte and 1000 records of 804 bytes: 804001.
TEST(PageFlagsLayoutTest, FileSizesAndRecordOffsets) {
  EXPECT_EQ(kDomainFileSize, 158162u);
  EXPECT_EQ(kPageFileSize, 804001u);
  EXPECT_EQ(hostRecordOffset(0), 4u);
  EXPECT_EQ(hostRecordOffset(1000), 4u + 1000 * 158);
  EXPECT_EQ(pageRecordOffset(0), 1u);
  EXPECT_EQ(pageRecordOffset(999) + kPageRecordSize, kPageFileSize);
}

TEST(PageFlagsLayoutTest, HostRecordFieldsLieAtTheirOffsets) {
  HostRecord r;
  std::strcpy(r.host, "www.example.co.uk");
  r.domainOffset = 4;
  // Two different bytes, so that a swapped byte order would show: the low byte 0x02 must come
  // first.
  r.pageRecord = 0x0302;
  std::array<uint8_t, kHostRecordSize> bytes;
  // The filler is not zero, so any byte the writer failed to set would be caught by the zero
  // checks below.
  bytes.fill(0xEE);
  writeHostRecord(bytes.data(), r);

  EXPECT_STREQ(reinterpret_cast<const char*>(bytes.data()), "www.example.co.uk");
  for (size_t i = 17; i < 128; ++i) EXPECT_EQ(bytes[i], 0) << i;
  EXPECT_EQ(bytes[128], 4);
  EXPECT_EQ(bytes[129], 0);  // reserved
  EXPECT_EQ(bytes[130], 0x02);
  EXPECT_EQ(bytes[131], 0x03);
  for (size_t i = 132; i < kHostRecordSize; ++i) EXPECT_EQ(bytes[i], 0) << i;

  const HostRecord back = readHostRecord(bytes.data());
  EXPECT_EQ(back.hostText(), "www.example.co.uk");
  EXPECT_EQ(back.domainText(), "example.co.uk");
  EXPECT_EQ(back.pageRecord, 0x0302);
}

// With no terminator in the 128-byte host field, the reader keeps the last byte for one. The
// offset byte 0x90 reads as -112 when signed, and must not be used to index the host.
TEST(PageFlagsLayoutTest, UnterminatedHostIsCutAt127Characters) {
  std::array<uint8_t, kHostRecordSize> bytes;
  bytes.fill('a');
  EXPECT_EQ(readHostRecord(bytes.data()).hostText().size(), 127u);
  bytes[kHostDomainOffsetAt] = 0x90;  // a negative offset names no domain
  EXPECT_EQ(readHostRecord(bytes.data()).domainText(), "");
}

// The count is 2, yet entry 49 is written and read back: all fifty entries are stored whatever the
// count. Entry 49 starts at 4 + 49 * 16 = 788, with its flags at 796.
TEST(PageFlagsLayoutTest, PageRecordEntriesAreSixteenBytesAfterTheCount) {
  PageRecord r;
  r.count = 2;
  r.entries[0] = PageEntry{0xBEEF, 0x11223344, 0x41};
  r.entries[49] = PageEntry{0x1234, 7, 0x200};
  std::array<uint8_t, kPageRecordSize> bytes;
  bytes.fill(0xEE);
  writePageRecord(bytes.data(), r);

  EXPECT_EQ(getLE16(&bytes[0]), 2);
  EXPECT_EQ(getLE16(&bytes[2]), 0);  // reserved
  EXPECT_EQ(getLE32(&bytes[4]), 0xBEEFu);
  EXPECT_EQ(getLE32(&bytes[8]), 0x11223344u);
  EXPECT_EQ(getLE32(&bytes[12]), 0x41u);
  EXPECT_EQ(getLE32(&bytes[16]), 0u);  // reserved
  EXPECT_EQ(getLE32(&bytes[4 + 49 * 16]), 0x1234u);
  EXPECT_EQ(getLE32(&bytes[4 + 49 * 16 + 8]), 0x200u);

  const PageRecord back = readPageRecord(bytes.data());
  EXPECT_EQ(back.count, 2);
  EXPECT_EQ(back.entries[0].time, 0x11223344u);
  EXPECT_EQ(back.entries[49].flags, 0x200u);
}

// The count is capped at the fifty entries a record has room for, so loops that run up to it stay
// inside the array.
TEST(PageFlagsLayoutTest, ImpossibleEntryCountIsReadAsFifty) {
  std::array<uint8_t, kPageRecordSize> bytes{};
  putLE16(bytes.data(), 9999);
  EXPECT_EQ(readPageRecord(bytes.data()).count, 50);
}

}  // namespace
}  // namespace qv::prefetch
