// The next-page form builder on real pages: the search form of a result
// page, image and submit buttons, selects, textareas, checkboxes, entity
// values, forms that are ignored or give way to a later one, and the URL's
// length limits.
#include "filter/next_page_form.h"

#include <gtest/gtest.h>

#include <string>

#include "filter/page_scan_fixture.h"

namespace qv::filter::test {
namespace {

class NextPageFormTest : public PageScanFixture {
 protected:
  // The form URL and state after the page.
  std::string formOf(const std::string& body, int32_t* state = nullptr) {
    FedPage& p = feedBody({body});
    PAGESTATE* st = stateOf(p);
    EXPECT_NE(st, nullptr);
    if (state) *state = st->form.formState;
    return st->form.formUrl;
  }
};

TEST_F(NextPageFormTest, Table) {
  struct Case {
    std::string page;
    std::string url;
    int32_t state;
  } cases[] = {
      {"<form action=\"/search\" method=\"get\"><input type=\"text\" name=\"q\" value=\"cats\">"
       "<input type=\"submit\" name=\"b\" value=\"Next 10\"></form>",
       "http://h/search?q=cats&b=Next+10", 4},
      // No METHOD is GET; a POST form is ignored.
      {"<form action=/s><input name=q value=x><input type=submit value=next></form>", "http://h/s?q=x", 4},
      {"<form method=post action=/s><input name=q value=x><input type=submit value=next></form>", "", 0},
      // Without a "next" button the form gives way to the next one.
      {"<form action=/a><input name=q value=1><input type=submit value=Search></form>"
       "<form action=/b><input name=p value=2><input type=submit name=go value=\"More (next)\"></form>",
       "http://h/b?p=2&go=More+%28next%29", 4},
      // Only the first complete form is kept.
      {"<form action=/a><input name=q value=1><input type=submit value=Next></form>"
       "<form action=/b><input name=p value=2><input type=submit value=Next></form>",
       "http://h/a?q=1", 4},
      // An image button gives its coordinates at the end.
      {"<form action=/s><input type=hidden name=p value=2><input type=image name=go value=\"Next\" src=n.gif></form>",
       "http://h/s?p=2&go.x=1&go.y=1", 4},
      {"<form action=/s><input type=hidden name=p value=2><input type=IMAGE name=\"\" value=\"next page\"></form>",
       "http://h/s?p=2&x=1&y=1", 4},
      // Selects, textareas and checkboxes.
      {"<form action=/s><select name=n><option value=1>1<option selected value=20>20</select>"
       "<select><option selected value=9></select><select name=e><option selected></select>"
       "<textarea name=t>a b&c</textarea><input type=checkbox name=c1 value=on>"
       "<input type=checkbox name=c2 value=on checked><input type=submit value=Next></form>",
       "http://h/s?n=20&t=a+b%26c&c2=on", 4},
      // Values are entity-decoded and encoded; a field without VALUE or NAME is left out.
      {"<form action=/s><input name=q value=\"a&amp;b &lt;c&gt;\"><input name=z><input value=v>"
       "<input type=submit name=go value=\"Next &gt;\"></form>",
       "http://h/s?q=a%26b+%3Cc%3E&go=Next+%3E", 4},
      // A "next" button first, without a name: the query still starts with "?".
      {"<form action=/s><input type=submit value=Next><input type=hidden name=p value=2></form>", "http://h/s?p=2", 4},
      // A form that never ends stays unfinished.
      {"<form action=/s><input name=q value=1><input type=submit value=Next>", "http://h/s?q=1", 3},
      // No ACTION: nothing is taken.
      {"<form method=get><input name=q value=1><input type=submit value=Next></form>", "http://h", 0},
  };
  for (const Case& c : cases) {
    int32_t state = -1;
    EXPECT_EQ(formOf(c.page, &state), c.url) << c.page;
    EXPECT_EQ(state, c.state) << c.page;
  }
}

TEST_F(NextPageFormTest, LengthLimits) {
  // Fields go in only while the URL stays below 511 characters.
  const std::string v400(400, 'v');
  int32_t state = 0;
  std::string url = formOf("<form action=/s><input name=a value=" + v400 + "><input name=b value=" + v400 +
                               "><input name=c value=short><input type=submit value=Next></form>",
                           &state);
  EXPECT_EQ(url, "http://h/s?a=" + v400 + "&c=short");
  EXPECT_EQ(state, 4);
  // Textarea text is added while the URL is at most 500 characters long.
  url = formOf("<form action=/s><textarea name=t>" + std::string(600, '&') + "</textarea></form>");
  EXPECT_GT(url.size(), 500u);
  EXPECT_LE(url.size(), 503u);
  EXPECT_EQ(url.substr(url.size() - 3), "%26");
}

}  // namespace
}  // namespace qv::filter::test
