// The three escapes: one pass each, bytes that need nothing copied as they are.
#include "common/html_escape.h"

namespace qv {
namespace {

// The reference for a byte that must not stand as itself in text content,
// nullptr for any other byte.
const char* textReference(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    default: return nullptr;
  }
}

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

void appendHtmlText(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (char c : text) {
    if (const char* ref = textReference(c))
      out += ref;
    else
      out += c;
  }
}

void appendHtmlAttribute(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (char c : text) {
    if (const char* ref = textReference(c))
      out += ref;
    else if (c == '"')
      out += "&quot;";
    else if (c == '\'')
      out += "&#39;";
    else
      out += c;
  }
}

void appendQueryValue(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.reserve(out.size() + text.size());
  for (char c : text) {
    if (isUnreserved(c)) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0x0F];
    }
  }
}

}  // namespace qv
