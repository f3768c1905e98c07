// urlDecode: blanks, escapes in either case, and '%' signs that escape nothing.
#include <gtest/gtest.h>

#include "common/url_decode.h"

namespace qv {
namespace {

TEST(UrlDecodeTest, DecodesBlanksAndEscapesAndKeepsIncompleteOnes) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"Big+Sale%21", "Big Sale!"},   {"%2f%2F", "//"},        {"100%", "100%"},
      {"%4", "%4"},                   {"%zz1", "%zz1"},        {"a%00b", std::string("a\0b", 3)},
      {"%25%32%30", "%20"},           {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(urlDecode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qv
