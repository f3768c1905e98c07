// The stored layout of the settings record: every field at its offset and
// width, how wide and split fields are stored, and that a stored image reads
// back unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "settings/settings_record.h"

namespace qv::settings {
namespace {

// Pins the byte layout of the stored settings record. Each case pairs a setter with the offset and
// bytes it must produce; the layout test applies one case to a fresh record, converts it to an
// image and checks every byte, then reads the image back. The remaining tests feed hand-made,
// random and short images through recordFromBytes and recordToBytes to show what reading keeps,
// drops or leaves alone.
struct FieldCase {
  const char* name;
  size_t offset;
  std::function<void(SettingsRecord&)> set;
  std::vector<uint8_t> bytes;  // what must stand at offset; nothing else may change
};

// Low byte first whatever the host's own order: 0x300 becomes 00 03 00 00.
std::vector<uint8_t> le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

// Offsets are plain numbers, not taken from the struct, so a moved or resized member fails here
// instead of shifting the expectation with it. A field without a case has no check of its offset.
std::vector<FieldCase> cases() {
  std::vector<FieldCase> c;
  // The value has four different bytes, each with its top bit set, so a swapped, narrowed or
  // misplaced store shows. It must appear as 84 83 82 81.
  auto int32 = [&](const char* n, size_t off, Relaxed<int32_t> SettingsRecord::*m) {
    // The member pointer is captured by value because the setter runs long after this helper's
    // parameters are gone.
    c.push_back({n, off, [m](SettingsRecord& r) { r.*m = int32_t(0x81828384); }, le32(0x81828384)});
  };
  // -3 is the single byte FD. The neighbouring bytes must stay zero, which catches a sign
  // extension spilling over.
  auto byte = [&](const char* n, size_t off, Relaxed<int8_t> SettingsRecord::*m) {
    c.push_back({n, off, [m](SettingsRecord& r) { r.*m = int8_t(-3); }, {0xFD}});
  };
  // These fields are one byte in memory but four in the image: -2 is stored as FE FF FF FF.
  auto wide = [&](const char* n, size_t off, Relaxed<int8_t> SettingsRecord::*m) {
    c.push_back({n, off, [m](SettingsRecord& r) { r.*m = int8_t(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}});
  };
  // The field is filled to its last byte with no terminator, so a conversion that copied it as a C
  // string would fail.
  auto text = [&](const char* n, size_t off, size_t width, char* (*field)(SettingsRecord&)) {
    std::vector<uint8_t> b(width, 'z');
    c.push_back({n, off, [field, width](SettingsRecord& r) { std::memset(field(r), 'z', width); }, b});
  };
  text("Browser Path", 0, 260, [](SettingsRecord& r) { return r.BrowserPath; });
  text("OldFirewallHost", 260, 20, [](SettingsRecord& r) { return r.OldFirewallHost; });
  text("OldFirewallPort", 280, 5, [](SettingsRecord& r) { return r.OldFirewallPort; });
  text("Binding Port", 285, 5, [](SettingsRecord& r) { return r.BindingPort; });
  text("reserved290", 290, 10, [](SettingsRecord& r) { return reinterpret_cast<char*>(r.reserved290); });
  int32("Prefetch", 300, &SettingsRecord::Prefetch);
  int32("reserved304", 304, &SettingsRecord::reserved304);
  int32("SavedSeconds", 308, &SettingsRecord::SavedSeconds);
  int32("version", 312, &SettingsRecord::version);
  int32("alwaysontop", 316, &SettingsRecord::alwaysontop);
  int32("winx", 320, &SettingsRecord::winx);
  int32("winy", 324, &SettingsRecord::winy);
  int32("winkill", 328, &SettingsRecord::winkill);
  int32("eatcookies", 332, &SettingsRecord::eatcookies);
  int32("YahooOpts", 336, &SettingsRecord::YahooOpts);
  int32("CPontop", 340, &SettingsRecord::CPontop);
  int32("hidehints", 344, &SettingsRecord::hidehints);
  int32("moresize", 348, &SettingsRecord::moresize);
  int32("ToolsPos", 352, &SettingsRecord::ToolsPos);
  int32("ToolsSize", 356, &SettingsRecord::ToolsSize);
  int32("reserved360", 360, &SettingsRecord::reserved360);
  int32("LaunchDelay", 364, &SettingsRecord::LaunchDelay);
  int32("SetClock", 368, &SettingsRecord::SetClock);
  wide("Persistent Con", 372, &SettingsRecord::PersistentCon);
  int32("StatX", 376, &SettingsRecord::StatX);
  int32("StatY", 380, &SettingsRecord::StatY);
  int32("NoProgWin", 384, &SettingsRecord::NoProgWin);
  wide("DontCacheDNS", 388, &SettingsRecord::DontCacheDNS);
  wide("prefetch_max", 392, &SettingsRecord::prefetch_max);
  int32("prefetch_wait", 396, &SettingsRecord::prefetch_wait);
  byte("NoStartupLink", 400, &SettingsRecord::NoStartupLink);
  byte("UseFirewall", 401, &SettingsRecord::UseFirewall);
  byte("FWVerified", 402, &SettingsRecord::FWVerified);
  byte("OPT_Control", 403, &SettingsRecord::OPT_Control);
  byte("OPT_Tab", 404, &SettingsRecord::OPT_Tab);
  c.push_back({"pad405", 405, [](SettingsRecord& r) { r.pad405 = 0xA5; }, {0xA5}});
  // Two bytes, low one first: 0x1234 is stored as 34 12.
  c.push_back({"MaxHeaders", 406, [](SettingsRecord& r) { r.MaxHeaders = int16_t(0x1234); }, {0x34, 0x12}});
  int32("LastClockAdjust", 408, &SettingsRecord::LastClockAdjust);
  byte("ToolsFlags", 412, &SettingsRecord::ToolsFlags);
  // The filter set: its low byte at 413, the rest as a 32-bit value at 416.
  c.push_back({"FILTER low", 413, [](SettingsRecord& r) { r.FILTER = FILTER_ADS | FILTER_BLINK | FILTER_SOUND | FILTER_IMAGES; }, {0x5C}});
  // The upper filter bits keep their positions in the 32-bit value: 0x300 is stored as 00 03 00
  // 00, not shifted down to 03. Byte 413 has to stay zero here, just as 416 does in the low-byte
  // case.
  c.push_back({"FILTER high", 416, [](SettingsRecord& r) { r.FILTER = FILTER_SCRIPT | FILTER_POPUP; }, le32(0x300)});
  // This byte and the next lie between the two halves of FILTER, so the set can't be written as
  // one value starting at 413.
  byte("Disabled", 414, &SettingsRecord::Disabled);
  byte("AdBlocker", 415, &SettingsRecord::AdBlocker);
  byte("block_images", 420, &SettingsRecord::block_images);
  byte("NoDynamicAds", 421, &SettingsRecord::NoDynamicAds);
  byte("NoCacheControl", 422, &SettingsRecord::NoCacheControl);
  byte("NoDragDrop", 423, &SettingsRecord::NoDragDrop);
  int32("AdTimeout", 424, &SettingsRecord::AdTimeout);
  int32("BlockOpt", 428, &SettingsRecord::BlockOpt);
  int32("LastAdKWModTime", 432, &SettingsRecord::LastAdKWModTime);
  int32("BlockingXY", 436, &SettingsRecord::BlockingXY);
  int32("reserved440", 440, &SettingsRecord::reserved440);
  // -2 in 16 bits is FE FF. The byte after it belongs to pad446 and must not receive a third FF.
  c.push_back({"AdsBlocked", 444, [](SettingsRecord& r) { r.AdsBlocked = int16_t(-2); }, {0xFE, 0xFF}});
  c.push_back({"pad446", 446, [](SettingsRecord& r) { r.pad446 = 0x5A; }, {0x5A}});
  byte("HideTraceroute", 447, &SettingsRecord::HideTraceroute);
  byte("PrefetchThreads", 448, &SettingsRecord::PrefetchThreads);
  byte("PrefetchDepth", 449, &SettingsRecord::PrefetchDepth);
  byte("HideResBars", 450, &SettingsRecord::HideResBars);
  c.push_back({"pad451", 451, [](SettingsRecord& r) { r.pad451 = 0x77; }, {0x77}});
  int32("StatsItems", 452, &SettingsRecord::StatsItems);
  byte("NoHistory", 456, &SettingsRecord::NoHistory);
  byte("AllowRemote", 457, &SettingsRecord::AllowRemote);
  byte("SearchAssist", 458, &SettingsRecord::SearchAssist);
  // Five bytes from 459 reach offset 463, the highest one any case covers.
  c.push_back({"pad459", 459, [](SettingsRecord& r) { std::memset(r.pad459, 0x11, 5); }, {0x11, 0x11, 0x11, 0x11, 0x11}});
  return c;
}

TEST(SettingsRecordLayout, EveryFieldAtItsOffsetAndWidth) {
  for (const auto& c : cases()) {
    // A new record for each case keeps earlier values out. The expected zeros also rely on a
    // default record being stored as all zeros.
    SettingsRecord r;
    c.set(r);
    uint8_t img[kRecordSize];
    recordToBytes(r, img);
    for (size_t i = 0; i < kRecordSize; ++i) {
      // The range is half open: offset 372 with four bytes covers 372 to 375.
      bool inside = i >= c.offset && i < c.offset + c.bytes.size();
      uint8_t want = inside ? c.bytes[i - c.offset] : 0;
      ASSERT_EQ(img[i], want) << c.name << " byte " << i;
    }
    // And the field reads back from that image alone.
    SettingsRecord back;
    recordFromBytes(back, img, kRecordSize);
    uint8_t again[kRecordSize];
    recordToBytes(back, again);
    // Comparing images is enough, since img was just checked byte by byte: a field the reader
    // skipped would come back as zero and differ.
    EXPECT_EQ(0, std::memcmp(img, again, kRecordSize)) << c.name;
  }
}

TEST(SettingsRecordLayout, WideFieldsReadTheirLowByteAndStoreSignExtended) {
  uint8_t img[kRecordSize] = {};
  img[372] = 1;                         // Persistent Con
  // Taken whole, the two bytes would be 0x1263, or 4707; only the low byte, 0x63, may reach the
  // field.
  img[392] = 0x63; img[393] = 0x12;     // prefetch_max 99 with junk above it
  SettingsRecord r;
  recordFromBytes(r, img, kRecordSize);
  EXPECT_EQ(r.PersistentCon, 1);
  EXPECT_EQ(r.prefetch_max, 99);
  uint8_t out[kRecordSize];
  recordToBytes(r, out);
  EXPECT_EQ(out[392], 0x63);
  EXPECT_EQ(out[393], 0);  // stored wide again: the junk is not written back
}

TEST(SettingsRecordLayout, StoredImageReadsBackUnchanged) {
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  SettingsRecord r;
  // Random bytes everywhere, made consistent by one round through the record.
  uint8_t noise[kRecordSize];
  for (auto& b : noise) b = uint8_t(rng());
  // This first pass may change bytes, since a wide field loses whatever stood above its low byte.
  // That is why the final comparison is between img and again, not with the noise.
  recordFromBytes(r, noise, kRecordSize);
  uint8_t img[kRecordSize];
  recordToBytes(r, img);
  // Padding and reserved bytes are kept exactly as they stood.
  for (size_t off : {290u, 299u, 405u, 446u, 451u, 459u, 463u}) EXPECT_EQ(img[off], noise[off]) << off;
  SettingsRecord back;
  recordFromBytes(back, img, kRecordSize);
  uint8_t again[kRecordSize];
  recordToBytes(back, again);
  EXPECT_EQ(0, std::memcmp(img, again, kRecordSize));
}

TEST(SettingsRecordLayout, ShortImageChangesOnlyWhatItCovers) {
  SettingsRecord r;
  // version lies at 312 and SearchAssist at 458, both beyond the 300 bytes supplied, so they show
  // whether the uncovered part is kept or zeroed.
  r.version = 865;
  r.SearchAssist = 1;
  uint8_t img[300] = {};
  // 16 characters and the terminator.
  std::memcpy(img, "/usr/bin/firefox", 17);
  recordFromBytes(r, img, sizeof img);
  EXPECT_STREQ(r.BrowserPath, "/usr/bin/firefox");
  EXPECT_EQ(r.version, 865);
  EXPECT_EQ(r.SearchAssist, 1);
}

}  // namespace
}  // namespace qv::settings
