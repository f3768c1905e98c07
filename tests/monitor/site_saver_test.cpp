// The log settings block: its stored layout field by field, the load rule of
// the flags and limits, and the defaults written when nothing is stored.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "monitor/logs.h"
#include "monitor/site_saver.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "store/resource_store.h"
#include "support/temp_home.h"

namespace qv::monitor {
namespace {

// Checks the log settings block on three levels: its conversion to and from a byte image, the rule
// that rebuilds the flags, and a Logs object loading it from a registry in a temporary folder.
// This block feeds the layout and load tests; each field gets a value of its own, and the reserved
// ranges get running patterns, so a shifted, swapped or dropped field shows up in the image. The
// load tests write an image as a registry value, call loadSiteSaver(), and compare logs.block()
// and the value then stored.
SiteSaver distinctBlock() {
  SiteSaver b;
  std::strcpy(b.RequestLogPath, "/logs/req.txt");
  std::strcpy(b.ResponseLogPath, "/logs/res.txt");
  for (size_t i = 0; i < kLogPathSize; ++i) b.reserved522[i] = static_cast<uint8_t>(i * 7 + 1);
  std::strcpy(b.ActivityLogPath, "/logs/act.txt");
  b.LogFlags = 0x1234;
  b.reserved1046 = 0xBEEF;
  b.LogColumns = 0x0155;
  b.reserved1050 = 0x5A;
  b.HeaderPending = 1;
  b.RequestLogKB = -1;
  b.ResponseLogKB = 0x01020304;
  b.ActivityLogKB = 77;
  for (size_t i = 0; i < kReserved1064Size; ++i) b.reserved1064[i] = static_cast<uint8_t>(0xF0 ^ i);
  return b;
}

TEST(SiteSaverLayout, EveryFieldSitsAtItsOffsetLittleEndian) {
  uint8_t img[kSiteSaverSize];
  siteSaverToBytes(distinctBlock(), img);
  EXPECT_STREQ(reinterpret_cast<const char*>(img + 0), "/logs/req.txt");
  EXPECT_STREQ(reinterpret_cast<const char*>(img + 261), "/logs/res.txt");
  EXPECT_EQ(img[522], 1);
  // The last of the 261 patterned bytes: 260 * 7 + 1 = 1821, which is 29 once cut to a byte.
  EXPECT_EQ(img[522 + 260], static_cast<uint8_t>(260 * 7 + 1));
  EXPECT_STREQ(reinterpret_cast<const char*>(img + 783), "/logs/act.txt");
  // Numbers are stored low byte first, so 0x1234 becomes 34 12, and -1 becomes four FF bytes.
  // Offset 1287 is the last byte of the image, number 223 of the final reserved range.
  struct { size_t at; std::vector<uint8_t> bytes; } fields[] = {
      {1044, {0x34, 0x12}}, {1046, {0xEF, 0xBE}}, {1048, {0x55, 0x01}}, {1050, {0x5A}}, {1051, {0x01}},
      {1052, {0xFF, 0xFF, 0xFF, 0xFF}}, {1056, {0x04, 0x03, 0x02, 0x01}}, {1060, {77, 0, 0, 0}},
      {1064, {0xF0, 0xF1}}, {1287, {static_cast<uint8_t>(0xF0 ^ 223)}},
  };
  for (const auto& f : fields)
    for (size_t i = 0; i < f.bytes.size(); ++i) EXPECT_EQ(img[f.at + i], f.bytes[i]) << "offset " << f.at + i;
}

TEST(SiteSaverLayout, ImageReadsBackWholeAndAShortOneOnlyAsFarAsItGoes) {
  uint8_t img[kSiteSaverSize];
  siteSaverToBytes(distinctBlock(), img);
  SiteSaver back;
  siteSaverFromBytes(back, img, sizeof img);
  uint8_t again[kSiteSaverSize];
  siteSaverToBytes(back, again);
  // Comparing two images covers the reserved bytes too and keeps any padding of the struct out of
  // it.
  EXPECT_EQ(std::memcmp(img, again, sizeof img), 0);

  // 1048 bytes cover the paths and the flags but not the columns or limits.
  SiteSaver partial;
  // Values that differ from the image's 0x155 and 77, so a field read past the given length would
  // be noticed.
  partial.LogColumns = 0x1FF;
  partial.ActivityLogKB = 5;
  // LogColumns starts at offset 1048, exactly where this input ends, so it and everything after it
  // must keep what the caller had.
  siteSaverFromBytes(partial, img, 1048);
  EXPECT_STREQ(partial.ActivityLogPath, "/logs/act.txt");
  EXPECT_EQ(partial.LogFlags, 0x1234);
  EXPECT_EQ(partial.LogColumns, 0x1FF);
  EXPECT_EQ(partial.ActivityLogKB, 5);
}

TEST(SiteSaverLoadRule, LowNibbleIsRebuiltFromTheStoredSwitches) {
  // The switches are bits 4 to 7, and loading copies them down into bits 0 to 3: 0x30 gives 0x33.
  // Whatever the low nibble held is dropped, so 0x0F gives 0, and so is the high byte, so 0xF1F0
  // gives 0xFF.
  struct { uint16_t stored, loaded; } cases[] = {
      {0x08, 0x00},  // the activity log's tested bit without its switch: off
      {0x80, 0x88}, {0x10, 0x11}, {0x30, 0x33}, {0x40, 0x44}, {0xFF, 0xFF}, {0x0F, 0x00}, {0xF1F0, 0xFF},
  };
  for (const auto& c : cases) EXPECT_EQ(rebuildLogFlags(c.stored), c.loaded) << std::hex << c.stored;
}

// Members are built in the order they depend on each other, with logs last because it uses the
// registry and the store and asks for the folder through the lambda.
class SiteSaverLoad : public ::testing::Test {
 protected:
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  store::ResourceStore store{settings};
  std::filesystem::path folder = tmp.dir() / "appdata" / "Quorvanta";
  Logs logs{reg, store, [this] { return folder; }};

