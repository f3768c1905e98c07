// Finding and removing header lines of a request text.
#include <gtest/gtest.h>

#include <string>

#include "prefetch/header_lines.h"

namespace qv::prefetch {
namespace {

TEST(HeaderLinesTest, RemovingALineTakesOneLineEndPair) {
  struct Case {
    const char* text;
    size_t pos;
    const char* result;
    size_t removed;
  } cases[] = {
      {"A: 1\r\nB: 2\r\n", 0, "B: 2\r\n", 6},
      {"A: 1\n\nB", 0, "\nB", 5},        // a second LF is the next line
      {"A: 1\r\rB", 0, "\rB", 5},        // so is a second CR
      {"A: 1\n\rB", 0, "B", 6},          // LF CR is a pair too
      {"X\r\nA: 1", 3, "X\r\n", 4},      // no line end: to the end of the text
      {"X-A: 1\r\n", 2, "X-", 6},        // from the given position on
      {"A", 5, "A", 0},
  };
  for (const Case& c : cases) {
    std::string t = c.text;
    const size_t removed = removeHeaderLine(t.data(), t.size(), c.pos);
    EXPECT_EQ(removed, c.removed) << c.text;
    EXPECT_EQ(t.substr(0, t.size() - removed), c.result) << c.text;
  }
}

TEST(HeaderLinesTest, TheHeaderBlockEndsAtTheFirstBlankLine) {
  EXPECT_EQ(headerBlockEnd("GET / HTTP/1.0\r\nA: 1\r\n\r\nbody\n\n"), 22u);
  EXPECT_EQ(headerBlockEnd("GET / HTTP/1.0\nA: 1\n\nbody\r\n\r\n"), 20u);
  EXPECT_EQ(headerBlockEnd("GET / HTTP/1.0\r\nA: 1"), 20u);
}

TEST(HeaderLinesTest, HeaderLinesAreFoundByTheStartOfTheirName) {
  const std::string text = "GET /cookie: HTTP/1.0\r\nX-Cookie: 1\r\ncookie: 2\r\n\r\nCookie: 3\r\n";
  const size_t end = headerBlockEnd(text);
  EXPECT_EQ(findHeaderLine(text, end, "Cookie: "), text.find("cookie: 2"));
  EXPECT_EQ(findHeaderLine(text, end, "Host: "), std::string::npos);
  const std::string bodyOnly = "POST / HTTP/1.0\r\nA: 1\r\n\r\nCookie: 3\r\n";
  EXPECT_EQ(findHeaderLine(bodyOnly, headerBlockEnd(bodyOnly), "Cookie: "), std::string::npos);
}

}  // namespace
}  // namespace qv::prefetch
