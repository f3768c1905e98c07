// The installer's first-run path. The full installer (copying the program,
// shortcuts, configuring the browsers) is not built yet: this one answers
// "installed" and points the program's folders into the home.
#pragma once

#include "platform/home.h"

namespace qv::settings {
class Settings;
}

namespace qv::install {

// Returns 1 when the program counts as installed, 0 when the user gave up.
int runInstaller(settings::Settings& s, const Home& home);

}  // namespace qv::install
