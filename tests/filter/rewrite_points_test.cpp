// Rewrite points: the order in which pending points are applied (highest
// offset first, then the tie order), lists that close after one use, the
// shift of recorded points, the insertion into the buffer, and the points
// the scanner records on real pages (scripts, body tags and onload values).
#include "filter/rewrite_points.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "filter/page_scan_fixture.h"
#include "settings/settings_record.h"

namespace qv::filter::test {
namespace {

const char* kindName(PointKind k) {
  switch (k) {
    case PointKind::AdSlot: return "ad";
    case PointKind::Popup: return "popup";
    case PointKind::IgnoreLink: return "ignore";
    case PointKind::BodyTag: return "body";
    case PointKind::OnloadAttribute: return "onloadAttr";
    case PointKind::OnloadCall: return "onloadCall";
    case PointKind::PageScripts: return "scripts";
  }
  return "?";
}

// Takes every pending point in order, as "kind index @offset".
std::vector<std::string> drain(RewritePoints& pts) {
  std::vector<std::string> order;
  PendingPoint p;
  while (pts.nextPoint(p)) {
    order.push_back(std::string(kindName(p.kind)) + std::to_string(p.index) + "@" + std::to_string(p.offset));
    pts.markUsed(p);
  }
  return order;
}

TEST(RewritePoints, HighestOffsetFirstThenTheTieOrder) {
  RewritePoints pts;
  pts.pageScripts = 100;
  pts.onloadCall.record(100);
  pts.onloadAttribute.record(100);
  pts.bodyTag.record(100);
  pts.ignoreLink = 100;
  pts.popup = 100;
  ASSERT_EQ(pts.addAdSlot(100, "a", "", -1, -1, "u", "", 0), 1);
  ASSERT_EQ(pts.addAdSlot(100, "b", "", -1, -1, "u", "", 0), 1);
  ASSERT_EQ(pts.addAdSlot(200, "c", "", -1, -1, "u", "", 0), 1);
  pts.firstContent = 300;  // a marker, never applied
  EXPECT_EQ(drain(pts), (std::vector<std::string>{"ad2@200", "ad0@100", "ad1@100", "popup0@100", "ignore0@100",
                                                  "body0@100", "onloadAttr0@100", "onloadCall0@100", "scripts0@100"}));
  EXPECT_EQ(pts.popup, POINT_USED);
  EXPECT_EQ(pts.firstContent, 300);
  EXPECT_TRUE(pts.adSlots[0].imageUrl.empty());  // a used slot's copies are freed
}

TEST(RewritePoints, AListAppliesOneEntryAndCloses) {
  RewritePoints pts;
  pts.bodyTag.record(50);
  pts.bodyTag.record(80);
  EXPECT_EQ(drain(pts), std::vector<std::string>{"body1@80"});
  EXPECT_TRUE(pts.bodyTag.closed);
  pts.bodyTag.record(90);  // a closed list takes nothing more
  EXPECT_EQ(pts.bodyTag.count, 2);
  EXPECT_TRUE(drain(pts).empty());
  // At most 32 entries.
  RewritePoints full;
  for (int i = 0; i < 40; ++i) full.onloadCall.record(i);
  EXPECT_EQ(full.onloadCall.count, kListPoints);
}

TEST(RewritePoints, AdSlotsPerScan) {
  RewritePoints pts;
  for (int i = 0; i < kAdSlots; ++i) ASSERT_EQ(pts.addAdSlot(i, "n", "a", 1, 2, "http://x/", "L", 1), 1);
  EXPECT_EQ(pts.addAdSlot(999, "n", "a", 1, 2, "http://x/", "", 0), 0);  // the 130th
  EXPECT_EQ(pts.adSlots[5].offset, 5);
  EXPECT_EQ(pts.adSlots[5].link.view(), "L");
  // A long name is cut to 128 characters.
  pts.startScan();
  EXPECT_EQ(pts.adCount, 0);
  EXPECT_TRUE(pts.adSlots[5].link.empty());  // copies left over are freed
  ASSERT_EQ(pts.addAdSlot(7, std::string(200, 'n'), "", -1, -1, std::string(5000, 'u'), "", 0), 1);
  EXPECT_EQ(std::strlen(pts.adSlots[0].name), 128u);
  EXPECT_EQ(pts.adSlots[0].imageUrl.size(), 5000u);
}

TEST(RewritePoints, Shift) {
  RewritePoints pts;
  pts.popup = 40;
  pts.pageScripts = 60;
  pts.ignoreLink = POINT_USED;
  pts.firstContent = POINT_NONE;
  pts.bodyTag.record(50);
  pts.bodyTag.record(70);
  pts.addAdSlot(55, "n", "", -1, -1, "u", "", 0);
  pts.shift(50, 5);
  EXPECT_EQ(pts.popup, 40);
  EXPECT_EQ(pts.pageScripts, 65);
  EXPECT_EQ(pts.ignoreLink, POINT_USED);
  EXPECT_EQ(pts.firstContent, POINT_NONE);
  EXPECT_EQ(pts.bodyTag.at[0], 55);
  EXPECT_EQ(pts.bodyTag.at[1], 75);
  EXPECT_EQ(pts.adSlots[0].offset, 60);
  // The entry form moves every recorded point.
  store::MEMFILE m;
  auto* st = new PAGESTATE;
  m.H = st;
  st->points.popup = 0;
  st->points.onloadCall.record(3);
  PageScanner::shiftRewritePoints(m, 12);
  EXPECT_EQ(st->points.popup, 12);
  EXPECT_EQ(st->points.onloadCall.at[0], 15);
  delete st;
}

TEST(RewritePoints, InsertTexts) {
  store::MEMFILE m;
  const std::string start = "0123456789";
  ASSERT_TRUE(m.buf.tryGrow(start.size() + 1));
  std::memcpy(m.buf.data(), start.c_str(), start.size() + 1);
  m.siz = 10;
  m.siz_rdy = 6;
  m.dsize = 10;
  // In the order the points are taken; at equal offsets the later text comes first.
  const std::vector<Insertion> texts{{10, "E"}, {8, "A"}, {6, "R"}, {4, "B"}, {4, "C"}, {0, "D"}};
  ASSERT_EQ(insertTexts(m, texts, {}), 1);
  EXPECT_EQ(std::string(m.buf.data()), "D0123CB45R67A89E");
  EXPECT_EQ(m.siz, 16);
  EXPECT_EQ(m.siz_rdy, 10);  // D, C, B and R lie at or before the ready end
  EXPECT_EQ(m.dsize, 16);
  EXPECT_GE(m.allcd, m.siz + 1);
  // An unknown length stays unknown.
  m.dsize = -2;
  ASSERT_EQ(insertTexts(m, {{0, "xy"}}, {}), 1);
  EXPECT_EQ(m.dsize, -2);
  // A refused growth inserts nothing.
  const std::string before(m.buf.data(), static_cast<size_t>(m.siz));
  const std::string big(static_cast<size_t>(m.allcd) + 1, 'z');
  EXPECT_EQ(insertTexts(m, {{0, big}}, [](size_t) { return false; }), 0);
  EXPECT_EQ(std::string(m.buf.data(), static_cast<size_t>(m.siz)), before);
  // Offsets outside the buffer, or rising, are refused whole.
  EXPECT_EQ(insertTexts(m, {{m.siz + 1, "q"}}, {}), 0);
  EXPECT_EQ(insertTexts(m, {{1, "q"}, {2, "r"}}, {}), 0);
  EXPECT_EQ(std::string(m.buf.data(), static_cast<size_t>(m.siz)), before);
}

// ---- the points a page gets ----

class PagePointsTest : public PageScanFixture {
 protected:
  PagePointsTest() {
    PageScannerHooks& h = scanner.hooks();
    h.pageScriptsText = [this](const store::MEMFILE&) { return ask("[S]"); };
    h.bodyTagText = [this](const store::MEMFILE&) { return ask("<body ONLOAD='QV_Notify(1)'>"); };
    h.onloadAttributeText = [this](const store::MEMFILE&) { return ask(" ONLOAD='QV_Notify(1)'"); };
    h.onloadCallText = [this](const store::MEMFILE&) { return ask("QV_Notify(1);"); };
  }
  std::string ask(const std::string& text) {
    asked.push_back(text);
    return text;
  }
  std::vector<std::string> asked;
};

TEST_F(PagePointsTest, BodyTagsAndOnloadValues) {
  struct Case {
    std::string page, want;
  } cases[] = {
      // Without a body tag: scripts, then a body tag, before the first content tag.
      {"<html><head><title>T</title><meta x></head><p>Hi</p>",
       "<html><head><title>T</title><meta x></head>[S]<body ONLOAD='QV_Notify(1)'><p>Hi</p>"},
      {"<body onload='init()'>x", "[S]<body onload='QV_Notify(1);init()'>x"},
      {"<body ONLOAD = init()>x", "[S]<body ONLOAD = QV_Notify(1);init()>x"},
      {"<body bgcolor=red>x", "[S]<body bgcolor=red ONLOAD='QV_Notify(1)'>x"},
      {"<body onload=''>x", "[S]<body onload='' ONLOAD='QV_Notify(1)'>x"},
      // Only one entry of a list is applied: the one with the highest offset.
      {"<body>a<body bgcolor=red>b", "[S]<body>a<body bgcolor=red ONLOAD='QV_Notify(1)'>b"},
      // A content tag before the body tag gets the body tag text; the body
      // tag keeps its own point.
      {"<center><body>x", "[S]<body ONLOAD='QV_Notify(1)'><center><body ONLOAD='QV_Notify(1)'>x"},
  };
  for (const Case& c : cases) EXPECT_EQ(scanned(c.page), c.want) << c.page;
}

// The texts are built while the writer scans, outside the store's lock (no
// other transfer waits for them); they go in once the scan is done.
TEST_F(PagePointsTest, TheTextsAreAskedWithoutTheStoreLock) {
  int askedUnderTheLock = 0;
  scanner.hooks().bodyTagText = [&](const store::MEMFILE&) {
    askedUnderTheLock += store.csRMD().owner() == std::this_thread::get_id();
    return ask("<body ONLOAD='QV_Notify(1)'>");
  };
  FedPage& p = feedBody({"<html><head><title>T</title></head><p>Hi</p>"}, false);
  EXPECT_EQ(p.readyAfter.back(), "<html><head><title>T</title></head>[S]<body ONLOAD='QV_Notify(1)'><p>Hi</p>");
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "<body ONLOAD='QV_Notify(1)'>"), 1);
  EXPECT_EQ(askedUnderTheLock, 0);
}

