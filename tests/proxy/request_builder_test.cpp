// The request text the fetcher sends: origin form for a server, absolute
// form for the upstream proxy, the headers taken out, the counted-views
// cookie, the keep-alive line, and the requests that come out empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/request.h"
#include "proxy/request_builder.h"

namespace qv::proxy {
namespace {

// Runs buildRequest on a target filled in by hand, so host, port and path come from the arguments
// and can differ from the URL inside text. A capacity of 0 asks for a buffer with room to spare; a
// result of length 0 comes back as an empty string.
std::string build(const std::string& text, const char* host, uint32_t port, const char* path, bool absolute,
                  size_t capacity = 0, bool chunked = false) {
  REQUEST target;
  target.initialise();
  target.setHost(host);
  target.setPath(path);
  target.port = port;
  if (capacity == 0) capacity = text.size() + target.host.size() + target.path.size() + 32 + kRequestBuildSlack;
  // The filler makes a byte that is counted in the length but never written show up as '#' in the
  // comparison.
  std::vector<char> out(capacity, '#');
  size_t n = buildRequest(out.data(), out.size(), text, target, absolute, chunked);
  return std::string(out.data(), n);
}

// One target and form, with the request line expected from it; requestLine includes its line end.
struct FormCase {
  const char* name;
  uint32_t port;
  bool absolute;
  const char* requestLine;
};

class RequestBuilderFormTest : public ::testing::TestWithParam<FormCase> {};

// The text names port 8080 and carries an option marker in every case, yet the expected line
// follows the target: port 80 drops ":8080", and the marker is gone because the target's path
// lacks it.
TEST_P(RequestBuilderFormTest, RequestLineForServerOrUpstreamProxy) {
  const FormCase& c = GetParam();
  std::string got = build("GET http://www.example.test:8080/a/b?c=1&_qvopt_5_t_ HTTP/1.1\r\nHost: x\r\n\r\n",
                          "www.example.test", c.port, "a/b?c=1", c.absolute);
  EXPECT_EQ(got, std::string(c.requestLine) + "Host: x\r\nConnection: Keep-Alive\r\n\r\n");
}

// The name field becomes the test's suffix, so it must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Forms, RequestBuilderFormTest,
                         ::testing::Values(FormCase{"Origin", 8080, false, "GET /a/b?c=1 HTTP/1.0\r\n"},
                                           FormCase{"ProxyPort8080", 8080, true,
                                                    "GET http://www.example.test:8080/a/b?c=1 HTTP/1.0\r\n"},
                                           FormCase{"ProxyPort80", 80, true,
                                                    "GET http://www.example.test/a/b?c=1 HTTP/1.0\r\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The proxy answers "100 Continue" itself, so the Expect line goes; a
// chunked body needs HTTP/1.1, which needs a Host line.
TEST(RequestBuilder, ExpectGoesAndAChunkedBodyGoesAsHttp11WithItsHost) {
  // X-Expect stays, which shows that the whole header name is matched and not a part of it.
  const std::string expecting = "PUT http://h:81/p HTTP/1.1\r\nExpect: 100-continue\r\nX-Expect: 1\r\n\r\n";
  EXPECT_EQ(build(expecting, "h", 81, "p", false), "PUT /p HTTP/1.0\r\nX-Expect: 1\r\nConnection: Keep-Alive\r\n\r\n");
  const std::string chunked = "POST http://h:81/p HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The text has no Host line, so one is made from the target, with ":81" since that is not port
  // 80.
  EXPECT_EQ(build(chunked, "h", 81, "p", false, 0, true),
            "POST /p HTTP/1.1\r\nTransfer-Encoding: chunked\r\nHost: h:81\r\nConnection: Keep-Alive\r\n\r\n");
  // A lower-case "host:" counts as the Host line, so no second one is added.
  const std::string named = "POST http://h/p HTTP/1.1\r\nhost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  EXPECT_EQ(build(named, "h", 80, "p", false, 0, true),
            "POST /p HTTP/1.1\r\nhost: h\r\nTransfer-Encoding: chunked\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST(RequestBuilder, RemovesEncodingAndConnectionHeadersAndAddsKeepAlive) {
  // The body is itself 13 bytes that look like a Connection header; it must survive, because
  // removal ends at the blank line.
  std::string text =
      "POST http://h/p HTTP/1.0\r\nHost: h\r\nAccept-Encoding: gzip\r\nProxy-Connection: keep-alive\r\n"
      "User-Agent: UA\r\nconnection: close\r\nContent-Length: 13\r\n\r\nConnection: x";
  EXPECT_EQ(build(text, "h", 80, "p", false),
            "POST /p HTTP/1.0\r\nHost: h\r\nUser-Agent: UA\r\nContent-Length: 13\r\nConnection: Keep-Alive\r\n\r\n"
            "Connection: x");
}

TEST(RequestBuilder, KeepAliveGoesBeforeABareLineFeedBlankLine) {
  // Only the rewritten request line and the added header end in CR LF; the kept Host line and the
  // blank line stay as they came.
  EXPECT_EQ(build("GET http://h/ HTTP/1.0\nHost: h\nAccept-Encoding: gzip\n\n", "h", 80, "", false),
            "GET / HTTP/1.0\r\nHost: h\nConnection: Keep-Alive\r\n\n");
  // Every header removed: the keep-alive line is the only one.
  EXPECT_EQ(build("GET http://h/ HTTP/1.0\r\nAccept-Encoding: gzip\r\n\r\n", "h", 80, "", false),
            "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST(RequestBuilder, CountedViewsCookieBecomesTheFirstView) {
  // Both 7 and 9 become 1, whatever the case of the cookie's name, and a=1 beside them is
  // untouched.
  EXPECT_EQ(build("GET http://h/ HTTP/1.0\r\nCookie: a=1; C_VIEWS=7; c_views=9\r\n\r\n", "h", 80, "", false),
            "GET / HTTP/1.0\r\nCookie: a=1; C_VIEWS=1; c_views=1\r\nConnection: Keep-Alive\r\n\r\n");
}

TEST(RequestBuilder, RequestLineOnlyEndsWithBlankLine) {
  // With no header block to extend, the blank line is supplied but no keep-alive line.
  EXPECT_EQ(build("GET http://h/x HTTP/1.0\r\n", "h", 80, "x", false), "GET /x HTTP/1.0\r\n\r\n");
}

struct EmptyCase {
  const char* name;
  const char* text;
  // Passed to build, where 0 means a buffer that is large enough.
  size_t capacity;
};

class RequestBuilderEmptyTest : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(RequestBuilderEmptyTest, GivesNoRequest) {
  const EmptyCase& c = GetParam();
  EXPECT_EQ(build(c.text, "h", 80, "x", true, c.capacity), "");
}

// UnendedRequestLine differs from the request that is only a request line by its missing line end.
// In DoesNotFit the absolute request line alone takes 25 bytes, more than the 20 given, and
// nothing comes back rather than a cut request.
INSTANTIATE_TEST_SUITE_P(Cases, RequestBuilderEmptyTest,
                         ::testing::Values(EmptyCase{"LongMethod", "PROPFINDXX http://h/x HTTP/1.0\r\n\r\n", 0},
                                           EmptyCase{"NoBlank", "GET\r\n\r\n", 0},
                                           EmptyCase{"UnendedRequestLine", "GET http://h/x HTTP/1.0", 0},
                                           EmptyCase{"DoesNotFit", "GET http://h/x HTTP/1.0\r\nHost: h\r\n\r\n", 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::proxy
