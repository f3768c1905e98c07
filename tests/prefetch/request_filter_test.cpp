// The request filter: cookies, the conditional headers of pages whose flags
// changed, the ad mark and the forward move of If-Modified-Since years.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "filter/site_filters.h"
#include "prefetch/page_flags_fixture.h"
#include "proxy/request.h"

namespace qv::prefetch::test {
namespace {

// This and the next date differ only in the year, exactly twenty years apart and equally long. A
// test sends the 1974 form as a browser would return it and expects 1994 after the filter.
constexpr char kMovedDate[] = "Sun, 06 Nov 1974 08:49:37 GMT";  // as the proxy delivered it
constexpr char kRealDate[] = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr char kBrowserDate[] = "Mon, 01 Mar 2021 10:00:00 GMT";  // never moved by the proxy
constexpr uint32_t kAds = filter::FLAG_ADS;
constexpr uint32_t kCookies = filter::FLAG_COOKIES;

// Each test sets siteFlags, optionally records earlier flags with delivered(), then compares the
// text filter() returns and the mark left in request.adMark. Setting siteFlags after delivered()
// plays a site whose filters changed since the browser got the page.
class RequestFilterTest : public PageFlagsFixture {
 protected:
  void SetUp() override {
    PageFlagsFixture::SetUp();
    store->initPageFlagsStore();
  }

  // Runs the filter on a request for http://www.a.com/<path> from `agent`.
  std::string filter(const std::string& path, const std::string& text, const char* agent = "Mozilla/4.0") {
    request.release();
    // The request object is reused by every call in a test, so the mark is cleared here. Otherwise
    // a 1 from one case could pass for the result of the next.
    request.adMark = 0;
    request.setHost("www.a.com");
    request.setPath(path);
    copyText(request.userAgent, agent);
    std::vector<char> buf(text.begin(), text.end());
    // The filter edits the text in place. The terminator is in the buffer but not in the length
    // passed, and the strlen check below proves that it moved along when lines were cut.
    buf.push_back('\0');
    const uint32_t n = store->filterRequest(request, buf.data(), static_cast<uint32_t>(text.size()));
    EXPECT_EQ(n, std::strlen(buf.data())) << "the text ends at the new length";
    return std::string(buf.data(), n);
  }
  // The tested headers sit between Host and Accept, so a cut that takes a byte too many or too few
  // shows up in a neighbouring line. With empty headers this is also the expected text after
  // stripping.
  static std::string get(const std::string& path, const std::string& headers) {
    return "GET http://www.a.com/" + path + " HTTP/1.0\r\nHost: www.a.com\r\n" + headers + "Accept: */*\r\n\r\n";
  }
  // The page as the write routine records it once its headers are in.
  void delivered(const std::string& path, uint32_t flags, const char* agent = "Mozilla/4.0") {
    // The key carries port 80 although the request gets only a host and a path. A key in another
    // form would not be found, and nonzero flags would then count as changed.
    store->recordPageFlags("www.a.com:80/" + path, flags, agent);
  }

