// The script string escape and the identifier test: what each hostile text
// becomes inside a string literal (byte for byte), that the result can end
// neither the literal, nor a "script" element, nor an attribute, and which
// names may stand bare in the proxy's scripts.
#include "common/script_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

using namespace std::string_literals;

TEST(ScriptEscapeTest, StringLiteralsHoldHostileTextAsText) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"http://h:80/ads/b.gif", "http://h:80/ads/b.gif"},
      {"x\" onerror=\"alert(1)", "x\\x22 onerror=\\x22alert(1)"},
      {"a');alert(1);//", "a\\x27);alert(1);//"},
      {"</script><script>alert(1)</script>", "\\x3C/script\\x3E\\x3Cscript\\x3Ealert(1)\\x3C/script\\x3E"},
      {"<!--<script>", "\\x3C!--\\x3Cscript\\x3E"},  // no script data escape state either
      {"javascript:alert(1)", "javascript:alert(1)"},  // a string stays a string
      {"&quot;&#39;", "\\x26quot;\\x26#39;"},         // no reference for an attribute to decode
      {"'\"`", "\\x27\\x22\\x60"},
      {"a\\b\\", "a\\\\b\\\\"},
      {"\\x22", "\\\\x22"},
      {"a\nb\rc\td", "a\\x0Ab\\x0Dc\\x09d"},
      {"\x01\x1F\x7F"s, "\\x01\\x1F\\x7F"},
      {"a\0b"s, "a\\x00b"},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\\u2028b\\u2029c"},
      {"\xE2\x80\xAA\xE2\x80", "\xE2\x80\xAA\xE2\x80"},  // other characters and a cut one stay
      {"caf\xC3\xA9 \xE9", "caf\xC3\xA9 \xE9"},         // the page's encoding is kept
      {"a=b;c(d)/e", "a=b;c(d)/e"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const std::string got = scriptString(c.in);
    EXPECT_EQ(got, c.out);
    // Nothing that ends a literal, the element or an attribute, and no line
    // break, stands in the result.
    EXPECT_EQ(got.find_first_of("\"'`<>&\n\r\x0B\x0C"), std::string::npos);
  }
}

TEST(ScriptEscapeTest, AppendsAfterWhatIsThere) {
  std::string out = "x=\"";
  appendScriptString(out, "'");
  out += '"';
  EXPECT_EQ(out, "x=\"\\x27\"");
}

TEST(ScriptEscapeTest, Identifiers) {
  for (const char* ok : {"a", "qvi_0", "banner", "_x", "$", "$ok_1", "Top10", "x__proto", "qvimg12", "undefined",
                         "async", "of", "let_", "classic", "document"})
    EXPECT_TRUE(isScriptIdentifier(ok)) << ok;
  const std::string notOk[] = {"",
                               "1abc",
                               "a-b",
                               "a b",
                               "a.b",
                               "x\" onerror=\"alert(1)",
                               "a');alert(1);//",
                               "a;alert(1)//",
                               "</script><script>alert(1)</script>",
                               "javascript:alert(1)",
                               "&quot;",
                               "'",
                               "\"",
                               "a\nb",
                               "a\xE2\x80\xA8",
                               "caf\xC3\xA9",
                               "a\0b"s,
                               "delete",
                               "class",
                               "function",
                               "null",
                               "true",
                               "eval",
                               "arguments",
                               "let",
                               "yield",
                               "await",
                               "enum",
                               "synchronized",
                               "abstract"};
  for (const std::string& n : notOk) EXPECT_FALSE(isScriptIdentifier(n)) << n;
  EXPECT_TRUE(isReservedWord("instanceof"));
  EXPECT_TRUE(isReservedWord("with"));
  EXPECT_FALSE(isReservedWord("With"));  // words are case-sensitive
  EXPECT_FALSE(isReservedWord("deletes"));
}

}  // namespace
}  // namespace qv
