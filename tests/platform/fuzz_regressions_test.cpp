// Regressions found by fuzzing the platform layer's file readers: each test
// holds an input that once crashed or misread, and what must happen instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/registry.h"
#include "support/temp_home.h"

namespace qv::registry {
namespace {

namespace fs = std::filesystem;

std::string nestedPath(size_t depth) {
  std::string path;
  for (size_t i = 0; i < depth; ++i) path += (i ? "\\k" : "k");
  return path;
}

// One key line two million levels deep (a 4 MB file) used to overflow the
// stack when the tree was freed (and when it was written). Such a file cannot
// be read: it is moved aside like any other and the hive starts empty.
TEST(RegistryKeyDepth, AKeyLineDeeperThan512LevelsIsAnUnreadableFileNotACrash) {
  for (size_t depth : {size_t{513}, size_t{2000000}}) {
    SCOPED_TRACE(depth);
    test::TempDir tmp;
    test::writeFile(tmp.path() / "HKCU.reg",
                    "; Quorvanta registry hive HKCU\n[" + nestedPath(depth) + "]\n\"v\"=dword:00000001\n; end\n");
    ::testing::internal::CaptureStderr();
    Registry reg(tmp.path());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("could not be read; moved aside"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(tmp.path() / "HKCU.reg"));
    EXPECT_TRUE(reg.root(Hive::CurrentUser).subKeyNames().empty());
  }
}

// 512 levels is the limit for keys made by the program too, so whatever it
// writes it can read again.
TEST(RegistryKeyDepth, KeysAt512LevelsSurviveARestartAndADeeperOneIsRefused) {
  test::TempDir tmp;
  {
    Registry reg(tmp.path());
    Key deepest = reg.create(Hive::CurrentUser, nestedPath(512));
    ASSERT_TRUE(deepest.valid());
    ASSERT_TRUE(deepest.setDword("v", 7));

    bool created = true;
    EXPECT_FALSE(deepest.createSubKey("one more", &created).valid());
    EXPECT_FALSE(created);
    EXPECT_FALSE(reg.create(Hive::CurrentUser, nestedPath(513)).valid());
    EXPECT_FALSE(reg.create(Hive::CurrentUser, "Other\\" + nestedPath(512)).valid());
    EXPECT_FALSE(reg.open(Hive::CurrentUser, "Other").has_value());  // nothing made on the way
    EXPECT_EQ(deepest.subKeyNames().size(), 0u);
  }
  ::testing::internal::CaptureStderr();
  Registry reg(tmp.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto key = reg.open(Hive::CurrentUser, nestedPath(512));
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->getDword("v"), 7u);
}

}  // namespace
}  // namespace qv::registry
