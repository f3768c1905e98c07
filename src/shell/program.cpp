// Construction of the program's subsystems and the whole life in one call.
#include "shell/program.h"

#include "platform/power.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace qv {

Program::Program(Home h, ProgramOptions opts)
    : home(std::move(h)),
      options(std::move(opts)),
      switches(shell::parseSwitches(options.switchWords)),
      registry(home.registryDir()),
      settings(registry, settings::SettingsHooks{[this] {
                 std::string path;
                 browsers::DetectDefaultBrowser(registry, path);
                 return path;
               }}),
      history(settings, process::executableDir()),
      network(settings, proxy::EngineParts{}),
      browserThread(registry) {}

Program::~Program() = default;

int Program::run() {
  int rc = startUp();
  if (rc >= 0) return rc;
  messageLoop();
  return shutDown();
}

}  // namespace qv
