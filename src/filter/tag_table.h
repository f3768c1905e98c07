// The page scanner's tag table: which kind of tag a name is, decided by
// short case-insensitive prefix tests in a fixed order, the names that do not
// count as a page's first content, and the exact element names that open and
// close the elements whose text is no markup ("script", "style").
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
  Style,        // "style"
  EndStyle,     // "/style"
};

// The kind of a tag from its name: the text after "<" and any white space,
// running to the tag's end.
TagKind classifyTag(std::string_view name);

// The first-content rule: true when the name begins with none of the names
// that may come before a page's content ("html", "head", "meta", "title",
// "script", "style", "!" ...), nor with "?" (an XML declaration, which like a
// comment may stand before the doctype).
bool isContentTag(std::string_view name);

// Whether a tag name is exactly `element` (lower case, "/" included for an
// end tag), letter case aside: the name ends there or goes on with white
// space, "/" or ">". So "script" names the script element and "scripts" does
// not.
bool namesElement(std::string_view name, std::string_view element);
// The same for the text right after a "<" that may still be incomplete: 1
// when it is the element's name, 0 when it cannot become it, -1 when it is
// too short to tell (a prefix of the name, or the name without the byte
// after it).
int namesElementSoFar(std::string_view rest, std::string_view element);

// The name of the tag in `tag` (from its "<"): after "<" and white space.
std::string_view tagName(std::string_view tag);

}  // namespace qv::filter
