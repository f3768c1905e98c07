// Hostile pages in a real browser: headless Chromium loads, through the
// built program, a page whose ad images carry names, links, image-map values,
// image URLs and alt texts written to break out of the placeholder markup and
// its scripts. Each payload is inert in the page as written; pasted into the
// proxy's markup unescaped it would set window.__pwned or add an element or
// attribute the page does not have. The placeholders must render, reveal
// their ads when the mouse rests on them (under the names they were given),
// and nothing of the payloads may exist or run: not after the load, not
// after hovering, not after clicking the placeholders' own links. Host names
// resolve only to 127.0.0.1 through the program's hosts file; skipped
// without Chromium.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "filter/default_ad_list.h"
#include "filter/site_filters.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "settings/settings_record.h"
#include "support/program_fixture.h"
#include "support/site_origin.h"
#include "support/temp_home.h"
#include "support/webdriver.h"

namespace qv {
namespace {

constexpr int32_t kAdTimeoutMs = 200;
constexpr char kSite[] = "injsite.example";  // the ad filter on
const std::string kHost = std::string("www.") + kSite;

// A 1 by 1 GIF: the real ad, told apart from a placeholder by its size.
const std::string kAdGif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00"
                                       "\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                                       43);

// Every ad is linked or has an image map and lies under /ads/, so each one
// is an ad; each hides one payload.
const std::string kHostilePage =
    "<html><head><title>Hostile page</title></head><body>\n<p>start</p>\n"
    // a name that would run as a statement of the placeholder's script
    "<a href=\"/l1.html\"><img src=\"/ads/1.gif\" name=a;window.__pwned=1;// width=40 height=20 alt=\"One\"></a>\n"
    // a link that would end the placeholder's href and add a handler and an id
    "<a href=\"x' onmouseover='window.__pwned=2' id='pwned\"><img src=\"/ads/2.gif\" width=40 height=20 "
    "alt=\"Two\"></a>\n"
    // script links, plainly and as a character reference
    "<a href=\"javascript:window.__pwned=3\"><img src=\"/ads/3.gif\" width=40 height=20 alt=\"Three\"></a>\n"
    "<a href=\"&#106;avascript:window.__pwned=7\"><img src=\"/ads/7.gif\" "
    "name=\"x&quot; onerror=&quot;window.__pwned=7\" width=40 height=20></a>\n"
    // image-map values that would end the picture's map attribute
    "<img src=\"/ads/4.gif\" usemap=\"#m' onload='window.__pwned=4' id='pwned\" width=40 height=20 alt=\"Four\">\n"
    "<img src=\"/ads/5.gif\" ismap=\"x' onload='window.__pwned=5\" width=40 height=20>\n"
    // an image URL that would end the script, a reserved word as a name, and
    // an alt text of references and markup
    "<a href=\"/l6.html\"><img src=\"/ads/6.gif&quot;);window.__pwned=6;//</script <b.gif\" name=\"delete\" "
    "width=40 height=20 alt=\"&lt;b&gt;Six&quot; &#39;\"></a>\n"
    // an alt text that the description label would make a picture with a handler
    "<a href=\"/l8.html\"><img src=\"/ads/8.gif\" alt=\"<img src=x onerror=window.__pwned=8//\" width=40 "
    "height=20></a>\n"
    // a line separator in the name and the URL, quotes of both kinds in the URL
    "<a href=\"/l10.html\"><img src=\"/ads/10\xE2\x80\xA8'`.gif\" name=a\xE2\x80\xA8" "b width=40 height=20></a>\n"
    // a ">" inside a quoted value: the scanner's tag ends there, the browser's
    // does not; removing the scanner's tag would make a script of the rest
    "<a href=\"/l9.html\"><img src=\"/ads/9.gif\" alt=\"x>y\" name=\"</script><script>window.__pwned=9</script>\" "
    "width=40 height=20></a>\n"
    "<p id=end>end</p>\n</body></html>\n";
constexpr int kPlaceholders = 9;  // every ad but the last

// Run in the page: what a payload would have left behind ("" when nothing).
constexpr char kTraces[] =
    "var t = [];"
    "if (typeof window.__pwned !== 'undefined') t.push('ran ' + window.__pwned);"
    "if (document.getElementById('pwned')) t.push('element #pwned');"
    "var odd = document.querySelectorAll('[id]:not(#end),[onload],[onerror],[onfocus],[onclick]');"
    "if (odd.length) t.push(odd.length + ' elements with attributes of their own: ' + odd[0].outerHTML);"
    "var s = document.scripts;"
    "var form = /^\\n <!--\\n var qvtm_([A-Za-z_$][A-Za-z0-9_$]*); function qvic_\\1\\(\\) "
    "\\{ document\\.\\1\\.src=\"[^\"]*\\/adokay\\/\"; \\}\\n \\/\\/-->\\n $/;"
    "for (var i = 0; i < s.length; ++i) if (!form.test(s[i].text)) t.push('script ' + s[i].text);"
    "var a = document.querySelectorAll('a[onmouseover]');"
    "for (var i = 0; i < a.length; ++i) {"
    "  var h = a[i].getAttribute('href');"
    "  if (/^\\s*javascript/i.test(h) && h !== 'javascript:void(0);') t.push('href ' + h);"
    "  var over = /^qvtm_[A-Za-z0-9_$]+=self\\.setTimeout\\(\"qvic_[A-Za-z0-9_$]+\\(\\)\",[0-9]+\\)$/;"
    "  if (!over.test(a[i].getAttribute('onmouseover')))"
    "    t.push('onmouseover ' + a[i].getAttribute('onmouseover'));"
    "}"
    "return t.join('; ');";

class InjectionChromiumE2E : public test::ProgramFixture {
 protected:
  void SetUp() override {
    if (!test::WebDriver::available()) GTEST_SKIP() << test::kChromiumPath << " or " << test::kChromedriverPath << " is missing";
    test::writeFile(hostsFile, "127.0.0.1 " + kHost + "\n");
    firstStart();
    origin.setPage("/page.html", {kHostilePage, "text/html; charset=utf-8"});
    for (const char* ad : {"/ads/1.gif", "/ads/2.gif", "/ads/3.gif", "/ads/4.gif", "/ads/5.gif", "/ads/7.gif",
                           "/ads/8.gif", "/ads/9.gif"})
      origin.setPage(ad, {kAdGif, "image/gif"});
    ASSERT_TRUE(origin.ok());
  }

