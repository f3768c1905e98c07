// The request reader's pure parts: when a request is complete, how request
// lines and URLs split into host, port and path, the option marker, the
// same-host test, the display URL and the Referer's inherited options.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "proxy/request_framing.h"
#include "proxy/request_reader.h"
#include "proxy/url_parser.h"
#include "support/responders.h"

namespace qv::proxy {
namespace {

using namespace std::string_literals;

// Where a request ends: its header block, plus a Content-Length body or a
// chunked body through its last chunk and trailer; bytes after that belong
// to the next request. npos while it is incomplete.
TEST(RequestExtent, Table) {
  // `request` is whole when `whole`; `after` is what follows it.
  struct {
    std::string request;
    std::string after;
    bool whole;
  } cases[] = {
      {"GET http://h/ HTTP/1.0\r\nHost: h\r\n\r\n", "", true},
      {"GET http://h/ HTTP/1.0\nHost: h\n\n", "", true},
      {"GET http://h/ HTTP/1.0\r\nHost: h\r\n", "", false},
      {"GET http://h/ HTTP/1.0\r\nHost: h\r\n\r", "", false},
      {"", "", false},
      // A pipelined second request is not part of the first.
      {"GET http://h/a HTTP/1.0\r\n\r\n", "GET http://h/b HTTP/1.0\r\n\r\n", true},
      // Content-Length: the body must be all there, and no more is taken.
      {"POST http://h/ HTTP/1.0\r\nContent-length: 10\r\n\r\n0123", "", false},
      {"POST http://h/ HTTP/1.0\r\nContent-length: 10\r\n\r\n0123456789", "", true},
      {"POST http://h/ HTTP/1.0\r\nContent-length: 10\r\n\r\n0123456789", "GET http://h/ HTTP/1.0\r\n\r\n", true},
      {"POST http://h/ HTTP/1.0\r\nContent-length:10\r\n\r\n0123456789", "", true},
      {"POST http://h/ HTTP/1.0\r\nContent-length:\t10 \r\n\r\n0123456789", "", true},
      {"POST http://h/ HTTP/1.0\r\nContent-length: 0\r\n\r\n", "", true},
      {"POST http://h/ HTTP/1.0\nContent-length: 3\n\nabc", "", true},
      // A body that starts with line ends is still a body.
      {"POST http://h/ HTTP/1.0\r\nContent-length: 4\r\n\r\n\r\nab", "", true},
      {"POST http://h/ HTTP/1.0\r\nContent-length: 4\r\n\r\n\r\na", "", false},
      // Only a header named so counts, not a name that contains it.
      {"GET http://h/ HTTP/1.0\r\nX-Content-Length: 5\r\n\r\n", "abcde", true},
      // Chunked: through the last chunk and the trailer.
      {"POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n", "", false},
      {"POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n", "", true},
      {"POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\nX: y\r\n\r\n", "GET", true},
      {"POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n0\r\n", "", false},
      {"POST http://h/ HTTP/1.1\nTransfer-Encoding: chunked\n\n5\nhello\n0\n\n", "", true},
      // Refused framing ends with its header block (it is answered, not read on).
      {"POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 8\r\n\r\n", "5\r\nabcde", true},
      // Body bytes are counted as received, NULs included.
      {"POST http://h/ HTTP/1.0\r\nContent-length: 4\r\n\r\na\0cd"s, "", true},
  };
  // The extent is asked of request and after joined, so a whole request must end at request.size()
  // whatever follows it. With the two pipelined GETs, each 27 bytes long, 27 is expected and not
  // 54. In the last row the s suffix keeps the NUL inside the string; a plain literal would be cut
  // there and leave one body byte of four.
  for (const auto& c : cases)
    EXPECT_EQ(requestExtent(c.request + c.after), c.whole ? c.request.size() : std::string::npos)
        << c.request << c.after;
}

// The length is 2^32 + 10. Kept in 32 bits it would shrink to 10, a quite plausible body, so the
// test asks for the full value and then for its effect on the extent.
TEST(RequestExtent, LengthsBeyondFourGigabytesAreNotCut) {
  const std::string head = "PUT http://h/ HTTP/1.0\r\nContent-Length: 4294967306\r\n\r\n";
  const RequestFrame f = frameRequest(head);
  ASSERT_TRUE(f.valid);
  EXPECT_EQ(f.body, RequestFrame::Body::Length);
  EXPECT_EQ(f.length, 4294967306ull);
  // Exactly ten body bytes follow the header block: a length cut to 10 would call the request
  // complete here, while the real one still waits for 4294967296 more bytes.
  EXPECT_EQ(requestExtent(head + std::string(10, 'x')), std::string::npos);
}

// Framing that two readers could take differently is refused; what is
// plainly meant is read as meant.
TEST(RequestFraming, RefusesAmbiguousFraming) {
  const std::string line = "POST http://h/ HTTP/1.1\r\n";
  struct {
    const char* what;
    std::string headers;
    // A refused row expects Body::None and length 0 besides valid being false, even where one of
    // its headers could be read by itself, as in 12 beside 13. A caller must therefore look at
    // valid first: body and length alone look the same as for a request without a body.
    bool valid;
    RequestFrame::Body body;
    uint64_t length;
  } cases[] = {
      {"no body", "Host: h\r\n", true, RequestFrame::Body::None, 0},
      {"a length", "Content-Length: 12\r\n", true, RequestFrame::Body::Length, 12},
      {"equal lengths", "Content-Length: 12\r\nContent-Length: 12\r\n", true, RequestFrame::Body::Length, 12},
      {"a list of equal lengths", "Content-Length: 12, 12\r\n", true, RequestFrame::Body::Length, 12},
      {"lengths that disagree", "Content-Length: 12\r\nContent-Length: 13\r\n", false, RequestFrame::Body::None, 0},
      {"a list that disagrees", "Content-Length: 12, 13\r\n", false, RequestFrame::Body::None, 0},
      {"a length that is no number", "Content-Length: 12a\r\n", false, RequestFrame::Body::None, 0},
      {"a negative length", "Content-Length: -1\r\n", false, RequestFrame::Body::None, 0},
      {"an empty length", "Content-Length:\r\n", false, RequestFrame::Body::None, 0},
      {"chunked", "Transfer-Encoding: chunked\r\n", true, RequestFrame::Body::Chunked, 0},
      {"chunked last", "Transfer-Encoding: gzip, chunked\r\n", true, RequestFrame::Body::Chunked, 0},
      {"chunked over two lines", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", true,
       RequestFrame::Body::Chunked, 0},
      {"both codings and a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", false,
       RequestFrame::Body::None, 0},
      {"a coding other than chunked last", "Transfer-Encoding: chunked, gzip\r\n", false, RequestFrame::Body::None, 0},
      {"only another coding", "Transfer-Encoding: gzip\r\n", false, RequestFrame::Body::None, 0},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", false, RequestFrame::Body::None, 0},
      {"a blank before the colon", "Content-Length : 5\r\n", false, RequestFrame::Body::None, 0},
      {"a tab before the colon", "Transfer-Encoding\t: chunked\r\n", false, RequestFrame::Body::None, 0},
      {"a folded length", "Content-Length: 5\r\n 6\r\n", false, RequestFrame::Body::None, 0},
      {"a fold that reads as a coding", "X-A: b\r\n Transfer-Encoding: chunked\r\n", false, RequestFrame::Body::None,
       0},
      {"a first line that is a fold", " Content-Length: 5\r\nHost: h\r\n", false, RequestFrame::Body::None, 0},
      {"another header folded", "X-A: b\r\n c\r\nContent-Length: 2\r\n", true, RequestFrame::Body::Length, 2},
      {"blanks around the value", "Content-Length:   7  \r\n", true, RequestFrame::Body::Length, 7},
      {"letter case of the names", "transfer-encoding: CHUNKED\r\n", true, RequestFrame::Body::Chunked, 0},
  };
  // Folding is refused by what it touches. A continuation under Content-Length, one that reads
  // like a framing header, and one with no header before it each make the frame invalid, while a
  // fold under X-A that holds just c leaves the length of 2 in force.
  for (const auto& c : cases) {
    const RequestFrame f = frameRequest(line + c.headers + "\r\n");
    EXPECT_EQ(f.valid, c.valid) << c.what;
    EXPECT_EQ(f.body, c.body) << c.what;
    EXPECT_EQ(f.length, c.length) << c.what;
  }
}

TEST(RequestFraming, MethodVersionAndExpect) {
  struct {
    std::string head;
    // Expect is reported for HTTP/1.0 as well as 1.1, but only for the value 100-continue, in
    // either letter case and with blanks around it. The idempotent flag is narrower here than the
    // HTTP term: the PUT and DELETE rows expect false.
    bool http11, expectContinue, idempotent, isHead;
  } cases[] = {
      {"GET http://h/ HTTP/1.0\r\n\r\n", false, false, true, false},
      {"HEAD http://h/ HTTP/1.1\r\n\r\n", true, false, true, true},
      {"POST http://h/ HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n", true, true, false, false},
      {"PUT http://h/ HTTP/1.0\r\nexpect:  100-Continue \r\n\r\n", false, true, false, false},
      {"DELETE http://h/ HTTP/1.1\r\nExpect: something-else\r\n\r\n", true, false, false, false},
      {"PATCH http://h/ HTTP/1.1\r\n\r\n", true, false, false, false},
  };
  for (const auto& c : cases) {
    const RequestFrame f = frameRequest(c.head);
    EXPECT_EQ(f.http11, c.http11) << c.head;
    EXPECT_EQ(f.expectContinue, c.expectContinue) << c.head;
    EXPECT_EQ(f.idempotent, c.idempotent) << c.head;
    EXPECT_EQ(f.head, c.isHead) << c.head;
  }
}

// One request and what stripTarget must make of it. A result of 0 goes with an empty host and
// path, no flags and number 0, so a refused line leaves nothing behind that could be taken for a
// target.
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
      // User information names no host, and its password is no port.
      {"GET http://alice:1234@h:8080/a HTTP/1.0\r\n", 1, "h", 8080, "a", 0, 0},
      {"GET http://alice@h/a@b HTTP/1.0\r\n", 1, "h", 80, "a@b", 0, 0},
      {"GET http://h/p?q=a@b HTTP/1.0\r\n", 1, "h", 80, "p?q=a@b", 0, 0},
      // IPv6 address literals keep their brackets; their colons are no port
      // separator, and one that does not close (or holds anything but
      // hexadecimal digits, '.' and a ':') is a fault.
      {"GET http://[::1]:8080/x HTTP/1.0\r\n\r\n", 1, "[::1]", 8080, "x", 0, 0},
      {"GET http://[::1]/ HTTP/1.0\r\n\r\n", 1, "[::1]", 80, "", 0, 0},
      {"GET http://[::1] HTTP/1.0\r\n", 1, "[::1]", 80, "", 0, 0},
      {"GET http://[2001:DB8::a:1]:81/p?q=[1] HTTP/1.1\r\n", 1, "[2001:DB8::a:1]", 81, "p?q=[1]", 0, 0},
      {"GET http://[::1]:8080 HTTP/1.0\r\n", 1, "[::1]", 8080, "", 0, 0},
      {"GET http://[::ffff:127.0.0.1]/a?_qvopt_0_n_ HTTP/1.0\r\n", 1, "[::ffff:127.0.0.1]", 80, "a", OPT_N, 0},
      {"CONNECT [::1]:443 HTTP/1.0\r\n\r\n", 1, "[::1]", 443, "", 0, 0},
      {"GET http://[::1:8080/x HTTP/1.0\r\n", 0, "", 0, "", 0, 0},  // no closing bracket
      {"GET http://[::1 HTTP/1.0\r\n", 0, "", 0, "", 0, 0},
      {"GET http://[ HTTP/1.0\r\n", 0, "", 0, "", 0, 0},
      {"GET http://[::1/]/ HTTP/1.0\r\n", 0, "", 0, "", 0, 0},
      {"GET http://[::1]x/ HTTP/1.0\r\n", 0, "", 0, "", 0, 0},  // the host does not end at ']'
      {"GET http://[host]/ HTTP/1.0\r\n", 0, "", 0, "", 0, 0},
      {"GET http://[1.2.3.4]/ HTTP/1.0\r\n", 0, "", 0, "", 0, 0},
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
  // Fills host, path and user agent first. Without old values in the record the checks below would
  // pass even if a failing call left the record alone.
  ASSERT_EQ(stripTarget("GET http://h/a HTTP/1.0\r\nUser-Agent: x\r\n", r, nullptr, nullptr), 1);
  // The line is in order up to XTTP, so the refusal comes from the protocol name. Neither the old
  // target h/a nor the new other/b may remain, and the agent may be neither x nor y.
  EXPECT_EQ(stripTarget("GET http://other/b XTTP/1.0\r\nUser-Agent: y\r\n", r, nullptr, nullptr), 0);
  EXPECT_TRUE(r.host.empty());
  EXPECT_TRUE(r.path.empty());
  EXPECT_STREQ(r.userAgent, "");
  EXPECT_TRUE(boxes.calls().empty());
}

TEST(StripTarget, UserAgent) {
  struct {
    std::string headers;
    // What userAgent must hold: the value up to the line end without the blanks and tabs in front,
    // an empty string when there is no such header, and the first 127 characters of a longer
    // value, as the row with 200 shows.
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
    // The CRLF added here closes the header block for rows that end their own line. For
    // at-the-end, which has no line end, it ends just that line, so the value is read from a
    // header block that is never closed.
    const std::string text = "GET http://h/ HTTP/1.0\r\n" + c.headers + "\r\n";
    ASSERT_EQ(stripTarget(text, r, nullptr, nullptr), 1) << text;
    EXPECT_EQ(std::string(r.userAgent), c.agent) << text;
  }
}

// The host of 5000 characters and the path of 6008 (4 + 6000 + 4) are both beyond what a record
// holds inline, so the two must move to allocations without losing a character. The port between
// them shows that the split still falls in the right places.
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
  // Host, port and path together come to 5000 + 6 + 6008 = 11014 characters, so the fixed notice
  // replaces the whole text and no shortened URL is shown.
  EXPECT_STREQ(display, "URL_too_big_to_display_MAX=4096");

