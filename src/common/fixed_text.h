// Fixed-capacity text: copying into char buffers of a known size that always
// stay NUL-terminated, as the stored records and fixed tables need. Bytes
// after the terminator are left as they stand.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// Copies as much of src as fits in cap - 1 bytes, then a NUL. Returns the
// number of characters copied. cap 0 writes nothing.
size_t copyText(char* dst, size_t cap, std::string_view src);
template <size_t N>
size_t copyText(char (&dst)[N], std::string_view src) { return copyText(dst, N, src); }

// Appends to the NUL-terminated text in dst, within cap. Returns the new length.
size_t appendText(char* dst, size_t cap, std::string_view src);
template <size_t N>
size_t appendText(char (&dst)[N], std::string_view src) { return appendText(dst, N, src); }

// The text in a fixed buffer: up to the first NUL, never beyond cap.
std::string_view textOf(const char* buf, size_t cap);
template <size_t N>
std::string_view textOf(const char (&buf)[N]) { return textOf(buf, N); }

}  // namespace qv
