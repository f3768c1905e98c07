// Attribute helpers over a tag's text. They never look past the tag's end:
// every view handed in runs from the tag's "<" to its ">".
#include "filter/tag_attributes.h"

#include <cstring>

#include "common/text_search.h"

namespace qv::filter {
namespace {

inline bool dropped(char c) { return c == '\r' || c == '\n' || c == '[' || c == ']'; }

// Shared body of the two copy rules once the start is found.
size_t copyValue(std::string_view tag, size_t p, char* out, size_t cap, bool eitherQuote) {
  // Even the terminating NUL needs a byte, so with no room nothing is written to `out`.
  if (cap == 0) return 0;
  char quote = 0;
  if (p < tag.size() && isQuote(tag[p])) quote = tag[p++];
  size_t n = 0;
  // n + 1 < cap keeps the last byte for the NUL. Dropped characters use no room: with cap 4,
  // "ab[cd" gives "abc".
  for (; p < tag.size() && n + 1 < cap; ++p) {
    const char c = tag[p];
    if (c == '>') break;
    // With eitherQuote a value opened by one quote character also ends at the other: "it's" in
    // double quotes gives it, while the plain rule gives it's. Unquoted, a tab does not end the
    // value.
    if (quote ? (eitherQuote ? isQuote(c) : c == quote) : (c == ' ' || (eitherQuote && isQuote(c)))) break;
    if (!dropped(c)) out[n++] = c;
  }
  out[n] = '\0';
  return n;
}

}  // namespace

void blank(char* position, int32_t count) {
  // A negative count would turn into a huge size_t in the cast, so it is stopped here.
  if (position && count > 0) std::memset(position, ' ', static_cast<size_t>(count));
}

size_t attributeValue(std::string_view tag, std::string_view name) {
  size_t at = findNoCase(tag, name);
  if (at == npos) return npos;
  size_t eq = tag.find('=', at + name.size());
  if (eq == std::string_view::npos) return npos;
  return skipTagSpace(tag, eq + 1);
}

size_t assignedValue(std::string_view tag, std::string_view name) {
  size_t from = 0;
  while (from < tag.size()) {
    size_t at = findNoCase(tag.substr(from), name);
    if (at == npos) return npos;
    at += from;
    size_t p = skipTagSpace(tag, at + name.size());
    if (p < tag.size() && tag[p] == '=') return skipTagSpace(tag, p + 1);
    // Going on one byte later, not past the whole name, also finds an occurrence that overlaps the
    // rejected one.
    from = at + 1;
  }
  return npos;
}

size_t plainValue(std::string_view tag, size_t pos, char* out, size_t cap) {
  // npos becomes the tag's end, so a lookup that found nothing yields an empty string.
  if (pos == npos) pos = tag.size();
  while (pos < tag.size() && (tag[pos] == ' ' || tag[pos] == '\t')) ++pos;
  return copyValue(tag, pos, out, cap, false);
}

size_t limitedValue(std::string_view tag, size_t pos, char* out, size_t n) {
  if (pos == npos) pos = tag.size();
  return copyValue(tag, skipTagSpace(tag, pos), out, n, true);
}

bool blankAttribute(char* tag, size_t length, std::string_view name) {
  std::string_view t(tag, length);
  size_t at = findNoCase(t, name);
  if (at == npos) return true;
  size_t p = skipTagSpace(t, at + name.size());
  if (p >= t.size() || t[p] != '=') return false;
  p = skipTagSpace(t, p + 1);
  if (p < t.size() && isQuote(t[p])) {
    const char quote = t[p++];
    while (p < t.size() && t[p] != quote && t[p] != '>') ++p;
    if (p < t.size() && t[p] == quote) ++p;  // the closing quote goes too
  } else {
    while (p < t.size() && !isTagSpace(t[p]) && t[p] != '>') ++p;
  }
  // p is one past the value: in <a alt="x" b> at is 3 and p is 10, so seven bytes become spaces.
  blank(tag + at, static_cast<int32_t>(p - at));
  return true;
}

}  // namespace qv::filter
