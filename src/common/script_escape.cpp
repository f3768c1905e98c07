// The string escape (one pass, bytes that need nothing copied as they are)
// and the identifier test with its list of reserved words.
#include "common/script_escape.h"

#include <algorithm>
#include <iterator>

namespace qv {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The high four bits pick the first digit and the low four the second, so '<' (0x3C) becomes \x3C.
// The byte is unsigned so that the shift cannot give a negative index.
void appendHexEscape(std::string& out, unsigned char b) {
  out += "\\x";
  out += kHex[b >> 4];
  out += kHex[b & 0x0F];
}

// Bytes that stand for themselves nowhere the literal may be placed.
bool needsHexEscape(unsigned char b) {
  return b < 0x20 || b == 0x7F || b == '"' || b == '\'' || b == '`' || b == '<' || b == '>' || b == '&';
}

// U+2028 and U+2029 in UTF-8: E2 80 A8 and E2 80 A9.
constexpr unsigned char kSeparatorLead = 0xE2, kSeparatorMiddle = 0x80;
constexpr unsigned char kLineSeparatorLast = 0xA8, kParagraphSeparatorLast = 0xA9;

bool isIdentifierStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$'; }
bool isIdentifierPart(char c) { return isIdentifierStart(c) || (c >= '0' && c <= '9'); }

// Sorted, for the binary search.
constexpr std::string_view kReservedWords[] = {
    "abstract",  "arguments", "await",      "boolean",    "break",     "byte",         "case",       "catch",
    "char",      "class",     "const",      "continue",   "debugger",  "default",      "delete",     "do",
    "double",    "else",      "enum",       "eval",       "export",    "extends",      "false",      "final",
    "finally",   "float",     "for",        "function",   "goto",      "if",           "implements", "import",
    "in",        "instanceof", "int",       "interface",  "let",       "long",         "native",     "new",
    "null",      "package",   "private",    "protected",  "public",    "return",       "short",      "static",
    "super",     "switch",    "synchronized", "this",     "throw",     "throws",       "transient",  "true",
    "try",       "typeof",    "var",        "void",       "volatile",  "while",        "with",       "yield",
};
// A word added out of order would make the binary search miss entries, so it stops the build
// instead.
static_assert(std::is_sorted(std::begin(kReservedWords), std::end(kReservedWords)));

}  // namespace

void appendScriptString(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == '\\') {
      out += "\\\\";
    } else if (needsHexEscape(b)) {
      appendHexEscape(out, b);
    } else if (b == kSeparatorLead && i + 2 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) == kSeparatorMiddle &&
               (static_cast<unsigned char>(text[i + 2]) == kLineSeparatorLast ||
                static_cast<unsigned char>(text[i + 2]) == kParagraphSeparatorLast)) {
      out += static_cast<unsigned char>(text[i + 2]) == kLineSeparatorLast ? "\\u2028" : "\\u2029";
      // Passes the separator's last two bytes; the loop's own step passes the lead byte.
      i += 2;
    } else {
      // An E2 that starts another character, or is cut off by the end of the text, also lands here
      // unchanged.
      out += text[i];
    }
  }
}

// Case matters: "null" is found, "Null" is not.
bool isReservedWord(std::string_view word) {
  return std::binary_search(std::begin(kReservedWords), std::end(kReservedWords), word);
}

bool isScriptIdentifier(std::string_view name) {
  if (name.empty() || !isIdentifierStart(name[0])) return false;
  for (char c : name.substr(1))
    if (!isIdentifierPart(c)) return false;
  return !isReservedWord(name);
}

}  // namespace qv
