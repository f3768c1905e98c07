// The generated error page through a real resource store with the real
// header processing and the real ad filter's redirect markers: the redirect
// of a bare host name as the browser receives it, the 400 page with the
// reason and hints of every reason code with and without the upstream proxy,
// the whois link, outside values escaped where they land, the statistics
// footer and where its two addresses come from.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "common/fixed_text.h"
#include "control/error_page.h"
#include "filter/ad_filter.h"
#include "filter/site_filters.h"
#include "platform/registry.h"
#include "proxy/progress.h"
#include "proxy/request.h"
#include "settings/settings.h"
#include "store/resource_store.h"
#include "store/response_headers.h"
#include "support/temp_home.h"

namespace qv::control {
namespace {

using proxy::REASON_VIA_FIREWALL;

// Expected text up to the point where the reason text starts. Tests that only need to know whether
// the page or a redirect came compare just this prefix.
const std::string kPageHead =
    "HTTP/1.0 400 Bad Request\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n<html><body "
    "bgColor='#FFFFFF'><hr><font size='+1'><b>The page you requested could not be "
    "loaded.</b></font><br><hr><br>";
// The hints block already ends in "</font><br>", so a whole page closes with two line breaks
// before the rule.
const std::string kPageTail = "<br><hr></body></html>";
// Expected in the cases that carry REASON_VIA_FIREWALL. The hints are joined without separators,
// each opening with its own "<li>", so their order in an expectation matters: this one comes first
// and kInternet last.
const std::string kSetup =
    "<li>Click the SETUP button on the Quorvanta Control panel and verify that Quorvanta is using the correct HTTP "
    "proxy";
const std::string kReboot = "<li>Try rebooting the computer";
const std::string kTyped = "<li>Verify that you typed the website correctly";
const std::string kDns = "<li>Make sure your DNS settings are correct";
const std::string kInternet = "<li>Make sure you are connected to the Internet";
// Holds the default whois host. Tests that give the page another host spell out the whole link
// instead of using this constant.
const std::string kWhois = "http://whois.internic.net/cgi-bin/whois/whois/?STRING=";

// Joins a page to a real store, header processing and ad filter. Nothing runs in the background: a
// test fills in a failure record, has the page written into an entry and then reads that entry
// back.
class ErrorPageTest : public ::testing::Test {
 protected:
  // The ad filter puts its markers on the hooks of the header processing, which in turn works on
  // the store's entries. The firewall host is set for cases without the proxy flag too, so it must
  // be the flag in the reason, not the presence of a host, that selects the proxy wording.
  ErrorPageTest() {
    settings.PersistentCon = 1;
    copyText(settings.FirewallHost, "gate.lan");
    headers.attach();
    ads.attach(headers.hooks());
  }
  // Members are destroyed in reverse order of declaration, so headers goes before store. The hook
  // is cleared here, while both still exist, and the store is not left with a callback into a
  // destroyed object.
  ~ErrorPageTest() override { store.hooks().processHeaders = nullptr; }

  // The reason is one number holding the code and, where wanted, the proxy flag, as in 4 |
  // REASON_VIA_FIREWALL. The other fields of the record keep their initial values.
  proxy::PROGRESS failed(uint32_t reason, const char* domain) {
    proxy::PROGRESS p;
    p.reason = reason;
    copyText(p.domain, domain);
    return p;
  }
  // Runs `write` on the writer of a fresh entry (opened with the request's
  // option letters) and reads the entry as a browser would.
  std::string delivered(uint8_t optionFlags, const std::function<void(int writer)>& write) {
    // The counter makes a new key for each call ("k:80/1", then "k:80/2"), so a test that asks for
    // several answers never reads an entry written earlier.
    std::string key = "k:80/" + std::to_string(++entries);
    int idx = -1;
    // The option letters go in with the writer's open; the reader below passes 0. A redirect that
    // shows an option must therefore have taken it from the entry.
    int w = store.openEntry(key, store::HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &idx, optionFlags, 0);
    EXPECT_GE(w, 0);
    // The same key leads the reader to the writer's entry. It is opened before anything is
    // written, as a browser waiting for its answer would be.
    int r = store.openEntry(key, store::HANDLE_READER, 0, 0, nullptr, nullptr, 0, &idx, 0, 0);
    EXPECT_GE(r, 0);
    write(w);
    // The callback has to finish the entry as well as fill it. One that wrote data and returned
    // would fail here.
    EXPECT_EQ(store.doneByIndex(idx), 1);
    std::string out;
    char chunk[512];
    // The entry is already complete, so a read of zero bytes means the end and not that more is to
    // come. Answers longer than the 512-byte buffer are put together from several reads.
    for (;;) {
      int32_t n = 0;
      if (!store.readData(r, chunk, sizeof chunk, &n) || n == 0) break;
      out.append(chunk, static_cast<size_t>(n));
    }
    EXPECT_EQ(store.readerDone(r), 1);
    store.closeHandle(r);
    store.closeHandle(w);
    return out;
  }
  // The error page for the record as the browser receives it.
  std::string answerFor(proxy::PROGRESS* p, uint8_t optionFlags = 0) {
    return delivered(optionFlags, [&](int w) { EXPECT_EQ(page.writeErrorPage(w, p), 1); });
  }

