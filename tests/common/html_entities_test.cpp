// Tests for the in-place entity decoder: numeric references and their
// terminators, the named table and its search order, names left alone, and
// the size limit of the output.
#include "common/html_entities.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace qv {
namespace {

std::string decoded(const std::string& in, size_t size = 512) {
  std::string buf(size > in.size() + 1 ? size : in.size() + 1, '\0');
  std::memcpy(buf.data(), in.data(), in.size());
  const size_t n = decodeEntities(buf.data(), size);
  EXPECT_EQ(n, std::strlen(buf.c_str())) << in;
  return buf.substr(0, n);
}

TEST(HtmlEntities, DecodesTheTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a&amp;b", "a&b"},
      {"&lt;b&gt;", "<b>"},
      {"&quot;x&quot;", "\"x\""},
      {"a&nbsp;b", "a b"},                    // an ordinary space
      {"&reg;", "\xAE"},
      {"&szlig;&yuml;", "\xDF\xFF"},
      {"&Auml;&Ntilde;&Yacute;", "\xC4\xD1\xDD"},
      {"&THORN;", "\xDE"},                    // two capitals: looked up as "tHORN"
      {"&AElig;", "\xC6"},                    // likewise, finds "Aelig"
      {"&AMP;", "&AMP;"},                     // "aMP" sorts before every lower-case name
      {"&Amp;", "&Amp;"},                     // the walk stops at "Aring"
      {"&EAcute;", "\xC9"},                   // matched ignoring case
      {"&aUML;", "\xC4"},
      {"&aMp;", "&aMp;"},                     // "aacute" already sorts after "aMp"
      // A name spelt as in the table is that entry, though a capital twin
      // comes first in the case-blind walk.
      {"&eacute;", "\xE9"},
      {"&Eacute;", "\xC9"},
      {"&thorn;", "\xFE"},
      {"&eth;", "\xF0"},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.in), c.out) << c.in;
}

TEST(HtmlEntities, NumericReferences) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"&#65;", "A"},
      {"&#65 B", "AB"},          // a space ends the number and goes with it
      {"&#65;;", "A;"},          // only one terminator is eaten
      {"&#65x", "Ax"},           // no terminator: the digits alone
      {"&#0065;", "A"},
      {"&#233;", "\xE9"},
      {"&#255;", "\xFF"},
      {"&#256;", "&#256;"},      // no such byte
      {"&#0;", "&#0;"},          // would end the text
      {"&#99999999999;", "&#99999999999;"},
      {"&#;", "&#;"},
      {"&#", "&#"},
      {"&#x41;", "&#x41;"},      // hexadecimal is not understood
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.in), c.out) << c.in;
}

TEST(HtmlEntities, UnknownOrUnterminatedNamesStay) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a&b", "a&b"},
      {"&amp", "&amp"},            // no ';'
      {"&amp b", "&amp b"},        // a space does not end a name
      {"&ampx;", "&ampx;"},
      {"&euro;", "&euro;"},        // not in the table
      {"&", "&"},
      {"&&amp;", "&&"},
      {"q?a=1&lt=2", "q?a=1&lt=2"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decoded(c.in), c.out) << c.in;
}

TEST(HtmlEntities, OutputStaysWithinSize) {
  // Plain text longer than the buffer allows is cut to size - 1.
  char buf[6] = {'a', 'b', 'c', 'd', 'e', 'f'};  // no terminator inside the buffer
  EXPECT_EQ(decodeEntities(buf, sizeof buf), 5u);
  EXPECT_STREQ(buf, "abcde");

  char two[16] = "x&amp;y&lt;z";
  EXPECT_EQ(decodeEntities(two, 8), 4u);  // reads "x&amp;y&", the buffer's 8 bytes
  EXPECT_STREQ(two, "x&y&");

  // Only the bytes inside the buffer are read: an entity cut by the size
  // limit is not recognised.
  char cut[16] = "ab&amp;";
  EXPECT_EQ(decodeEntities(cut, 6), 5u);
  EXPECT_STREQ(cut, "ab&am");

  char one[4] = "abc";
  EXPECT_EQ(decodeEntities(one, 1), 0u);
  EXPECT_STREQ(one, "");

  char untouched[2] = {'z', 'z'};
  EXPECT_EQ(decodeEntities(untouched, 0), 0u);
  EXPECT_EQ(untouched[0], 'z');
  EXPECT_EQ(decodeEntities(nullptr, 10), 0u);
}

TEST(HtmlEntities, DecodesEveryReferenceInALongText) {
  std::string in, want;
  for (int i = 0; i < 100; ++i) {
    in += "p&amp;q&#66;";
    want += "p&qB";
  }
  EXPECT_EQ(decoded(in, in.size() + 1), want);
}

}  // namespace
}  // namespace qv
