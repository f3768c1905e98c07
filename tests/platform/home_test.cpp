// Tests for choosing the home and laying out its folders: --home, then
// QUORVANTA_HOME, then the XDG variables and $HOME. Every test points all of
// those at a fresh temporary folder, so the real user's folders are never used.
#include "platform/home.h"

#include <gtest/gtest.h>

#include "support/file_modes.h"
#include "support/scoped_env.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

using test::modeOf;
using test::ScopedEnv;

using Accessor = fs::path (Home::*)() const;

// Calls one accessor. Taking the member pointer by value matters: GCC 12
// with -fsanitize=undefined miscompiles (obj.*array[i].member)() for class
// return types and crashes.
fs::path call(const Home& home, Accessor get) { return (home.*get)(); }

// Pairs an accessor with its name so that a failed check inside a loop can say which folder it was
// about.
struct Folder {
  const char* name;
  Accessor get;
};

// In the order the layouts below list them.
const Folder kFolders[] = {
    {"registryDir", &Home::registryDir},
    {"windowsDir", &Home::windowsDir},
    {"tempDir", &Home::tempDir},
    {"programFilesDir", &Home::programFilesDir},
    {"appDataDir", &Home::appDataDir},
    {"startMenuProgramsDir", &Home::startMenuProgramsDir},
    {"startupDir", &Home::startupDir},
    {"runtimeDir", &Home::runtimeDir},
};

// A scratch tree standing in for the user's home, with every variable that
// steers the choice unset or pointed into it; all restored afterwards.
class HomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char pattern[] = "/tmp/qv-home-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Symbolic links are resolved here because the current folder is reported with its links
    // resolved. Were /tmp a link, the expected paths in RelativeDirsAreMadeAbsolute would
    // otherwise differ from the real ones.
    tmp_ = fs::canonical(pattern);
    userHome_ = tmp_ / "user";
    fs::create_directories(userHome_);
    setEnv("HOME", userHome_.c_str());
    setEnv("TMPDIR", tmp_.c_str());  // the /tmp fallback lands in the scratch tree too
    for (const char* var : {"QUORVANTA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"})
      setEnv(var, nullptr);
    // A known umask keeps the mode checks independent of the shell that started the tests. The
    // call hands back the previous mask, which TearDown puts back.
    oldUmask_ = ::umask(022);
  }
  void TearDown() override {
    ::umask(oldUmask_);
    env_.clear();
    std::error_code ec;
    // The error_code overload reports trouble through ec instead of throwing, so leftovers that
    // cannot be removed do not turn a passed test into a failed one.
    fs::remove_all(tmp_, ec);
  }

  // The guard has to outlive this call, so it goes into the fixture and holds until TearDown. A
  // list does not move its elements as it grows, so earlier guards stay where they were built.
  void setEnv(const char* name, const char* value) { env_.emplace_back(name, value); }

  // Checks every folder against want, in kFolders order, and that it exists.
  static void expectLayout(const Home& home, const std::vector<fs::path>& want) {
    // The loop indexes kFolders by position in want, so unequal lengths must stop here. An ASSERT
    // leaves only this helper; the calling test carries on.
    ASSERT_EQ(want.size(), std::size(kFolders));
    for (size_t i = 0; i < want.size(); ++i) {
      // The accessor runs before the existence check because the folder is only required to be
      // there once its accessor has returned.
      const fs::path got = call(home, kFolders[i].get);
      EXPECT_EQ(got, want[i]) << kFolders[i].name;
      EXPECT_TRUE(fs::is_directory(got)) << kFolders[i].name << " not created: " << got;
    }
  }

  // Must keep the order of kFolders, since expectLayout compares by position: the third entry,
  // temp, is checked against tempDir and the last, run, against runtimeDir.
  static std::vector<fs::path> explicitLayout(const fs::path& d) {
    return {d / "registry",  d / "windows",      d / "temp",      d / "programs",
            d / "appdata",   d / "applications", d / "autostart", d / "run"};
  }

  fs::path tmp_, userHome_;
  std::list<ScopedEnv> env_;  // later entries restore last-set values first
  mode_t oldUmask_ = 022;
};

