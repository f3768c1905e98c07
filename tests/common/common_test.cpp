// Case-insensitive search, CRC-16 and the fixed-capacity text helpers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "common/crc16.h"
#include "common/fixed_text.h"
#include "common/text_search.h"

namespace qv {
namespace {

TEST(FindNoCase, FindsFirstMatchIgnoringCase) {
  struct Case {
    const char* text;
    const char* pattern;
    size_t at;
  } cases[] = {
      {"Content-Length: 10", "content-length", 0},
      {"Host: X\r\nCONTENT-type: text/html", "Content-Type", 9},
      {"abcabc", "CA", 2},
      {"abc", "", 0},            // an empty pattern matches at the start
      {"", "", 0},
      {"", "a", npos},
      {"ab", "abc", npos},      // longer than the text
      {"aaab", "aab", 1},       // a partial match does not hide the real one
      {"\xC4x", "\xE4X", npos},  // only ASCII letters fold
      {"[AD]", "[ad]", 0},
      {"xCaCAB", "cab", 3},      // candidates of both spellings, in turn
      {"cCcCcab", "CAB", 4},
      {"xxAB", "ab", 2},         // at the last place a match fits
      {"a-b-C", "-c", 3},        // a first byte that is not a letter
  };
  for (const auto& c : cases) {
    EXPECT_EQ(findNoCase(c.text, c.pattern), c.at) << c.text << " / " << c.pattern;
    const char* p = strstrNoCase(c.text, c.pattern);
    EXPECT_EQ(p ? size_t(p - c.text) : npos, c.at) << c.text << " / " << c.pattern;
  }
}

// Against the plain byte-by-byte search, over texts of few letters in both
// cases, where candidates and near misses are everywhere.
TEST(FindNoCase, AgreesWithAPlainSearchOnManyTexts) {
  auto plain = [](std::string_view text, std::string_view pattern) -> size_t {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
      size_t k = 0;
      while (k < pattern.size() && fold(text[i + k]) == fold(pattern[k])) ++k;
      if (k == pattern.size()) return i;
    }
    return pattern.empty() ? 0 : npos;
  };
  const char alphabet[] = "aAbB-";
  uint32_t x = 7;
  auto random = [&](size_t n) {
    std::string t;
    for (size_t i = 0; i < n; ++i) {
      x = x * 1103515245u + 12345u;
      t += alphabet[(x >> 16) % 5];
    }
    return t;
  };
  for (int round = 0; round < 2000; ++round) {
    const std::string text = random(round % 40);
    const std::string pattern = random(1 + round % 4);
    EXPECT_EQ(findNoCase(text, pattern), plain(text, pattern)) << text << " / " << pattern;
  }
}

TEST(FindNoCase, EqualsAndPrefix) {
  EXPECT_TRUE(equalsNoCase("Keep-Alive", "keep-alive"));
  EXPECT_FALSE(equalsNoCase("Keep-Alive", "keep-alive "));
  EXPECT_TRUE(startsWithNoCase("HTTP://host/", "http://"));
  EXPECT_FALSE(startsWithNoCase("http:/", "http://"));
}

TEST(Crc16, CcittFalseValues) {
  initCrc16();
  EXPECT_EQ(crc16("123456789"), 0x29B1);  // the standard check value
  EXPECT_EQ(crc16(""), 0xFFFF);           // nothing fed: the initial value
  EXPECT_EQ(crc16("A"), 0xB915);
  // Chaining gives the same result as one pass.
  uint16_t part = crc16("12345", 5);
  EXPECT_EQ(crc16("6789", 4, part), 0x29B1);
}

TEST(FixedText, CopyCutsAndTerminates) {
  char buf[5];
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(copyText(buf, "abcdefgh"), 4u);
  EXPECT_STREQ(buf, "abcd");

  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(copyText(buf, "81"), 2u);
  EXPECT_STREQ(buf, "81");
  EXPECT_EQ(buf[3], 'x');  // bytes after the terminator stay as they stand
  EXPECT_EQ(copyText(buf, 0, "abc"), 0u);
  EXPECT_EQ(buf[0], '8');
}

TEST(FixedText, AppendAndView) {
  char buf[8] = "ab";
  EXPECT_EQ(appendText(buf, "cd"), 4u);
  EXPECT_EQ(appendText(buf, "efghij"), 7u);
  EXPECT_STREQ(buf, "abcdefg");
  char full[3] = {'a', 'b', 'c'};  // not terminated at all
  EXPECT_EQ(textOf(full), "abc");
  EXPECT_EQ(appendText(full, "d"), 3u);
  EXPECT_EQ(std::string(full, 3), "abc");
}

}  // namespace
}  // namespace qv
