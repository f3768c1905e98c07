// The three escapes for outside text in generated pages: which bytes each
// one changes, into what, and that everything else passes as it is.
#include <gtest/gtest.h>

#include <string>

#include "common/html_escape.h"

namespace qv {
namespace {

using namespace std::string_literals;

struct EscapeCase {
  std::string in;
  std::string text;       // as text content
  std::string attribute;  // as an attribute value
  std::string query;      // as a query value
};

TEST(HtmlEscapeTest, EachPlaceEscapesWhatWouldEndOrChangeIt) {
  const EscapeCase cases[] = {
      {"www.example.com", "www.example.com", "www.example.com", "www.example.com"},
      {"a-b_c~d", "a-b_c~d", "a-b_c~d", "a-b_c~d"},
      {"<script>", "&lt;script&gt;", "&lt;script&gt;", "%3Cscript%3E"},
      {"a&b", "a&amp;b", "a&amp;b", "a%26b"},
      {"&amp;", "&amp;amp;", "&amp;amp;", "%26amp%3B"},  // an entity is text too
      {"'\"", "'\"", "&#39;&quot;", "%27%22"},
      {"x y/z?q=1#f", "x y/z?q=1#f", "x y/z?q=1#f", "x%20y%2Fz%3Fq%3D1%23f"},
      {"100%", "100%", "100%", "100%25"},
      {"\r\n\t", "\r\n\t", "\r\n\t", "%0D%0A%09"},
      {"\xE9\xFF\x7F"s, "\xE9\xFF\x7F"s, "\xE9\xFF\x7F"s, "%E9%FF%7F"},
      {"a\0b"s, "a\0b"s, "a\0b"s, "a%00b"},
      {"", "", "", ""},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(htmlText(c.in), c.text);
    EXPECT_EQ(htmlAttribute(c.in), c.attribute);
    EXPECT_EQ(queryValue(c.in), c.query);
  }
}

TEST(HtmlEscapeTest, AppendsAfterWhatIsThere) {
  std::string out = "<b>";
  appendHtmlText(out, "<i>");
  appendHtmlAttribute(out, "'");
  appendQueryValue(out, " ");
  EXPECT_EQ(out, "<b>&lt;i&gt;&#39;%20");
}

}  // namespace
}  // namespace qv
