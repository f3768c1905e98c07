// Cut rule matching of comments: begin and end markers with "+" for a
// blank, rules without "|" or with empty markers, the first matching rule,
// and the 256-character limit.
#include "filter/cut_regions.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::filter {
namespace {

int begins(std::string_view words, const std::string& comment) {
  return isCutBegin(words, comment.data(), comment.size());
}
int ends(std::string_view words, const std::string& comment) { return isCutEnd(words, comment.data(), comment.size()); }

TEST(CutRegions, Table) {
  constexpr std::string_view kOas = "/ads/ cp:begin+oas+tag|einde+oas+tag banner";
  struct Case {
    std::string_view words;
    const char* comment;
    int begin, end;
  } cases[] = {
      {kOas, "<!-- begin oas tag -->", 1, 0},
      {kOas, "<!-- BEGIN OAS TAG -->", 1, 0},
      {kOas, "<!-- einde oas tag -->", 0, 1},
      {kOas, "<!-- begin+oas+tag -->", 0, 0},  // "+" in the list is a blank, not a plus
      {kOas, "<!-- nothing -->", 0, 0},
      {"CP:start", "<!-- start -->", 1, 1},           // no "|": any comment ends the region
      {"cp:start|", "<!-- other -->", 0, 1},           // empty end marker
      {"cp:|stop", "<!-- other -->", 1, 0},            // empty begin marker
      {"cp:|stop", "<!-- stop -->", 1, 1},
      {"cp:a|x cp:b|y", "<!-- y b -->", 1, 1},         // rules need not pair up
      {"cpx:a|b", "<!-- a b -->", 0, 0},               // not a cut rule
      {"", "<!-- a -->", 0, 0},
      {"  cp:a|b\tcp:c|d  ", "<!-- c d -->", 1, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(begins(c.words, c.comment), c.begin) << c.words << " / " << c.comment;
    EXPECT_EQ(ends(c.words, c.comment), c.end) << c.words << " / " << c.comment;
  }
}

TEST(CutRegions, CommentsLongerThan256NeverMatch) {
  const std::string pad(256 - std::string("<!-- start  -->").size(), 'x');
  const std::string at256 = "<!-- start " + pad + " -->";
  ASSERT_EQ(at256.size(), 256u);
  EXPECT_EQ(begins("cp:start|end", at256), 1);
  const std::string longer = "<!-- start x" + pad + " -->";
  EXPECT_EQ(begins("cp:start|end", longer), 0);
  EXPECT_EQ(ends("cp:start", longer), 0);
  EXPECT_EQ(ends("cp:start|end", "<!-- end " + std::string(300, 'y') + " -->"), 0);
}

}  // namespace
}  // namespace qv::filter