  proxy::REQUEST request;
};

TEST_F(RequestFilterTest, FirstVisitWithTheBrowsersOwnDateLosesItsConditionalHeaders) {
  const std::string out =
      filter("news/", get("news/", std::string("If-Modified-Since: ") + kBrowserDate + "\r\nIf-None-Match: \"v1\"\r\n"));
  EXPECT_EQ(out, get("news/", ""));
  EXPECT_EQ(request.adMark, 1);
}

// Two conditions hold here: the recorded flags equal the current ones, and the date is old enough
// to be one the proxy moved. Using a nonzero flag shows that the record was really found, since a
// page without one counts as 0.
TEST_F(RequestFilterTest, UnchangedFlagsKeepAMovedDateAndMoveItForward) {
  siteFlags = kAds;
  delivered("news/", kAds);
  const std::string out =
      filter("news/", get("news/", std::string("If-Modified-Since: ") + kMovedDate + "\r\nIf-None-Match: \"v1\"\r\n"));
  EXPECT_EQ(out, get("news/", std::string("If-Modified-Since: ") + kRealDate + "\r\nIf-None-Match: \"v1\"\r\n"));
  EXPECT_EQ(request.adMark, 0);
}

// Only the agent differs between the two calls. Mozilla has 0 on record against the ads flag now,
// so both conditional lines go, the lowercase if-range too. Opera has the ads flag on record and
// keeps them.
TEST_F(RequestFilterTest, ChangedFlagsMakeAFullFetchForEachBrowserSeparately) {
  delivered("news/", 0, "Mozilla/4.0");
  delivered("news/", kAds, "Opera");
  siteFlags = kAds;  // the user turned the ads flag on
  const std::string conditional = std::string("If-Modified-Since: ") + kMovedDate + "\r\nif-range: x\r\n";

  EXPECT_EQ(filter("news/", get("news/", conditional), "Mozilla/4.0"), get("news/", ""));
  EXPECT_EQ(request.adMark, 1);

  EXPECT_EQ(filter("news/", get("news/", conditional), "Opera"),
            get("news/", std::string("If-Modified-Since: ") + kRealDate + "\r\nif-range: x\r\n"));
  EXPECT_EQ(request.adMark, 0);
}

// The flags differ in every case, so the path alone decides. Images and cgi keep the header, yet
// its year still moves from 1974 to 1994.
TEST_F(RequestFilterTest, OnlyPagePathsLoseTheirConditionalHeaders) {
  siteFlags = kAds;  // never delivered: stored flags 0 differ
  struct Case {
    const char* path;
    bool stripped;
  } cases[] = {{"images/a.gif", false}, {"cgi/x.cgi", false}, {"news/", true}, {"x.shtml", true}, {"", true}};
  const std::string conditional = std::string("If-Modified-Since: ") + kMovedDate + "\r\n";
  for (const Case& c : cases) {
    const std::string out = filter(c.path, get(c.path, conditional));
    if (c.stripped)
      EXPECT_EQ(out, get(c.path, "")) << c.path;
    else
      EXPECT_EQ(out, get(c.path, std::string("If-Modified-Since: ") + kRealDate + "\r\n")) << c.path;
    EXPECT_EQ(request.adMark, c.stripped ? 1 : 0) << c.path;
  }
}

// The flags stay equal throughout, so only the date can cause stripping. Just the year digits
// change: 1989 becomes 2009 across the century, 74 becomes 94, and the weekday is left as it was.
TEST_F(RequestFilterTest, IfModifiedSinceDatesFromTheListedFormsAndPlaces) {
  delivered("news/", 0);
  struct Case {
    const char* header;  // with equal flags
    const char* result;
    int adMark;
  } cases[] = {
      // A year before 1990 goes forward whatever its origin.
      {"If-Modified-Since: Tue, 26 Dec 1989 23:59:59 GMT\r\n", "If-Modified-Since: Tue, 26 Dec 2009 23:59:59 GMT\r\n", 0},
      // From 1989-12-27 on the date is not one the proxy moved.
      {"If-Modified-Since: Wed, 27 Dec 1989 00:00:00 GMT\r\nIf-Match: a\r\n", "", 1},
      {"If-Modified-Since: Sunday, 06-Nov-74 08:49:37 GMT\r\n", "If-Modified-Since: Sunday, 06-Nov-94 08:49:37 GMT\r\n",
       0},
      {"If-Modified-Since: Sun Nov  6 08:49:37 1974\r\n", "If-Modified-Since: Sun Nov  6 08:49:37 1994\r\n", 0},
      // Without the blank the line is not tested, but its year still moves.
      {"If-Modified-Since:Sun, 06 Nov 1974 08:49:37 GMT\r\n", "If-Modified-Since:Sun, 06 Nov 1994 08:49:37 GMT\r\n", 0},
      {"If-None-Match: \"v\"\r\n", "If-None-Match: \"v\"\r\n", 0},  // no date: nothing happens
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter("news/", get("news/", c.header)), get("news/", c.result)) << c.header;
    EXPECT_EQ(request.adMark, c.adMark) << c.header;
  }
}

// The name must match from the start of the line, in either case, so X-Cookie survives while both
// cookie lines go. A gif path keeps the page rules out of the result.
TEST_F(RequestFilterTest, CookieLinesGoForSitesWithTheCookiesFlag) {
  const std::string headers = "X-Cookie: keep\r\nCookie: a=1\r\nReferer: http://b/\r\ncookie: b=2\r\n";
  siteFlags = 0;
  EXPECT_EQ(filter("a.gif", get("a.gif", headers)), get("a.gif", headers));
  siteFlags = kCookies;
  EXPECT_EQ(filter("a.gif", get("a.gif", headers)), get("a.gif", "X-Cookie: keep\r\nReferer: http://b/\r\n"));
}

// The setting does not stop cookie removal: the Cookie line still goes, while the date keeps its
// 1974.
TEST_F(RequestFilterTest, NoCacheControlLeavesConditionalHeadersAndYearsAlone) {
  settings.rec.NoCacheControl = 1;
  siteFlags = kCookies | kAds;  // changed flags would strip them
  const std::string headers = std::string("Cookie: a=1\r\nIf-Modified-Since: ") + kMovedDate + "\r\nIf-None-Match: x\r\n";
  EXPECT_EQ(filter("news/", get("news/", headers)),
            get("news/", std::string("If-Modified-Since: ") + kMovedDate + "\r\nIf-None-Match: x\r\n"));
  EXPECT_EQ(request.adMark, 0);
}

// The body holds lines that look like headers, and none may change, or Content-length would no
// longer fit. In the head If-Match goes even without a date, because the flags differ.
TEST_F(RequestFilterTest, RequestBodiesAreNeverEdited) {
  siteFlags = kCookies | kAds;
  const std::string body = "a=1\r\nCookie: x\r\nIf-Modified-Since: Sun, 06 Nov 1974 08:49:37 GMT\r\nif-x: 1";
  const std::string text = "POST http://www.a.com/form.asp HTTP/1.0\r\nCookie: c=1\r\nIf-Match: m\r\nContent-length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body;
  EXPECT_EQ(filter("form.asp", text), "POST http://www.a.com/form.asp HTTP/1.0\r\nContent-length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body);
}

// The date "x y" cannot be read, but differing flags are enough to strip the line.
TEST_F(RequestFilterTest, LineFeedOnlyRequestsAreEditedAlike) {
  siteFlags = kCookies | kAds;
  EXPECT_EQ(filter("news/", "GET http://www.a.com/news/ HTTP/1.0\nCookie: a\nIf-Modified-Since: x y\nHost: h\n\n"),
            "GET http://www.a.com/news/ HTTP/1.0\nHost: h\n\n");
  EXPECT_EQ(request.adMark, 1);
}

TEST_F(RequestFilterTest, WithoutSiteFiltersEveryFlagCountsAsOff) {
  // With no hook to ask, the flags count as 0. That equals the recorded 0, so the cookie stays and
  // no mark is set.
  store->hooks().getSiteFilter = nullptr;
  delivered("news/", 0);
  EXPECT_EQ(filter("news/", get("news/", "Cookie: a=1\r\n")), get("news/", "Cookie: a=1\r\n"));
  EXPECT_EQ(request.adMark, 0);
}

}  // namespace
}  // namespace qv::prefetch::test
