// The content filters of the built program, seen by a real client (curl):
// an ad image on a site whose ad filter is on is answered by the redirect to
// the vendor host's placeholder for a Mozilla/4 browser only, and a page of
// the Dutch newspaper, whose cut rule the first start registers, arrives with
// its marked ad region blanked. Every host name is answered from a hosts
// file that points it at 127.0.0.1, so nothing leaves the machine.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filter/built_in_sites.h"
#include "filter/default_ad_list.h"
#include "filter/site_filters.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "settings/settings_record.h"
#include "support/child_process.h"
#include "support/ports.h"
#include "support/program_fixture.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"

namespace qv {
namespace {

constexpr char kAdSite[] = "adsite.example";       // its ad filter is switched on
constexpr char kPlainSite[] = "plainsite.example";  // its ad filter is switched off
const std::string kAdHost = std::string("www.") + kAdSite;
const std::string kPlainHost = std::string("www.") + kPlainSite;
const std::string kNewspaperHost = std::string("www.") + filter::kDutchNewspaperSite;

constexpr char kOldBrowser[] = "Mozilla/4.0 (compatible; MSIE 5.0; Windows 98)";
constexpr char kNewBrowser[] = "Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0";

const std::string kGif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                                     "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                                     43);

using test::answer;

// The body of an "-i" output: everything after the first empty line.
std::string bodyOf(const std::string& out) {
  size_t e = out.find("\r\n\r\n");
  return e == std::string::npos ? std::string() : out.substr(e + 4);
}

class FilterE2E : public test::ProgramFixture {
 protected:
  void SetUp() override {
    test::writeFile(hostsFile, "127.0.0.1 " + kAdHost + "\n127.0.0.1 " + kPlainHost + "\n127.0.0.1 " + kNewspaperHost +
                                   "\n");
    // The first start writes the settings of a first installation and the
    // built-in site rules; the sites of the test are added while it is down.
    firstStart();
    registry::Registry reg(tmp.dir() / "registry");
    settings::Settings s(reg);
    std::optional<registry::Key> k = s.openProgramKey();
    ASSERT_EQ(s.LoadSettings(k, true), 1);
    // A first installation filters ads everywhere (its features dialog has
    // that box checked); the sites below set their own flag all the same.
    EXPECT_NE(s.rec.FILTER & settings::FILTER_ADS, 0u);
    test::writeSiteKey(reg, kAdSite, filter::FLAG_ADS);  // only the ad filter, on or off
    test::writeSiteKey(reg, kPlainSite, 0);
    // The newspaper's key comes from the first start, with its cut rule;
    // no pop-up script is to go into its pages.
    auto paper = reg.open(registry::Hive::CurrentUser, test::siteKeyPath(filter::kDutchNewspaperSite));
    ASSERT_TRUE(paper.has_value()) << "the first start registers the built-in sites";
    ASSERT_NE(paper->getString(filter::kAdListValue).value_or("").find("cp:begin+oas+tag|einde+oas+tag"),
              std::string::npos);
    ASSERT_TRUE(paper->setDword("popup", 0));
    start();
  }

  // curl through the proxy with the given User-Agent, headers included in
  // the output; returns its exit code.
  int curl(const std::string& agent, const std::string& url, std::string* out) {
    return test::curlThroughProxy(port, {"-i", "--max-time", "30", "-A", agent, url}, out);
  }
};

TEST_F(FilterE2E, AdImageIsRedirectedToThePlaceholderForMozilla4Only) {
  test::OriginScript script;
  script.response = answer("image/gif", kGif);
  test::ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());
  const std::string at = ":" + std::to_string(origin.port());
  const std::string redirect = std::string("HTTP/1.0 302 Moved Temporarily\r\nContent-Length: 0\r\nLocation: http://") +
                               filter::kVendorHost + "/AD=StaticAd!X!-1!Y!-1\r\nPragma: no-cache\r\n\r\n";
  struct Case {
    std::string url;
    const char* agent;
    bool blocked;
  } cases[] = {
      {"http://" + kAdHost + at + "/ads/banner.gif", kOldBrowser, true},
      {"http://" + kAdHost + at + "/ads/banner.gif", kNewBrowser, false},
      {"http://" + kAdHost + at + "/img/logo.gif", kOldBrowser, false},     // no word of the list
      {"http://" + kPlainHost + at + "/ads/banner.gif", kOldBrowser, false},  // the site's ad filter is off
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(curl(c.agent, c.url, &out), 0) << out;
    if (c.blocked) {
      // Nothing of the ad reaches the browser: the whole answer is the redirect.
      EXPECT_EQ(out, redirect) << c.url << " " << c.agent;
    } else {
      EXPECT_EQ(out.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << c.url << " " << c.agent << "\n" << out;
      EXPECT_EQ(bodyOf(out), kGif) << c.url << " " << c.agent;
    }
  }
}

TEST_F(FilterE2E, NewspaperPageArrivesWithItsAdRegionBlanked) {
  const std::string region =
      "<!-- begin oas tag -->\r\n<table><tr><td><a href=\"http://ads.example/click\"><img src=\"/ads/b.gif\" "
      "width=468 height=60></a>AD</td></tr></table>\r\n<!-- einde oas tag -->";
  const std::string before = "<html><head><title>Nieuws</title></head><body>\r\n<p>Het nieuws van vandaag.</p>\r\n";
  const std::string after = "\r\n<p>Meer nieuws.</p>\r\n</body></html>\r\n";
  test::OriginScript script;
  script.response = answer("text/html", before + region + after);
  test::ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());
  std::string out;
  ASSERT_EQ(curl(kOldBrowser, "http://" + kNewspaperHost + ":" + std::to_string(origin.port()) + "/index.html", &out), 0)
      << out;
  EXPECT_EQ(out.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << out;
  // The same length, the region from its first marker through its second
  // turned into spaces, the rest as sent.
  EXPECT_EQ(bodyOf(out), before + std::string(region.size(), ' ') + after);
}

}  // namespace
}  // namespace qv
