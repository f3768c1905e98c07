// Tests for the real desktop's parts: taking launch command lines apart,
// .desktop Exec lines, finding entries and programs in XDG folders made for
// the test, the mimeapps.list fallback, and finding and launching browsers
// by name with harmless stand-ins (copies of /bin/sleep) that the test
// starts and ends itself. No real browser is ever asked or started.
#include "platform/browser.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/process.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace qv::browser {
namespace {

namespace fs = std::filesystem;

bool contains(const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// Waits (up to 10 s) until the started program has replaced the spawning
// child, so that its name is the one /proc shows.
bool waitForComm(int pid, const std::string& comm) {
  for (int i = 0; i < 1000; ++i) {
    // The process may not be readable at this moment; an empty result just leads to another try.
    auto p = process::info(pid);
    if (p && p->comm == comm) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Matches the full path of the executable, not the name, so a program of the same name elsewhere
// is not counted. Zombies are skipped because they have ended and merely wait to be reaped.
std::vector<int> pidsRunning(const fs::path& exe) {
  std::vector<int> pids;
  for (const auto& p : process::list())
    if (p.state != 'Z' && process::exePathOf(p.pid) == exe) pids.push_back(p.pid);
  return pids;
}

// The file only has to be found, not run. fs::permissions replaces the mode, so the owner's read,
// write and execute bits are the only ones left.
void makeExecutable(const fs::path& p) {
  test::writeFile(p, "#!/bin/true\n");
  fs::permissions(p, fs::perms::owner_all);
}

TEST(BrowserCommandLine, SplitsProgramAndOneArgument) {
  struct Case {
    const char* line;
    const char* program;  // nullptr: not a command line
    std::vector<std::string> args;
  } cases[] = {
      {"\"/usr/bin/firefox\" http://x/", "/usr/bin/firefox", {"http://x/"}},
      {"\"/opt/My Browser/b\" http://a/b c \"d\"", "/opt/My Browser/b", {"http://a/b c \"d\""}},
      {"/usr/bin/firefox http://x/", "/usr/bin/firefox", {"http://x/"}},
      {"  \"/x\"   http://y/", "/x", {"http://y/"}},
      {"\"/usr/bin/firefox\"", "/usr/bin/firefox", {}},
      {"/bin/b   ", "/bin/b", {}},
      {"\"/x\" -remote; rm -rf ~", "/x", {"-remote; rm -rf ~"}},  // never split, never a shell
      {"\"\" http://x/", nullptr, {}},
      {"\"/unterminated http://x/", nullptr, {}},
      {"", nullptr, {}},
      {"   ", nullptr, {}},
  };
  for (const auto& c : cases) {
    const auto cmd = parseCommandLine(c.line);
    if (!c.program) {
      EXPECT_FALSE(cmd) << c.line;
      continue;
    }
    // ASSERT, since the checks below dereference cmd; a failure here ends the test and skips the
    // remaining rows.
    ASSERT_TRUE(cmd) << c.line;
    EXPECT_EQ(cmd->program, c.program) << c.line;
    EXPECT_EQ(cmd->args, c.args) << c.line;
  }
}

// The name is what follows the last slash or backslash, without its extension, cut to eight
// characters with its case kept: google-chrome-stable becomes google-c. A dot in a folder name, as
// in x.y, cuts nothing.
TEST(BrowserNames, ServiceNameOfAProgram) {
  struct Case {
    const char* path;
    const char* service;
  } cases[] = {
      {"/usr/bin/firefox", "firefox"},
      {"netscape.exe", "netscape"},
      {"C:\\Program Files\\Netscape\\Program\\netscape.exe", "netscape"},
      {"IEXPLORE.EXE", "IEXPLORE"},
      {"/opt/google/chrome/google-chrome-stable", "google-c"},
      {"/usr/bin/firefox-esr", "firefox-"},
      {"/usr/lib/x.y/opera", "opera"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(serviceNameOf(c.path), c.service) << c.path;
}

// Services and programs are separate name spaces: "firefox" is a program of the Firefox family but
// no service with a family, while "netscape" is such a service, in either case. Program names must
// match a known name and not just begin like one, so "firefoxx" and "fire" belong to no family.
TEST(BrowserNames, FamiliesOfServicesAndPrograms) {
  EXPECT_EQ(familyOfService("netscape"), Family::Firefox);
  EXPECT_EQ(familyOfService("NETSCAPE"), Family::Firefox);
  EXPECT_EQ(familyOfService("opera"), Family::Opera);
  EXPECT_EQ(familyOfService("iexplore"), Family::Chromium);
  EXPECT_EQ(familyOfService("firefox"), Family::None);
  struct Case {
    const char* name;
    Family family;
  } cases[] = {
      {"firefox", Family::Firefox},        {"firefox-esr", Family::Firefox},   {"iceweasel", Family::Firefox},
      {"seamonkey", Family::Firefox},      {"librewolf", Family::Firefox},     {"waterfox", Family::Firefox},
      {"opera", Family::Opera},            {"chromium", Family::Chromium},     {"chrome", Family::Chromium},
      {"google-chrome", Family::Chromium}, {"brave", Family::Chromium},        {"vivaldi", Family::Chromium},
      {"microsoft-edge", Family::Chromium},
      {"chromium-browse", Family::Chromium},  // the kernel's 15-character cut of "chromium-browser"
      {"google-chrome-s", Family::Chromium},  // ... of "google-chrome-stable"
      {"firefoxx", Family::None},          {"Web Content", Family::None},      {"fire", Family::None},
      {"", Family::None},
  };
  for (const auto& c : cases) EXPECT_EQ(familyOfProgram(c.name), c.family) << c.name;
}

TEST(BrowserNames, WhichProcessServesAService) {
  // Builds the record by hand, so the answers depend on the two names and the state given here and
  // not on what runs on the machine.
  auto proc = [](std::string comm, std::string exe, char state = 'S') {
    process::ProcessInfo p;
    p.pid = 1234;
    p.comm = std::move(comm);
    p.exeName = std::move(exe);
    p.state = state;
    return p;
  };
  // Either name is enough: here exeName decides, as comm is no browser's name, and in the next
  // line comm decides, as exeName is empty.
  EXPECT_TRUE(serves(proc("Web Content", "firefox"), "netscape"));  // a content process of Firefox
  EXPECT_TRUE(serves(proc("firefox-esr", ""), "netscape"));
  EXPECT_FALSE(serves(proc("firefox", "firefox", 'Z'), "netscape"));  // a zombie runs nothing
  EXPECT_FALSE(serves(proc("firefox", "firefox"), "opera"));
  EXPECT_TRUE(serves(proc("opera", "opera"), "opera"));
  EXPECT_TRUE(serves(proc("chrome", "chrome"), "iexplore"));
  EXPECT_FALSE(serves(proc("chrome", "chrome"), "netscape"));
  // A launched browser is looked for by its service name.
  EXPECT_TRUE(serves(proc("google-chrome-s", "google-chrome-stable"), "google-c"));
  // "firefox" has no service family, so this match comes from the program's own service name. That
  // name must be equal and not merely start the same, which is why "fire" fails below.
  EXPECT_TRUE(serves(proc("firefox", "firefox"), "firefox"));
  EXPECT_FALSE(serves(proc("firefox", "firefox"), "fire"));
  // Two empty names are equal, but must not count as a match.
  EXPECT_FALSE(serves(proc("", ""), ""));
}

// The result is a list of arguments and not a line to be split again, so an address with a space
// stays one element. Only the Firefox family gets an option before the address; without a family
// the program is simply given the address.
TEST(BrowserCommandLine, RemoteCommands) {
  EXPECT_EQ(remoteCommand(Family::Firefox, "/usr/bin/firefox", "http://x/ y"),
            (std::vector<std::string>{"/usr/bin/firefox", "--new-tab", "http://x/ y"}));
  EXPECT_EQ(remoteCommand(Family::Chromium, "/usr/bin/chromium", "http://x/"),
            (std::vector<std::string>{"/usr/bin/chromium", "http://x/"}));
  EXPECT_EQ(remoteCommand(Family::Opera, "/usr/bin/opera", "http://x/"),
            (std::vector<std::string>{"/usr/bin/opera", "http://x/"}));
  EXPECT_EQ(remoteCommand(Family::None, "/opt/b", "http://x/"), (std::vector<std::string>{"/opt/b", "http://x/"}));
}

// A removed code takes its spare space with it: "chromium %U --flag" keeps a single space, and a
// line ending in codes keeps none. %% becomes one %, while an unknown code or a lone % at the end
// stays as written.
TEST(DesktopEntries, FieldCodesAreRemoved) {
  struct Case {
    const char* exec;
    const char* out;
  } cases[] = {
      {"firefox %u", "firefox"},
      {"chromium %U --flag", "chromium --flag"},
      {"app %f %F %d %D %n %N %i %c %k %v %m", "app"},
      {"printf 100%% done", "printf 100% done"},
      {"x %z", "x %z"},  // not a field code
      {"x %", "x %"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutFieldCodes(c.exec), c.out) << c.exec;
}

// A leading env, bare or with a path, is passed over together with its NAME=value words, so the
// program behind it is found; env with nothing after it gives none. Inside quotes a backslash
// escapes a quote: "a\"b" is the program a"b.
TEST(DesktopEntries, ProgramOfAnExecLine) {
  struct Case {
    const char* exec;
    const char* program;  // nullptr: none
  } cases[] = {
      {"firefox", "firefox"},
      {"  /usr/bin/firefox --new-window", "/usr/bin/firefox"},
      {"\"/opt/My Browser/b\" --x", "/opt/My Browser/b"},
      {"\"a\\\"b\" c", "a\"b"},
      {"env MOZ_X=1 BAMF=/x.desktop /snap/bin/firefox", "/snap/bin/firefox"},
      {"/usr/bin/env A=1 browser", "browser"},
      {"env", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    const auto p = programOfExec(c.exec);
    if (c.program) {
      // Compared as an optional, so an empty p fails the check instead of being dereferenced.
      EXPECT_EQ(p, std::optional<std::string>(c.program)) << c.exec;
    } else {
      EXPECT_FALSE(p) << c.exec;
    }
  }
}

// XDG folders and PATH made for the test: nothing of the real user's is read.
class XdgFolders : public ::testing::Test {
 protected:
  XdgFolders()
      : home_("HOME", (tmp.path() / "home").c_str()),
        dataHome_("XDG_DATA_HOME", (tmp.path() / "data").c_str()),
        dataDirs_("XDG_DATA_DIRS", ((tmp.path() / "d1").string() + ":" + (tmp.path() / "d2").string()).c_str()),
        configHome_("XDG_CONFIG_HOME", (tmp.path() / "config").c_str()),
        configDirs_("XDG_CONFIG_DIRS", (tmp.path() / "xdg").c_str()),
        path_("PATH", (tmp.path() / "bin").c_str()) {
    for (const char* d : {"home", "data/applications", "d1/applications", "d2/applications", "config", "xdg", "bin"})
      fs::create_directories(tmp.path() / d);
  }

  // dir is a data folder under tmp, such as "data", "d1" or "d2"; id is the file name by which the
  // entry is looked up.
  void entry(const std::string& dir, const std::string& id, const std::string& text) {
    test::writeFile(tmp.path() / dir / "applications" / id, text);
  }

  // Must stay the first member: the initialisers of the variables below use its path, and members
  // are built in the order of declaration. In the reverse order of destruction, the folder goes
  // last.
  test::TempDir tmp;
  test::ScopedEnv home_, dataHome_, dataDirs_, configHome_, configDirs_, path_;
};

TEST_F(XdgFolders, ApplicationFoldersInOrder) {
  EXPECT_EQ(applicationDirs(), (std::vector<fs::path>{tmp.path() / "data/applications", tmp.path() / "d1/applications",
                                                      tmp.path() / "d2/applications"}));
  // With both variables unset the user's folder is derived from HOME, which still points into tmp,
  // and the system folders fall back to the two standard ones. Those are only named here, not
  // read.
  test::ScopedEnv noData("XDG_DATA_HOME", nullptr);
  test::ScopedEnv noDirs("XDG_DATA_DIRS", nullptr);
  EXPECT_EQ(applicationDirs(), (std::vector<fs::path>{tmp.path() / "home/.local/share/applications",
                                                      "/usr/local/share/applications", "/usr/share/applications"}));
}

TEST_F(XdgFolders, DesktopEntryLeadsToTheProgramOnPath) {
  makeExecutable(tmp.path() / "bin/webby");
  // TryExec, the localised Exec[de] and the Exec of the second group are decoys: the plain Exec of
  // [Desktop Entry] is the one that counts.
  entry("d2", "web.desktop",
        "[Desktop Entry]\nName=Web\nTryExec=nothing\nExec[de]=wrong\nExec=webby %u\n"
        "[Desktop Action new-window]\nExec=other --new-window %u\n");
  entry("d1", "lost.desktop", "[Desktop Entry]\nExec=notonpath %U\n");
  entry("d1", "plain.desktop", "[Desktop Entry]\nName=Plain\n");

  EXPECT_EQ(findDesktopFile("web.desktop"), tmp.path() / "d2/applications/web.desktop");
  EXPECT_EQ(execOf(tmp.path() / "d2/applications/web.desktop"), "webby %u");
  // Joins the steps: the id leads to the file, its Exec line to "webby", and PATH to the full
  // path.
  EXPECT_EQ(browserOfDesktopId("web.desktop"), (tmp.path() / "bin/webby").string());
  EXPECT_FALSE(browserOfDesktopId("lost.desktop"));   // program not on PATH
  EXPECT_FALSE(browserOfDesktopId("plain.desktop"));  // no Exec line
  EXPECT_FALSE(browserOfDesktopId("missing.desktop"));
  EXPECT_FALSE(findDesktopFile("../web.desktop"));

  // The user's own entry comes first.
  makeExecutable(tmp.path() / "bin/mine");
  // The entry of the same id in d2 is still there, so the new answer shows that the order of
  // folders decides. The quotes around the program are taken off before PATH is searched.
  entry("data", "web.desktop", "[Desktop Entry]\nExec=\"mine\" %u\n");
  EXPECT_EQ(browserOfDesktopId("web.desktop"), (tmp.path() / "bin/mine").string());
}

TEST_F(XdgFolders, OnlyExecutableFilesAreFoundOnPath) {
  makeExecutable(tmp.path() / "bin/runs");
  test::writeFile(tmp.path() / "bin/readonly", "x");
  fs::permissions(tmp.path() / "bin/readonly", fs::perms::owner_read);
  // A folder normally has execute bits too, so checking those bits alone would take it for a
  // program.
  fs::create_directories(tmp.path() / "bin/folder");
  EXPECT_EQ(findOnPath("runs"), tmp.path() / "bin/runs");
  EXPECT_FALSE(findOnPath("readonly"));
  EXPECT_FALSE(findOnPath("folder"));
  EXPECT_FALSE(findOnPath("absent"));
  // A full path is answered with itself.
  EXPECT_EQ(findOnPath((tmp.path() / "bin/runs").string()), tmp.path() / "bin/runs");
  EXPECT_FALSE(findOnPath(""));
}

// Goes from no list, to a system list, to a user's list as well; the user's then wins although the
// system's is still there. In it the handler under [Added Associations] is passed over, and of
// "web.desktop;other.desktop;" the first is taken.
TEST_F(XdgFolders, MimeAppsNameTheHttpHandler) {
  EXPECT_FALSE(defaultHttpHandlerOfMimeApps());
  test::writeFile(tmp.path() / "xdg/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/http=system.desktop\n");
  EXPECT_EQ(defaultHttpHandlerOfMimeApps(), "system.desktop");
  test::writeFile(tmp.path() / "config/mimeapps.list",
                  "[Added Associations]\nx-scheme-handler/http=added.desktop;\n"
                  "[Default Applications]\ntext/html=html.desktop\nx-scheme-handler/http=web.desktop;other.desktop;\n");
  EXPECT_EQ(defaultHttpHandlerOfMimeApps(), "web.desktop");
}

TEST_F(XdgFolders, SystemDesktopDefaultBrowserFromMimeApps) {
  // PATH holds only the test's folder: no settings tool is found, so the
  // mimeapps.list files answer.
  test::ScopedEnv allow("QUORVANTA_NO_BROWSER", nullptr);
  makeExecutable(tmp.path() / "bin/webby");
  entry("d1", "web.desktop", "[Desktop Entry]\nExec=webby %u\n");
  // One object is used throughout, so the changing answers show that the files and the variable
  // are looked at on each call and not remembered.
  SystemDesktop d;
  // An entry that could serve is installed, but no list names it as the handler yet.
  EXPECT_FALSE(d.defaultBrowserPath());
  test::writeFile(tmp.path() / "config/mimeapps.list", "[Default Applications]\nx-scheme-handler/http=web.desktop\n");
  EXPECT_EQ(d.defaultBrowserPath(), (tmp.path() / "bin/webby").string());
  test::ScopedEnv refuse("QUORVANTA_NO_BROWSER", "1");
  EXPECT_FALSE(d.defaultBrowserPath()) << "the user's settings are not asked";
}

// A copy of /bin/sleep under a browser's name, started by the test.
class FakeBrowser : public ::testing::Test {
 protected:
  // A copy and not a link: for a link /proc would show the path of the real sleep as the
  // executable, and the process could not be told by its path.
  fs::path copyOfSleep(const std::string& name) {
    const fs::path p = tmp.path() / name;
    fs::copy_file("/bin/sleep", p);
    return p;
  }
  test::TempDir tmp;
  // Unset for each test, so that launching works even if the variable is set where the tests are
  // run.
  test::ScopedEnv allowLaunch_{"QUORVANTA_NO_BROWSER", nullptr};
};

TEST_F(FakeBrowser, RunningFirefoxIsFoundAsNetscape) {
  // The argument is sleep's time in seconds: should an ASSERT end the test before terminate, the
  // process still goes away by itself after 30 s.
  const int pid = process::start(copyOfSleep("firefox"), {"30"});
  ASSERT_GT(pid, 0);
  // Needed before any lookup: until the child has become the new program it still carries the name
  // of the test program.
  ASSERT_TRUE(waitForComm(pid, "firefox"));
  // Looks for this pid within the list rather than comparing the whole list, as the machine may be
  // running browsers of its own.
  EXPECT_TRUE(contains(serviceProcesses("netscape"), pid));
  EXPECT_TRUE(contains(serviceProcesses("firefox"), pid));  // as a launched browser's own name
  EXPECT_FALSE(contains(serviceProcesses("opera"), pid));
  EXPECT_FALSE(contains(serviceProcesses("iexplore"), pid));
  EXPECT_TRUE(SystemDesktop().serviceRunning("netscape"));
  EXPECT_TRUE(SystemDesktop().activate("netscape"));
  EXPECT_TRUE(process::terminate(pid));
  // An ended process must not be listed, whether it is already reaped or still a zombie.
  EXPECT_FALSE(contains(serviceProcesses("netscape"), pid));
}

TEST_F(FakeBrowser, RunningChromiumIsFoundAsExplorer) {
  const int pid = process::start(copyOfSleep("chromium"), {"30"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitForComm(pid, "chromium"));
  EXPECT_TRUE(contains(serviceProcesses("iexplore"), pid));
  // The family decides, so the same process must not answer for another family's service.
  EXPECT_FALSE(contains(serviceProcesses("netscape"), pid));
  EXPECT_TRUE(process::terminate(pid));
}

TEST_F(FakeBrowser, LaunchStartsTheQuotedProgram) {
  const fs::path exe = copyOfSleep("qv fake browser");  // a space in its name
  SystemDesktop d;
  // launch tells only whether it succeeded, not the pid, so the process is then looked up by its
  // executable. "30" stands where the address would, and sleep reads it as its time.
  ASSERT_TRUE(d.launch("\"" + exe.string() + "\" 30"));
  std::vector<int> pids;
  // The new program may not show under its own path at once, so the list is read up to 1000 times,
  // 10 ms apart.
  for (int i = 0; i < 1000 && pids.empty(); ++i) {
    pids = pidsRunning(exe);
    if (pids.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Exactly one, so a double start fails too; the check also guards pids[0] below.
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(process::terminate(pids[0]));
}

TEST_F(FakeBrowser, LaunchFailsForWhatCannotStart) {
  SystemDesktop d;
  EXPECT_FALSE(d.launch("\"" + (tmp.path() / "absent").string() + "\" http://x/"));
  EXPECT_FALSE(d.launch("\"\" http://x/"));
  EXPECT_FALSE(d.launch(""));
  test::writeFile(tmp.path() / "plain", "not a program");
  // This file exists, unlike the first one, so success must mean more than that the path was
  // found.
  EXPECT_FALSE(d.launch("\"" + (tmp.path() / "plain").string() + "\" http://x/"));
}

TEST_F(FakeBrowser, NoBrowserVariableStopsLaunches) {
  test::ScopedEnv refuse("QUORVANTA_NO_BROWSER", "1");
  // A runnable copy and the same form of command as in the launch that succeeds, which leaves the
  // variable as the reason for the refusal.
  const fs::path exe = copyOfSleep("refused");
  EXPECT_FALSE(SystemDesktop().launch("\"" + exe.string() + "\" 30"));
  // The returned false alone would not show that nothing was started.
  EXPECT_TRUE(pidsRunning(exe).empty());
}

}  // namespace
}  // namespace qv::browser