  // The marker comes off an allocated path too.
  REQUEST m;
  uint8_t flags = 0;
  // The path already has a query, ?q=1, and the marker follows with a question mark of its own.
  // Only the marker goes and the earlier query stays. The null last argument means that the number
  // 3 is not asked for.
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
      {"http://u:p@h:81/x", 1, "h", 81, "x"},
      {"http://h/a@b", 1, "h", 80, "a@b"},
      // Address literals, as in request lines.
      {"http://[::1]:8080/x", 1, "[::1]", 8080, "x"},
      {"HTTP://[::1]/", 1, "[::1]", 80, ""},
      {"http://[::1]", 1, "[::1]", 80, ""},
      {"[fe80::1]/p", 1, "[fe80::1]", 80, "p"},
      {"http://[::1]\r\nNext: header", 1, "[::1]", 80, ""},  // a Referer value
      {"http://[::1] x", 1, "[::1]", 80, ""},
      {"http://[::1]:81 HTTP/1.0", 1, "[::1]", 81, ""},
      {"http://[::1]:81", 0, "", 0, ""},
      {"http://[::1", 0, "", 0, ""},
      {"http://[::1:8080/x", 0, "", 0, ""},
      {"http://[::1]x/", 0, "", 0, ""},
      {"http://[]/", 0, "", 0, ""},
  };
  for (const auto& c : cases) {
    REQUEST r;
    // Loads the record with a host, a path and a user agent that no row names, so that anything
    // parseURL does not replace or clear shows up in the checks below, on success as well as on
    // failure.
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

// A marker is ?_qvopt_, optional digits, an underscore, optional letters and a final underscore,
// at the very end of the path. So a/b?_qvopt_7_tmnfsc_ leaves a/b, number 7 and all six flags. The
// word is matched in either letter case, but the option letters are not: _QVOPT_ is found, while
// the T in xyzT sets nothing.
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
    // The record is edited in place. When no marker is found the path, its length and both outputs
    // have to stay as they were, which is why rest repeats path in those rows.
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
  // Starts with a bit that the marker does not carry. The letters are added to what is there, so a
  // caller that wants the marker's options alone has to pass in a variable set to 0.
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
      {"http://u:p@h/a", "http://h/b", 1},
      // Address literals compare whole.
      {"http://[::1]:8080/a", "[::1]/b", 1},
      {"http://[FE80::1]/", "http://[fe80::1]:80/", 1},
      {"http://[::1]/", "http://[::2]/", 0},
      {"http://[::1]/", "http://[::1/", 0},
      {"http://[::1/", "http://[::2/", 1},  // no literal: read up to the first ':' as any host
  };
  for (const auto& c : cases) EXPECT_EQ(sameHost(c.a, c.b), c.same) << c.a << " | " << c.b;
}

