// The process's last resort: fatal signals (segmentation faults, bus errors,
// aborts, ...) and exceptions nothing caught end up here, where the program
// says what happened and the process ends.
#pragma once

#include <functional>
#include <string>

namespace qv::fatal {

// Installs the handler. `onFatal` runs first (it counts the fatal error and
// may do async-signal-safe work only); then `text` is written to stderr with
// the caption, as "caption: text\n", and the process ends with the signal's
// usual status (or abort for an exception).
void installFatalErrorHandler(const std::string& caption, const std::string& text, std::function<void()> onFatal);

}  // namespace qv::fatal
