// Link extraction on real pages: anchors and their texts (nested, unquoted,
// fragments and mail addresses, images standing for text), links closed by
// table cells, frames, image-map areas, the base URL, the title, and the
// 512-record limit.
#include "filter/link_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/page_scan_fixture.h"
#include "filter/url_resolve.h"

namespace qv::filter::test {
namespace {

using Links = std::vector<std::string>;

class LinkRecordsTest : public PageScanFixture {
 protected:
  Links linksOf(const std::string& body) { return links(feedBody({body})); }
};

TEST_F(LinkRecordsTest, Anchors) {
  struct Case {
    std::string page;
    Links want;
  } cases[] = {
      {"<a href=\"a.html\">one<a href=\"b.html\">two</a>", {"one|a.html", "two|b.html"}},
      {"<a href=x.html target=_top>t</a>", {"t|x.html target=_top"}},
      {"<a href='q.html'>single</a>", {"single|q.html"}},
      {"<a href=\"a.html\">one <a href=\"#top\">x</a>", {"one x|a.html"}},
      {"<a href=\"a.html\">one <a href=\"MAILTO:me@x\">x</a>", {"one x|a.html"}},
      {"<a href=\"#top\">top</a>", {}},
      {"<a name=n>no link</a>", {}},
      {"<a href=h.html><img src=home.gif alt=Home></a>", {"Home|h.html"}},
      {"<a href=h.html><img src=home.gif></a>", {"home.gif|h.html"}},
      {"<a href=n.html><img src=n.gif alt=N> Next page</a>", {"Next page|n.html"}},
      // Blanks and controls right after any tag are dropped.
      {"<a href=x>  <b> hi</b> there\r\n</a>", {"hithere\r\n|x"}},
      {"<table><tr><td><a href=c.html>cell</td><td>out</td></tr></table>", {"cell|c.html"}},
      {"<a href=\"\">empty</a>", {"empty|"}},
      {"<a href=a>A</address>", {"A|a"}},  // every end tag beginning with "a"
      {"<a href=a>never closed", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(linksOf(c.page), c.want) << c.page;
}

TEST_F(LinkRecordsTest, FramesAndImageMaps) {
  EXPECT_EQ(linksOf("<frameset cols=2><frame src=\"top.html\" name=t><frame name=m src=main.html></frameset>"
                    "<iframe src=i.html></iframe>"),
            (Links{"(Frame)|top.html", "(Frame)|main.html"}));
  EXPECT_EQ(linksOf("<map name=\"menu\">"
                    "<area shape=\"rect\" coords=\"0,0,1,1\" href=\"m1.html\">"
                    "<area href=\"m2.html\" alt=\"Two\">"
                    "<area href=\"m3.html\" onmouseover=\"window.status='Three'; return true\">"
                    "<area onmouseover=\"window.status='Four'; return true\" href=\"m4.html\">"
                    "<area alt=\"Five\" href=\"m5.html\">"
                    "<area shape=\"rect\" coords=\"2,2,3,3\">"
                    "<area href=\"m6.html\"></map>"),
            (Links{"Imagemap \"menu\" Selection #1|m1.html", "Two|m2.html", "Three|m3.html", "Four|m4.html",
                   "Five|m5.html", "Imagemap \"menu\" Selection #2|m6.html"}));
  // Areas count only inside a named map; a map without a name changes nothing,
  // and the last map's name holds for later areas.
  EXPECT_EQ(linksOf("<area href=\"x.html\"><map><area href=\"y.html\">"), Links{});
  EXPECT_EQ(linksOf("<map name=a></map><map id=b><area href=\"z.html\">"), Links{"Imagemap \"a\" Selection #1|z.html"});
}

TEST_F(LinkRecordsTest, BaseUrl) {
  struct Case {
    std::string page, host, path;
  } cases[] = {
      {"", "http://h", ":80/dir/"},
      {"<base href=\"http://www.example.com/docs/index.html\">", "http://www.example.com", "/docs/"},
      {"<BASE HREF=http://o:8080/a/b>", "http://o:8080", "/a/"},
      {"<base href=\"http://other\">", "http://other", ":80/dir/"},  // no path: the path stays
      {"<base href=\"/rel/\">", "http://h", ":80/dir/"},              // no host: nothing changes
      {"<base target=_top>", "http://h", ":80/dir/"},
  };
  for (const Case& c : cases) {
    FedPage& p = feedBody({c.page});
    PAGESTATE* st = stateOf(p);
    ASSERT_NE(st, nullptr);
    EXPECT_STREQ(st->baseHost, c.host.c_str()) << c.page;
    EXPECT_STREQ(st->basePath, c.path.c_str()) << c.page;
  }
  // A slash in the query is not part of the path.
  FedPage& q = feed({kPageHead}, true, "h:8080/s/q?x=a/b");
  EXPECT_STREQ(stateOf(q)->basePath, ":8080/s/");
  // A link resolved against the page's base.
  FedPage& r = feedBody({"<base href=\"http://b/docs/\"><a href=\"../up.html\">up</a>"});
  PAGESTATE* st = stateOf(r);
  char out[256];
  resolveURL(out, st->baseHost, st->linkURL(0), st->basePath, sizeof out, 1);
  EXPECT_STREQ(out, "http://b/up.html");
}

TEST_F(LinkRecordsTest, Title) {
  FedPage& p = feedBody({"<title>First", " Title</title><title>Second</title>"});
  EXPECT_STREQ(stateOf(p)->title, "First Title");
  EXPECT_FALSE(stateOf(p)->titleCollecting);
  FedPage& q = feedBody({"<title>" + std::string(200, 't')});
  EXPECT_EQ(std::string(stateOf(q)->title), std::string(127, 't'));
}

TEST_F(LinkRecordsTest, AtMost512Links) {
  std::string page;
  for (int i = 0; i < 600; ++i) page += "<a href=l" + std::to_string(i) + ".html>link " + std::to_string(i) + "</a>\n";
  FedPage& p = feedBody({page});
  PAGESTATE* st = stateOf(p);
  ASSERT_EQ(st->linkCount, kMaxLinks);
  EXPECT_EQ(st->linkText(511), "link 511");
  EXPECT_EQ(st->linkURL(511), "l511.html");
  // Links that are not recorded leave nothing in the text buffer.
  const int32_t used = st->text.pos();
  FedPage& q = feedBody({page.substr(0, page.find("<a href=l512"))});
  EXPECT_EQ(stateOf(q)->text.pos(), used);
}

}  // namespace
}  // namespace qv::filter::test
