// Form encoding of single bytes and of texts in place, with the size limit
// that never cuts an escape in half.
#include "filter/form_encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace qv::filter {
namespace {

std::string encoded(const std::string& in, size_t size) {
  std::string buf(size + 1, '#');
  std::memcpy(buf.data(), in.c_str(), std::min(in.size() + 1, size));
  const size_t n = formEncode(buf.data(), size);
  EXPECT_EQ(buf[n], '\0');
  EXPECT_EQ(buf[size], '#');  // nothing written beyond the buffer
  return buf.substr(0, n);
}

TEST(FormEncode, Bytes) {
  struct Case {
    char c;
    const char* want;
  } cases[] = {{' ', "+"}, {'a', "a"}, {'Z', "Z"}, {'7', "7"}, {'+', "%2B"}, {'&', "%26"},
               {'/', "%2F"}, {'\n', "%0A"}, {'\xE9', "%E9"}, {'\xFF', "%FF"}, {'-', "%2D"}, {'.', "%2E"}};
  for (const Case& c : cases) {
    char out[4] = {};
    const size_t n = formEncodeChar(out, c.c);
    EXPECT_EQ(std::string(out, n), c.want) << static_cast<int>(static_cast<unsigned char>(c.c));
  }
}

TEST(FormEncode, TextsInPlace) {
  EXPECT_EQ(encoded("Next 10", 64), "Next+10");
  EXPECT_EQ(encoded("a&b=c d", 64), "a%26b%3Dc+d");
  EXPECT_EQ(encoded("", 64), "");
  EXPECT_EQ(encoded("\xE4\xF6", 64), "%E4%F6");
  // Cut to size - 1, never inside an escape.
  EXPECT_EQ(encoded("ab&cd", 6), "ab%26");
  EXPECT_EQ(encoded("ab&cd", 5), "ab");
  EXPECT_EQ(encoded("abcdef", 4), "abc");
  EXPECT_EQ(encoded("x", 1), "");
  char untouched[2] = {'q', 'q'};
  EXPECT_EQ(formEncode(untouched, 0), 0u);
  EXPECT_EQ(untouched[0], 'q');
}

}  // namespace
}  // namespace qv::filter
