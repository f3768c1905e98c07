// Command line, then the program's life: start-up, message loop, shutdown.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/home.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/ui_backend.h"
#include "shell/program.h"
#include "shell/version.h"

namespace {

constexpr char kUsage[] =
    "Usage: quorvanta [--home DIR] [--port N] [--headless] [--help] [--version] [SWITCH...]\n"
    "  --home DIR   keep all state (registry, data, logs) in DIR\n"
    "               (default: $QUORVANTA_HOME, else the XDG folders)\n"
    "  --port N     listen on port N (1 to 9999) and remember it\n"
    "  --headless   run without windows, even on a desktop\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "Switches: terminate (close the running copy and exit), sysuninstall,\n"
    "  INSTALLING, COPYTO=PATH, DELETEDIR=FOLDER, DELETEOLD=PATH (installation)\n";

struct Options {
  std::optional<std::string> home;
  qv::ProgramOptions program;
};
bool validPort(const std::string& p) {
  if (p.empty() || p.size() > 4) return false;
  for (char c : p)
    if (c < '0' || c > '9') return false;
  return std::stoi(p) >= 1;
}

// Returns -1 to go on, else the exit code.
int parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quorvanta: %s needs a value\n%s", name, kUsage);
        return std::nullopt;
      }
      return std::string(argv[++i]);
    };
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--version") {
      std::printf("Quorvanta %s\n", qv::shell::kVersion);
      return 0;
    } else if (a == "--headless") {
      o.program.headless = true;
    } else if (a == "--home") {
      if (!(o.home = value("--home"))) return 2;
    } else if (a == "--port") {
      if (!(o.program.port = value("--port"))) return 2;
      if (!validPort(*o.program.port)) {
        std::fprintf(stderr, "quorvanta: --port needs a number from 1 to 9999, not \"%s\"\n", o.program.port->c_str());
        return 2;
      }
    } else if (a.rfind("--", 0) != 0) {
      o.program.switchWords.push_back(a);  // a switch such as "terminate"
    } else {
      std::fprintf(stderr, "quorvanta: unknown option \"%s\"\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread inherits the blocked stop
  // signals and only the program's own watcher takes them.
  qv::signals::blockStopSignals();
  qv::process::ensureStandardDescriptors();
  Options opt;
  int rc = parse(argc, argv, opt);
  if (rc >= 0) return rc;
  std::optional<std::filesystem::path> homeDir;
  if (opt.home) homeDir = *opt.home;
  qv::Home home = qv::Home::resolve(homeDir);
  // Without its home the program has nowhere to keep the user's data, and
  // no other folder may take its place.
  if (auto failure = home.create()) {
    std::fprintf(stderr, "quorvanta: cannot create the home folder %s: %s\n", failure->folder.c_str(),
                 failure->reason.c_str());
    return 1;
  }
  // Windows on the desktop when there is one, unless told otherwise; the
  // closing dialog of the start-up already needs them.
  qv::ui::startBackend(!opt.program.headless);
  {
    qv::Program program(std::move(home), opt.program);
    rc = program.run();
    // Threads that would not stop still use the engine: end without running
    // the destructors under them.
    if (program.threadsLeftRunning) std::_Exit(rc);
  }
  qv::ui::stopBackend();
  return rc;
}
