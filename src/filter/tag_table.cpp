// The tag table in its order. A name matches an entry when it begins with
// the entry's prefix ignoring case (so "script" also matches "scripts"); an
// entry marked `space` needs white space right after the prefix. The first
// matching entry decides; the prefixes are chosen so that no earlier entry
// hides a later one.
#include "filter/tag_table.h"

#include "common/text_search.h"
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
};

// Names that may stand before a page's first content.
constexpr std::string_view kBeforeContent[] = {
    "html", "frame", "base", "head",    "meta",     "title", "/title", "/head",
    "body", "link",  "script", "/script", "style", "/style", "x-",     "!",
};

}  // namespace

TagKind classifyTag(std::string_view name) {
  for (const TagEntry& e : kTagTable) {
    if (!startsWithNoCase(name, e.prefix)) continue;
    if (e.space && (name.size() <= e.prefix.size() || !isTagSpace(name[e.prefix.size()]))) continue;
    return e.kind;
  }
  return TagKind::Other;
}

bool isContentTag(std::string_view name) {
  for (std::string_view p : kBeforeContent)
    if (startsWithNoCase(name, p)) return false;
  return true;
}

std::string_view tagName(std::string_view tag) {
  size_t p = tag.empty() ? 0 : 1;
  while (p < tag.size() && isTagSpace(tag[p])) ++p;
  return tag.substr(p);
}

}  // namespace qv::filter
