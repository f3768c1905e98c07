// The built program with a home it cannot create: it says which folder and
// why on stderr, exits with a failure status, and writes nothing anywhere
// else instead (not beside its executable, not in its working directory).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_home.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

constexpr int kExitMs = 20000;

// Every path below `dir`.
std::set<fs::path> treeOf(const fs::path& dir) {
  std::set<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir)) paths.insert(e.path());
  return paths;
}

class HomeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"bin", "cwd", "user", "data", "run", "tmp"}) fs::create_directory(tmp.dir() / d);
    // The program runs from a folder of its own, so that anything it put
    // beside its executable would show.
    std::error_code ec;
    fs::create_hard_link(QV_BINARY, exe(), ec);
    if (ec) fs::copy_file(QV_BINARY, exe());
    test::writeFile(tmp.dir() / "a-file", "not a folder");
  }
  fs::path exe() const { return tmp.dir() / "bin" / "quorvanta"; }

  test::TempDir tmp;
};

TEST_F(HomeE2E, AHomeThatCannotBeCreatedEndsTheProgramWithItsReason) {
  const fs::path file = tmp.dir() / "a-file";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string quorvantaHome, configHome;
    fs::path folder;  // the one the message names
  };
  const Case cases[] = {
      {"HomeOptionBelowAFile", {"--home", (file / "home").string()}, "", "", file / "home"},
      {"HomeVariableBelowAFile", {}, (file / "home").string(), "", file / "home"},
      {"ConfigFolderBelowAFile", {}, "", (file / "cfg").string(), file / "cfg" / "quorvanta" / "registry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<fs::path> before = treeOf(tmp.dir());
    // Started in an empty working directory of its own.
    std::vector<std::string> argv = {"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", (tmp.dir() / "cwd").string(),
                                     exe().string(), "--headless", "--port", "8931"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    test::ChildProcess p(argv, {"QUORVANTA_HOSTS=/dev/null", "QUORVANTA_NO_BROWSER=1", "QUORVANTA_NO_SET_CLOCK=1",
                                "HOME=" + (tmp.dir() / "user").string(), "QUORVANTA_HOME=" + c.quorvantaHome,
                                "XDG_CONFIG_HOME=" + (c.configHome.empty() ? (tmp.dir() / "user" / ".config").string()
                                                                           : c.configHome),
                                "XDG_DATA_HOME=" + (tmp.dir() / "data").string(),
                                "XDG_RUNTIME_DIR=" + (tmp.dir() / "run").string(),
                                "TMPDIR=" + (tmp.dir() / "tmp").string()});
    ASSERT_TRUE(p.started());
    const int rc = p.wait(kExitMs);
    EXPECT_GT(rc, 0) << p.output();
    EXPECT_LT(rc, 128) << "ended by a signal or still running: " << p.output();
    EXPECT_EQ(p.output(), "quorvanta: cannot create the home folder " + c.folder.string() + ": Not a directory\n");
    EXPECT_EQ(treeOf(tmp.dir()), before);
    EXPECT_EQ(test::readFile(file), "not a folder");
  }
}

}  // namespace
}  // namespace qv