TEST_F(HomeTest, ExplicitDirHoldsEveryFolder) {
  // Nothing has created this folder yet, so the layout check also shows that a missing root is
  // made along with the folders in it.
  const fs::path dir = tmp_ / "explicit";
  const Home home = Home::at(dir);
  EXPECT_TRUE(home.isExplicit());
  // root() is empty for a home that was not given explicitly, so this stops the test before the
  // next line dereferences it.
  ASSERT_TRUE(home.root());
  EXPECT_EQ(*home.root(), dir);
  expectLayout(home, explicitLayout(dir));
}

TEST_F(HomeTest, ResolveUsesTheExplicitDirBeforeQuorvantaHome) {
  setEnv("QUORVANTA_HOME", (tmp_ / "from-env").c_str());
  const Home home = Home::resolve(tmp_ / "from-arg");
  ASSERT_TRUE(home.root());
  EXPECT_EQ(*home.root(), tmp_ / "from-arg");
  EXPECT_EQ(home.registryDir(), tmp_ / "from-arg" / "registry");
  // The folder that lost the choice must not even be created, which a comparison of paths alone
  // would not show.
  EXPECT_FALSE(fs::exists(tmp_ / "from-env"));
}

TEST_F(HomeTest, QuorvantaHomeIsUsedWithoutAnExplicitDir) {
  // The XDG variables are set as well, so the test shows QUORVANTA_HOME winning over them and not
  // merely being used in their absence.
  setEnv("XDG_CONFIG_HOME", (tmp_ / "cfg").c_str());
  setEnv("XDG_DATA_HOME", (tmp_ / "data").c_str());
  setEnv("QUORVANTA_HOME", (tmp_ / "from-env").c_str());
  // Two ways of giving no folder: no value at all, and a value holding an empty path. Both have to
  // fall through to the variable.
  for (const std::optional<fs::path>& arg : {std::optional<fs::path>(), std::optional<fs::path>(fs::path())}) {
    const Home home = Home::resolve(arg);
    EXPECT_TRUE(home.isExplicit());
    ASSERT_TRUE(home.root());
    EXPECT_EQ(*home.root(), tmp_ / "from-env");
    expectLayout(home, explicitLayout(tmp_ / "from-env"));
  }
  EXPECT_FALSE(fs::exists(tmp_ / "cfg"));
  EXPECT_FALSE(fs::exists(tmp_ / "data"));
}

TEST_F(HomeTest, XdgVariablesPlaceTheFolders) {
  const fs::path cfg = tmp_ / "cfg", data = tmp_ / "data", rt = tmp_ / "rt";
  // The runtime folder is made beforehand with mode 0700, while cfg and data are left for the home
  // to create.
  fs::create_directories(rt);
  fs::permissions(rt, fs::perms::owner_all);
  setEnv("XDG_CONFIG_HOME", cfg.c_str());
  setEnv("XDG_DATA_HOME", data.c_str());
  setEnv("XDG_RUNTIME_DIR", rt.c_str());
  // The cast gives both list elements the type const char*; with a bare nullptr the list's element
  // type could not be deduced. The second round finds the folders of the first already in place
  // and must give the same answers.
  for (const char* quorvantaHome : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv qh("QUORVANTA_HOME", quorvantaHome);  // unset and empty both mean "not given"
    const Home home = Home::resolve(std::nullopt);
    EXPECT_FALSE(home.isExplicit());
    EXPECT_FALSE(home.root());
    // Temp and runtime share one folder here. The application data, start menu and startup folders
    // sit directly under the XDG folders, without a quorvanta level, unlike the registry, windows
    // and programs folders.
    expectLayout(home, {cfg / "quorvanta" / "registry", cfg / "quorvanta" / "windows", rt / "quorvanta",
                        data / "quorvanta" / "programs", data, data / "applications", cfg / "autostart",
                        rt / "quorvanta"});
    EXPECT_EQ(modeOf(rt / "quorvanta"), 0700u);
  }
  // With both variables set, the defaults under $HOME must stay untouched.
  EXPECT_FALSE(fs::exists(userHome_ / ".config"));
  EXPECT_FALSE(fs::exists(userHome_ / ".local"));
}

