// The escapes: one pass each, bytes that need nothing copied as they are;
// and the URL test, which reads a URL's start as a browser's URL parser does.
#include "common/html_escape.h"

#include <cstdint>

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

// The same in an attribute value, where the quotes would end it.
const char* attributeReference(char c) {
  switch (c) {
    case '"': return "&quot;";
    case '\'': return "&#39;";
    default: return textReference(c);
  }
}

bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool isDigit(uint32_t c) { return c >= '0' && c <= '9'; }
bool isHexDigit(uint32_t c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isLetter(uint32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
uint32_t hexValue(uint32_t c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Characters a reference may stand for (between '&' and ';').
constexpr size_t kReferenceMax = 32;

void appendKeepingReferences(std::string& out, std::string_view source, const char* (*reference)(char)) {
  out.reserve(out.size() + source.size());
  for (size_t i = 0; i < source.size();) {
    const char c = source[i];
    if (c == '&') {
      if (const size_t n = characterReferenceLength(source, i)) {
        out.append(source.substr(i, n));
        i += n;
        continue;
      }
    }
    if (const char* ref = reference(c))
      out += ref;
    else
      out += c;
    ++i;
  }
}

// The named references a browser may meet before a URL's scheme has ended,
// as far as the test needs them: every character that can end or continue a
// scheme, and the blanks that do not count. A name that is not here makes the
// URL's scheme uncertain. Names are case-sensitive, as in HTML.
struct NamedCharacter {
  std::string_view name;
  uint32_t c;
};
constexpr NamedCharacter kNamedCharacters[] = {
    {"amp", '&'},  {"AMP", '&'},     {"lt", '<'},      {"LT", '<'},     {"gt", '>'},    {"GT", '>'},
    {"quot", '"'}, {"QUOT", '"'},    {"apos", '\''},   {"Tab", '\t'},   {"NewLine", '\n'}, {"colon", ':'},
    {"plus", '+'}, {"period", '.'},  {"hyphen", '-'},  {"dash", '-'},   {"sol", '/'},   {"quest", '?'},
    {"num", '#'},  {"semi", ';'},    {"comma", ','},   {"excl", '!'},   {"equals", '='}, {"percnt", '%'},
    {"commat", '@'}, {"lpar", '('},  {"rpar", ')'},    {"bsol", '\\'},  {"nbsp", 0xA0},
};
// U+FFFD, what a reference to no character gives.
constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kLastCodePoint = 0x10FFFF;

// The character the well-formed reference `ref` ("&...;") stands for, as a
// browser decodes it in an attribute value (a character no scheme has stands
// for every other); false for a name not in the table.
bool referenceCharacter(std::string_view ref, uint32_t& c) {
  const std::string_view body = ref.substr(1, ref.size() - 2);
  if (body[0] == '#') {
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    uint32_t v = 0;
    for (size_t i = hex ? 2 : 1; i < body.size(); ++i) {
      const uint32_t d = hex ? hexValue(static_cast<unsigned char>(body[i])) : static_cast<uint32_t>(body[i] - '0');
      v = v > kLastCodePoint ? v : v * (hex ? 16 : 10) + d;
    }
    // NUL, surrogates and numbers past Unicode read as U+FFFD; 0x80 to 0x9F
    // read as windows-1252, all of it beyond ASCII too.
    c = (v == 0 || v > kLastCodePoint || (v >= 0xD800 && v <= 0xDFFF)) ? kReplacement : v;
    if (c >= 0x80 && c <= 0x9F) c = kReplacement;
    return true;
  }
  for (const NamedCharacter& n : kNamedCharacters) {
    if (n.name == body) {
      c = n.c;
      return true;
    }
  }
  return false;
}

bool isAllowedScheme(std::string_view scheme) { return scheme == "http" || scheme == "https" || scheme == "ftp"; }

bool safeURL(std::string_view url, bool references) {
  std::string scheme;
  bool leading = true;
  for (size_t i = 0; i < url.size();) {
    uint32_t c = static_cast<unsigned char>(url[i]);
    size_t n = 1;
    if (references && c == '&') {
      if (const size_t ref = characterReferenceLength(url, i)) {
        if (!referenceCharacter(url.substr(i, ref), c)) return false;
        n = ref;
      }
    }
    i += n;
    // The parser drops blanks and control characters before the URL, and
    // tabs and line breaks anywhere in it.
    if (leading && c <= 0x20) continue;
    leading = false;
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (isLetter(c) || (!scheme.empty() && (isDigit(c) || c == '+' || c == '-' || c == '.'))) {
      scheme += static_cast<char>(c | 0x20);
      continue;
    }
    if (c == ':') return scheme.empty() || isAllowedScheme(scheme);
    // A control character may be part of a shift between encodings.
    if (c < 0x20 || c == 0x7F) return false;
    return true;  // a character no scheme has: a relative URL
  }
  return true;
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
    if (const char* ref = attributeReference(c))
      out += ref;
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

size_t characterReferenceLength(std::string_view text, size_t at) {
  if (at >= text.size() || text[at] != '&') return 0;
  size_t p = at + 1;
  bool (*more)(uint32_t) = nullptr;
  if (p < text.size() && text[p] == '#') {
    ++p;
    if (p < text.size() && (text[p] == 'x' || text[p] == 'X')) {
      ++p;
      more = isHexDigit;
    } else {
      more = isDigit;
    }
    if (p >= text.size() || !more(static_cast<unsigned char>(text[p]))) return 0;
  } else {
    if (p >= text.size() || !isLetter(static_cast<unsigned char>(text[p]))) return 0;
    more = [](uint32_t c) { return isLetter(c) || isDigit(c); };
  }
  while (p < text.size() && more(static_cast<unsigned char>(text[p]))) {
    ++p;
    if (p - at - 1 > kReferenceMax) return 0;
  }
  if (p >= text.size() || text[p] != ';') return 0;
  return p + 1 - at;
}

void appendHtmlTextKeepingReferences(std::string& out, std::string_view source) {
  appendKeepingReferences(out, source, textReference);
}

void appendHtmlAttributeKeepingReferences(std::string& out, std::string_view source) {
  appendKeepingReferences(out, source, attributeReference);
}

bool isSafeURL(std::string_view url) { return safeURL(url, false); }

bool isSafeURLAttribute(std::string_view source) { return safeURL(source, true); }

}  // namespace qv
