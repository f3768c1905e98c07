// What the ad rewriter reads from one "img", "iframe" or "layer" tag (its
// text from "<" to ">"): the image URL resolved against the page's base, the
// declared width and height, the image-map attributes, onmouseover, the alt
// text and the name. Reading only: the tag's bytes are never changed here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "filter/page_state.h"

namespace qv::filter {

inline constexpr size_t kAdUrlSize = 4096;     // image URLs: up to 4095 characters
inline constexpr size_t kAdAltMax = 60;        // alt characters taken before "..."
inline constexpr size_t kAdAltSize = 64;       // 60 characters, "..." and the terminator
inline constexpr size_t kAdNameMax = 32;       // name characters taken
inline constexpr size_t kAdNameSize = 33;

// The absolute image URL of the tag into `out` (kAdUrlSize bytes): the value
// of the first "src" followed by "=" (after white space), resolved against
// the page's base, always with a port: the page's own for a relative or
// root path, ":80" added to an absolute URL without one. false when the tag
// has no such "src" or the resolved URL does not fit.
bool adImageURL(const PAGESTATE& st, std::string_view tag, char* out);

// The declared size under `name` ("width" or "height"): the decimal number
// after "=", white space and an optional quote, read as far as it goes
// ("100%" gives 100; no digits give 0). -1 when no occurrence of the name is
// followed by "=".
int32_t declaredSize(std::string_view tag, std::string_view name);

// An image-map attribute ("usemap" or "ismap"): whether the tag contains the
// name at all, and its value: after "=" and white space, a quoted value up to
// its closing quote (absent without one) or an unquoted value to the end of
// the tag text (its ">" excluded). No "=": present without a value.
struct MapAttribute {
  bool present = false;
  std::string value;
};
MapAttribute mapAttribute(std::string_view tag, std::string_view name);

// The alt text into `out` (kAdAltSize bytes): the value of the first " alt"
// followed by "=", an optional quote, then up to the matching quote or the
// tag's ">" (an unquoted value runs to the end of the tag), quote characters
// dropped and CR and LF turned into blanks; after 60 characters "..." is
// appended. Returns its length (0: no alt text).
size_t adAltText(std::string_view tag, char* out);

// Whether the tag's text, read as a browser reads a start tag ("<", a
// letter, the name, then attributes), ends inside a quoted attribute value:
// its ">" is then part of that value in the browser, and the tag goes on in
// the page after it. Removing such a tag would turn the rest of the value
// into markup, so the rewriter leaves it.
bool endsInsideQuotedValue(std::string_view tag);

// The name into `out` (kAdNameSize bytes): after the first " name", white
// space, quotes and "=" are skipped and up to 32 characters are taken until
// white space, a quote or the tag's ">". Returns its length (0: none, and the
// caller names the image itself).
size_t adTagName(std::string_view tag, char* out);

}  // namespace qv::filter
