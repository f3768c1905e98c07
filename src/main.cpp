// Command line, then the start-up sequence; runs until Ctrl-C or a stop
// signal and shuts down in order.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "common/fixed_text.h"
#include "platform/home.h"
#include "shell/program.h"

namespace {

constexpr char kUsage[] =
    "Usage: quorvanta [--home DIR] [--port N] [--headless] [--help] [--version]\n"
    "  --home DIR   keep all state (registry, data, logs) in DIR\n"
    "               (default: $QUORVANTA_HOME, else the XDG folders)\n"
    "  --port N     listen on port N (1 to 9999) and remember it\n"
    "  --headless   run without windows\n"
    "  --help       show this text\n"
    "  --version    show the version\n";

struct Options {
  std::optional<std::string> home;
  std::optional<std::string> port;
  bool headless = false;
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
      std::printf("Quorvanta 8.65\n");
      return 0;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--home") {
      if (!(o.home = value("--home"))) return 2;
    } else if (a == "--port") {
      if (!(o.port = value("--port"))) return 2;
      if (!validPort(*o.port)) {
        std::fprintf(stderr, "quorvanta: --port needs a number from 1 to 9999, not \"%s\"\n", o.port->c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "quorvanta: unknown option \"%s\"\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  int rc = parse(argc, argv, opt);
  if (rc >= 0) return rc;

  // Stop signals are taken synchronously by the main thread, so every thread
  // started later inherits the blocked mask and shutdown runs in order.
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  sigaddset(&stops, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);

  std::optional<std::filesystem::path> homeDir;
  if (opt.home) homeDir = *opt.home;
  qv::Program program(qv::Home::resolve(homeDir));
  if (!program.startUp()) return 1;
  if (opt.port) program.setBindingPort(*opt.port);

  std::fprintf(stderr, "Quorvanta 8.65 running (settings in %s, port %s); Ctrl-C stops it.\n",
               program.registry.fileOf(qv::registry::Hive::CurrentUser).string().c_str(),
               std::string(qv::textOf(program.settings.BindingPort)).c_str());
  int sig = 0;
  sigwait(&stops, &sig);
  program.shutDown();
  return 0;
}
