// HTML character references in URLs and form values taken from pages: the
// numeric form "&#65;" and the Latin-1 named entities of our table, decoded
// in place so that a link or field value is used as the browser would use it.
#pragma once

#include <cstddef>

namespace qv {

// Decodes the NUL-terminated text in `text` (a buffer of `size` bytes) in
// place and returns its new length. "&#" and decimal digits give the byte of
// that code (1 to 255), eating one ';' or space after the digits; a named
// entity must end with ';' and is matched ignoring letter case; anything
// else keeps its '&'. The result never exceeds size - 1 characters and is
// always NUL-terminated (size 0: nothing is touched, 0 is returned).
size_t decodeEntities(char* text, size_t size);

}  // namespace qv
