// Fuzz target for the form encoding of field values: formEncodeChar byte by
// byte and formEncode in place. The encoding in a buffer of any size is the
// longest run of whole character encodings that fits, terminated; with room
// for everything it is the whole encoding.
//
// Input: a control byte (the buffer size less one for the cut case, 0 to
// 255), then the text (up to its first NUL).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "filter/form_encode.h"
#include "fuzz_support.h"

namespace {

bool plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

const char kHex[] = "0123456789ABCDEF";

// Encodes `text` in place in a buffer of `size` bytes (the text cut to fit
// first) and checks the result against the per-character encodings.
void encodeIn(std::string_view text, size_t size, const std::vector<std::string>& pieces) {
  std::vector<char> buf(size + 1, '\x7f');  // one guard byte after the buffer
  const size_t len = size ? std::min(text.size(), size - 1) : 0;
  if (size) {
    std::memcpy(buf.data(), text.data(), len);
    buf[len] = '\0';
  }
  const size_t n = qv::filter::formEncode(size ? buf.data() : nullptr, size);
  QV_FUZZ_CHECK(buf[size] == '\x7f');
  if (size == 0) {
    QV_FUZZ_CHECK(n == 0);
    return;
  }
  QV_FUZZ_CHECK(n < size && buf[n] == '\0');
  std::string expected;
  for (size_t i = 0; i < len && expected.size() + pieces[i].size() <= size - 1; ++i) expected += pieces[i];
  QV_FUZZ_CHECK(std::string_view(buf.data(), n) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::ByteReader in(data, size);
  const size_t cut = static_cast<size_t>(in.byte()) + 1;
  std::string_view text = in.rest();
  text = text.substr(0, text.find('\0'));

  std::vector<std::string> pieces;
  std::string whole;
  for (char c : text) {
    char out[4] = {'\x7f', '\x7f', '\x7f', '\x7f'};
    const size_t n = qv::filter::formEncodeChar(out, c);
    QV_FUZZ_CHECK(out[3] == '\x7f');
    const auto u = static_cast<unsigned char>(c);
    if (c == ' ') {
      QV_FUZZ_CHECK(n == 1 && out[0] == '+');
    } else if (plain(c)) {
      QV_FUZZ_CHECK(n == 1 && out[0] == c);
    } else {
      QV_FUZZ_CHECK(n == 3 && out[0] == '%' && out[1] == kHex[u >> 4] && out[2] == kHex[u & 15]);
    }
    pieces.emplace_back(out, n);
    whole += pieces.back();
  }

  encodeIn(text, whole.size() + 1, pieces);
  encodeIn(text, cut, pieces);
  encodeIn(text, 0, pieces);
  return 0;
}
