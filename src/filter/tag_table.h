// The page scanner's tag table: which kind of tag a name is, decided by
// short case-insensitive prefix tests in a fixed order, and the names that
// do not count as a page's first content.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::filter {

enum class TagKind : uint8_t {
  Other,
  EndScript,    // "/script"
  Script,       // "script"
  Title,        // "title"
  EndTitle,     // "/title"
  Anchor,       // "a" and white space
  CloseLink,    // "/td"
  EndAnchor,    // "/a": every end tag whose name begins with "a"
  Frame,        // "frame" (a link only with "src=")
  Form,         // "form" and white space
  Textarea,     // "textarea"
  EndTextarea,  // "/textarea"
  EndForm,      // "/form"
  Select,       // "select"
  Option,       // "option"
  EndSelect,    // "/select"
  Input,        // "input"
  Area,         // "area" and white space
  Map,          // "map" and white space
  Sound,        // "bgso", "/bgs", "embe", "/emb"
  Blink,        // "blin", "/bli"
  Layer,        // "laye"
  Base,         // "base"
  Body,         // "body"
  Iframe,       // "ifram"
  EndIframe,    // "/ifra"
  Image,        // "img" and white space
};

// The kind of a tag from its name: the text after "<" and any white space,
// running to the tag's end.
TagKind classifyTag(std::string_view name);

// The first-content rule: true when the name begins with none of the names
// that may come before a page's content ("html", "head", "meta", "title",
// "script", "style", "!" ...).
bool isContentTag(std::string_view name);

// The name of the tag in `tag` (from its "<"): after "<" and white space.
std::string_view tagName(std::string_view tag);

}  // namespace qv::filter
