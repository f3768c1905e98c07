// Where a header block ends: the earlier of the two blank lines, whichever
// comes first, with a large body after it looked at no further than needed.
#include <gtest/gtest.h>

#include <string>

#include "proxy/message_head.h"

namespace qv::proxy {
namespace {

constexpr size_t npos = std::string_view::npos;

TEST(HeadEnd, TheEarlierBlankLineEndsTheBlock) {
  const std::string body(100000, 'x');
  struct {
    std::string bytes;
    size_t at, sepLen;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody", 21, 4},
      {"HTTP/1.1 200 OK\nA: 1\n\nbody\r\n\r\n", 20, 2},        // bare LFs, a CR LF pair later
      {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\nbody\n\nmore", 21, 4},  // an LF pair in the body
      {"HTTP/1.1 200 OK\r\n\n", 16, 2},                          // CR LF then a bare LF
      {"HTTP/1.1 200 OK\r\nA: 1\r\n\r\n" + body + "\n\n", 21, 4},
      {"HTTP/1.1 200 OK\r\nA: 1\r\n", npos, 0},                  // not arrived yet
      {"", npos, 0},
  };
  for (const auto& c : cases) {
    const HeadEnd e = findHeadEnd(c.bytes);
    EXPECT_EQ(e.at, c.at) << c.bytes.substr(0, 40);
    EXPECT_EQ(e.sepLen, c.sepLen) << c.bytes.substr(0, 40);
    EXPECT_EQ(headEnd(c.bytes), c.at == npos ? npos : c.at + c.sepLen) << c.bytes.substr(0, 40);
  }
}

}  // namespace
}  // namespace qv::proxy