TEST_F(PagePointsTest, PageWithoutBodyTagSplitAnywhere) {
  // The scripts and the body tag go before the first content tag, once,
  // wherever the pieces split the page.
  const std::string added = "[S]<body ONLOAD='QV_Notify(1)'>";
  struct Case {
    std::string page, want;
  } cases[] = {
      {"<html><head><title>T</title><meta x></head><p>Hi</p><p>again</p>",
       "<html><head><title>T</title><meta x></head>" + added + "<p>Hi</p><p>again</p>"},
      {"<!-- note --><link rel=x><table><tr><td>cell</td></tr></table>",
       "<!-- note --><link rel=x>" + added + "<table><tr><td>cell</td></tr></table>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanned(c.page), c.want);
    for (size_t cut = 1; cut < c.page.size(); ++cut) {
      FedPage& p = feedBody({c.page.substr(0, cut), c.page.substr(cut)});
      EXPECT_EQ(p.body(), c.want) << "split at " << cut;
      closePage(p);
    }
  }
}

TEST_F(PagePointsTest, FilteredScriptsInTheHeadAreNoContent) {
  // A script tag blanked by the filter still counts by its name.
  options = settings::FILTER_SCRIPT;
  EXPECT_EQ(scanned("<head><script>a()</script></head><body>x"),
            "<head>" + std::string(std::strlen("<script>a()</script>"), ' ') +
                "</head>[S]<body ONLOAD='QV_Notify(1)'>x");
}

TEST_F(PagePointsTest, PointsOfLaterChunksLandWhereTheyBelong) {
  FedPage& p = feedBody({"<html><head><title>Long title</ti", "tle></head><bo", "dy bgcolor=red><p>x</p>"});
  EXPECT_EQ(p.body(), "<html><head><title>Long title</title></head>[S]<body bgcolor=red ONLOAD='QV_Notify(1)'><p>x</p>");
  EXPECT_EQ(p.readyAfter[1], "<html><head><title>Long title");
  EXPECT_EQ(p.readyAfter[2], "</title></head>");
  // Each point's text was asked for once.
  EXPECT_EQ(asked, (std::vector<std::string>{" ONLOAD='QV_Notify(1)'", "[S]"}));
}

TEST_F(PagePointsTest, APointUsedWithoutTextStaysUsed) {
  scanner.hooks().pageScriptsText = nullptr;
  FedPage& p = feedBody({"<body>", "<p>x"});
  EXPECT_EQ(p.body(), "<body ONLOAD='QV_Notify(1)'><p>x");
  EXPECT_EQ(stateOf(p)->points.pageScripts, POINT_USED);
  EXPECT_TRUE(stateOf(p)->points.onloadAttribute.closed);
}

TEST_F(PagePointsTest, InsertedScriptIsNotScannedAsPartOfThePage) {
  // With scripts filtered, the inserted script must not be scanned (and
  // blanked) as part of the page when the rest of the page arrives after it.
  options = settings::FILTER_SCRIPT | settings::FILTER_POPUP;
  const std::string popup = "<script>window.open=QV_NewOpen;</script>";
  scanner.hooks().popupScriptText = [&popup](const store::MEMFILE&) { return popup; };
  FedPage& p = feedBody({"<p>abc<script>b", "</script>c"});
  ASSERT_EQ(p.readyAfter.size(), 3u);
  EXPECT_EQ(p.readyAfter[1], "[S]<body ONLOAD='QV_Notify(1)'>" + popup + "<p>abc" + std::string(9, ' '));
  EXPECT_EQ(p.body(), "[S]<body ONLOAD='QV_Notify(1)'>" + popup + "<p>abc" + std::string(18, ' ') + "c");
  // The same page in one piece.
  EXPECT_EQ(scanned("<p>abc<script>b</script>c"), p.body());
}

// Nothing is inserted before the doctype: the page's prologue (byte-order
// mark, white space, XML declaration, comments, doctype) stays in front, so
// a standards-mode page stays in standards mode. The popup script goes
// where the prologue ends; the page scripts and body tag where they belong.
TEST_F(PagePointsTest, InsertedTextsStayBehindThePrologue) {
  scanner.hooks().popupScriptText = [](const store::MEMFILE&) { return std::string("[P]"); };
  const std::string body = "[S]<body ONLOAD='QV_Notify(1)'>";
  struct Case {
    std::string page, want;
  } cases[] = {
      {"<!DOCTYPE html><html><head><title>T</title></head><body>x",
       "<!DOCTYPE html>[P]<html><head><title>T</title></head>" + body + "x"},
      {"\xEF\xBB\xBF<!DOCTYPE html>\n<html><body>x", "\xEF\xBB\xBF<!DOCTYPE html>\n[P]<html>" + body + "x"},
      {"<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE html>\n<p>x",
       "<?xml version=\"1.0\"?>\n<!-- c -->\n<!DOCTYPE html>\n" + body + "[P]<p>x"},
      {"\xEF\xBB\xBF<?xml version='1.0'?><!DOCTYPE html><title>T</title><p>x",
       "\xEF\xBB\xBF<?xml version='1.0'?><!DOCTYPE html>[P]<title>T</title>" + body + "<p>x"},
      {"  <!doctype html>Text<p>", "  <!doctype html>[P]Text" + body + "<p>"},
      {"<!DOCTYPE html>< 2 <p>", "<!DOCTYPE html>[P]< 2 " + body + "<p>"},
      {"\xEF\xBB\xBF<p>text</p>", "\xEF\xBB\xBF" + body + "[P]<p>text</p>"},
      {"<html><p>x", "[P]<html>" + body + "<p>x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scanned(c.page), c.want) << c.page;
    for (size_t cut = 1; cut < c.page.size(); ++cut) {
      FedPage& p = feedBody({c.page.substr(0, cut), c.page.substr(cut)});
      EXPECT_EQ(p.body(), c.want) << c.page << " split at " << cut;
      closePage(p);
    }
  }
  // A prologue comment too long to hold back passes on whole, and the
  // popup script still comes after it.
  const std::string comment = "<!-- " + std::string(kHeldTagMax, 'c') + " -->";
  const std::string page = comment + "\n<!DOCTYPE html><p>x";
  FedPage& p = feedBody({page.substr(0, kHeldTagMax + 10), page.substr(kHeldTagMax + 10)});
  EXPECT_TRUE(p.body() == comment + "\n<!DOCTYPE html>" + body + "[P]<p>x");
}

// No text goes in before the body has passed the text check: a page found
// binary in its first ten bytes reaches the browser as it came, and a text
// page waits for its first ten bytes before anything of it is released.
TEST_F(PagePointsTest, NothingGoesInBeforeTheBodyPassedTheTextCheck) {
  scanner.hooks().popupScriptText = [](const store::MEMFILE&) { return std::string("[P]"); };
  const std::string binary = "<p>ab\xC8\x01\x02\x03\x04 more";
  FedPage& b = feedBody({"<p>ab", binary.substr(5)});
  EXPECT_EQ(b.body(), binary);
  FedPage& t = feedBody({"<p>ab", "cdefgh", "ij"});
  EXPECT_EQ(t.readyAfter[1], "");
  EXPECT_EQ(t.readyAfter[2], "[S]<body ONLOAD='QV_Notify(1)'>[P]<p>abcdefgh");
  EXPECT_EQ(t.body(), "[S]<body ONLOAD='QV_Notify(1)'>[P]<p>abcdefghij");
}

TEST_F(PagePointsTest, IgnoreLinkAfterTheFirstProfileLinkOnly) {
  std::vector<std::string> keys;
  scanner.hooks().ignoreLinkUser = [&keys](std::string_view key, std::string_view url) {
    keys.emplace_back(key);
    return url.substr(0, 16) == "http://profiles/" ? std::string(url.substr(16)) : std::string();
  };
  scanner.hooks().ignoreLinkText = [](const store::MEMFILE& m) {
    return "<a href=ignore.html>[IGNORE " + std::string(m.H->ignoreUser) + "]</a>";
  };
  // The end tag of the link may be split, and the next tag held back: the
  // text still lands right after the end tag, and is not scanned as page.
  FedPage& p = feedBody({"<body><a href=other.html>o</a> by <a href=http://profiles/joe>joe</", "a><im",
                         "g src=x.gif> and <a href=http://profiles/ann>ann</a>"});
  EXPECT_EQ(p.body(),
            "[S]<body ONLOAD='QV_Notify(1)'><a href=other.html>o</a> by <a href=http://profiles/joe>joe</a><a "
            "href=ignore.html>[IGNORE joe]</a><img src=x.gif> and <a href=http://profiles/ann>ann</a>");
  EXPECT_STREQ(stateOf(p)->ignoreUser, "joe");
  EXPECT_EQ(keys, (std::vector<std::string>{"h:80/dir/page.html", "h:80/dir/page.html"}));
  EXPECT_EQ(links(p), (std::vector<std::string>{"o|other.html", "joe|http://profiles/joe", "ann|http://profiles/ann"}));
}

TEST_F(PagePointsTest, TieOrderOnAPage) {
  options = settings::FILTER_ADS;
  scanner.hooks().popupScriptText = [](const store::MEMFILE&) { return std::string("[P]"); };
  scanner.hooks().adMarkup = [](const store::MEMFILE&, const AdSlot& s) { return "[AD " + std::string(s.name) + "]"; };
  scanner.hooks().rewriteAdTag = [](PAGESTATE&, char* t, int32_t n, int mode, RewritePoints* slots, int32_t at) {
    if (!slots) return 0;
    slots->addAdSlot(at, "first", "", -1, -1, "u", "", mode);
    std::memset(t, ' ', static_cast<size_t>(n));
    return 1;
  };
  // The image is the first content tag at the body's start: ad slot, popup,
  // body tag and scripts share one offset; the last applied comes first,
  // whether the headers came with the body or alone.
  const std::string want = "[S]<body ONLOAD='QV_Notify(1)'>[P][AD first]" + std::string(15, ' ') + "x";
  EXPECT_EQ(feed({kPageHead + "<img src=a.gif>x"}).body(), want);
  EXPECT_EQ(scanned("<img src=a.gif>x"), want);
}

TEST_F(PagePointsTest, InsertionThatCannotGrowIsSkipped) {
  const std::string huge(200000, 'S');
  scanner.hooks().pageScriptsText = [&huge](const store::MEMFILE&) { return huge; };
  scanner.hooks().mayGrow = [](size_t n) { return n < 100000; };
  FedPage& p = feedBody({"<body>", "<p>x"});
  // The text that fits goes in; the one that does not is skipped for good.
  EXPECT_EQ(p.body(), "<body ONLOAD='QV_Notify(1)'><p>x");
  EXPECT_EQ(stateOf(p)->points.pageScripts, POINT_USED);
}

}  // namespace
}  // namespace qv::filter::test
