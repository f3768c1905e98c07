// The credential filter: the values of the credential and cookie headers and
// the password of a URL become "(hidden)" with every other byte kept, and an
// '@' that is not part of a URL's user information is left alone.
#include <gtest/gtest.h>

#include <string>

#include "common/credential_hiding.h"

namespace qv {
namespace {

struct HideCase {
  const char* name;
  std::string text;
  std::string shown;
};

class HideCredentialsTest : public ::testing::TestWithParam<HideCase> {};

TEST_P(HideCredentialsTest, OnlyTheCredentialValuesChange) { EXPECT_EQ(hideCredentials(GetParam().text), GetParam().shown); }

INSTANTIATE_TEST_SUITE_P(
    Cases, HideCredentialsTest,
    ::testing::Values(
        HideCase{"ProxyAuthorization", "GET / HTTP/1.0\r\nProxy-Authorization: Basic YTpi\r\nHost: h\r\n\r\n",
                 "GET / HTTP/1.0\r\nProxy-Authorization: (hidden)\r\nHost: h\r\n\r\n"},
        HideCase{"AnyLetterCaseAndBlanks", "GET / HTTP/1.0\r\nPROXY-AUTHORIZATION :\t x\r\nauthorization:y\r\n\r\n",
                 "GET / HTTP/1.0\r\nPROXY-AUTHORIZATION :\t (hidden)\r\nauthorization:(hidden)\r\n\r\n"},
        HideCase{"ContinuationLinesArePartOfTheValue",
                 "GET / HTTP/1.0\r\nAuthorization: Digest a=1,\r\n b=2,\r\n\tc=3\r\nHost: h\r\n\r\n",
                 "GET / HTTP/1.0\r\nAuthorization: (hidden)\r\nHost: h\r\n\r\n"},
        HideCase{"BareLineFeeds", "GET / HTTP/1.0\nAuthorization: Basic YTpi\n\n",
                 "GET / HTTP/1.0\nAuthorization: (hidden)\n\n"},
        HideCase{"ResponseHeadersWithoutAFinalLineEnd", "HTTP/1.0 200 OK\r\nAuthorization: z",
                 "HTTP/1.0 200 OK\r\nAuthorization: (hidden)"},
        HideCase{"Cookies", "GET / HTTP/1.0\r\nCookie: sid=s3cr3t; theme=dark\r\ncookie :x=1\r\nCOOKIE:\r\n\r\n",
                 "GET / HTTP/1.0\r\nCookie: (hidden)\r\ncookie :(hidden)\r\nCOOKIE:(hidden)\r\n\r\n"},
        HideCase{"SetCookies",
                 "HTTP/1.1 200 OK\r\nSet-Cookie: sid=s3cr3t; Path=/\r\nset-cookie: b=2;\r\n Expires=never\r\nX: y",
                 "HTTP/1.1 200 OK\r\nSet-Cookie: (hidden)\r\nset-cookie: (hidden)\r\nX: y"},
        HideCase{"OtherHeadersStay",
                 "GET / HTTP/1.0\r\nAuthorization-Info: x\r\nX-Authorization: y\r\nCookie2: c\r\nX-Cookie: d\r\n"
                 "Set-Cookie-Like: e\r\nLocation: http://u:p@h/\r\n\r\n",
                 "GET / HTTP/1.0\r\nAuthorization-Info: x\r\nX-Authorization: y\r\nCookie2: c\r\nX-Cookie: d\r\n"
                 "Set-Cookie-Like: e\r\nLocation: http://u:p@h/\r\n\r\n"},
        HideCase{"PasswordInTheRequestLine", "GET http://alice:s3cr3t@h.test/p?q HTTP/1.0\r\nHost: h.test\r\n\r\n",
                 "GET http://alice:(hidden)@h.test/p?q HTTP/1.0\r\nHost: h.test\r\n\r\n"},
        HideCase{"PasswordInAReferer",
                 "GET http://h/ HTTP/1.0\r\nreferer:  HTTP://alice:s3:cr@t@h.test:8080/prev\r\n\r\n",
                 "GET http://h/ HTTP/1.0\r\nreferer:  HTTP://alice:(hidden)@h.test:8080/prev\r\n\r\n"},
        HideCase{"AtSignsThatAreNoPassword",
                 "GET http://h.test/users/a:b@c?to=x:y@z HTTP/1.0\r\nReferer: http://h.test/a:b@c\r\n"
                 "Referer: http://h.test?x=a:b@c\r\nReferer: http://alice@h.test/\r\nReferer: http://alice:@h/\r\n\r\n",
                 "GET http://h.test/users/a:b@c?to=x:y@z HTTP/1.0\r\nReferer: http://h.test/a:b@c\r\n"
                 "Referer: http://h.test?x=a:b@c\r\nReferer: http://alice@h.test/\r\nReferer: http://alice:@h/\r\n\r\n"},
        HideCase{"StatusLineIsNoRequestTarget", "HTTP/1.0 302 Moved a:b@c\r\nX: y", "HTTP/1.0 302 Moved a:b@c\r\nX: y"},
        HideCase{"TheBodyIsNotHeaders",
                 "POST / HTTP/1.0\r\nContent-length: 17\r\n\r\nAuthorization: me\r\nCookie: c\r\nReferer: http://a:b@c/",
                 "POST / HTTP/1.0\r\nContent-length: 17\r\n\r\nAuthorization: me\r\nCookie: c\r\nReferer: http://a:b@c/"},
        HideCase{"EmptyText", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HideUrlPassword, OnlyThePasswordOfTheAuthorityIsHidden) {
  struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://user:password@host/", "http://user:(hidden)@host/"},
      {"ftp://u:p@h", "ftp://u:(hidden)@h"},
      {"user:password@host:80/path", "user:(hidden)@host:80/path"},  // the logs' host:port/path form
      {"host:80/path/a:b@c", "host:80/path/a:b@c"},
      {"http://host/path/a:b@c", "http://host/path/a:b@c"},
      {"http://host#a:b@c", "http://host#a:b@c"},
      {"http://user@host/", "http://user@host/"},
      {"/relative/a:b@c", "/relative/a:b@c"},
      {"host:80/", "host:80/"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(hideUrlPassword(c.url), c.shown) << c.url;
}

}  // namespace
}  // namespace qv
