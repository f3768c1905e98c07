// The program object: owns every subsystem's state for one home and runs the
// start-up and shutdown sequences. main makes one; tests make their own in a
// temporary home.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/home.h"
#include "platform/registry.h"
#include "settings/history.h"
#include "settings/settings.h"

namespace qv {

class Program {
 public:
  explicit Program(Home home);
  ~Program();

  // The start-up sequence as far as it is built. Returns false when the
  // program must end at once (the installer was cancelled).
  bool startUp();
  // Sets the listening port as the setup dialog would, and saves.
  void setBindingPort(const std::string& port);
  // Orderly shutdown: the visited-sites list is written.
  void shutDown();

  Home home;
  registry::Registry registry;
  settings::Settings settings;
  settings::History history;
};

}  // namespace qv
