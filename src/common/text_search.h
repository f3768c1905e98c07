// Case-insensitive substring search, used wherever header names, tags,
// keywords and hosts are matched regardless of letter case.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv {

inline constexpr size_t npos = static_cast<size_t>(-1);

// Position of the first occurrence of `pattern` in `text`, ignoring ASCII
// letter case; an empty pattern matches at 0. npos when absent.
size_t findNoCase(std::string_view text, std::string_view pattern);

// Pointer form for code that works on NUL-terminated buffers: the first match
// inside `text`, or nullptr.
const char* strstrNoCase(const char* text, const char* pattern);
char* strstrNoCase(char* text, const char* pattern);

// ASCII case-insensitive comparisons.
bool equalsNoCase(std::string_view a, std::string_view b);
bool startsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace qv