TEST_F(HomeTest, HomeFallbackWithoutXdgVariables) {
  const Home home = Home::resolve(std::nullopt);
  EXPECT_FALSE(home.isExplicit());
  const fs::path cfg = userHome_ / ".config", data = userHome_ / ".local" / "share";
  // The temp and runtime folders are left out because they do not come from $HOME; their fallback
  // has its own test further down.
  const std::pair<Accessor, fs::path> want[] = {
      {&Home::registryDir, cfg / "quorvanta" / "registry"},
      {&Home::windowsDir, cfg / "quorvanta" / "windows"},
      {&Home::programFilesDir, data / "quorvanta" / "programs"},
      {&Home::appDataDir, data},
      {&Home::startMenuProgramsDir, data / "applications"},
      {&Home::startupDir, cfg / "autostart"},
  };
  for (const auto& [get, path] : want) {
    EXPECT_EQ(call(home, get), path);
    EXPECT_TRUE(fs::is_directory(path)) << path;
  }
}

// A relative value counts as unset: the results are the same $HOME defaults as with no variable,
// not paths below the current folder.
TEST_F(HomeTest, RelativeXdgVariablesAreIgnored) {
  setEnv("XDG_CONFIG_HOME", "relative/cfg");
  setEnv("XDG_DATA_HOME", "relative/data");
  const Home home = Home::resolve(std::nullopt);
  EXPECT_EQ(home.registryDir(), userHome_ / ".config" / "quorvanta" / "registry");
  EXPECT_EQ(home.appDataDir(), userHome_ / ".local" / "share");
}

TEST_F(HomeTest, TempAndRuntimeFallBackToTmpWithoutXdgRuntimeDir) {
  // SetUp points TMPDIR at tmp_, so for user id 1000 this is tmp_/quorvanta-1000. The id in the
  // name keeps the users of a shared temporary folder apart.
  const fs::path base = tmp_ / ("quorvanta-" + std::to_string(::getuid()));
  const Home home = Home::resolve(std::nullopt);
  EXPECT_EQ(home.tempDir(), base);
  // In this fallback the runtime folder lies inside the temp folder, whereas with XDG_RUNTIME_DIR
  // set the two are the same.
  EXPECT_EQ(home.runtimeDir(), base / "run");
  EXPECT_TRUE(fs::is_directory(base / "run"));
  EXPECT_EQ(modeOf(base), 0700u);
  EXPECT_EQ(modeOf(base / "run"), 0700u);
}