// The joined text is host, ':', port, '/' and path. With port 8080 the fixed part takes 6
// characters, so 1 + 6 + 4084 = 4091 still fits, as does 127 + 6 + 3958 = 4091, while one more
// path character, 4092 in all, brings the notice.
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
  // The default port is written out although the request line left it off, and the host keeps its
  // letter case.
  EXPECT_STREQ(out, "Host.Example:80/a/b.html?x=1");
}

TEST(RefererOptions, OnlyTMAndNAreInherited) {
  struct {
    std::string text;
    // Bits expected from a start of 0. The marker may carry others, but tsc yields just OPT_T and
    // fs nothing, and its number, 9 in the second row, is not handed out.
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
  // OPT_F is not inherited from a Referer, yet it stays when the caller has set it already: the
  // filter applies to what the Referer brings, and the result is added to the flags.
  uint8_t flags = OPT_F;
  inheritRefererOptions("Referer: http://h/a?_qvopt_0_n_\r\n", &flags);
  EXPECT_EQ(flags, OPT_F | OPT_N);
}

// Blanks in front are skipped, a sign is taken and digits are read up to the first other
// character. Text without a number gives 0, so a caller cannot tell it from a written 0. The port
// rows of the StripTarget table show the same reading: 8x gives 8 and an empty port 0.
TEST(LeadingNumber, ReadsLikeAtoi) {
  EXPECT_EQ(leadingNumber("8080/"), 8080);
  EXPECT_EQ(leadingNumber("  42x"), 42);
  EXPECT_EQ(leadingNumber("+7"), 7);
  EXPECT_EQ(leadingNumber("-7"), -7);
  EXPECT_EQ(leadingNumber(""), 0);
  EXPECT_EQ(leadingNumber("x1"), 0);
}

// The storage key of an address literal splits at the port's colon.
TEST(StripTarget, AddressLiteralKeepsItsBracketsInTheKey) {
  REQUEST keyed;
  ASSERT_EQ(stripTarget("GET http://[::1]:8080/x HTTP/1.0\r\n", keyed, nullptr, nullptr), 1);
  char display[kDisplayUrlMax];
  displayUrl(keyed, display);
  // The address has colons of its own, and the closing bracket marks where it ends. Without
  // brackets the text would read ::1:8080/x, in which 8080 could be one more group of the address.
  EXPECT_STREQ(display, "[::1]:8080/x");
}

}  // namespace
}  // namespace qv::proxy