  // Empty when either the program's key or the value in it is missing.
  std::optional<registry::Value> stored() {
    auto k = reg.open(registry::Hive::CurrentUser, settings::kProgramKey);
    return k ? k->get(kSiteSaverValue) : std::nullopt;
  }
  void storeValue(const std::vector<uint8_t>& bytes) {
    reg.create(registry::Hive::CurrentUser, settings::kProgramKey).setBinary(kSiteSaverValue, bytes);
  }
  std::vector<uint8_t> image(const SiteSaver& b) {
    std::vector<uint8_t> v(kSiteSaverSize);
    // siteSaverToBytes() takes an array of exactly kSiteSaverSize bytes, so the cast holds only
    // because the vector was made that size.
    siteSaverToBytes(b, *reinterpret_cast<uint8_t(*)[kSiteSaverSize]>(v.data()));
    return v;
  }
};

TEST_F(SiteSaverLoad, StoredBlockComesUpWithTheLoadRules) {
  SiteSaver b = distinctBlock();
  // 0x28 is stored: the 0x08 is dropped, and the switch 0x20 brings back its own 0x02, giving
  // 0x22.
  b.LogFlags = 0x08 | 0x20;  // activity tested but not switched on; response switched on
  // A limit of 0 is replaced by the default 20, while -1 and 3 are kept as they are.
  b.RequestLogKB = 0;
  b.ResponseLogKB = -1;
  b.ActivityLogKB = 3;
  storeValue(image(b));
  logs.loadSiteSaver();
  SiteSaver got = logs.block();
  EXPECT_EQ(got.LogFlags, 0x22);
  EXPECT_EQ(got.RequestLogKB, 20);
  EXPECT_EQ(got.ResponseLogKB, -1);
  EXPECT_EQ(got.ActivityLogKB, 3);
  EXPECT_STREQ(got.ActivityLogPath, "/logs/act.txt");
  EXPECT_EQ(got.LogColumns, 0x155);
}

TEST_F(SiteSaverLoad, AbsentValueGivesTheDefaultsSavedAtOnce) {
  logs.loadSiteSaver();
  SiteSaver got = logs.block();
  EXPECT_EQ(got.LogFlags, 0);
  // This value marks the defaults; distinctBlock() has 0xBEEF here, so the field tells which of
  // the two was loaded.
  EXPECT_EQ(got.reserved1046, 0xFF03);
  EXPECT_EQ(got.LogColumns, 0x1FF);
  EXPECT_EQ(got.HeaderPending, 1);
  EXPECT_EQ((folder / "http_req.txt").string(), got.RequestLogPath);
  EXPECT_EQ((folder / "http_res.txt").string(), got.ResponseLogPath);
  EXPECT_EQ((folder / "browse.txt").string(), got.ActivityLogPath);
  EXPECT_EQ(got.RequestLogKB, 20);
  EXPECT_EQ(got.ResponseLogKB, 20);
  EXPECT_EQ(got.ActivityLogKB, 20);
  EXPECT_TRUE(std::filesystem::is_directory(folder));

  auto v = stored();
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->type, registry::Type::Binary);
  // The stored bytes must match the block in memory, so a later load would find the same settings.
  EXPECT_EQ(v->data, image(got));
}

TEST_F(SiteSaverLoad, ValueLongerThanCanBeReadGivesTheDefaults) {
  SiteSaver b = distinctBlock();
  std::vector<uint8_t> big = image(b);
  // One byte over the limit is enough to reject the whole value, though its first part is a valid
  // block.
  big.resize(kSiteSaverReadMax + 1, 0);
  storeValue(big);
  logs.loadSiteSaver();
  EXPECT_EQ(logs.block().reserved1046, 0xFF03);
  // The rejected value was also overwritten with the defaults, now at the normal size.
  EXPECT_EQ(stored()->data.size(), kSiteSaverSize);

  // Up to 4096 bytes are accepted; the first 1288 are the block.
  big.resize(kSiteSaverReadMax);
  storeValue(big);
  logs.loadSiteSaver();
  EXPECT_EQ(logs.block().reserved1046, 0xBEEF);
}

}  // namespace
}  // namespace qv::monitor
