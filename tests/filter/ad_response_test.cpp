// URL blocking and redirect markers through a real resource store and the
// real response header processing: which responses become the placeholder
// redirect (each of the nine conditions), the exact redirect a browser then
// reads, the verdict cache between fetches, and the two Location markers
// with the shift of the page's pending rewrite points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/ad_filter.h"
#include "filter/default_ad_list.h"
#include "filter/filter_fixture.h"
#include "filter/page_scanner.h"
#include "proxy/request.h"
#include "store/resource_store.h"
#include "store/response_headers.h"

namespace qv::filter::test {
namespace {

constexpr char kImageResponse[] =
    "HTTP/1.1 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 10\r\n\r\n0123456789";
constexpr char kMozilla4[] = "Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)";

class AdResponseTest : public FilterFixture {
 protected:
  AdResponseTest() {
    settings.rec.FILTER = FLAG_ADS;
    settings.rec.LastAdKWModTime = 500;
    copyText(settings.AdList, "/banner /ads/");
    store.hooks().siteFilter = [this](std::string_view key) { return sites.getSiteFilter(key, FLAG_ALL); };
    store.hooks().releasePageState = [](PAGESTATE*) {};  // the fake states below are no one's to free
    rh.attach();
    ads.attach(rh.hooks());
    ads.initAdCache();
    // Pages get a (fake) page state, so they stay pages under the scanner.
    rh.hooks().startPageScan = [this](int, int, store::MEMFILE& m) { m.H = fakeState(); };
  }
  ~AdResponseTest() override {
    store.hooks().processHeaders = nullptr;
    ads.endAdCache();
  }

  // Creates an entry for `key` with the browser's User-Agent, appends
  // `response` and returns its writer handle.
  // With `verdict` other than -2, the writer lends the ad verdict it asked
  // before the hold (HeadMakings::adKey) with the response.
  int fetch(std::string_view key, std::string_view ua, const std::string& response, int* blocked,
            proxy::PROGRESS* progress = nullptr, uint8_t optionFlags = 0, int verdict = -2) {
    store::ClientHeaders ch;
    store::ClientHeaders::setField(ch.userAgent, ua);
    idx = -1;
    int h = store.openEntry(key, store::HANDLE_WRITER, 0, 0, &ch, nullptr, 0, &idx, optionFlags, 0);
    EXPECT_GE(h, 0);
    store::HeadMakings made;
    made.adKey = static_cast<int8_t>(verdict);
    int32_t n = 0;
    store.lock();
    if (verdict != -2) EXPECT_TRUE(store.lendMakings(h, &made));
    EXPECT_EQ(store.writeData(h, response.data(), static_cast<int32_t>(response.size()), &n, blocked, progress), 1);
    if (verdict != -2) store.endLoan(h);
    store.unlock();
    return h;
  }
  store::MEMFILE& entry() { return *store.entry(idx); }
  std::string bufOf() { return std::string(entry().buf.data(), static_cast<size_t>(entry().siz)); }
  // What a reader of the entry is given now.
  std::string readerSees() {
    int i = idx;
    int r = store.openEntry(entry().tag.view(), store::HANDLE_READER, 0, 0, nullptr, nullptr, 0, &i, 0, 0);
    EXPECT_GE(r, 0);
    std::string out, chunk(4096, '\0');
    for (;;) {
      int32_t n = 0;
      if (!store.readData(r, chunk.data(), 4096, &n) || n == 0) break;
      out.append(chunk.data(), static_cast<size_t>(n));
    }
    store.closeHandle(r);
    return out;
  }
  PAGESTATE* fakeState() { return reinterpret_cast<PAGESTATE*>(&pageStateDummy); }

