// Outside text placed into a script the proxy writes itself: a JavaScript
// string literal that keeps it a string wherever the script stands (inside a
// "script" element, in an event handler attribute in either kind of quotes,
// in a string that is evaluated again), and the test for a name that may
// stand as an identifier in such a script.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The inside of a string literal in single, double or back quotes: '\\'
// becomes "\\\\"; the quotes, '`', '<', '>' and '&' become \xNN (so the text
// can neither end the literal, nor the "script" element, nor the attribute,
// nor form a character reference); control characters and DEL become \xNN;
// the line separators U+2028 and U+2029 (in UTF-8) become \u2028 and \u2029.
// Every other byte stays as it is, so the text keeps the page's encoding.
void appendScriptString(std::string& out, std::string_view text);

// Whether `name` may stand as an identifier in the proxy's scripts (and as
// a property name after "document."): an ASCII letter, '_' or '$', then
// letters, digits, '_' or '$', and not a reserved word.
bool isScriptIdentifier(std::string_view name);

// A reserved word of JavaScript in any of its editions (keywords, the
// literals null, true and false, the words reserved for the future and in
// strict code, and "arguments" and "eval").
bool isReservedWord(std::string_view word);

inline std::string scriptString(std::string_view text) {
  std::string out;
  appendScriptString(out, text);
  return out;
}

}  // namespace qv
