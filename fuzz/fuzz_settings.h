// Settings for the fuzz targets whose code reads them: a registry in a
// folder of the process's scratch directory and the settings on it, made
// once per process by the target that asks for them.
#pragma once

#include <string>

#include "fuzz_support.h"
#include "platform/registry.h"
#include "settings/settings.h"

namespace qv::fuzz {

struct SettingsEnvironment {
  explicit SettingsEnvironment(const std::string& folder) : reg(freshFolder(folder) / "registry"), settings(reg) {}
  qv::registry::Registry reg;
  qv::settings::Settings settings;
};

}  // namespace qv::fuzz
