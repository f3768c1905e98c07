// The domain lookup's pure parts: what lookupDomain does with a host (the
// whois page of which name, an information window, or nothing), the name the
// lookup thread asks about, the whois page's URL, the reply's status line and
// body, the referral an answer names, the cleaning of what a window shows,
// and where the whois settings come from.
#include "tools/domain_lookup.h"

#include <gtest/gtest.h>

#include <string>

#include "control/error_page.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "support/temp_home.h"
#include "tools/plain_text.h"
#include "tools/whois_client.h"

namespace qv::tools {
namespace {

// ---- lookupDomain's plan ----

TEST(DomainLookupPlan, FollowsTheNameRules) {
  struct {
    const char* host;
    LookupAction action;
    const char* name;
  } cases[] = {
      // Generic: the whois page of the last two labels, in a new window.
      {"www.example.com", LookupAction::WhoisPage, "example.com"},
      {"a.b.c.example.org", LookupAction::WhoisPage, "example.org"},
      {"Mail.Dept.School.EDU", LookupAction::WhoisPage, "School.EDU"},
      {"www.agency.gov", LookupAction::WhoisPage, "agency.gov"},
      {"ab.com", LookupAction::WhoisPage, "ab.com"},  // one dot: the whole host
      {"shop.example.community", LookupAction::WhoisPage, "example.community"},  // three letters only
      {"www.example.com.", LookupAction::WhoisPage, "example.com"},  // the root's dot does not count
      // No dot: the host in the commercial domain.
      {"intranet", LookupAction::WhoisPage, "intranet.com"},
      {"localhost", LookupAction::WhoisPage, "localhost.com"},
      // Generic after a single character: nothing.
      {"a.com", LookupAction::Nothing, ""},
      {"x.ORG", LookupAction::Nothing, ""},
      // Not generic: an information window.
      {"www.example.co.uk", LookupAction::InfoWindow, ""},
      {"www.heise.de", LookupAction::InfoWindow, ""},
      {"example.net", LookupAction::InfoWindow, ""},
      {"192.0.2.7", LookupAction::InfoWindow, ""},
      // Not a plain host: the information window says it is invalid.
      {"evil host.com", LookupAction::InfoWindow, ""},
      {"-rf.com", LookupAction::InfoWindow, ""},
      {"a/b.com", LookupAction::InfoWindow, ""},
      {"", LookupAction::InfoWindow, ""},
      {"..com", LookupAction::InfoWindow, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const LookupPlan plan = planLookup(c.host);
    EXPECT_EQ(plan.action, c.action);
    EXPECT_EQ(plan.name, c.name);
  }
}

TEST(DomainLookupPlan, GenericIsComOrgGovEduOverThreeLettersInAnyCase) {
  for (const char* tld : {"com", "org", "gov", "edu", "COM", "Org", "commercial", "education"})
    EXPECT_TRUE(control::isGenericDomain(tld)) << tld;
  for (const char* tld : {"net", "uk", "de", "co", "info", "c", "", "7"})
    EXPECT_FALSE(control::isGenericDomain(tld)) << tld;
  EXPECT_EQ(planLookup("www.example.net").action, LookupAction::InfoWindow);
  EXPECT_EQ(planLookup("www.example.Com").action, LookupAction::WhoisPage);
}

// ---- the registered name ----

TEST(DomainLookupName, FollowsTheNameRules) {
  struct {
    const char* host;
    const char* name;  // nullptr: "Invalid hostname"
  } cases[] = {
      {"www.heise.de", "heise.de"},
      {"a.b.c.heise.de", "heise.de"},
      {"heise.de", "heise.de"},
      {"www.example.co.uk", "example.co.uk"},  // uk: the last three labels
      {"a.b.example.org.UK", "example.org.UK"},
      {"bbc.co.uk", "bbc.co.uk"},
      {"nic.uk", "nic.uk"},  // fewer labels than three: the whole host
      {"www.example.ukraine", "www.example.ukraine"},  // the top-level label begins with uk
      {"www.example.net.", "example.net"},
      {"192.0.2.7", "192.0.2.7"},  // a dotted IPv4 address whole
      {"10.1.2.3", "10.1.2.3"},
      {"1.2.3.256", "3.256"},  // no address: the last two labels
      {"1.2.3", "2.3"},
      {"localhost", nullptr},  // no dot
      {".de", nullptr},        // the only dot first
      {"", nullptr},
      {"bad host.de", nullptr},
      {"x.de\r\nquery", nullptr},
      {"-x.de", nullptr},
      {"\xC3\xA9t\xC3\xA9.fr", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    const std::optional<std::string> name = registeredName(c.host);
    if (!c.name) {
      EXPECT_FALSE(name.has_value());
    } else {
      ASSERT_TRUE(name.has_value());
      EXPECT_EQ(*name, c.name);
    }
  }
}

TEST(DomainLookupName, DottedIPv4IsFourDecimalNumbersUpTo255) {
  for (const char* s : {"0.0.0.0", "255.255.255.255", "127.0.0.1", "192.0.2.07"}) EXPECT_TRUE(isDottedIPv4(s)) << s;
  for (const char* s : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "1..2.3", "1.2.3.", "a.b.c.d", "1.2.3.4x", "", "1234.1.1.1",
                        "0x7f.0.0.1", "2130706433"})
    EXPECT_FALSE(isDottedIPv4(s)) << s;
}

// ---- the whois page ----

TEST(DomainLookupPage, IsTheWhoisHostsCgiWithTheName) {
  EXPECT_EQ(whoisPageUrl("whois.internic.net", "example.com"),
            "http://whois.internic.net/cgi-bin/whois/whois/?STRING=example.com");
  EXPECT_EQ(whoisPageUrl("whois.other.test", "intranet.com"),
            "http://whois.other.test/cgi-bin/whois/whois/?STRING=intranet.com");
  // A plain host passes as it is; anything else would be encoded.
  EXPECT_EQ(whoisPageUrl("w.test", "my-site_1.org"), "http://w.test/cgi-bin/whois/whois/?STRING=my-site_1.org");
  const std::string odd = whoisPageUrl("w.test", "a b&c");
  EXPECT_EQ(odd.find(' '), std::string::npos);
  EXPECT_EQ(odd.find('&'), std::string::npos);
}

// ---- the reply ----

TEST(DomainLookupReply, WithoutContentTypeTheWholeReplyIsTheBody) {
  const std::string reply = "HTTP/1.0 200 OK\r\nServer: x\r\n\r\nINFO: not a status\r\nDomain: example.de\r\n";
  const ReplyParts parts = splitReply(reply);
  EXPECT_FALSE(parts.info.has_value());
  EXPECT_EQ(parts.body, reply);
  EXPECT_EQ(splitReply("").body, "");
}

TEST(DomainLookupReply, TheBodyFollowsTheContentTypeLineAndAnInfoLineIsTheStatus) {
  {
    const ReplyParts p = splitReply("HTTP/1.0 200 OK\r\ncontent-TYPE: text/plain\r\n\r\nDomain: example.de\r\nHolder: X\r\n");
    EXPECT_FALSE(p.info.has_value());
    EXPECT_EQ(p.body, "Domain: example.de\r\nHolder: X\r\n");
  }
  {
    const ReplyParts p =
        splitReply("HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nINFO: Registered since 1996\r\n\r\nDomain: heise.de\n");
    ASSERT_TRUE(p.info.has_value());
    EXPECT_EQ(*p.info, "Registered since 1996");
    EXPECT_EQ(p.body, "Domain: heise.de\n");
  }
  {
    // "INFO: " exactly so; at most 127 characters of the line.
    const ReplyParts lower = splitReply("Content-type: x\n\ninfo: no\nrest");
    EXPECT_FALSE(lower.info.has_value());
    EXPECT_EQ(lower.body, "info: no\nrest");
    const ReplyParts longer = splitReply("Content-type: x\r\n\r\nINFO: " + std::string(300, 'z') + "\r\nrest");
    ASSERT_TRUE(longer.info.has_value());
    EXPECT_EQ(*longer.info, std::string(127, 'z'));
    EXPECT_EQ(longer.body, "rest");
  }
  EXPECT_EQ(splitReply("Content-type: text/plain").body, "");  // nothing after the line
}

TEST(DomainLookupReply, TheStatusNamesTheServerAndWhatWasLeftOut) {
  WhoisAnswer a;
  a.server = "whois.denic.de";
  EXPECT_EQ(answeredStatus(a), "Information from whois.denic.de");
  a.truncated = true;
  EXPECT_EQ(answeredStatus(a), "Information from whois.denic.de (only the first 1048576 bytes)");
  a.unanswered = "whois.other.test";
  EXPECT_EQ(answeredStatus(a),
            "Information from whois.denic.de (only the first 1048576 bytes; whois.other.test did not answer)");
  a.truncated = false;
  EXPECT_EQ(answeredStatus(a), "Information from whois.denic.de (whois.other.test did not answer)");
}

// ---- the referral ----

TEST(WhoisReferral, IsTheReferLineElseTheWhoisLine) {
  const std::string iana =
      "% IANA WHOIS server\n% for more information on IANA, visit http://www.iana.org\n\n"
      "domain:       DE\n\norganisation: DENIC eG\naddress:      Frankfurt am Main\n\n"
      "whois:        whois.denic.de\n\nstatus:       ACTIVE\n";
  EXPECT_EQ(whoisReferral(iana), "whois.denic.de");
  EXPECT_EQ(whoisReferral("refer:        whois.nic.uk\r\n\r\ndomain:       UK\r\nwhois:        other.test\r\n"),
            "whois.nic.uk");
  // refer: wins wherever it stands.
  EXPECT_EQ(whoisReferral("whois: first.test\nrefer: second.test\n"), "second.test");
  EXPECT_EQ(whoisReferral("  ReFeR:\twhois.arin.net  # comment\n"), "whois.arin.net");
  EXPECT_EQ(whoisReferral("refer:whois.tight.test"), "whois.tight.test");
  // No line of its own, no value: none.
  EXPECT_EQ(whoisReferral("remarks: refer: elsewhere.test\n"), "");
  EXPECT_EQ(whoisReferral("refer:   \nwhois:\n"), "");
  EXPECT_EQ(whoisReferral("Domain Name: EXAMPLE.DE\n"), "");
  EXPECT_EQ(whoisReferral(""), "");
  // The value as written: the caller checks it.
  EXPECT_EQ(whoisReferral("refer: whois://x.test:4343/\n"), "whois://x.test:4343/");
}

// ---- what a window shows ----

TEST(PlainText, KeepsTextAndLineBreaksAndReplacesControlCharacters) {
  EXPECT_EQ(plainText("Domain: example.de\r\n\tHolder: X\n"), "Domain: example.de\r\n\tHolder: X\n");
  EXPECT_EQ(plainText("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"), "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80");
  const std::string r = kReplacement;
  EXPECT_EQ(plainText(std::string("a\0b", 3)), "a" + r + "b");
  EXPECT_EQ(plainText("\x1b[31mred\x1b[0m"), r + "[31mred" + r + "[0m");
  EXPECT_EQ(plainText("bell\x07 del\x7f"), "bell" + r + " del" + r);
  EXPECT_EQ(plainText("c1 \xC2\x85 \xC2\x9B"), "c1 " + r + " " + r);  // NEL and CSI
  EXPECT_EQ(plainText("<b>bold</b> &amp;"), "<b>bold</b> &amp;");       // text, never markup
}

TEST(PlainText, MakesInvalidUtf8Valid) {
  const std::string r = kReplacement;
  EXPECT_EQ(plainText("\xFF"), r);
  EXPECT_EQ(plainText("a\x80z"), "a" + r + "z");
  EXPECT_EQ(plainText("\xC3"), r);                 // cut short at the end
  EXPECT_EQ(plainText("\xE2\x82z"), r + "z");      // cut short: one replacement
  EXPECT_EQ(plainText("\xC0\xAF"), r + r);          // overlong
  EXPECT_EQ(plainText("\xE0\x80\xAF"), r + r + r);  // overlong
  EXPECT_EQ(plainText("\xED\xA0\x80"), r + r + r);  // a surrogate
  EXPECT_EQ(plainText("\xF4\x90\x80\x80"), r + r + r + r);  // past U+10FFFF
  EXPECT_EQ(plainText("\xF5\x80"), r + r);
  // ISO 8859-1 text, as some registries answer.
  EXPECT_EQ(plainText("M\xFCnchen"), "M" + r + "nchen");
}

TEST(PlainText, OneLineTurnsLineBreaksAndTabsIntoSpaces) {
  EXPECT_EQ(plainLine("Invalid hostname (a\r\nb\tc)"), "Invalid hostname (a  b c)");
  EXPECT_EQ(plainLine(std::string("x\0y", 3)), "x" + std::string(kReplacement) + "y");
}

// ---- the settings ----

TEST(WhoisSettings, ComeFromTheProgramKeyWithDefaults) {
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  WhoisSettings none = loadWhoisSettings(settings);
  EXPECT_EQ(none.server, "whois.iana.org");
  EXPECT_EQ(none.port, 43);
  registry::Key key = reg.create(registry::Hive::CurrentUser, settings::kProgramKey);
  key.setString(kWhoisServerValue, "whois.first.test");
  key.setDword(kWhoisPortValue, 4343);
  WhoisSettings both = loadWhoisSettings(settings);
  EXPECT_EQ(both.server, "whois.first.test");
  EXPECT_EQ(both.port, 4343);
  key.setString(kWhoisPortValue, "4344");  // digits as a string do too
  EXPECT_EQ(loadWhoisSettings(settings).port, 4344);
  for (const char* bad : {"", "0", "65536", "43x", "-1"}) {
    key.setString(kWhoisPortValue, bad);
    EXPECT_EQ(loadWhoisSettings(settings).port, 43) << bad;
  }
  key.setDword(kWhoisPortValue, 0);
  EXPECT_EQ(loadWhoisSettings(settings).port, 43);
  key.setString(kWhoisServerValue, "");  // an empty value keeps the default
  EXPECT_EQ(loadWhoisSettings(settings).server, "whois.iana.org");
  // The whois page's host is the error page's setting.
  key.setString(control::kWhoisHostValue, "whois.page.test");
  EXPECT_EQ(control::loadErrorPageSettings(settings).whoisHost, "whois.page.test");
}

}  // namespace
}  // namespace qv::tools
