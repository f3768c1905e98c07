// The real desktop behind the browser seam. A browser "answers" when a
// process of ours runs it; a running browser is asked to show a page with its
// own remote command line (the new process hands the page to the running
// one and ends); the default browser is the desktop's. Programs are started
// with an argv of their own, never through a shell.
#include "platform/browser.h"

#include "common/split.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "platform/debug.h"

namespace qv::browser {
namespace {

namespace fs = std::filesystem;

constexpr char kNoBrowserVariable[] = "QUORVANTA_NO_BROWSER";
constexpr uint32_t kSettingsToolTimeoutMs = 5000;
// The kernel keeps at most this many characters of a program's name.
constexpr size_t kCommLength = 15;

// Names are compared whole, ignoring case, so each variant needs its own entry: "firefox" does not
// cover "firefox-esr".
constexpr std::string_view kFirefoxFamily[] = {"firefox",  "firefox-esr", "firefox-bin", "iceweasel",
                                               "seamonkey", "librewolf",   "waterfox"};
constexpr std::string_view kOperaFamily[] = {"opera"};
constexpr std::string_view kChromiumFamily[] = {
    "chromium",       "chromium-browser", "chrome",  "google-chrome", "google-chrome-stable", "brave",
    "brave-browser",  "microsoft-edge",   "msedge",  "vivaldi",       "vivaldi-bin"};

// Null stands for the real desktop. The pointer is not owned: whoever installs a Desktop keeps it
// alive until another is installed.
std::atomic<Desktop*> gInstalled{nullptr};

// ASCII case folding (the platform layer stands below the common helpers).
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

bool launchesRefused() {
  const char* v = std::getenv(kNoBrowserVariable);
  // An empty value counts as unset; any other value, even "0", refuses.
  if (v == nullptr || *v == '\0') return false;
  debug::out("browser: %s is set, the desktop's browsers are left alone\n", kNoBrowserVariable);
  return true;
}

// A process name matches a listed program name exactly, or as the kernel's
// 15-character cut of it.
bool nameIs(std::string_view name, std::string_view listed) {
  if (name.empty()) return false;
  if (equalsNoCase(name, listed)) return true;
  // Only a name of exactly 15 characters can be a cut one, so shorter prefixes do not match:
  // "google-chrome-s" matches "google-chrome-stable", but "google" does not.
  return name.size() == kCommLength && listed.size() > kCommLength && startsWithNoCase(listed, name);
}

template <size_t N>
bool inFamily(std::string_view name, const std::string_view (&family)[N]) {
  for (std::string_view listed : family)
    if (nameIs(name, listed)) return true;
  return false;
}

std::string trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// An empty variable is treated like an unset one and gives the fallback list.
std::vector<std::string> splitList(const char* value, const char* fallback) {
  return splitNonEmpty(value && *value ? value : fallback, ':');
}

// A value in the variable is used as it is, without `underHome`. With neither the variable nor
// HOME set the path is empty, and callers must test for that before appending to it.
fs::path homeSub(const char* variable, const char* underHome) {
  if (const char* v = std::getenv(variable); v && *v) return fs::path(v);
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  return fs::path(home) / underHome;
}

// The value of `key` in `group` of an ini-style XDG file.
std::optional<std::string> groupValue(const fs::path& file, std::string_view group, std::string_view key) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  bool inGroup = false;
  while (std::getline(in, line)) {
    const std::string t = trimmed(line);
    if (t.empty() || t[0] == '#') continue;
    if (t.front() == '[') {
      // Each group header switches this on or off, so a key of the same name in another group,
      // such as an Exec under a desktop action, is not picked up.
      inGroup = t == "[" + std::string(group) + "]";
      continue;
    }
    if (!inGroup) continue;
    const size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    // The first matching key wins. The line is split at its first '=', so a value that contains
    // '=' stays whole.
    if (trimmed(std::string_view(t).substr(0, eq)) == key) return trimmed(std::string_view(t).substr(eq + 1));
  }
  return std::nullopt;
}

bool isExecutableFile(const fs::path& p) {
  std::error_code ec;
  // The file type is checked as well because a directory can pass the X_OK test too. With the
  // error code, a missing path is simply false and does not throw.
  return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The program to run for a browser process: its name on PATH when that
// resolves (wrappers and sandboxed installs are started that way), else
// the executable the process runs.
std::optional<std::string> programOf(int pid) {
  const auto p = process::info(pid);
  // The process may have ended since it was listed.
  if (!p) return std::nullopt;
  if (!p->exeName.empty())
    if (auto onPath = findOnPath(p->exeName)) return onPath->string();
  const fs::path exe = process::exePathOf(pid);
  if (!exe.empty() && isExecutableFile(exe)) return exe.string();
  // The last resort, as the kernel's name may be cut short and then not be found on PATH.
  if (auto onPath = findOnPath(p->comm)) return onPath->string();
  return std::nullopt;
}

}  // namespace

Desktop::~Desktop() = default;

Desktop& desktop() {
  static SystemDesktop real;
  // Pairs with the exchange in setDesktop, so a thread that sees the new pointer also sees the
  // object it points to fully built.
  Desktop* d = gInstalled.load(std::memory_order_acquire);
  return d ? *d : real;
}

Desktop* setDesktop(Desktop* d) { return gInstalled.exchange(d, std::memory_order_acq_rel); }

// ---- SystemDesktop ----

bool SystemDesktop::serviceRunning(const std::string& service) { return !serviceProcesses(service).empty(); }

bool SystemDesktop::openUrl(const std::string& service, const std::string& url) {
  const std::vector<int> pids = serviceProcesses(service);
  // The running browser is looked for first, so the refusal is only logged when there was one to
  // ask.
  if (pids.empty() || launchesRefused()) return false;
  const auto program = programOf(pids.front());
  if (!program) return false;
  Family family = familyOfService(service);
  // A service outside the three known names has no family of its own, so it is taken from the
  // program's file name: service "firefox" still gets "--new-tab" this way.
  if (family == Family::None) family = familyOfProgram(fs::path(*program).filename().string());
  std::vector<std::string> argv = remoteCommand(family, *program, url);
  const std::string exe = argv.front();
  argv.erase(argv.begin());
  // True means that the remote command was started, not that the page has been shown.
  return process::start(exe, argv) > 0;
}

// Nothing more to do than to know the browser is there: the remote command
// of openUrl already raised its window, as the activation once did.
bool SystemDesktop::activate(const std::string& service) { return serviceRunning(service); }

bool SystemDesktop::launch(const std::string& commandLine) {
  const auto cmd = parseCommandLine(commandLine);
  // A line that cannot be parsed fails here before the variable is looked at.
  if (!cmd || launchesRefused()) return false;
  return process::start(cmd->program, cmd->args) > 0;
}

std::optional<std::string> SystemDesktop::defaultBrowserPath() {
  if (launchesRefused()) return std::nullopt;
  std::optional<std::string> id;
  // The time limit keeps a hanging tool from blocking the caller for good. The output is trimmed
  // because it ends in a newline, and blank output counts as no answer.
  if (auto out = process::readOutput("xdg-settings", {"get", "default-web-browser"}, kSettingsToolTimeoutMs)) {
    std::string t = trimmed(*out);
    if (!t.empty()) id = std::move(t);
  }
  // The files are read only when the tool gave no id. An id that cannot be resolved to a program
  // afterwards gives nothing; there is no second try with the files.
  if (!id) id = defaultHttpHandlerOfMimeApps();
  if (!id) return std::nullopt;
  return browserOfDesktopId(*id);
}

// ---- pieces ----

Family familyOfService(std::string_view service) {
  if (equalsNoCase(service, kServiceNetscape)) return Family::Firefox;
  if (equalsNoCase(service, kServiceOpera)) return Family::Opera;
  if (equalsNoCase(service, kServiceExplorer)) return Family::Chromium;
  return Family::None;
}

Family familyOfProgram(std::string_view name) {
  if (inFamily(name, kFirefoxFamily)) return Family::Firefox;
  if (inFamily(name, kOperaFamily)) return Family::Opera;
  if (inFamily(name, kChromiumFamily)) return Family::Chromium;
  return Family::None;
}

std::string serviceNameOf(std::string_view programPath) {
  // Both separators are accepted, so "C:\Apps\netscape.exe" gives "netscape" too. Without a '.'
  // the whole file name is kept before the cut to 8 characters: "google-chrome" becomes
  // "google-c".
  const size_t slash = programPath.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
  name = name.substr(0, name.find('.'));
  return std::string(name.substr(0, 8));
}

bool serves(const process::ProcessInfo& p, std::string_view service) {
  // Zombie and dead processes are still listed but can no longer show a page.
  if (p.state == 'Z' || p.state == 'X') return false;
  const Family wanted = familyOfService(service);
  // The kernel's name and the executable's name can differ, for instance when a wrapper starts the
  // browser, so either one is enough.
  if (wanted != Family::None) return familyOfProgram(p.comm) == wanted || familyOfProgram(p.exeName) == wanted;
  // Without this an empty service would match a process whose name starts with '.', since
  // serviceNameOf shortens that to nothing.
  if (service.empty()) return false;
  // Process names are shortened by the same rule as the service name, so "chromium" finds
  // "chromium-browse". A service longer than 8 characters, or one containing a '.', cannot match
  // here.
  return (!p.comm.empty() && equalsNoCase(serviceNameOf(p.comm), service)) ||
         (!p.exeName.empty() && equalsNoCase(serviceNameOf(p.exeName), service));
}

std::vector<int> serviceProcesses(std::string_view service) {
  const unsigned me = static_cast<unsigned>(::getuid());
  std::vector<int> pids;
  // Other users' browsers are left out, and so is this program itself, whose name could otherwise
  // match the service.
  for (const process::ProcessInfo& p : process::list())
    if (p.uid == me && p.pid != process::currentPid() && serves(p, service)) pids.push_back(p.pid);
  return pids;
}

// The line `"/opt/my app/run" a b` gives the program `/opt/my app/run` and the single argument `a
// b`. An opening quote without a closing one gives nothing.
std::optional<CommandLine> parseCommandLine(std::string_view line) {
  size_t i = line.find_first_not_of(' ');
  if (i == std::string_view::npos) return std::nullopt;
  CommandLine cmd;
  size_t end;
  if (line[i] == '"') {
    const size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) return std::nullopt;
    cmd.program = std::string(line.substr(i + 1, close - i - 1));
    end = close + 1;
  } else {
    end = line.find(' ', i);
    if (end == std::string_view::npos) end = line.size();
    cmd.program = std::string(line.substr(i, end - i));
  }
  if (cmd.program.empty()) return std::nullopt;
  // When the program ends the line, `end` equals its length, the search finds nothing and `args`
  // stays empty.
  const size_t arg = line.find_first_not_of(' ', end);
  if (arg != std::string_view::npos) cmd.args.emplace_back(line.substr(arg));
  return cmd;
}