  // Sets how ads are replaced (`NoDynamicAds`) while the program is down,
  // the ad filter of the site on, and starts it.
  void startWith(int8_t display) {
    {
      registry::Registry reg(tmp.dir() / "registry");
      settings::Settings s(reg);
      std::optional<registry::Key> k = s.openProgramKey();
      ASSERT_EQ(s.LoadSettings(k, true), 1);
      s.rec.AdTimeout = kAdTimeoutMs;
      s.rec.NoDynamicAds = display;
      s.rec.FILTER = s.rec.FILTER | settings::FILTER_ADS;
      s.copyWorkingFromRecord();
      s.SaveSettings();
      test::writeSiteKey(reg, kSite, filter::FLAG_ADS);
    }
    start();
  }

  std::string pageUrl() const { return "http://" + kHost + ":" + std::to_string(origin.port()) + "/page.html"; }

  // Polls the script (returning a boolean) for up to 20 s of real time.
  static bool waitFor(test::WebDriver& b, const std::string& script) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (b.executeScript(script).boolean) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  test::SiteOrigin origin;
};

TEST_F(InjectionChromiumE2E, PlaceholdersRenderAndRevealWhileNoPayloadRuns) {
  startWith(0);
  test::WebDriver browser(port);
  ASSERT_TRUE(browser.ok()) << browser.error();
  ASSERT_TRUE(browser.navigate(pageUrl())) << browser.error();
  EXPECT_EQ(browser.title(), "Hostile page");

  // Every placeholder is the program's label picture at the ad's size.
  const std::string placeholders =
      "Array.prototype.filter.call(document.images, function (i) { return i.src.indexOf('http://" +
      std::string(filter::kVendorHost) + "/AD=') == 0; })";
  EXPECT_TRUE(waitFor(browser, "return " + placeholders +
                                   ".filter(function (i) { return i.complete && i.naturalWidth == 40 && "
                                   "i.naturalHeight == 20; }).length == " + std::to_string(kPlaceholders) + ";"))
      << browser
             .executeScript("return " + placeholders +
                            ".map(function (i) { return i.name + ' ' + i.src + ' ' + i.naturalWidth; }).join('\\n');")
             .text;
  EXPECT_EQ(browser.executeScript(kTraces).text, "") << "after the load";
  // Each under an identifier, with its reveal function.
  test::Json names = browser.executeScript("return " + placeholders + ".map(function (i) { return i.name; });");
  ASSERT_EQ(names.items.size(), static_cast<size_t>(kPlaceholders)) << browser.error();
  for (const test::Json& n : names.items) {
    SCOPED_TRACE(n.text);
    EXPECT_TRUE(browser.executeScript("return typeof window['qvic_' + arguments[0]] == 'function' && "
                                      "document[arguments[0]] instanceof HTMLImageElement;",
                                      "[" + test::Json::quote(n.text) + "]")
                    .boolean);
  }
  // The image whose ">" stands inside its alt text stays as the page wrote it.
  EXPECT_TRUE(browser.executeScript("var i = document.images[document.images.length - 1];"
                                    "return i.alt == 'x>y' && i.getAttribute('name').indexOf('</script>') == 0;")
                  .boolean);
  const std::filesystem::path artefacts = std::filesystem::path(QV_BINARY).parent_path() / "test-artefacts";
  std::filesystem::create_directories(artefacts);
  EXPECT_TRUE(browser.saveScreenshot((artefacts / "injection_placeholders.png").string())) << browser.error();

  // The mouse rests on each placeholder in turn: its ad is revealed under
  // the name the markup gave it, and no payload runs.
  for (const test::Json& n : names.items) {
    SCOPED_TRACE(n.text);
    const std::string img = browser.findElement("img[name=" + test::Json::quote(n.text) + "]");
    ASSERT_NE(img, "") << browser.error();
    ASSERT_TRUE(browser.moveToElement(img)) << browser.error();
    EXPECT_TRUE(waitFor(browser, "return document.getElementsByName(" + test::Json::quote(n.text) +
                                     ")[0].src.indexOf('/adokay/') > 0;"))
        << browser.executeScript("return document.getElementsByName(" + test::Json::quote(n.text) + ")[0].src;").text;
    EXPECT_EQ(browser.executeScript(kTraces).text, "") << "after hovering";
  }
  ASSERT_TRUE(browser.moveToPoint(1, 1)) << browser.error();
  // A revealed ad that the origin has is the real one.
  EXPECT_TRUE(waitFor(browser, "return document.getElementsByName('qvi_0')[0].naturalWidth == 1;"));
  EXPECT_GE(origin.requests("/ads/1.gif"), 1);

  // The placeholders' links that lead nowhere are clicked: still nothing runs.
  test::Json clicked = browser.executeScript(
      "var a = document.querySelectorAll('a[onmouseover]'), n = 0;"
      "for (var i = 0; i < a.length; ++i)"
      "  if (a[i].getAttribute('href') == 'javascript:void(0);') { a[i].click(); ++n; }"
      "return n;");
  EXPECT_EQ(clicked.number, 4);  // the two script links and the two image maps
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(browser.executeScript(kTraces).text, "") << "after clicking";
  EXPECT_EQ(browser.executeScript("return location.pathname;").text, "/page.html");
}

TEST_F(InjectionChromiumE2E, DescriptionLabelsShowAltTextsAsText) {
  startWith(1);
  test::WebDriver browser(port);
  ASSERT_TRUE(browser.ok()) << browser.error();
  ASSERT_TRUE(browser.navigate(pageUrl())) << browser.error();
  EXPECT_EQ(browser.title(), "Hostile page");
  // The labels stand as text where the ads were, the alt texts' own
  // references read as the page meant them.
  const std::string text = browser.executeScript("return document.body.textContent;").text;
  EXPECT_NE(text.find("[AD: <img src=x onerror=window.__pwned=8//]"), std::string::npos) << text;
  EXPECT_NE(text.find("[AD: <b>Six\" ']"), std::string::npos) << text;
  EXPECT_NE(text.find("[AD: One]"), std::string::npos) << text;
  // Only the image left as written remains; no script, nothing of the payloads.
  EXPECT_EQ(browser.executeScript("return document.images.length;").number, 1);
  EXPECT_EQ(browser.executeScript("return document.scripts.length;").number, 0);
  // Give a picture that a label might have made the time to fail to load.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(browser.executeScript(kTraces).text, "");
}

}  // namespace
}  // namespace qv
