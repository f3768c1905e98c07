// Readers of the ad rewriter's tag facts. Every scan stays inside the tag's
// text; the values are copied into bounded buffers.
#include "filter/ad_tag_facts.h"

#include "common/fixed_text.h"
#include "common/text_search.h"
#include "filter/tag_attributes.h"
#include "filter/url_resolve.h"

namespace qv::filter {
namespace {

constexpr std::string_view kSrc = "src";
constexpr std::string_view kAlt = " alt";
constexpr std::string_view kName = " name";
constexpr std::string_view kEllipsis = "...";
constexpr std::string_view kHttpPrefix = "http://";
constexpr std::string_view kDefaultPort = ":80";
// Sizes beyond this are read no further (no picture is that large).
constexpr int32_t kSizeLimit = 100000000;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// White space between a browser's attributes (a carriage return reads as a
// line feed there).
bool isHtmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

}  // namespace

bool adImageURL(const PAGESTATE& st, std::string_view tag, char* out) {
  out[0] = '\0';
  const size_t at = assignedValue(tag, kSrc);
  if (at == npos) return false;
  char raw[kAdUrlSize];
  limitedValue(tag, at, raw, sizeof raw);
  // The page's port goes with its host, so that a path from the root keeps
  // it as a relative path does: the image URL names the server the page came
  // from, and its verdict is cached under the key that URL blocking uses.
  std::string host(textOf(st.baseHost));
  std::string_view path = textOf(st.basePath);
  if (!path.empty() && path.front() == ':') {
    const size_t slash = path.find('/');
    const size_t portEnd = slash == std::string_view::npos ? path.size() : slash;
    host.append(path.substr(0, portEnd));
    path.remove_prefix(portEnd);
  } else if (host.find(':', kHttpPrefix.size()) == std::string::npos) {
    host.append(kDefaultPort);
  }
  return resolveURL(out, host, textOf(raw), path, kAdUrlSize, 0) > 0;
}

int32_t declaredSize(std::string_view tag, std::string_view name) {
  size_t p = assignedValue(tag, name);
  if (p == npos) return -1;
  // assignedValue skipped the white space after "="; a quote and more white
  // space may follow.
  if (p < tag.size() && isQuote(tag[p])) p = skipTagSpace(tag, p + 1);
  bool negative = false;
  if (p < tag.size() && (tag[p] == '-' || tag[p] == '+')) negative = tag[p++] == '-';
  int32_t n = 0;
  for (; p < tag.size() && isDigit(tag[p]); ++p) {
    n = n * 10 + (tag[p] - '0');
    if (n > kSizeLimit) n = kSizeLimit;
  }
  return negative ? -n : n;
}

MapAttribute mapAttribute(std::string_view tag, std::string_view name) {
  MapAttribute a;
  const size_t at = findNoCase(tag, name);
  if (at == npos) return a;
  a.present = true;
  const std::string_view inner = tagInner(tag);
  size_t p = skipTagSpace(inner, at + name.size());
  if (p >= inner.size() || inner[p] != '=') return a;
  p = skipTagSpace(inner, p + 1);
  if (p < inner.size() && isQuote(inner[p])) {
    const size_t close = inner.find(inner[p], p + 1);
    if (close != std::string_view::npos) a.value.assign(inner.substr(p + 1, close - p - 1));
  } else if (p < inner.size()) {
    a.value.assign(inner.substr(p));
  }
  return a;
}

size_t adAltText(std::string_view tag, char* out) {
  out[0] = '\0';
  size_t p = assignedValue(tag, kAlt);
  if (p == npos) return 0;
  char quote = 0;
  if (p < tag.size() && isQuote(tag[p])) quote = tag[p++];
  size_t n = 0;
  for (; p < tag.size() && n < kAdAltMax; ++p) {
    const char c = tag[p];
    if (c == '>' || (quote && c == quote)) break;
    if (isQuote(c)) continue;
    out[n++] = (c == '\r' || c == '\n') ? ' ' : c;
  }
  out[n] = '\0';
  if (n == kAdAltMax) n = appendText(out, kAdAltSize, kEllipsis);
  return n;
}

bool endsInsideQuotedValue(std::string_view tag) {
  // A browser starts a tag only at "<" and a letter; anything else is text.
  if (tag.size() < 2 || tag[0] != '<' || !isAsciiLetter(tag[1])) return false;
  enum State { Name, BeforeAttribute, Attribute, AfterAttribute, BeforeValue, Quoted, Unquoted, AfterQuoted };
  State state = Name;
  char quote = 0;
  for (size_t p = 2; p < tag.size(); ++p) {
    const char c = tag[p];
    const bool space = isHtmlSpace(c);
    switch (state) {
      case Name:
        if (space || c == '/') state = BeforeAttribute;
        else if (c == '>') return false;
        break;
      case BeforeAttribute:
        if (c == '>') return false;
        if (!space && c != '/') state = Attribute;  // '=' first is part of the name
        break;
      case Attribute:
        if (c == '=') state = BeforeValue;
        else if (c == '>') return false;
        else if (space || c == '/') state = c == '/' ? BeforeAttribute : AfterAttribute;
        break;
      case AfterAttribute:
        if (c == '=') state = BeforeValue;
        else if (c == '>') return false;
        else if (c == '/') state = BeforeAttribute;
        else if (!space) state = Attribute;
        break;
      case BeforeValue:
        if (c == '"' || c == '\'') {
          quote = c;
          state = Quoted;
        } else if (c == '>') {
          return false;
        } else if (!space) {
          state = Unquoted;
        }
        break;
      case Quoted:
        if (c == quote) state = AfterQuoted;
        break;
      case Unquoted:
        if (space) state = BeforeAttribute;
        else if (c == '>') return false;
        break;
      case AfterQuoted:
        if (c == '>') return false;
        state = BeforeAttribute;
        if (!space && c != '/') state = Attribute;
        break;
    }
  }
  return state == Quoted;
}

size_t adTagName(std::string_view tag, char* out) {
  out[0] = '\0';
  const size_t at = findNoCase(tag, kName);
  if (at == npos) return 0;
  size_t p = at + kName.size();
  while (p < tag.size() && (isTagSpace(tag[p]) || isQuote(tag[p]) || tag[p] == '=')) ++p;
  size_t n = 0;
  for (; p < tag.size() && n < kAdNameMax; ++p) {
    const char c = tag[p];
    if (isTagSpace(c) || isQuote(c) || c == '>') break;
    out[n++] = c;
  }
  out[n] = '\0';
  return n;
}

}  // namespace qv::filter
