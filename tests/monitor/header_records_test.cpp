// The header records' texts: credentials hidden with every other byte kept,
// the program's own traffic recognised, and the two record formats.
#include <gtest/gtest.h>

#include <string>

#include "monitor/header_records.h"

namespace qv::monitor {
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
        HideCase{"OtherHeadersStay", "GET / HTTP/1.0\r\nAuthorization-Info: x\r\nX-Authorization: y\r\nCookie: c\r\n\r\n",
                 "GET / HTTP/1.0\r\nAuthorization-Info: x\r\nX-Authorization: y\r\nCookie: c\r\n\r\n"},
        HideCase{"TheBodyIsNotHeaders", "POST / HTTP/1.0\r\nContent-length: 17\r\n\r\nAuthorization: me",
                 "POST / HTTP/1.0\r\nContent-length: 17\r\n\r\nAuthorization: me"},
        HideCase{"EmptyText", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeaderRecords, OwnTrafficIsTheOwnDomainOrThePseudoHostInAnyCase) {
  struct { const char* url; bool own; } cases[] = {
      {"---quorvanta---:80/prefetch", true}, {"x.---QuorVanta---.y:80/", true},
      {"www.quorvanta.example:80/AD=x", true}, {"WWW.QUORVANTA.EXAMPLE:80/", true},
      {"www.quorvanta.com:80/", false},     {"origin.test:80/quorvanta", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isOwnTraffic(c.url), c.own) << c.url;
}

TEST(HeaderRecords, RecordFormats) {
  EXPECT_EQ(requestRecord("h:80/p", "Sat Dec 16 10:30:00 2000\n", "GET / HTTP/1.0\r\n\r\n"),
            "h:80/p Sat Dec 16 10:30:00 2000\nGET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(responseRecord("h:80/p", "Sat Dec 16 10:30:00 2000\n", "HTTP/1.0 200 OK"),
            "h:80/p Sat Dec 16 10:30:00 2000\nHTTP/1.0 200 OK\n\n");
}

}  // namespace
}  // namespace qv::monitor
