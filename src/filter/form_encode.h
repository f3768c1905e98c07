// Form URL encoding of field values for the next-page URL that a search form
// would request: a blank becomes "+", ASCII letters and digits stay, every
// other byte becomes "%" and two upper-case hexadecimal digits.
#pragma once

#include <cstddef>

namespace qv::filter {

// Writes the encoding of one byte to `out` (room for 3 characters, no
// terminator) and returns how many characters it wrote (1 or 3).
size_t formEncodeChar(char* out, char c);

// Encodes the NUL-terminated text in `text` (a buffer of `size` bytes) in
// place and returns the new length. The result is cut to size - 1
// characters, but never inside an escape: a "%XX" that does not fit whole is
// left out with everything after it. size 0 touches nothing.
size_t formEncode(char* text, size_t size);

}  // namespace qv::filter
