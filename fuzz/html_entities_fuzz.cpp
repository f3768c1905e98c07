// Fuzz target for decodeEntities, the in-place decoder of HTML character
// references in URLs and form values taken from pages. Input: the text; it is
// decoded once in a buffer that ends right after it (no terminator inside)
// and once in one with room and a terminator, the way callers use it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/html_entities.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly the input's bytes: the decoder must stop at the buffer's end and
  // still leave a terminated text of at most size - 1 characters.
  std::vector<char> tight(data, data + size);
  const size_t n = qv::decodeEntities(size ? tight.data() : nullptr, size);
  if (size == 0) {
    QV_FUZZ_CHECK(n == 0);
  } else {
    QV_FUZZ_CHECK(n < size);
    QV_FUZZ_CHECK(tight[n] == '\0' && std::strlen(tight.data()) == n);
  }

  // A terminated copy: the text up to its first NUL, never longer after decoding.
  std::vector<char> roomy(data, data + size);
  roomy.push_back('\0');
  const size_t before = std::strlen(roomy.data());
  const size_t m = qv::decodeEntities(roomy.data(), roomy.size());
  QV_FUZZ_CHECK(m <= before && std::strlen(roomy.data()) == m);
  return 0;
}
