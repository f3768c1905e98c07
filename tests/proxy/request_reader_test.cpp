// The request reader's pure parts: when a request is complete, how request
// lines and URLs split into host, port and path, the option marker, the
// same-host test, the display URL and the Referer's inherited options.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "proxy/request_reader.h"
#include "proxy/url_parser.h"
#include "support/responders.h"

namespace qv::proxy {
namespace {

using namespace std::string_literals;

TEST(RequestCompleteness, Table) {
  struct {
    std::string received;
    bool complete;
  } cases[] = {
      {"GET http://h/ HTTP/1.0\r\nHost: h\r\n\r\n", true},
      {"GET http://h/ HTTP/1.0\nHost: h\n\n", true},
      {"GET http://h/ HTTP/1.0\r\nHost: h\r\n", false},
      {"GET http://h/ HTTP/1.0\r\nHost: h\r\n\r", false},
      {"", false},
      // Content-length: the body must be all there.
      {"POST http://h/ HTTP/1.0\r\nContent-length: 10\r\n\r\n0123", false},
      {"POST http://h/ HTTP/1.0\r\nContent-length: 10\r\n\r\n0123456789", true},
      {"POST http://h/ HTTP/1.0\r\nContent-length: 10\r\n\r\n0123456789extra", true},
      {"POST http://h/ HTTP/1.0\r\ncontent-LENGTH: 10\r\n\r\n012345678", false},
      // The value is read after the colon and any blanks, with or without them.
      {"POST http://h/ HTTP/1.0\r\nContent-length:10\r\n\r\n0123", false},
      {"POST http://h/ HTTP/1.0\r\nContent-length:10\r\n\r\n0123456789", true},
      {"POST http://h/ HTTP/1.0\r\nContent-length:   10\r\n\r\n012345678", false},
      {"POST http://h/ HTTP/1.0\r\nContent-length:\t10\r\n\r\n0123456789", true},
      {"POST http://h/ HTTP/1.0\r\nContent-length: 0\r\n\r\n", true},
      {"POST http://h/ HTTP/1.0\nContent-length: 3\n\nabc", true},
      // With a length the headers' end is needed even for an empty body.
      {"POST http://h/ HTTP/1.0\r\nContent-length: 0\r\n", false},
      // Line ends right after the headers' end are not body bytes.
      {"POST http://h/ HTTP/1.0\r\nContent-length: 4\r\n\r\n\r\nab", false},
      {"POST http://h/ HTTP/1.0\r\nContent-length: 4\r\n\r\n\r\nabcd", true},
      // Chunked: complete with the first line of the body.
      {"POST http://h/ HTTP/1.1\r\nTransfer-encoding: chunked\r\n\r\n", false},
      {"POST http://h/ HTTP/1.1\r\nTransfer-encoding: chunked\r\n\r\n5", false},
      {"POST http://h/ HTTP/1.1\r\nTransfer-encoding: chunked\r\n\r\n5\r\n", true},
      {"POST http://h/ HTTP/1.1\r\nTransfer-encoding: chunked\n\n5\n", true},
      {"POST http://h/ HTTP/1.1\r\nTransfer-encoding: chunked\r\n", false},
      // Both: the length decides.
      {"POST http://h/ HTTP/1.1\r\nTransfer-encoding: chunked\r\nContent-length: 8\r\n\r\n5\r\nab", false},
      {"POST http://h/ HTTP/1.1\r\nTransfer-encoding: chunked\r\nContent-length: 8\r\n\r\n5\r\nabcde", true},
      // A NUL ends the text the headers are looked for in...
      {"GET http://h/ HTTP/1.0\r\nX: a\0b\r\n\r\n"s, false},
      // ...but body bytes are counted as received.
      {"POST http://h/ HTTP/1.0\r\nContent-length: 4\r\n\r\na\0cd"s, true},
      {"POST http://h/ HTTP/1.0\r\nContent-length: 4\r\n\r\na\0c"s, false},
  };
  for (const auto& c : cases) EXPECT_EQ(isRequestComplete(c.received), c.complete) << c.received;

  // Kept up block by block, the test answers the same for every prefix,
  // whatever the block sizes.
  std::vector<std::string> texts;
  for (const auto& c : cases) texts.push_back(c.received);
  texts.push_back("POST http://h/ HTTP/1.0\nContent-length: 30\n\nab\r\n\r\ncdefghijklmnopqrstuvwxyz0123456789");
  texts.push_back("POST http://h/ HTTP/1.1\r\nTransfer-encoding: chunked\n\n\n\n\r\n5 more\r\nContent-length: 3\r\n\r\nxyz");
  for (const std::string& text : texts)
    for (size_t step : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{1024}}) {
      RequestCompleteness kept;
      for (size_t end = 0; end <= text.size(); end = end == text.size() ? end + 1 : std::min(text.size(), end + step)) {
        const std::string_view prefix = std::string_view(text).substr(0, end);
        ASSERT_EQ(kept.update(prefix), isRequestComplete(prefix)) << "step " << step << ": " << prefix;
      }
    }
}

TEST(RequestCompleteness, ContentLengthValue) {
  EXPECT_EQ(contentLength("Content-length: 10\r\n"), 10);
  EXPECT_EQ(contentLength("Content-length:10\r\n"), 10);
  EXPECT_EQ(contentLength("Content-length:  \t 1234"), 1234);
  EXPECT_EQ(contentLength("Content-length: abc"), 0);
  EXPECT_EQ(contentLength("Content-length: -5"), -5);
  EXPECT_EQ(contentLength("Content-length: 99999999999999999999999"), LLONG_MAX);
}

struct TargetCase {
  std::string text;
  int result;
  std::string host;
  uint32_t port;
  std::string path;
  uint8_t flags;
  uint32_t number;
};

TEST(StripTarget, Table) {
  const TargetCase cases[] = {
      {"GET http://h:8080/a/b?q=1 HTTP/1.0\r\n\r\n", 1, "h", 8080, "a/b?q=1", 0, 0},
      {"GET /a HTTP/1.0\r\n\r\n", 1, "", 80, "a", 0, 0},
      {"GET http://h:81 HTTP/1.0\r\n\r\n", 1, "h", 81, "", 0, 0},
      {"CONNECT secure.example.com:443 HTTP/1.0\r\n\r\n", 1, "secure.example.com", 443, "", 0, 0},
      {"GET http://Www.Example.COM/Index.html HTTP/1.1\r\n", 1, "Www.Example.COM", 80, "Index.html", 0, 0},
      {"get HTTP://h/ http/1.0\n\n", 1, "h", 80, "", 0, 0},
      {"GET http://h/x.html?_qvopt_0_n_ HTTP/1.0\r\n", 1, "h", 80, "x.html", OPT_N, 0},
      {"GET http://h/x.html?_qvopt_12__ HTTP/1.0\r\n", 1, "h", 80, "x.html", 0, 12},
      {"GET http://h/x.html_n_ HTTP/1.0\r\n", 1, "h", 80, "x.html_n_", 0, 0},
      // The port is read like atoi: up to the first non-digit, not checked for range.
      {"GET http://h:70000/ HTTP/1.0\r\n", 1, "h", 70000, "", 0, 0},
      {"GET http://h:8x/p HTTP/1.0\r\n", 1, "h", 8, "p", 0, 0},
      {"GET http://h:/p HTTP/1.0\r\n", 1, "h", 0, "p", 0, 0},
      // A host ended by the blank: the path starts one character after it.
      {"GET http://h HTTP/1.0\r\n", 1, "h", 80, "", 0, 0},  // no slash: the root
      // Methods of up to 16 characters.
      {"ABCDEFGHIJKLMNOP http://h/ HTTP/1.0\r\n", 1, "h", 80, "", 0, 0},
      {"ABCDEFGHIJKLMNOPQ http://h/ HTTP/1.0\r\n", 0, "", 0, "", 0, 0},
      {"GET http://h/ FTP/1.0\r\n", 0, "", 0, "", 0, 0},
      {"GET http://h/\r\n", 0, "", 0, "", 0, 0},
      {"GET http://h/ HTTP/1.0", 0, "", 0, "", 0, 0},
      {"http://h/ HTTP/1.0\r\n", 0, "", 0, "", 0, 0},
      {" HTTP/1.0\r\n", 0, "", 0, "", 0, 0},
      {"", 0, "", 0, "", 0, 0},
      // The line ends at the first CR even when an LF comes before it.
      {"GET http://h/ HTTP/1.0\nHost: h\r\n", 0, "", 0, "", 0, 0},
      // A NUL ends the text.
      {"GET http://h/ HTTP/1.0\0\r\n"s, 0, "", 0, "", 0, 0},
  };
  for (const auto& c : cases) {
    REQUEST r;
    uint8_t flags = 0;
    uint32_t number = 0;
    EXPECT_EQ(stripTarget(c.text, r, &flags, &number), c.result) << c.text;
    EXPECT_EQ(r.host.view(), c.host) << c.text;
    EXPECT_EQ(r.hostLength, static_cast<int32_t>(c.host.size())) << c.text;
    EXPECT_EQ(r.path.view(), c.path) << c.text;
    EXPECT_EQ(r.pathLength, static_cast<int32_t>(c.path.size())) << c.text;
    if (c.result) {
      EXPECT_EQ(r.port, c.port) << c.text;
    }
    EXPECT_EQ(flags, c.flags) << c.text;
    EXPECT_EQ(number, c.number) << c.text;
  }
}

TEST(StripTarget, FaultsAreSilentAndLeaveTheRecordEmpty) {
  test::MessageBoxRecorder boxes;
  REQUEST r;
  ASSERT_EQ(stripTarget("GET http://h/a HTTP/1.0\r\nUser-Agent: x\r\n", r, nullptr, nullptr), 1);
  EXPECT_EQ(stripTarget("GET http://other/b XTTP/1.0\r\nUser-Agent: y\r\n", r, nullptr, nullptr), 0);
  EXPECT_TRUE(r.host.empty());
  EXPECT_TRUE(r.path.empty());
  EXPECT_STREQ(r.userAgent, "");
  EXPECT_TRUE(boxes.calls().empty());
}

TEST(StripTarget, UserAgent) {
  struct {
    std::string headers;
    std::string agent;
  } cases[] = {
      {"User-Agent: Mozilla/4.0 (compatible; MSIE 5.0)\r\nHost: h\r\n", "Mozilla/4.0 (compatible; MSIE 5.0)"},
      {"user-agent:Lynx/2.8\n", "Lynx/2.8"},
      {"USER-AGENT:   \tOpera 3.6\r\n", "Opera 3.6"},
      {"User-Agent: \r\n", ""},
      {"User-Agent: at-the-end", "at-the-end"},
      {"Host: h\r\n", ""},
      {"User-Agent: " + std::string(200, 'a') + "\r\n", std::string(127, 'a')},
  };
  for (const auto& c : cases) {
    REQUEST r;
    const std::string text = "GET http://h/ HTTP/1.0\r\n" + c.headers + "\r\n";
    ASSERT_EQ(stripTarget(text, r, nullptr, nullptr), 1) << text;
    EXPECT_EQ(std::string(r.userAgent), c.agent) << text;
  }
}

TEST(StripTarget, LongHostAndPathAreKeptWholeInAllocations) {
  const std::string host(5000, 'h');
  const std::string path = "dir/" + std::string(6000, 'p') + "?q=1";
  REQUEST r;
  ASSERT_EQ(stripTarget("GET http://" + host + ":8000/" + path + " HTTP/1.0\r\n\r\n", r, nullptr, nullptr), 1);
  EXPECT_TRUE(r.host.allocated());
  EXPECT_TRUE(r.path.allocated());
  EXPECT_EQ(r.host.view(), host);
  EXPECT_EQ(r.path.view(), path);
  EXPECT_EQ(r.hostLength, 5000);
  EXPECT_EQ(r.pathLength, static_cast<int32_t>(path.size()));
  EXPECT_EQ(r.port, 8000u);
  char display[kDisplayUrlMax];
  displayUrl(r, display);
  EXPECT_STREQ(display, "URL_too_big_to_display_MAX=4096");

  // The marker comes off an allocated path too.
  REQUEST m;
  uint8_t flags = 0;
  ASSERT_EQ(stripTarget("GET http://h/" + path + "?_qvopt_3_mf_ HTTP/1.0\r\n", m, &flags, nullptr), 1);
  EXPECT_EQ(m.path.view(), path);
  EXPECT_EQ(flags, OPT_M | OPT_F);
}

TEST(ParseURL, Table) {
  struct {
    std::string url;
    int result;
    std::string host;
    uint32_t port;
    std::string path;
  } cases[] = {
      {"http://h:8080/a/b?q=1", 1, "h", 8080, "a/b?q=1"},
      {"HTTP://Host.Example/x y", 1, "Host.Example", 80, "x"},
      {"http://h/a\r\nNext: header", 1, "h", 80, "a"},
      {"http://h/a\nNext", 1, "h", 80, "a"},
      {"http://h", 1, "h", 80, ""},
      {"http://h/", 1, "h", 80, ""},
      {"h/p", 1, "h", 80, "p"},
      {"/p", 1, "", 80, "p"},
      {"", 1, "", 80, ""},
      {"http://h:81 HTTP/1.0", 1, "h", 81, ""},
      {"http://h:81", 0, "", 0, ""},
      {"http://h:81?x", 0, "", 0, ""},
      // The marker stays: only the reader strips it.
      {"http://h/x.html?_qvopt_0_n_", 1, "h", 80, "x.html?_qvopt_0_n_"},
  };
  for (const auto& c : cases) {
    REQUEST r;
    ASSERT_EQ(stripTarget("GET http://stale/old HTTP/1.0\r\nUser-Agent: u\r\n", r, nullptr, nullptr), 1);
    EXPECT_EQ(parseURL(c.url, r), c.result) << c.url;
    EXPECT_EQ(r.host.view(), c.host) << c.url;
    EXPECT_EQ(r.hostLength, static_cast<int32_t>(c.host.size())) << c.url;
    EXPECT_EQ(r.path.view(), c.path) << c.url;
    EXPECT_EQ(r.pathLength, static_cast<int32_t>(c.path.size())) << c.url;
    if (c.result) {
      EXPECT_EQ(r.port, c.port) << c.url;
    }
    EXPECT_STREQ(r.userAgent, "") << c.url;
  }
}

TEST(OptionMarker, Table) {
  struct {
    std::string path;
    int found;
    std::string rest;
    uint8_t flags;
    uint32_t number;
  } cases[] = {
      {"x.html?_qvopt_0_n_", 1, "x.html", OPT_N, 0},
      {"x.html?_qvopt_12__", 1, "x.html", 0, 12},
      {"x.html_n_", 0, "x.html_n_", 0, 0},
      {"a/b?_qvopt_7_tmnfsc_", 1, "a/b", OPT_T | OPT_M | OPT_N | OPT_F | OPT_S | OPT_C, 7},
      {"page.cgi?a=1?_QVOPT_4294967295_t_", 1, "page.cgi?a=1", OPT_T, 4294967295u},
      {"?_qvopt_5_s_", 1, "", OPT_S, 5},
      {"x?_qvopt__c_", 1, "x", OPT_C, 0},          // no digits: number 0
      {"x?_qvopt_1_xyzT_", 1, "x", 0, 1},         // other letters count for nothing
      {"x?_qvopt_1_n", 0, "x?_qvopt_1_n", 0, 0},  // no final '_'
      {"x?_qvopt_1a_n_", 0, "x?_qvopt_1a_n_", 0, 0},
      {"x&_qvopt_1_n_", 0, "x&_qvopt_1_n_", 0, 0},
      {"_qvopt_1_n_", 0, "_qvopt_1_n_", 0, 0},
      {"?_qvopt_", 0, "?_qvopt_", 0, 0},
      {"abcdefg", 0, "abcdefg", 0, 0},
      {"_______", 0, "_______", 0, 0},
      {"", 0, "", 0, 0},
  };
  for (const auto& c : cases) {
    REQUEST r;
    ASSERT_TRUE(r.setPath(c.path));
    uint8_t flags = 0;
    uint32_t number = 0;
    EXPECT_EQ(extractOptionMarker(r, &flags, &number), c.found) << c.path;
    EXPECT_EQ(r.path.view(), c.rest) << c.path;
    EXPECT_EQ(r.pathLength, static_cast<int32_t>(c.rest.size())) << c.path;
    EXPECT_EQ(flags, c.flags) << c.path;
    EXPECT_EQ(number, c.number) << c.path;
  }
}

TEST(OptionMarker, LettersAddToFlagsAlreadySet) {
  REQUEST r;
  ASSERT_TRUE(r.setPath("x?_qvopt_2_s_"));
  uint8_t flags = OPT_T;
  ASSERT_EQ(extractOptionMarker(r, &flags, nullptr), 1);
  EXPECT_EQ(flags, OPT_T | OPT_S);
}

TEST(SameHost, Table) {
  struct {
    std::string a, b;
    int same;
  } cases[] = {
      {"http://www.example.com/a", "http://WWW.Example.com/b", 1},
      {"http://www.example.com:8080/a", "www.example.com/", 1},
      {"http://www.example.com", "HTTP://www.example.com", 1},
      {"http://www.example.com/", "http://www.example.co/", 0},
      {"http://www.example.com/", "http://www.example.com.au/", 0},
      {"http://a/", "http://b/", 0},
      {"/local", "/other", 1},  // both without a host
      {"", "", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(sameHost(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(DisplayUrl, FitsUpToTheBufferElseNamesItsSize) {
  struct {
    size_t hostLen, pathLen;
    bool fits;
  } cases[] = {{1, 0, true}, {127, 3958, true}, {1, 4084, true}, {1, 4085, false}, {4000, 4000, false}};
  for (const auto& c : cases) {
    REQUEST r;
    ASSERT_TRUE(r.setHost(std::string(c.hostLen, 'h')));
    ASSERT_TRUE(r.setPath(std::string(c.pathLen, 'p')));
    r.port = 8080;
    char out[kDisplayUrlMax];
    displayUrl(r, out);
    if (c.fits)
      EXPECT_EQ(std::string(out), std::string(c.hostLen, 'h') + ":8080/" + std::string(c.pathLen, 'p'));
    else
      EXPECT_STREQ(out, "URL_too_big_to_display_MAX=4096");
  }
  REQUEST r;
  ASSERT_EQ(stripTarget("GET http://Host.Example/a/b.html?x=1 HTTP/1.0\r\n", r, nullptr, nullptr), 1);
  char out[kDisplayUrlMax];
  displayUrl(r, out);
  EXPECT_STREQ(out, "Host.Example:80/a/b.html?x=1");
}

TEST(RefererOptions, OnlyTMAndNAreInherited) {
  struct {
    std::string text;
    uint8_t flags;
  } cases[] = {
      {"GET http://h/b HTTP/1.0\r\nReferer: http://h/a.html?_qvopt_0_tsc_\r\n\r\n", OPT_T},
      {"GET http://h/b HTTP/1.0\r\nREFERER: http://h:8080/a?_qvopt_9_tmnfsc_\r\n\r\n", OPT_T | OPT_M | OPT_N},
      {"GET http://h/b HTTP/1.0\r\nReferer: http://h/a.html?_qvopt_0_fs_\r\n\r\n", 0},
      {"GET http://h/b HTTP/1.0\r\nReferer: http://h/a.html\r\n\r\n", 0},
      {"GET http://h/b HTTP/1.0\r\nReferer:http://h/a?_qvopt_0_t_\r\n\r\n", 0},  // "referer: " with its blank
      {"GET http://h/b HTTP/1.0\r\n\r\n", 0},
  };
  for (const auto& c : cases) {
    uint8_t flags = 0;
    inheritRefererOptions(c.text, &flags);
    EXPECT_EQ(flags, c.flags) << c.text;
  }
  uint8_t flags = OPT_F;
  inheritRefererOptions("Referer: http://h/a?_qvopt_0_n_\r\n", &flags);
  EXPECT_EQ(flags, OPT_F | OPT_N);
}

TEST(LeadingNumber, ReadsLikeAtoi) {
  EXPECT_EQ(leadingNumber("8080/"), 8080);
  EXPECT_EQ(leadingNumber("  42x"), 42);
  EXPECT_EQ(leadingNumber("+7"), 7);
  EXPECT_EQ(leadingNumber("-7"), -7);
  EXPECT_EQ(leadingNumber(""), 0);
  EXPECT_EQ(leadingNumber("x1"), 0);
}

}  // namespace
}  // namespace qv::proxy