TEST_F(HomeTest, RelativeDirsAreMadeAbsolute) {
  // Back to the old folder however the test ends.
  struct Cwd {
    // Read when cwd is constructed, before the move into tmp_ below. The destructor then also runs
    // when an ASSERT returns early, so later tests do not start in a deleted folder.
    fs::path old = fs::current_path();
    ~Cwd() { fs::current_path(old); }
  } cwd;
  fs::current_path(tmp_);
  struct Case {
    const char* given;
    fs::path want;
  };
  // The second case needs a purely textual clean-up: no folder a exists, yet "./a/../rel2/" must
  // become tmp_/rel2, without the dot, the detour or the trailing slash.
  const Case cases[] = {
      {"rel", tmp_ / "rel"},
      {"./a/../rel2/", tmp_ / "rel2"},
      {"deeper/home", tmp_ / "deeper" / "home"},
  };
  for (const Case& c : cases) {
    const Home viaAt = Home::at(c.given);
    ASSERT_TRUE(viaAt.root()) << c.given;
    EXPECT_EQ(*viaAt.root(), c.want) << c.given;
    EXPECT_TRUE(viaAt.root()->is_absolute()) << c.given;
    const Home viaArg = Home::resolve(fs::path(c.given));
    ASSERT_TRUE(viaArg.root()) << c.given;
    EXPECT_EQ(*viaArg.root(), c.want) << c.given;
    // Declared only now so that the two routes above run without it; it ends with the round. All
    // three ways of naming a home must agree on the absolute path.
    ScopedEnv qh("QUORVANTA_HOME", c.given);
    const Home viaEnv = Home::resolve(std::nullopt);
    ASSERT_TRUE(viaEnv.root()) << c.given;
    EXPECT_EQ(*viaEnv.root(), c.want) << c.given;
  }
  // The absolute path is fixed when the home is chosen, not when it is used.
  const Home home = Home::at("later");
  // Moving away before the first accessor call is the point: had the home kept "later" as given,
  // the registry would now turn up below the old folder.
  fs::current_path(cwd.old);
  EXPECT_EQ(home.registryDir(), tmp_ / "later" / "registry");
  EXPECT_TRUE(fs::is_directory(tmp_ / "later" / "registry"));
}

TEST_F(HomeTest, TempAndRuntimeFoldersAreOwnerOnly) {
  const fs::path dir = tmp_ / "private";
  // An existing temp folder left open to others is tightened.
  fs::create_directories(dir / "temp");
  // This is mode 0775. Setting it separately makes it exact, because the umask applies when a
  // folder is created but not when its mode is changed.
  fs::permissions(dir / "temp", fs::perms::owner_all | fs::perms::group_all | fs::perms::others_read |
                                    fs::perms::others_exec);
  const Home home = Home::at(dir);
  EXPECT_EQ(modeOf(home.tempDir()), 0700u);
  EXPECT_EQ(modeOf(home.runtimeDir()), 0700u);
}

// Whatever the umask, every folder the home makes is its owner's alone; a
// folder that was there before keeps its mode.
TEST_F(HomeTest, EveryFolderItMakesIsOwnerOnlyWhateverTheUmask) {
  // With a umask of 0 nothing is masked off, so a folder made with the usual 0777 would stay open
  // to everyone. The 0700 below must therefore come from the home itself.
  test::ScopedUmask permissive(0);
  fs::create_directories(tmp_ / "existing" / "registry");
  fs::permissions(tmp_ / "existing" / "registry", static_cast<fs::perms>(0755));
  // Two missing levels, so that the parent folder made on the way, new, is checked for its mode as
  // well as the home.
  const fs::path dir = tmp_ / "new" / "home";
  const Home home = Home::at(dir);
  for (const Folder& f : kFolders) EXPECT_EQ(modeOf(call(home, f.get)), 0700u) << f.name;
  // Checked on its own because kFolders has no entry for it.
  EXPECT_EQ(modeOf(home.userDataDir()), 0700u);
  EXPECT_EQ(modeOf(dir), 0700u);
  EXPECT_EQ(modeOf(tmp_ / "new"), 0700u);
  EXPECT_EQ(call(Home::at(tmp_ / "existing"), &Home::registryDir), tmp_ / "existing" / "registry");
  // The registry folder keeps its 0755, in contrast to an existing temp folder, which the test
  // before this one expects to be tightened.
  EXPECT_EQ(modeOf(tmp_ / "existing" / "registry"), 0755u);
}