  // The order of these members matters: each is built from ones declared above it. The registry
  // lives in the temporary directory, so values written by a test stay out of the user's own
  // settings.
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  store::ResourceStore store{settings};
  store::ResponseHeaders headers{settings, store};
  filter::SiteFilters sites{settings};
  filter::AdFilter ads{sites};
  ErrorPage page{settings, store};
  int entries = 0;
};

// Compared byte for byte, so the order of the header lines is part of the expectation, as is the
// zero length that tells the browser there is no body.
std::string redirectTo(const std::string& location) {
  return "HTTP/1.0 302 Moved Temporarily\r\nContent-Length: 0\r\nLocation: " + location +
         "\r\nPragma: no-cache\r\n\r\n";
}

// The redirect markers run on every response whose headers complete; the
// error page's own redirect is no reveal fetch and carries no reveal marker.
TEST_F(ErrorPageTest, SingleWordRedirectReachesTheBrowserAsWritten) {
  // The control case: this Location must come out with "/adokay/" added, which shows that the
  // marker hook is really running. Without it, the unmarked redirects of the other two cases would
  // prove little.
  const std::string origin302 = "HTTP/1.0 302 Found\r\nLocation: http://elsewhere.test/\r\n\r\n";
  struct {
    const char* writer;
    uint8_t optionFlags;
    bool revealFetch;  // the origin's redirect, written as a reveal fetch writes
    std::string answer;
  } cases[] = {
      {"error page", 0, false, redirectTo("http://www.intranet.com/")},
      {"error page, option n", proxy::OPT_N, false, redirectTo("http://www.intranet.com/?_qvopt_0_n_")},
      {"reveal fetch", 0, true, "HTTP/1.0 302 Found\r\nLocation: http://elsewhere.test//adokay/\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.writer);
    proxy::PROGRESS p = failed(proxy::REASON_NOT_RESOLVED, "intranet");
    std::string got = delivered(c.optionFlags, [&](int w) {
      if (!c.revealFetch) {
        EXPECT_EQ(page.writeErrorPage(w, &p), 1);
        return;
      }
      int32_t n = 0;
      // Hands the record in along with the data, as a reveal fetch does. It must then finish the
      // entry itself, which writeErrorPage does on its own in the other branch.
      EXPECT_EQ(store.writeData(w, origin302.data(), static_cast<int32_t>(origin302.size()), &n, nullptr, &p), 1);
      store.finishEntry(w, &p);
    });
    EXPECT_EQ(got, c.answer);
  }
}

TEST_F(ErrorPageTest, RedirectOnlyForExactlyReasonFourAndASingleWord) {
  // The domain is a word that would be redirected, so the reason alone must prevent it. The first
  // value still contains code 4, but the added proxy flag makes it a different number. The
  // uint32_t wrappers give the list elements one type, which a braced list in a range-for needs.
  for (uint32_t reason : {proxy::REASON_NOT_RESOLVED | REASON_VIA_FIREWALL, uint32_t{proxy::REASON_CANCELLED},
                          uint32_t{proxy::REASON_CONNECT_TIMEOUT}, 0u}) {
    proxy::PROGRESS p = failed(reason, "intranet");
    std::string a = answerFor(&p);
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins
    // with".
    EXPECT_EQ(a.rfind(kPageHead, 0), 0u) << reason;
  }
  // Not a word to try in the commercial domain: a dotted name, an address
  // literal, and what could not stand in the Location line.
  for (const char* domain : {"intranet.local", "[::1]", "fe80::1", "[", "a b", "a\r\nSet-Cookie: x"}) {
    // Having no dot is not enough to be a word: "fe80::1" and "[" have none and still get the
    // page. The line break in the last name would end the Location line and turn the rest into a
    // header of its own.
    proxy::PROGRESS p = failed(proxy::REASON_NOT_RESOLVED, domain);
    EXPECT_EQ(answerFor(&p).rfind(kPageHead, 0), 0u) << domain;
  }
  // Checks the whole page once for a literal: the address stands as plain text, with no whois link
  // around it.
  proxy::PROGRESS literal = failed(proxy::REASON_NOT_RESOLVED, "[::1]");
  EXPECT_EQ(answerFor(&literal), kPageHead + "Could not resolve the hostname ( [::1] )<br><br><font size=-1>" +
                                     kTyped + kDns + kInternet + "</font><br>" + kPageTail);
}

TEST_F(ErrorPageTest, WholePageCarriesReasonAndHints) {
  proxy::PROGRESS p = failed(proxy::REASON_CONNECT_TIMEOUT | REASON_VIA_FIREWALL, "www.site.net");
  EXPECT_EQ(answerFor(&p), kPageHead + "Timeout occured while attempting connection to your HTTP proxy (gate.lan)" +
                               "<br><br>" + "<font size=-1>" + kSetup + kInternet + "</font><br>" + kPageTail);
}

struct ReasonCase {
  uint32_t reason;
  const char* domain;
  std::string text;
  std::string hints;  // between "<font size=-1>" and "</font><br>"
};

// Calls the two builders directly, without the store, so a failure points at the text or the hints
// rather than at delivery.
TEST_F(ErrorPageTest, ReasonTextAndHintsForEveryCode) {
  const uint32_t P = REASON_VIA_FIREWALL;
  const std::string proxyTarget = "your HTTP proxy (gate.lan)";
  const ReasonCase cases[] = {
      {1, "a.b.net", "Timeout occured while attempting connection to the server", kInternet},
      {1 | P, "a.b.net", "Timeout occured while attempting connection to " + proxyTarget, kSetup + kInternet},
      {2, "a.b.net", "An error occured while attempting connection to the server", kInternet},
      {2 | P, "a.b.net", "An error occured while attempting connection to " + proxyTarget, kSetup + kInternet},
      {3, "a.b.net", "A Winsock error occured while attempting connection to the server", kReboot + kInternet},
      {3 | P, "a.b.net", "A Winsock error occured while attempting connection to " + proxyTarget,
       kSetup + kReboot + kInternet},
      {4, "foo.example.net", "Could not resolve the hostname ( foo.example.net )", kTyped + kDns + kInternet},
      {4, "x.co.uk", "Could not resolve the hostname ( x.co.uk )", kTyped + kDns + kInternet},
      {4, "a.com", "Could not resolve the hostname ( a.com )", kTyped + kDns + kInternet},  // '.' too early
      {4, "www.example.com",
       "Could not resolve the hostname ( <i><a href='" + kWhois + "example.com'>www.example.com</a></i> )",
       kTyped + kDns + kInternet},
      {4, "ab.org", "Could not resolve the hostname ( <i><a href='" + kWhois + "ab.org'>ab.org</a></i> )",
       kTyped + kDns + kInternet},
      {4, "Mail.Dept.School.EDU",
       "Could not resolve the hostname ( <i><a href='" + kWhois + "School.EDU'>Mail.Dept.School.EDU</a></i> )",
       kTyped + kDns + kInternet},
      {4, "www.agency.government",  // the test is on how the label begins
       "Could not resolve the hostname ( <i><a href='" + kWhois +
           "agency.government'>www.agency.government</a></i> )",
       kTyped + kDns + kInternet},
      {4 | P, "www.example.com",
       "Quorvanta is configured to use this HTTP proxy: <b>gate.lan</b><br>This proxy address could not be resolved.",
       kSetup + kDns + kInternet},
      {5, "a.b.net", "The request was cancelled", ""},
      {6, "a.b.net", "The request was cancelled", ""},
      {6 | P, "a.b.net", "The request was cancelled", kSetup},
      {7, "a.b.net", "An error occured while issuing the request to the server", kInternet},
      {7 | P, "a.b.net", "An error occured while issuing the request to " + proxyTarget, kSetup + kInternet},
      {0, "a.b.net", "", ""},
      {9, "a.b.net", "", ""},
      {127, "a.b.net", "", ""},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.reason) + " " + c.domain);
    proxy::PROGRESS p = failed(c.reason, c.domain);
    std::string text, hints;
    page.reasonText(text, &p);
    page.hints(hints, &p);
    EXPECT_EQ(text, c.text);
    // The font wrapper is expected even around an empty list, so code 5 gives "<font
    // size=-1></font><br>".
    EXPECT_EQ(hints, "<font size=-1>" + c.hints + "</font><br>");
  }
}

// Names from the request and the settings are escaped for where they land:
// text content, the whois link's href (its query value percent-encoded too).
TEST_F(ErrorPageTest, OutsideValuesAreEscapedWhereTheyLand) {
  const uint32_t P = REASON_VIA_FIREWALL;
  struct {
    uint32_t reason;
    const char* domain;
    const char* firewall;
    std::string text;
    std::string hints;
  } cases[] = {
      {4, "<script>alert('x')</script>&\".example.net", "gate.lan",
       "Could not resolve the hostname ( &lt;script&gt;alert('x')&lt;/script&gt;&amp;\".example.net )",
       kTyped + kDns + kInternet},
      {4, "www.a'b\"<c>&d e.com", "gate.lan",
       "Could not resolve the hostname ( <i><a href='" + kWhois +
           "a%27b%22%3Cc%3E%26d%20e.com'>www.a'b\"&lt;c&gt;&amp;d e.com</a></i> )",
       kTyped + kDns + kInternet},
      {4, "x.y'><script>.com", "gate.lan",
       "Could not resolve the hostname ( <i><a href='" + kWhois +
           "y%27%3E%3Cscript%3E.com'>x.y'&gt;&lt;script&gt;.com</a></i> )",
       kTyped + kDns + kInternet},
      {1 | P, "a.b.net", "<script>'\"&>",
       "Timeout occured while attempting connection to your HTTP proxy (&lt;script&gt;'\"&amp;&gt;)",
       kSetup + kInternet},
      {4 | P, "a.b.net", "</b><img src=x>&",
       "Quorvanta is configured to use this HTTP proxy: <b>&lt;/b&gt;&lt;img src=x&gt;&amp;</b><br>This proxy "
       "address could not be resolved.",
       kSetup + kDns + kInternet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.domain);
    // Changed after the page object was built, so the expected texts hold only if the page reads
    // the host afresh for each answer.
    copyText(settings.FirewallHost, c.firewall);
    proxy::PROGRESS p = failed(c.reason, c.domain);
    EXPECT_EQ(answerFor(&p), kPageHead + c.text + "<br><br><font size=-1>" + c.hints + "</font><br>" + kPageTail);
  }

  // The whois host is a setting; inside the href it is an attribute value too.
  page.setValues({"who'is.test", "x@y.test"});
  proxy::PROGRESS p = failed(4, "shop.example.com");
  std::string text;
  page.reasonText(text, &p);
  // The quote in the host becomes "&#39;", not "%27": the host is escaped as an attribute value,
  // and percent-encoding is kept for the query value.
  EXPECT_EQ(text,
            "Could not resolve the hostname ( <i><a href='http://who&#39;is.test/cgi-bin/whois/whois/"
            "?STRING=example.com'>shop.example.com</a></i> )");
}

TEST_F(ErrorPageTest, GaveUpWithoutReasonShowsEmptyReasonAndNoRecordAtAll) {
  proxy::PROGRESS p = failed(0, "host.example.net");
  // Without a reason the page keeps its frame: the two line breaks and the empty hints block
  // remain. A null record must give the same bytes as a record with reason 0.
  const std::string empty = kPageHead + "<br><br><font size=-1></font><br>" + kPageTail;
  EXPECT_EQ(answerFor(&p), empty);
  EXPECT_EQ(answerFor(nullptr), empty);
}

TEST_F(ErrorPageTest, WhoisHostComesFromTheSettings) {
  // setValues takes the whois host first and the contact address second, and replaces the values
  // the page was using.
  page.setValues({"whois.registry.test", "x@y.test"});
  proxy::PROGRESS p = failed(4, "shop.example.com");
  std::string text;
  page.reasonText(text, &p);
  EXPECT_EQ(text,
            "Could not resolve the hostname ( <i><a href='http://whois.registry.test/cgi-bin/whois/whois/"
            "?STRING=example.com'>shop.example.com</a></i> )");
}

TEST_F(ErrorPageTest, InvalidHandleWritesNothing) {
  proxy::PROGRESS p = failed(1, "a.b.net");
  // No entry has been opened, so 7 belongs to nothing. The call must report 0 and must not create
  // an entry as a side effect.
  EXPECT_EQ(page.writeErrorPage(7, &p), 0);
  EXPECT_EQ(store.entriesInUse(), 0);
}

// ---- the footer ----

struct FooterCase {
  // Signed, and printed as it stands: a count of -3 appears in the footer as "-3".
  int16_t ads;
  int32_t saved;
  int prefetched;
  std::string numbers;
};

TEST_F(ErrorPageTest, FooterShowsAdsSavedTimeAndPrefetches) {
  // The seconds are split into hours, minutes and seconds: 3725 is 3600 + 2 * 60 + 5. The last
  // case adds up to 89999, which is 24 hours, 59 minutes and 59 seconds, so hours run past 23
  // without turning into days. The plural wording is fixed, hence "1 hours".
  const FooterCase cases[] = {
      {0, 0, 0, "0 Advertisements have been blocked.<br>0 hours, 0 minutes, and 0 seconds"},
      {42, 3725, 2, "42 Advertisements have been blocked.<br>1 hours, 2 minutes, and 5 seconds"},
      {-3, 86399 + 3600, 1, "-3 Advertisements have been blocked.<br>24 hours, 59 minutes, and 59 seconds"},
  };
  for (const FooterCase& c : cases) {
    SCOPED_TRACE(c.numbers);
    settings.rec.AdsBlocked = c.ads;
    settings.rec.SavedSeconds = c.saved;
    std::vector<int> writers;
    // Each page needs its own key to count as a separate entry. The 1 after the handle kind, where
    // delivered passes 0, is what sets these entries apart as prefetched.
    for (int i = 0; i < c.prefetched; ++i)
      writers.push_back(store.openEntry("p:80/" + std::to_string(i), store::HANDLE_WRITER, 1, 0, nullptr, nullptr, 0,
                                        nullptr, 0, 0));
    std::string out;
    page.statisticsFooter(out);
    EXPECT_EQ(out, "<font size=-2><br>" + c.numbers + " have been saved by prefetching<br>Currently there are " +
                       std::to_string(c.prefetched) +
                       " prefetched pages<br><a href='mailto:support@quorvanta.example'>Contact Quorvanta</a>"
                       "</font><br>");
    // Removes this round's pages before the next. The two of the second case would otherwise still
    // be counted in the third, which expects one.
    store.dropPrefetched(true);
  }
}

TEST_F(ErrorPageTest, ErrorPageCarriesNoFooter) {
  proxy::PROGRESS p = failed(2, "a.b.net");
  // The link text belongs to statisticsFooter, so its absence shows that writeErrorPage leaves the
  // footer out.
  EXPECT_EQ(answerFor(&p).find("Contact Quorvanta"), std::string::npos);
}

TEST_F(ErrorPageTest, AddressesAreReadFromTheRegistryWithDefaults) {
  // Loaded before the program key is created below, so this covers a registry that holds neither
  // value. Each later load reads the registry again, while earlier results keep what they had.
  ErrorPageSettings none = loadErrorPageSettings(settings);
  EXPECT_EQ(none.whoisHost, "whois.internic.net");
  EXPECT_EQ(none.contactAddress, "support@quorvanta.example");
  registry::Key key = reg.create(registry::Hive::CurrentUser, settings::kProgramKey);
  key.setString(kWhoisHostValue, "whois.other.test");
  // With just one value stored, the other must still fall back to its own default; the two are
  // independent.
  ErrorPageSettings one = loadErrorPageSettings(settings);
  EXPECT_EQ(one.whoisHost, "whois.other.test");
  EXPECT_EQ(one.contactAddress, "support@quorvanta.example");
  key.setString(kContactAddressValue, "help@other.test");
  // Overwrites "whois.other.test" with an empty string. The result must be the built-in default,
  // not the host that was stored before.
  key.setString(kWhoisHostValue, "");
  ErrorPageSettings both = loadErrorPageSettings(settings);
  EXPECT_EQ(both.whoisHost, "whois.internic.net");  // an empty value keeps the default
  EXPECT_EQ(both.contactAddress, "help@other.test");
}

}  // namespace
}  // namespace qv::control
