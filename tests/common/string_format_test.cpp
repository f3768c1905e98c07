// appendFormat: appends behind what the string holds, whatever the length
// of the values.
#include "common/string_format.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

TEST(StringFormat, AppendsFormattedText) {
  std::string s = "a";
  appendFormat(s, "<%s|%d>", "x", -7);
  EXPECT_EQ(s, "a<x|-7>");
  const std::string longValue(100000, 'v');
  appendFormat(s, "%s!", longValue.c_str());
  EXPECT_EQ(s.size(), 7u + 100001u);
  EXPECT_EQ(s.substr(s.size() - 2), "v!");
  appendFormat(s, "%s", "");
  EXPECT_EQ(s.size(), 7u + 100001u);
}

}  // namespace
}  // namespace qv