TEST_F(HomeTest, CreateMakesTheFoldersTheProgramNeeds) {
  test::ScopedUmask permissive(0);
  const fs::path dir = tmp_ / "fresh";
  // No value means success; a value would describe the failure. The accessors are not called until
  // after the loop, so the folders found there come from create() alone.
  EXPECT_FALSE(Home::at(dir).create().has_value());
  for (const fs::path& p : {dir, dir / "registry", dir / "windows", dir / "appdata" / "Quorvanta", dir / "temp",
                            dir / "run"})
    EXPECT_EQ(modeOf(p), 0700u) << p;
  EXPECT_EQ(Home::at(dir).userDataDir(), dir / "appdata" / "Quorvanta");

  // The same folders in the XDG layout.
  const fs::path cfg = tmp_ / "cfg", data = tmp_ / "data";
  setEnv("XDG_CONFIG_HOME", cfg.c_str());
  setEnv("XDG_DATA_HOME", data.c_str());
  const Home xdg = Home::resolve(std::nullopt);
  EXPECT_FALSE(xdg.create().has_value());
  for (const fs::path& p : {cfg / "quorvanta" / "registry", cfg / "quorvanta" / "windows", data / "Quorvanta"})
    EXPECT_TRUE(fs::is_directory(p)) << p;
  // The user data folder is spelled with a capital Q, while the programs folder in the XDG layout
  // lies under a lower-case quorvanta. On a case-sensitive file system these are two folders.
  EXPECT_EQ(xdg.userDataDir(), data / "Quorvanta");
}

TEST_F(HomeTest, CreateNamesTheFolderThatCannotBeMadeAndWhy) {
  const fs::path file = tmp_ / "a-file";
  std::ofstream(file) << "not a folder";
  fs::create_directories(tmp_ / "locked");
  // Mode 0500 lets names inside be looked up but not added, so making locked/home fails with a
  // permission error.
  fs::permissions(tmp_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    const char* name;
    std::optional<fs::path> home;  // nothing: the XDG layout
    // Relative to tmp_, joined on when the variable is set; null leaves XDG_CONFIG_HOME unset.
    const char* configHome;
    fs::path folder;
    const char* reason;
    bool bypassedByRoot;  // permissions do not stop the superuser
  };
  // The failure names the folder that was wanted, not the ancestor that stopped it: with
  // XDG_CONFIG_HOME below a-file, the report is about the full path a-file/cfg/quorvanta/registry.
  // An explicit home that cannot be made is itself the folder named.
  const Case cases[] = {
      {"HomeIsAFile", file, nullptr, file, "File exists", false},
      {"HomeBelowAFile", file / "home", nullptr, file / "home", "Not a directory", false},
      {"ConfigBelowAFile", std::nullopt, "a-file/cfg", file / "cfg" / "quorvanta" / "registry", "Not a directory",
       false},
      {"ReadOnlyParent", tmp_ / "locked" / "home", nullptr, tmp_ / "locked" / "home", "Permission denied", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.bypassedByRoot && ::geteuid() == 0) continue;
    ScopedEnv cfg("XDG_CONFIG_HOME", c.configHome ? (tmp_ / c.configHome).c_str() : nullptr);
    const Home home = c.home ? Home::at(*c.home) : Home::resolve(std::nullopt);
    const std::optional<Home::CreateFailure> failure = home.create();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->folder, c.folder);
    EXPECT_EQ(failure->reason, c.reason);
  }
  EXPECT_TRUE(fs::is_regular_file(file));
  fs::permissions(tmp_ / "locked", fs::perms::owner_all);
}

TEST_F(HomeTest, FoldersThatCannotBeCreatedDoNotThrow) {
  const fs::path file = tmp_ / "a-file";
  std::ofstream(file) << "not a folder";
  // The root is a regular file, so no folder can be made below it. The accessors must still return
  // the paths they would have used.
  const Home home = Home::at(file);
  const std::vector<fs::path> want = explicitLayout(file);
  for (size_t i = 0; i < std::size(kFolders); ++i) {
    fs::path got;
    EXPECT_NO_THROW(got = call(home, kFolders[i].get)) << kFolders[i].name;
    EXPECT_EQ(got, want[i]) << kFolders[i].name;
    // Asking about a path below a regular file counts as "not found" and does not throw, so this
    // check works although the parent is no folder.
    EXPECT_FALSE(fs::exists(got)) << kFolders[i].name;
  }
  EXPECT_TRUE(fs::is_regular_file(file));
}

}  // namespace
}  // namespace qv
