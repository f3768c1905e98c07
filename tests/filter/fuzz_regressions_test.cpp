// Inputs the fuzz targets found that broke the link rules, kept as cases:
// a link that cannot be recorded for want of text room must not take with
// it the texts of records made while it was open.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "filter/link_records.h"
#include "filter/page_state.h"

namespace qv::filter {
namespace {

// A page record whose text buffer may not grow past `limit` bytes.
struct LimitedPage {
  explicit LimitedPage(size_t limit) : policy([limit](size_t bytes) { return bytes <= limit; }) {
    EXPECT_EQ(initPageState(*st, "http://www.example.com/dir/page.html", ""), 1);
    st->text.setPolicy(&policy);
  }
  void text(std::string_view s) {
    for (char c : s) appendLinkChar(*st, c);
  }
  std::function<bool(size_t)> policy;
  std::unique_ptr<PAGESTATE> st = std::make_unique<PAGESTATE>();
};

TEST(FilterFuzzRegressions, LinkWithoutRoomKeepsTheRecordsMadeInsideIt) {
  struct Case {
    const char* name;
    std::function<void(PAGESTATE&)> inner;  // a tag that records a link inside the open one
    const char* url;
    const char* shown;
  } cases[] = {
      {"area",
       [](PAGESTATE& st) {
         mapStart(st, "<map name=\"nav\">");
         areaLink(st, "<area href=\"c.html\" alt=\"Cee\">");
       },
       "c.html", "Cee"},
      {"frame", [](PAGESTATE& st) { frameLink(st, "<frame src=\"left.html\">"); }, "left.html", "(Frame)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LimitedPage page(64);
    openLink(*page.st, "<a href=\"x.html\">");
    page.text("before");
    c.inner(*page.st);
    ASSERT_EQ(page.st->linkCount, 1);
    // The link's text fills the buffer, so the link itself cannot be kept.
    page.text(std::string(100, 't'));
    EXPECT_EQ(closeLink(*page.st), 1);
    ASSERT_EQ(page.st->linkCount, 1);
    EXPECT_LT(page.st->links[0].url, page.st->text.pos());
    EXPECT_EQ(page.st->linkURL(0), c.url);
    EXPECT_EQ(page.st->linkText(0), c.shown);
    // Later texts go after the kept ones and leave them as they are.
    openLink(*page.st, "<a href=\"y.html\">");
    page.text("ok");
    EXPECT_EQ(closeLink(*page.st), 1);
    ASSERT_EQ(page.st->linkCount, 2);
    EXPECT_EQ(page.st->linkURL(0), c.url);
    EXPECT_EQ(page.st->linkText(0), c.shown);
    EXPECT_EQ(page.st->linkURL(1), "y.html");
  }
}

}  // namespace
}  // namespace qv::filter
