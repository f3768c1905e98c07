// The desktop's browsers as the browser thread needs them: whether one of a
// kind runs, asking a running one to show a page, starting a browser, and the
// desktop's default browser. Talking to browsers goes through one replaceable
// Desktop so that tests record what would have happened and never open a window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace qv::browser {

// The services the program asks for are the names browsers once answered to:
// "netscape" stands for a running Firefox-family browser, "opera" for Opera,
// "iexplore" for a Chromium-family browser. Any other service name is the
// name of a program (as serviceNameOf gives it for a launched browser).
inline constexpr char kServiceNetscape[] = "netscape";
inline constexpr char kServiceOpera[] = "opera";
inline constexpr char kServiceExplorer[] = "iexplore";

class Desktop {
 public:
  virtual ~Desktop();
  // Whether a browser answering to `service` runs for this user.
  virtual bool serviceRunning(const std::string& service) = 0;
  // Asks the running browser of `service` to show `url`; false when none
  // runs or it could not be asked.
  virtual bool openUrl(const std::string& service, const std::string& url) = 0;
  // Brings the browser of `service` to the front; false when none runs.
  virtual bool activate(const std::string& service) = 0;
  // Starts a browser from a command line of the form "\"program\" argument"
  // (or an unquoted program, a space and the argument); false when it
  // could not be started.
  virtual bool launch(const std::string& commandLine) = 0;
  // The full path of the desktop's default web browser, when it has one.
  virtual std::optional<std::string> defaultBrowserPath() = 0;
};

// The desktop in use: the real one unless a test installed another.
Desktop& desktop();
// Installs `d` (nullptr: the real one again) and returns the one installed
// before (nullptr when that was the real one).
Desktop* setDesktop(Desktop* d);

// The desktop of a Linux session: browsers are found in /proc among this
// user's processes, asked through their own remote command lines, and the
// default browser comes from xdg-settings (or the mimeapps.list files) and
// the application's .desktop entry.
// When QUORVANTA_NO_BROWSER is set the desktop's browsers are left alone:
// openUrl and launch start nothing and return false, and defaultBrowserPath
// asks nothing of the user's settings and returns nothing (test and check
// runs set it; finding running browsers still works).
class SystemDesktop final : public Desktop {
 public:
  bool serviceRunning(const std::string& service) override;
  bool openUrl(const std::string& service, const std::string& url) override;
  bool activate(const std::string& service) override;
  bool launch(const std::string& commandLine) override;
  std::optional<std::string> defaultBrowserPath() override;
};

// ---- the pieces of SystemDesktop, for tests ----------------------------------

enum class Family { None, Firefox, Opera, Chromium };

// "netscape" -> Firefox, "opera" -> Opera, "iexplore" -> Chromium (ignoring
// case); any other name -> None.
Family familyOfService(std::string_view service);
// The family of a program name ("firefox-esr", "google-chrome", a kernel
// name cut to 15 characters such as "chromium-browse"); None for others.
Family familyOfProgram(std::string_view name);

// The service name of a program: its file name up to the first '.', at most
// 8 characters ("/usr/bin/firefox" -> "firefox", "netscape.exe" -> "netscape").
std::string serviceNameOf(std::string_view programPath);

// Whether the process is a browser answering to `service`.
bool serves(const process::ProcessInfo& p, std::string_view service);
// The pids of this user's live processes answering to `service`.
std::vector<int> serviceProcesses(std::string_view service);

// A launch command line taken apart. The program is the first word, or the
// text between the first pair of double quotes; everything after the
// separating spaces is one argument, passed on as it stands (a URL may hold
// spaces and quotes, and no shell ever sees it). Nothing when there is no
// program.
struct CommandLine {
  std::string program;
  std::vector<std::string> args;
};
std::optional<CommandLine> parseCommandLine(std::string_view line);

// The argv that asks a running browser to show `url`: "--new-tab" first
// for the Firefox family, the URL alone for the others.
std::vector<std::string> remoteCommand(Family family, const std::string& program, const std::string& url);

// An Exec line of a .desktop entry without its field codes (%u %U %f %F %d
// %D %n %N %i %c %k %v %m; "%%" is a percent sign), spaces tidied.
std::string withoutFieldCodes(std::string_view exec);
// The program an Exec line runs: its first word, unquoted, skipping an "env"
// prefix and its NAME=value settings. Nothing for an empty line.
std::optional<std::string> programOfExec(std::string_view exec);
// The folders searched for .desktop entries: $XDG_DATA_HOME/applications
// (default ~/.local/share), then each of $XDG_DATA_DIRS (default
// /usr/local/share:/usr/share) with /applications.
std::vector<std::filesystem::path> applicationDirs();
// The first entry named `desktopId` ("firefox.desktop") in those folders.
std::optional<std::filesystem::path> findDesktopFile(std::string_view desktopId);
// The Exec value of the [Desktop Entry] group.
std::optional<std::string> execOf(const std::filesystem::path& desktopFile);
// A program name resolved on $PATH (a name holding '/' is taken as it is);
// only executable regular files count.
std::optional<std::filesystem::path> findOnPath(std::string_view program);
// The executable behind a desktop entry id: its Exec line, field codes
// removed, first word resolved on PATH.
std::optional<std::string> browserOfDesktopId(std::string_view desktopId);
// The first x-scheme-handler/http entry of the [Default Applications]
// group of the mimeapps.list files, in their XDG order ($XDG_CONFIG_HOME,
// $XDG_CONFIG_DIRS, then the applications folders).
std::optional<std::string> defaultHttpHandlerOfMimeApps();

}  // namespace qv::browser
