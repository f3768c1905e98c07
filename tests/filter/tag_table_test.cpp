// The tag table's decisions by name, the first-content rule, the exact
// element names, and the attribute helpers the tag rules use (value
// positions, the two copy rules, blanking an attribute).
#include "filter/tag_table.h"

#include <gtest/gtest.h>

#include <string>

#include "common/text_search.h"
#include "filter/tag_attributes.h"

namespace qv::filter {
namespace {

// Feeds literal tags through the tag helpers and compares the decision, the copied text or the
// rewritten tag. Classification goes through tagName first and then mostly by how the name begins,
// so "<Scripts>" counts as a script and "</address>" as the end of an anchor. Names such as "a",
// "form", "img" and "map" need white space after them: "<form>" and "<mapx n>" are Other. Where
// the exact element matters, namesElement compares the whole name instead. The attribute helpers
// work in two steps, one finding the position of a value and one copying from it.
TEST(TagTable, Classification) {
  struct Case {
    const char* tag;
    TagKind kind;
  } cases[] = {
      {"</script>", TagKind::EndScript},    {"</SCRIPT >", TagKind::EndScript},  {"<script>", TagKind::Script},
      {"<Scripts>", TagKind::Script},       {"< title>", TagKind::Title},        {"</title>", TagKind::EndTitle},
      {"<a href=x>", TagKind::Anchor},      {"<A\nhref=x>", TagKind::Anchor},    {"<a>", TagKind::Other},
      {"<abbr>", TagKind::Other},           {"</a>", TagKind::EndAnchor},        {"</address>", TagKind::EndAnchor},
      {"</td>", TagKind::CloseLink},        {"<frame src=x>", TagKind::Frame},   {"<frameset>", TagKind::Frame},
      {"<form action=x>", TagKind::Form},   {"<form>", TagKind::Other},          {"<formx a>", TagKind::Other},
      {"<textarea>", TagKind::Textarea},    {"</textarea>", TagKind::EndTextarea}, {"</form>", TagKind::EndForm},
      {"<select>", TagKind::Select},        {"<option>", TagKind::Option},       {"</select>", TagKind::EndSelect},
      {"<input>", TagKind::Input},          {"<area href=x>", TagKind::Area},    {"<map name=m>", TagKind::Map},
      {"<mapx n>", TagKind::Other},         {"<bgsound>", TagKind::Sound},       {"</bgsound>", TagKind::Sound},
      {"<embed>", TagKind::Sound},          {"</embed>", TagKind::Sound},        {"<blink>", TagKind::Blink},
      {"</blink>", TagKind::Blink},         {"<layer>", TagKind::Layer},         {"<base href=x>", TagKind::Base},
      {"<body>", TagKind::Body},            {"<iframe src=x>", TagKind::Iframe}, {"</iframe>", TagKind::EndIframe},
      {"<img src=x>", TagKind::Image},      {"<img>", TagKind::Other},           {"<imgs x>", TagKind::Other},
      {"<!-- x -->", TagKind::Other},       {"<p>", TagKind::Other},             {"<table>", TagKind::Other},
      // Any case, in every position of the name; a tag without a name.
      {"<BlInK>", TagKind::Blink},          {"</IFRAME>", TagKind::EndIframe},   {"<IMG\tSRC=x>", TagKind::Image},
      {"</TeXtArEa>", TagKind::EndTextarea}, {"<>", TagKind::Other},             {"< >", TagKind::Other},
      {"<style>", TagKind::Style},          {"</STYLE >", TagKind::EndStyle},    {"<styles>", TagKind::Style},
  };
  for (const Case& c : cases) EXPECT_EQ(classifyTag(tagName(c.tag)), c.kind) << c.tag;
}

// The argument is the text after the "<". Names that belong to the head or the frame of a page,
// declarations, comments and unknown names such as "x-foo" do not count as content.
TEST(TagTable, FirstContentRule) {
  for (const char* before : {"html", "HEAD", "/head", "meta x", "title", "/title", "body", "link", "script",
                             "/script", "style", "/style", "x-foo", "!--", "!DOCTYPE", "frameset", "base",
                             "?xml version=\"1.0\"?"})
    EXPECT_FALSE(isContentTag(before)) << before;
  // Several of these begin like names from the list above, "h1" like "html" and "font" like
  // "frameset", so the first letter alone cannot decide. "/html" counts as content although "html"
  // and "/head" do not.
  for (const char* content : {"p", "table", "img src", "a href", "/html", "center", "font", "h1"})
    EXPECT_TRUE(isContentTag(content)) << content;
}

TEST(TagTable, ExactElementNames) {
  struct Case {
    const char* text;  // a tag name as far as it has arrived
    const char* element;
    // The answer if text is all there is: a name that ends with the text counts as complete.
    bool names;
    // 1 is a settled yes, 0 a settled no, and -1 means that more text could still change the
    // answer. "script" alone gives -1 because an "s" might follow, while "sc!" is already 0 at its
    // third character.
    int soFar;
  } cases[] = {
      {"script", "script", true, -1},         {"SCRIPT>", "script", true, 1},
      {"script src=x>", "script", true, 1},   {"script\n", "script", true, 1},
      {"script/>", "script", true, 1},        {"scripts>", "script", false, 0},
      {"scrip", "script", false, -1},         {"scr", "script", false, -1},
      {"", "script", false, -1},              {"sc!", "script", false, 0},
      {"/Style >", "/style", true, 1},        {"/styles", "/style", false, 0},
      {"/st", "/style", false, -1},           {"!--", "/style", false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(namesElement(c.text, c.element), c.names) << c.text;
    EXPECT_EQ(namesElementSoFar(c.text, c.element), c.soFar) << c.text;
  }
}

// The finders return a position in the tag, or npos, and the copiers read from there into a buffer
// of the given size, always ending it with a null.
TEST(TagAttributes, ValuesAndCopyRules) {
  const std::string_view tag = "<img src=salt.gif width=5 ALT = \"Buy [now]\" title='a b'>";
  char out[64];
  // "alt" first occurs inside "salt.gif": assignedValue passes it by,
  // attributeValue takes the first "=" after it.
  EXPECT_EQ(plainValue(tag, assignedValue(tag, "alt"), out, sizeof out), 7u);
  EXPECT_STREQ(out, "Buy now");  // blanks inside quotes stay, brackets go
  // Finds the "alt" in "salt.gif" and takes the next "=", which belongs to width, hence 5.
  plainValue(tag, attributeValue(tag, "alt"), out, sizeof out);
  EXPECT_STREQ(out, "5");
  plainValue(tag, attributeValue(tag, "title"), out, sizeof out);
  EXPECT_STREQ(out, "a b");
  plainValue(tag, attributeValue(tag, "src"), out, sizeof out);
  EXPECT_STREQ(out, "salt.gif");  // unquoted: up to the blank
  // A size of 3 leaves room for two characters and the null, so "a b" is cut after the blank.
  plainValue(tag, attributeValue(tag, "title"), out, 3);
  EXPECT_STREQ(out, "a ");
  // The limited rule stops at either quote, skips all white space first,
  // and keeps to its size.
  const std::string_view form = "<form method=\"get\" action=/s?a='b' name=\n  xyz>";
  // An unquoted value that contains a quote: the copy ends before the first one and drops 'b'.
  limitedValue(form, attributeValue(form, "action"), out, sizeof out);
  EXPECT_STREQ(out, "/s?a=");
  limitedValue(form, attributeValue(form, "name"), out, sizeof out);
  EXPECT_STREQ(out, "xyz");
  limitedValue(form, attributeValue(form, "method"), out, 3);
  EXPECT_STREQ(out, "ge");
  EXPECT_EQ(attributeValue(form, "value"), npos);
  // A missing attribute can be passed straight on to the copier. The buffer still holds "ge" here,
  // so the empty string shows that it was ended anew.
  EXPECT_EQ(plainValue(form, npos, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
}

// The attribute is overwritten with blanks in place, so the tag keeps its length and the text
// after it its position. background='x.gif' is 10 + 1 + 7 = 18 characters and becomes 18 blanks.
TEST(TagAttributes, BlankingAnAttribute) {
  struct Case {
    std::string tag;
    const char* name;
    // True also when the attribute is absent, since nothing is left to blank. It is false for a
    // name without "=", and the tag then stays as it was.
    bool result;
    std::string want;
  } cases[] = {
      {"<body background='x.gif' text=b>", "BACKGROUND", true, "<body " + std::string(18, ' ') + " text=b>"},
      {"<body BACKGROUND = \"x y\">", "background", true, "<body " + std::string(18, ' ') + ">"},
      {"<body bgcolor=red>", "BGCOLOR", true, "<body " + std::string(11, ' ') + ">"},
      // A ">" met before the closing quote ends the value.
      {"<body bgcolor='red>", "BGCOLOR", true, "<body " + std::string(12, ' ') + ">"},
      {"<body text=red>", "BGCOLOR", true, "<body text=red>"},
      {"<body bgcolor text=red>", "BGCOLOR", false, "<body bgcolor text=red>"},
  };
  for (const Case& c : cases) {
    // The helper writes into the text it is given, so it works on a copy and c.tag stays intact
    // for the failure message.
    std::string t = c.tag;
    EXPECT_EQ(blankAttribute(t.data(), t.size(), c.name), c.result) << c.tag;
    EXPECT_EQ(t, c.want) << c.tag;
  }
}

}  // namespace
}  // namespace qv::filter
