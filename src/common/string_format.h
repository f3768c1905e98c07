// printf-style formatting into a std::string, for the texts the program
// builds from fixed formats (inserted markup, page scripts, generated pages)
// without a fixed-size buffer that a long value could overrun.
#pragma once

#include <string>

namespace qv {

// Appends the formatted text to `out`; nothing when the format fails.
__attribute__((format(printf, 2, 3))) void appendFormat(std::string& out, const char* format, ...);

}  // namespace qv