  store::ResourceStore store{settings};
  store::ResponseHeaders rh{settings, store};
  AdFilter ads{sites, {}, [this] { return fakeNow; }};
  int idx = -1;
  char pageStateDummy = 0;
};

const std::string kPlaceholderRedirect = std::string(
                                             "HTTP/1.0 302 Moved Temporarily\r\n"
                                             "Content-Length: 0\r\n"
                                             "Location: http://") +
                                         kVendorHost + "/AD=StaticAd!X!-1!Y!-1\r\nPragma: no-cache\r\n\r\n";

TEST_F(AdResponseTest, AnAdImageBecomesTheExactPlaceholderRedirect) {
  int blocked = 0;
  int h = fetch("ads.example.com:80/img/banner.gif", kMozilla4, kImageResponse, &blocked);
  EXPECT_EQ(blocked, 1);
  EXPECT_EQ(bufOf(), kPlaceholderRedirect);
  const int32_t len = static_cast<int32_t>(kPlaceholderRedirect.size());
  EXPECT_EQ(entry().siz, len);
  EXPECT_EQ(entry().siz_rdy, len);
  EXPECT_EQ(entry().hsize, len);
  EXPECT_EQ(entry().dsize, -2);
  EXPECT_EQ(readerSees(), kPlaceholderRedirect);
  store.closeHandle(h);
}

struct BlockCase {
  const char* what;
  std::string key = "ads.example.com:80/img/banner.gif";
  std::string ua = kMozilla4;
  std::string response = kImageResponse;
  bool reveal = false;     // the fetch passes no blocked flag
  bool siteAdsOff = false; // the site's key has its ad filter off
  bool blocks = true;
};

BlockCase withResponse(const char* what, const char* status, const char* type, bool blocks) {
  BlockCase c{what};
  c.response = std::string("HTTP/1.0 ") + status + "\r\nContent-Type: " + type + "\r\nContent-Length: 3\r\n\r\nabc";
  c.blocks = blocks;
  return c;
}
BlockCase withKey(const char* what, std::string key, bool blocks) {
  BlockCase c{what};
  c.key = std::move(key);
  c.blocks = blocks;
  return c;
}
BlockCase withUserAgent(const char* what, const char* ua, bool blocks) {
  BlockCase c{what};
  c.ua = ua;
  c.blocks = blocks;
  return c;
}

TEST_F(AdResponseTest, EachConditionOfUrlBlocking) {
  siteKey("noads.example.com").setDword("ads_flag", 0);
  BlockCase reveal{"a reveal fetch"};
  reveal.reveal = true;
  reveal.blocks = false;
  BlockCase siteOff = withKey("site ad filter off", "noads.example.com:80/ads/x.gif", false);
  const BlockCase cases[] = {
      BlockCase{"the base case"},
      withUserAgent("Mozilla/4 in any case", "mozilla/4.08 [en] (Win98; I)", true),
      withUserAgent("another browser", "Mozilla/5.0 (X11)", false),
      withUserAgent("no User-Agent", "", false),
      withKey("short non-image extension", "h.com:80/ads/index.html", false),
      withKey("script extension", "h.com:80/ads/x.js", false),
      withKey("query part", "h.com:80/ads/show?id=5", true),
      withKey(".jpeg", "h.com:80/ads/x.jpeg", true),
      withKey(".JPG", "h.com:80/ads/x.JPG", true),
      withKey(".jpe", "h.com:80/ads/x.jpe", true),
      withKey("no extension", "h.com:80/ads/picture", true),
      withKey("a longer extension", "h.com:80/ads/x.shtmlx", true),
      withKey("dot in a folder only", "h.com:80/ads/v1.2/x", true),
      siteOff,
      withKey("a host of 64 characters", std::string(60, 'h') + ".com:80/ads/x.gif", false),
      withResponse("an HTML page under the scanner", "200 OK", "text/html", false),
      withResponse("a 302 answer", "302 Found", "image/gif", false),
      withResponse("a 304 answer", "304 Not Modified", "image/gif", false),
      withResponse("a 404 answer", "404 Not Found", "image/gif", true),
      withKey("the vendor host", std::string(kVendorHost) + ":80/ads/x.gif", false),
      withKey("the vendor host in capitals", "WWW.QUORVANTA.COM:80/ads/x.gif", false),
      reveal,
      withResponse("a script", "200 OK", "application/x-javascript", false),
      withKey("no ad word", "h.com:80/img/logo.gif", false),
  };
  // Each case as the test asks for the verdict itself, and with the verdict
  // its writer asked for before the hold.
  for (const bool before : {false, true})
  for (const BlockCase& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (before ? ", verdict asked before" : ""));
    int blocked = 0;
    const int verdict = before ? ads.adVerdictBefore(c.key, c.ua) : -2;
    int h = fetch(c.key, c.ua, c.response, c.reveal ? nullptr : &blocked, nullptr, 0, verdict);
    EXPECT_EQ(blocked, c.blocks ? 1 : 0);
    if (c.blocks) {
      EXPECT_EQ(bufOf(), kPlaceholderRedirect);
    } else {
      // The response's own status line and body.
      std::string b = bufOf();
      EXPECT_EQ(b.substr(9, b.find('\r') - 9), c.response.substr(9, c.response.find('\r') - 9));
      EXPECT_EQ(b.substr(b.find("\r\n\r\n")), c.response.substr(c.response.find("\r\n\r\n")));
    }
    store.closeHandle(h);
  }
}

// The verdict a writer asked for before its hold is the one taken: the test
// does not ask again.
TEST_F(AdResponseTest, TheVerdictAskedBeforeTheHoldIsTaken) {
  const struct {
    const char* key;
    int verdict;
    int blocked;
  } cases[] = {{"h.com:80/img/logo.gif", 1, 1}, {"h.com:80/ads/a.gif", 0, 0}, {"h.com:80/ads/b.gif", -1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    int blocked = 0;
    store.closeHandle(fetch(c.key, kMozilla4, kImageResponse, &blocked, nullptr, 0, c.verdict));
    EXPECT_EQ(blocked, c.blocked);
  }
  EXPECT_EQ(ads.adVerdictBefore("h.com:80/ads/c.gif", "Mozilla/5.0 (X11)"), -1);
  EXPECT_EQ(ads.adVerdictBefore("h.com:80/ads/c.gif", kMozilla4), 1);
  EXPECT_EQ(ads.adVerdictBefore("h.com:80/img/c.gif", kMozilla4), 0);
}

TEST_F(AdResponseTest, VerdictsAreCachedUntilAnAdListChanges) {
  int blocked = 0;
  store.closeHandle(fetch("h.com:80/ads/a.gif", kMozilla4, kImageResponse, &blocked));
  ASSERT_EQ(blocked, 1);
  // The list changes behind the cache's back: the cached verdict still holds.
  copyText(settings.AdList, "/other");
  blocked = 0;
  store.closeHandle(fetch("h.com:80/ads/a.gif", kMozilla4, kImageResponse, &blocked));
  EXPECT_EQ(blocked, 1);
  EXPECT_EQ(ads.adCacheLookup("h.com:80/ads/a.gif", 18), 0);
  // A change through the list editor makes it stale: classified afresh.
  ASSERT_EQ(sites.addWord("", WordList::Ads, "/more"), 1);
  blocked = 0;
  store.closeHandle(fetch("h.com:80/ads/a.gif", kMozilla4, kImageResponse, &blocked));
  EXPECT_EQ(blocked, 0);
  // Its new verdict was stored in the second of the change: not yet trusted.
  EXPECT_EQ(ads.adCacheLookup("h.com:80/ads/a.gif", 18), -1);
}

TEST_F(AdResponseTest, TheSitesListDecides) {
  siteKey("own.com").setDword("ads_flag", 1);
  siteKey("own.com").setString(kAdListValue, "/mine/");
  int blocked = 0;
  store.closeHandle(fetch("own.com:80/mine/p.gif", kMozilla4, kImageResponse, &blocked));
  EXPECT_EQ(blocked, 1);
  blocked = 0;
  store.closeHandle(fetch("own.com:80/ads/p.gif", kMozilla4, kImageResponse, &blocked));
  EXPECT_EQ(blocked, 0);
}

// ---- redirect markers ----

const std::string kRedirect = "HTTP/1.0 302 Found\r\nLocation: http://h.com/next\r\nContent-Length: 0\r\n\r\n";

struct MarkCase {
  const char* what;
  uint8_t options;  // option letters of the request
  bool reveal;      // no blocked flag
  bool progress;
  std::string response;
  std::string expected;
};

TEST_F(AdResponseTest, RedirectMarkers) {
  const std::string notified =
      "HTTP/1.0 302 Found\r\nLocation: http://h.com/next?_qvopt_0_n_\r\nContent-Length: 0\r\n\r\n";
  const std::string revealed = "HTTP/1.0 302 Found\r\nLocation: http://h.com/next/adokay/\r\nContent-Length: 0\r\n\r\n";
  const MarkCase cases[] = {
      {"notify", proxy::OPT_N, false, true, kRedirect, notified},
      {"notify without a progress record", proxy::OPT_N, false, false, kRedirect, notified},
      {"reveal", 0, true, true, kRedirect, revealed},
      {"notify before reveal", proxy::OPT_N, true, true, kRedirect, notified},
      {"reveal without a progress record", 0, true, false, kRedirect, kRedirect},
      {"an ordinary fetch", proxy::OPT_T, false, true, kRedirect, kRedirect},
      {"no Location", proxy::OPT_N, true, true, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"},
      {"bare line feeds", proxy::OPT_N, false, true, "HTTP/1.0 301 Moved\nLocation: /x\nServer: s\n\n",
       "HTTP/1.0 301 Moved\nLocation: /x?_qvopt_0_n_\nServer: s\n\n"},
      {"blanks after the URL", 0, true, true, "HTTP/1.0 302 Found\r\nlocation: /x  \r\n\r\n",
       "HTTP/1.0 302 Found\r\nlocation: /x/adokay/  \r\n\r\n"},
  };
  for (const MarkCase& c : cases) {
    SCOPED_TRACE(c.what);
    int blocked = 0;
    proxy::PROGRESS progress;
    int h = fetch("h.com:80/page", kMozilla4, c.response, c.reveal ? nullptr : &blocked,
                  c.progress ? &progress : nullptr, c.options);
    EXPECT_EQ(bufOf(), c.expected);
    EXPECT_EQ(entry().siz, static_cast<int32_t>(c.expected.size()));
    EXPECT_EQ(readerSees(), c.expected);
    EXPECT_EQ(blocked, 0);
    store.closeHandle(h);
  }
}

TEST_F(AdResponseTest, AMarkerMovesThePagesPendingRewritePoints) {
  // A real page scanner records where the popup script goes (the body's
  // start); the marker in the Location line comes after that.
  settings.rec.FILTER = FLAG_ADS | FLAG_POPUP;
  PageScannerHooks hooks;
  hooks.popupScriptText = [](const store::MEMFILE&) { return std::string("[POPUP]"); };
  PageScanner scanner(settings, hooks);
  scanner.attach(rh.hooks(), store.hooks());
  ads.hooks().shiftRewritePoints = [](PAGESTATE* H, int32_t offset, int32_t delta) {
    PageScanner::shiftRewritePoints(H, offset, delta);
  };
  const std::string head = "HTTP/1.0 302 Found\r\nLocation: http://h.com/n\r\nContent-Type: text/html\r\n\r\n";
  const std::string body = "<html><body>moved</body></html>";
  int blocked = 0;
  int h = fetch("h.com:80/page", kMozilla4, head + body, &blocked, nullptr, proxy::OPT_N);
  store.finishEntry(h, nullptr);
  EXPECT_EQ(readerSees(),
            "HTTP/1.0 302 Found\r\nLocation: http://h.com/n?_qvopt_0_n_\r\nContent-Type: text/html\r\n\r\n[POPUP]" + body);
  store.closeHandle(h);
  store.hooks().releasePageState = nullptr;
}

// A redirect that fills an entry's first buffer to the last byte.
std::string fullBufferRedirect() {
  std::string head = "HTTP/1.0 302 Found\r\nLocation: http://h.com/next\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  head += std::string(static_cast<size_t>(store::kBufStep) - 1 - head.size() - end.size(), 'p') + end;
  return head;
}

TEST_F(AdResponseTest, AMarkerGrowsAFullBuffer) {
  const std::string head = fullBufferRedirect();
  ASSERT_EQ(head.size(), static_cast<size_t>(store::kBufStep) - 1);
  int blocked = 0;
  int h = fetch("h.com:80/b", kMozilla4, head, &blocked, nullptr, proxy::OPT_N);
  std::string expected = head;
  expected.insert(head.find("\r\nX-Pad"), "?_qvopt_0_n_");
  EXPECT_EQ(bufOf(), expected);
  EXPECT_GT(entry().allcd, store::kBufStep);
  EXPECT_EQ(entry().buf.data()[entry().siz], '\0');
  store.closeHandle(h);
}

TEST_F(AdResponseTest, GrowthRefusedLeavesTheRedirectUnmarked) {
  const std::string head = fullBufferRedirect();
  ads.hooks().mayGrow = [](size_t) { return false; };
  int blocked = 0;
  int h = fetch("h.com:80/a", kMozilla4, head, &blocked, nullptr, proxy::OPT_N);
  EXPECT_EQ(bufOf(), head);
  EXPECT_EQ(entry().allcd, store::kBufStep);
  store.closeHandle(h);
}

}  // namespace
}  // namespace qv::filter::test
