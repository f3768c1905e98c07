// The networking error reporter: level 0 is silent, any other level shows a
// message box captioned "Error" with the formatted text.
#pragma once

namespace qv::proxy {

void reportError(int level, const char* function, const char* format, ...) __attribute__((format(printf, 3, 4)));

}  // namespace qv::proxy