std::vector<std::string> remoteCommand(Family family, const std::string& program, const std::string& url) {
  if (family == Family::Firefox) return {program, "--new-tab", url};
  return {program, url};
}

std::string withoutFieldCodes(std::string_view exec) {
  constexpr std::string_view kCodes = "fFuUdDnNickvm";
  std::string out;
  for (size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '%' && i + 1 < exec.size()) {
      // Tested before the codes, so that "%%u" becomes "%u" and is not taken for a field code. A
      // '%' before an unlisted character, or at the very end, is copied as it stands.
      if (exec[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (kCodes.find(exec[i + 1]) != std::string_view::npos) {
        ++i;
        continue;
      }
    }
    out += exec[i];
  }
  // Tidy the spaces the removed codes leave.
  std::string tidy;
  // Leading spaces are dropped and runs reduced to one: "firefox %u --x" first becomes "firefox
  // --x", then "firefox --x".
  for (char c : out) {
    if (c == ' ' && (tidy.empty() || tidy.back() == ' ')) continue;
    tidy += c;
  }
  while (!tidy.empty() && tidy.back() == ' ') tidy.pop_back();
  return tidy;
}

std::optional<std::string> programOfExec(std::string_view exec) {
  // Words as a .desktop Exec line quotes them: "..." with \" \` \$ \\ inside.
  std::vector<std::string> words;
  size_t i = 0;
  // The limit bounds the work on a very long line; only the first few words matter here.
  while (words.size() < 64) {
    while (i < exec.size() && (exec[i] == ' ' || exec[i] == '\t')) ++i;
    if (i >= exec.size()) break;
    std::string w;
    if (exec[i] == '"') {
      for (++i; i < exec.size() && exec[i] != '"'; ++i) {
        // A backslash inside quotes is dropped and the character after it taken literally, so an
        // escaped quote does not end the word.
        if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
        w += exec[i];
      }
      ++i;  // the closing quote
    } else {
      while (i < exec.size() && exec[i] != ' ' && exec[i] != '\t') w += exec[i++];
    }
    words.push_back(std::move(w));
  }
  size_t k = 0;
  // For "env A=1 /usr/bin/firefox" `k` moves past "env" and "A=1" and stops at 2, the program. A
  // line with nothing after the settings gives no program.
  if (k < words.size() && (words[k] == "env" || fs::path(words[k]).filename() == "env")) {
    ++k;
    while (k < words.size() && words[k].find('=') != std::string::npos && words[k][0] != '-') ++k;
  }
  if (k >= words.size() || words[k].empty()) return std::nullopt;
  return words[k];
}

std::vector<fs::path> applicationDirs() {
  std::vector<fs::path> dirs;
  // The user's own folder goes first, so an entry there hides a system one of the same name.
  const fs::path dataHome = homeSub("XDG_DATA_HOME", ".local/share");
  if (!dataHome.empty()) dirs.push_back(dataHome / "applications");
  for (const std::string& d : splitList(std::getenv("XDG_DATA_DIRS"), "/usr/local/share:/usr/share"))
    dirs.push_back(fs::path(d) / "applications");
  return dirs;
}

std::optional<fs::path> findDesktopFile(std::string_view desktopId) {
  // An id is a bare file name; refusing '/' keeps the lookup inside the listed folders.
  if (desktopId.empty() || desktopId.find('/') != std::string_view::npos) return std::nullopt;
  std::error_code ec;
  for (const fs::path& dir : applicationDirs()) {
    const fs::path p = dir / std::string(desktopId);
    if (fs::is_regular_file(p, ec)) return p;
  }
  return std::nullopt;
}

std::optional<std::string> execOf(const fs::path& desktopFile) {
  auto v = groupValue(desktopFile, "Desktop Entry", "Exec");
  if (!v || v->empty()) return std::nullopt;
  return v;
}

std::optional<fs::path> findOnPath(std::string_view program) {
  if (program.empty()) return std::nullopt;
  // A name with a '/' is a path already and is not searched for, even when it turns out not to be
  // executable.
  if (program.find('/') != std::string_view::npos) {
    const fs::path p{std::string(program)};
    if (isExecutableFile(p)) return p;
    return std::nullopt;
  }
  for (const std::string& dir : splitList(std::getenv("PATH"), "/usr/local/bin:/usr/bin:/bin")) {
    const fs::path p = fs::path(dir) / std::string(program);
    // Relative PATH entries such as "." are skipped, so the result does not depend on the current
    // directory.
    if (p.is_absolute() && isExecutableFile(p)) return p;
  }
  return std::nullopt;
}

std::optional<std::string> browserOfDesktopId(std::string_view desktopId) {
  const auto file = findDesktopFile(desktopId);
  if (!file) return std::nullopt;
  const auto exec = execOf(*file);
  if (!exec) return std::nullopt;
  // The codes are removed before the line is split into words. An Exec of "firefox %u" gives
  // "firefox", which findOnPath then turns into a full path.
  const auto program = programOfExec(withoutFieldCodes(*exec));
  if (!program) return std::nullopt;
  const auto path = findOnPath(*program);
  if (!path) return std::nullopt;
  return path->string();
}

std::optional<std::string> defaultHttpHandlerOfMimeApps() {
  std::vector<fs::path> files;
  const fs::path configHome = homeSub("XDG_CONFIG_HOME", ".config");
  if (!configHome.empty()) files.push_back(configHome / "mimeapps.list");
  for (const std::string& d : splitList(std::getenv("XDG_CONFIG_DIRS"), "/etc/xdg"))
    files.push_back(fs::path(d) / "mimeapps.list");
  for (const fs::path& d : applicationDirs()) files.push_back(d / "mimeapps.list");
  for (const fs::path& f : files) {
    const auto v = groupValue(f, "Default Applications", "x-scheme-handler/http");
    if (!v) continue;
    // The value is a list separated by ';': "a.desktop;b.desktop;" gives "a.desktop". When the
    // first item is blank the search goes on with the next file, not with the second item.
    const std::string first = trimmed(std::string_view(*v).substr(0, v->find(';')));
    if (!first.empty()) return first;
  }
  return std::nullopt;
}

}  // namespace qv::browser
