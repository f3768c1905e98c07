// The tag table in its order. A name matches an entry when it begins with
// the entry's prefix ignoring case (so "script" also matches "scripts"); an
// entry marked `space` needs white space right after the prefix. The first
// matching entry decides; the prefixes are chosen so that no earlier entry
// hides a later one. Every tag of every page is classified, so a name is
// compared only with the entries that begin with its first byte (its first
// two for an end tag).
#include "filter/tag_table.h"

#include <cstddef>
#include <cstdint>

#include "filter/tag_attributes.h"

namespace qv::filter {
namespace {

struct TagEntry {
  std::string_view prefix;
  TagKind kind;
  bool space;
};

constexpr TagEntry kTagTable[] = {
    {"/script", TagKind::EndScript, false},
    {"script", TagKind::Script, false},
    {"title", TagKind::Title, false},
    {"/title", TagKind::EndTitle, false},
    {"a", TagKind::Anchor, true},
    {"/td", TagKind::CloseLink, false},
    {"/a", TagKind::EndAnchor, false},
    {"frame", TagKind::Frame, false},
    {"form", TagKind::Form, true},
    {"textarea", TagKind::Textarea, false},
    {"/textarea", TagKind::EndTextarea, false},
    {"/form", TagKind::EndForm, false},
    {"select", TagKind::Select, false},
    {"option", TagKind::Option, false},
    {"/select", TagKind::EndSelect, false},
    {"input", TagKind::Input, false},
    {"area", TagKind::Area, true},
    {"map", TagKind::Map, true},
    {"bgso", TagKind::Sound, false},
    {"/bgs", TagKind::Sound, false},
    {"embe", TagKind::Sound, false},
    {"/emb", TagKind::Sound, false},
    {"blin", TagKind::Blink, false},
    {"/bli", TagKind::Blink, false},
    {"laye", TagKind::Layer, false},
    {"base", TagKind::Base, false},
    {"body", TagKind::Body, false},
    {"ifram", TagKind::Iframe, false},
    {"/ifra", TagKind::EndIframe, false},
    {"img", TagKind::Image, true},
    {"style", TagKind::Style, false},
    {"/style", TagKind::EndStyle, false},
};

// Names that may stand before a page's first content.
constexpr std::string_view kBeforeContent[] = {
    "html", "frame", "base", "head",    "meta",     "title", "/title", "/head",
    "body", "link",  "script", "/script", "style", "/style", "x-",     "!",
    // A processing instruction (the XML declaration) comes before the
    // doctype: a text inserted before it would put the page in quirks mode.
    "?",
};

constexpr bool lowerCase(std::string_view p) {
  for (char c : p)
    if (c >= 'A' && c <= 'Z') return false;
  return true;
}
constexpr bool allLowerCase() {
  for (const TagEntry& e : kTagTable)
    if (e.prefix.empty() || !lowerCase(e.prefix)) return false;
  for (std::string_view p : kBeforeContent)
    if (p.empty() || !lowerCase(p)) return false;
  return true;
}
static_assert(allLowerCase(), "names are compared with their letters lowered");

inline char lowered(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// `prefix` (lower case) begins the name ignoring case, from byte `from` on:
// the bytes before it have been compared by the caller.
inline bool startsLowered(std::string_view name, std::string_view prefix, size_t from) {
  if (prefix.size() > name.size()) return false;
  for (size_t i = from; i < prefix.size(); ++i)
    if (lowered(name[i]) != prefix[i]) return false;
  return true;
}

// The tag table's entries grouped by their first byte, or for end tags by
// the byte after the "/", each group in table order, so that a name is
// compared only with the few entries it can match.
constexpr size_t kTagEntries = sizeof kTagTable / sizeof kTagTable[0];
constexpr size_t kGroups = 512;  // 0-255 first byte, 256-511 the byte after "/"
constexpr size_t groupOf(std::string_view lowerName) {
  if (lowerName.empty()) return 0;
  const unsigned char first = static_cast<unsigned char>(lowerName[0]);
  if (first != '/') return first;
  return 256 + (lowerName.size() > 1 ? static_cast<unsigned char>(lowerName[1]) : 0);
}
// How many leading bytes of a name its group has decided.
constexpr size_t groupBytes(size_t group) { return group >= 256 ? 2 : 1; }
struct TagIndex {
  uint8_t order[kTagEntries] = {};
  uint8_t begin[kGroups + 1] = {};  // group g: order[begin[g]] .. order[begin[g + 1] - 1]
};
constexpr TagIndex buildTagIndex() {
  TagIndex x;
  size_t n = 0;
  for (size_t g = 0; g < kGroups; ++g) {
    x.begin[g] = static_cast<uint8_t>(n);
    for (size_t i = 0; i < kTagEntries; ++i)
      if (groupOf(kTagTable[i].prefix) == g) x.order[n++] = static_cast<uint8_t>(i);
  }
  x.begin[kGroups] = static_cast<uint8_t>(n);
  return x;
}
constexpr TagIndex kTagIndex = buildTagIndex();
static_assert(kTagIndex.begin[kGroups] == kTagEntries, "every entry is in one group");
// An entry of the "/" groups must hold the byte after the "/" that put it there.
constexpr bool endTagsHaveTwoBytes() {
  for (const TagEntry& e : kTagTable)
    if (e.prefix[0] == '/' && e.prefix.size() < 2) return false;
  return true;
}
static_assert(endTagsHaveTwoBytes(), "\"/\" alone would fall into no group");

}  // namespace

TagKind classifyTag(std::string_view name) {
  if (name.empty()) return TagKind::Other;
  char head[2] = {lowered(name[0]), name.size() > 1 ? lowered(name[1]) : '\0'};
  const size_t group = groupOf(std::string_view(head, name.size() > 1 ? 2 : 1));
  const size_t decided = groupBytes(group);
  for (int k = kTagIndex.begin[group]; k < kTagIndex.begin[group + 1]; ++k) {
    const TagEntry& e = kTagTable[kTagIndex.order[k]];
    if (!startsLowered(name, e.prefix, decided)) continue;
    if (e.space && (name.size() <= e.prefix.size() || !isTagSpace(name[e.prefix.size()]))) continue;
    return e.kind;
  }
  return TagKind::Other;
}

bool isContentTag(std::string_view name) {
  if (name.empty()) return true;
  const char first = lowered(name[0]);
  for (std::string_view p : kBeforeContent)
    if (p[0] == first && startsLowered(name, p, 1)) return false;
  return true;
}

bool namesElement(std::string_view name, std::string_view element) {
  if (!startsLowered(name, element, 0)) return false;
  if (name.size() == element.size()) return true;
  const char next = name[element.size()];
  return isTagSpace(next) || next == '/' || next == '>';
}

int namesElementSoFar(std::string_view rest, std::string_view element) {
  if (rest.size() > element.size()) return namesElement(rest, element) ? 1 : 0;
  // Too short to hold the byte after the name: a prefix of the name may
  // still become the element, anything else cannot.
  for (size_t i = 0; i < rest.size(); ++i)
    if (lowered(rest[i]) != element[i]) return 0;
  return -1;
}

std::string_view tagName(std::string_view tag) {
  size_t p = tag.empty() ? 0 : 1;
  while (p < tag.size() && isTagSpace(tag[p])) ++p;
  return tag.substr(p);
}

}  // namespace qv::filter
