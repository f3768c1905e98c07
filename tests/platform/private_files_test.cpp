// Owner-only files and folders: folders made 0700 and files 0600 whatever
// the umask, existing ones left as they are until a file is replaced (its
// wider rights then go), links kept, and the reasons of folders that cannot
// be made.
#include "platform/private_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/file_modes.h"
#include "platform/file_replace.h"
#include "support/temp_home.h"

namespace qv::files {
namespace {

namespace fs = std::filesystem;
using test::modeOf;
using test::ScopedUmask;

class PrivateFilesTest : public ::testing::Test {
 protected:
  test::TempDir tmp;
  ScopedUmask umask{0};  // anything created here would be 0777 or 0666 if the umask decided
};

TEST_F(PrivateFilesTest, MissingFoldersAreMadeOwnerOnlyAndExistingOnesKeepTheirModes) {
  fs::create_directory(tmp.dir() / "shared");
  fs::permissions(tmp.dir() / "shared", static_cast<fs::perms>(0755));
  const fs::path deep = tmp.dir() / "shared" / "a" / "b" / "c";
  std::string reason = "untouched";
  ASSERT_TRUE(makePrivateDirs(deep, &reason));
  EXPECT_EQ(reason, "untouched");
  EXPECT_EQ(modeOf(tmp.dir() / "shared"), 0755u);
  for (const fs::path& p : {deep.parent_path().parent_path(), deep.parent_path(), deep})
    EXPECT_EQ(modeOf(p), 0700u) << p;
  // Again, and with a trailing separator: nothing changes.
  fs::permissions(deep, static_cast<fs::perms>(0750));
  EXPECT_TRUE(makePrivateDirs(deep));
  EXPECT_TRUE(makePrivateDirs(deep.string() + "/"));
  EXPECT_EQ(modeOf(deep), 0750u);
}

TEST_F(PrivateFilesTest, AFolderThatCannotBeMadeSaysWhy) {
  test::writeFile(tmp.dir() / "file", "x");
  struct Case {
    fs::path dir;
    const char* reason;
  };
  const Case cases[] = {
      {tmp.dir() / "file", "File exists"},
      {tmp.dir() / "file" / "below", "Not a directory"},
      {tmp.dir() / "file" / "below" / "deeper", "Not a directory"},
      {fs::path(), "No such file or directory"},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_FALSE(makePrivateDirs(c.dir, &reason)) << c.dir;
    EXPECT_EQ(reason, c.reason) << c.dir;
  }
  EXPECT_EQ(test::readFile(tmp.dir() / "file"), "x");
}

TEST_F(PrivateFilesTest, AppendingCreatesAnOwnerOnlyFileAndLeavesAnExistingOneItsMode) {
  const fs::path log = tmp.dir() / "log.txt";
  for (bool readable : {false, true}) {
    std::FILE* f = openPrivateAppend(log, readable);
    ASSERT_NE(f, nullptr);
    std::fputs(readable ? "two\n" : "one\n", f);
    std::fclose(f);
    EXPECT_EQ(modeOf(log), 0600u);
  }
  EXPECT_EQ(test::readFile(log), "one\ntwo\n");

  const fs::path other = tmp.dir() / "other.txt";
  test::writeFile(other, "kept\n");
  fs::permissions(other, static_cast<fs::perms>(0640));
  std::FILE* f = openPrivateAppend(other, false);
  ASSERT_NE(f, nullptr);
  std::fputs("more\n", f);
  std::fclose(f);
  EXPECT_EQ(test::readFile(other), "kept\nmore\n");
  EXPECT_EQ(modeOf(other), 0640u);

  EXPECT_EQ(openPrivateAppend(tmp.dir() / "missing" / "log.txt", true), nullptr);
}

// The rights a replaced file ends up with: the private form drops anything
// beyond 0600, the ordinary one keeps what the file had.
TEST_F(PrivateFilesTest, ReplacingGivesThePrivateModeAndTightensWiderOnes) {
  struct Case {
    int before;  // -1: no file yet
    unsigned privateMode, keptMode;
  };
  const Case cases[] = {{-1, 0600, 0666}, {0666, 0600, 0666}, {0644, 0600, 0644}, {0755, 0600, 0755},
                        {0600, 0600, 0600}, {0400, 0400, 0400}};
  for (const Case& c : cases) {
    SCOPED_TRACE("mode before " + std::to_string(c.before));
    const fs::path a = tmp.dir() / "private.dat", b = tmp.dir() / "kept.dat";
    fs::remove(a);
    fs::remove(b);
    if (c.before >= 0) {
      for (const fs::path& p : {a, b}) {
        test::writeFile(p, "old");
        fs::permissions(p, static_cast<fs::perms>(c.before));
      }
    }
    std::string error;
    ASSERT_TRUE(replacePrivateFile(a, "new contents", false, &error)) << error;
    ASSERT_TRUE(replaceFile(b, "new contents"));
    EXPECT_EQ(test::readFile(a), "new contents");
    EXPECT_EQ(modeOf(a), c.privateMode);
    EXPECT_EQ(modeOf(b), c.keptMode);
  }
}

TEST_F(PrivateFilesTest, ReplacingThroughALinkReplacesItsTargetAndKeepsTheLink) {
  fs::create_directory(tmp.dir() / "real");
  const fs::path target = tmp.dir() / "real" / "data.txt", link = tmp.dir() / "data.txt";
  test::writeFile(target, "old");
  fs::permissions(target, static_cast<fs::perms>(0644));
  fs::create_symlink(target, link);
  ASSERT_TRUE(replacePrivateFile(link, "new", true));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(test::readFile(target), "new");
  EXPECT_EQ(modeOf(target), 0600u);
  // A temporary file left by a crash lies beside the target, and is found there.
  test::writeFile(tmp.dir() / "real" / (temporaryPrefix(target) + "1-0"), "torn");
  removeLeftovers(link);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(tmp.dir() / "real")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"data.txt"});
}

}  // namespace
}  // namespace qv::files
