// Site domains, page keys, page paths and numeric hosts.
#include <gtest/gtest.h>

#include <string>

#include "common/crc16.h"
#include "prefetch/page_names.h"

namespace qv::prefetch {
namespace {

// Table-driven checks of the pure string helpers that reduce a host to its site domain, hash a
// page key, and classify paths and hosts. The cases share no state, so their order is free.
TEST(PageNamesTest, SiteDomainTakesTwoLabelsOrThreeUnderUk) {
  struct Case {
    const char* host;
    int offset;
    // Always the tail of host from offset: "a.b.c.d.uk" from 4 is "c.d.uk". An offset of -1, for a
    // host without a dot, goes with an empty domain.
    const char* domain;
  } cases[] = {
      {"a.b.c", 2, "b.c"},
      {"a.b.c.d.uk", 4, "c.d.uk"},
      {"a.b.c.uk", 2, "b.c.uk"},
      {"e.b.c.UK", 2, "b.c.UK"},
      {"www.shop.ukraine", 0, "www.shop.ukraine"},  // the last label begins with "uk"
      {"x.www.shop.ukraine", 2, "www.shop.ukraine"},
      {"b.c", 0, "b.c"},
      {"co.uk", 0, "co.uk"},  // fewer labels than three: its own domain
      {"www.example.com", 4, "example.com"},
      {"localhost", -1, ""},
      {"", -1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(siteDomainOffset(c.host), c.offset) << c.host;
    EXPECT_EQ(siteDomain(c.host), c.domain) << c.host;
  }
  // Different hosts of one site must compare equal, here both as "b.c.uk".
  EXPECT_EQ(siteDomain("a.b.c.uk"), siteDomain("e.b.c.uk"));
}

TEST(PageNamesTest, PageKeyIsTheCrcOfPathThenUserAgent) {
  EXPECT_EQ(pageKey("123456789", ""), 0x29B1);  // the CCITT-FALSE check value
  // The split between path and user agent leaves no trace in the key: "1234" + "56789" hashes as
  // "123456789".
  EXPECT_EQ(pageKey("1234", "56789"), 0x29B1);
  // With an empty path the user agent has no effect; the key equals that of two empty strings.
  EXPECT_EQ(pageKey("", "Mozilla/4.0"), 0xFFFF);
  EXPECT_EQ(pageKey("", ""), 0xFFFF);
  EXPECT_NE(pageKey("index.html", "Mozilla/4.0"), pageKey("index.html", "Opera"));
  EXPECT_EQ(pageKey("index.html", "Opera"), crc16(std::string("index.htmlOpera")));
}

// The last dot after the last slash decides, even inside a query: "a.asp?q=b.gif" is no page,
// while "q.asp?x=1" is. No such dot means a page, but a bare trailing dot does not.
TEST(PageNamesTest, PagePathsEndInASlashOrAPageExtension) {
  struct Case {
    const char* path;
    int page;
  } cases[] = {
      {"", 1},          {"news/", 1},      {"index", 1},        {"x.htm", 1},   {"x.HTML", 1},
      {"a/b.asp", 1},   {"x.shtml", 1},    {"x.phtml", 1},      {"x.aspx", 1},  {"images/a.gif", 0},
      {"cgi/x.cgi", 0}, {"x.ht", 0},       {"www.a/dir", 1},    {"x.txt", 0},   {"a.asp?q=b.gif", 0},
      {"x.jpg/", 1},    {"q.asp?x=1", 1},  {"x.", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(isPagePath(c.path), c.page) << c.path;
}

TEST(PageNamesTest, NumericHostsAreThoseTheAddressParserReads) {
  // Short, hex, octal and single-number forms count too; 3232235777 is 192.168.1.1.
  for (const char* numeric : {"10.0.0.1", "127.1", "0x7f.0.0.1", "3232235777", "010.0.0.1"})
    EXPECT_TRUE(isNumericHost(numeric)) << numeric;
  // Five parts, an empty host or a trailing letter make the host a name.
  for (const char* named : {"a.b.c", "1.2.3.4.5", "", "www.10.com", "256.1.1.1.1", "1.2.3.4x"})
    EXPECT_FALSE(isNumericHost(named)) << named;
}

TEST(PageNamesTest, SchemeIsSkippedInAnyCase) {
  EXPECT_EQ(skipHttpScheme("HTTP://a.b/"), "a.b/");
  EXPECT_EQ(skipHttpScheme("a.b:80/x"), "a.b:80/x");
  // Only the http scheme is stripped; an https URL comes back whole.
  EXPECT_EQ(skipHttpScheme("https://a.b/"), "https://a.b/");
}

}  // namespace
}  // namespace qv::prefetch
