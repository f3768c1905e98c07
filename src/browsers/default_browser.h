// The default browser: read from the http protocol key of our classes hive,
// and written there from the desktop's own default when that key is missing.
// The path found is what the browser thread starts when no browser runs.
#pragma once

#include <string>

#include "platform/browser.h"
#include "platform/registry.h"

namespace qv::browsers {

// Finds the executable of the default browser in the classes hive: the http
// protocol key's "open" command (or, failing that, an Internet Shortcut
// key's "print" command), cut to the bare executable path without quotes.
// `path` is cleared first and stays empty when nothing is found; the result
// says whether a path was found.
bool DetectDefaultBrowser(registry::Registry& reg, std::string& path);

// When the classes hive has no http protocol key, writes one for the
// desktop's default browser: "http" with its protocol values and
// "http\shell\open\command" = "\"/full/path\" \"%1\"". Does nothing when a
// protocol key exists or the desktop names no default browser.
void seedDefaultBrowser(registry::Registry& reg, browser::Desktop& desktop);

}  // namespace qv::browsers
