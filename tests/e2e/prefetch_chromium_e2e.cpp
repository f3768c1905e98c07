// Prefetching as a reader sees it in a real browser: headless Chromium opens
// a chapter of a local site that answers every request 200 ms late, through
// the built program; while the page is read its "Next" page is fetched ahead,
// and clicking the link shows that page without the site being asked again.
// The seconds saved are kept in the registry at exit. With prefetching off
// for the site the same click goes to the site. The click's load time is
// printed for reading, never checked. Skipped without Chromium.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/registry.h"
#include "settings/settings.h"
#include "settings/settings_record.h"
#include "support/child_process.h"
#include "support/ports.h"
#include "support/program_under_test.h"
#include "support/site_origin.h"
#include "support/temp_home.h"
#include "support/webdriver.h"

namespace qv {
namespace {

constexpr uint32_t kWaitMs = 10000;
constexpr uint32_t kSiteDelayMs = 200;
const std::string kFirst = "/doc/chapter1.html";
const std::string kNext = "/doc/chapter2.html";
const std::string kAfterNext = "/doc/chapter3.html";

std::string chapter(const std::string& title, const std::string& next) {
  return "<html><head><title>" + title + "</title></head><body><h1>" + title +
         "</h1>\r\n<p>Some text of the chapter.</p>\r\n<a id=\"next\" href=\"" + next +
         "\">Next</a> <a href=\"index.html\">Up</a>\r\n" + std::string(4000, ' ') + "</body></html>\r\n";
}

// Clicks the page's "Next" link as a user would: the browser leaves the page.
constexpr char kClickNext[] = "document.getElementById('next').click(); return true;";
// From the start of the current page's navigation to the end of its load
// event, in milliseconds; 0 until it has loaded.
constexpr char kLoadMs[] =
    "const n = performance.getEntriesByType('navigation')[0];"
    "return n && n.loadEventEnd > 0 ? n.loadEventEnd - n.startTime : 0;";

class PrefetchChromiumE2E : public ::testing::Test {
 protected:
  test::TempHome tmp;
  int port = test::freePort();
  test::SiteOrigin site{kSiteDelayMs};
  std::unique_ptr<test::ChildProcess> program;

  void SetUp() override {
    if (!test::WebDriver::available()) GTEST_SKIP() << test::kChromiumPath << " or " << test::kChromedriverPath << " is missing";
    ASSERT_TRUE(site.ok());
    site.setPage(kFirst, {chapter("Chapter one", "chapter2.html")});
    site.setPage(kNext, {chapter("Chapter two", "chapter3.html")});
    site.setPage(kAfterNext, {chapter("Chapter three", "chapter4.html")});
  }

  // Starts the program in its home, with prefetching left on or turned off
  // for the site beforehand in the site's own settings.
  void start(bool prefetching) {
    if (!prefetching) {
      registry::Registry reg(tmp.dir() / "registry");
      registry::Key k = reg.create(registry::Hive::CurrentUser, "Software\\Quorvanta\\Filters\\127.0.0.1");
      ASSERT_TRUE(k.exists());
      ASSERT_TRUE(k.setDword("prefetch_flag", 0));
    }
    test::startProgram(program, QV_BINARY, tmp.dir(), port, {"QUORVANTA_HOSTS=/dev/null", "QUORVANTA_DEBUG=1"});
  }

  // The settings record the program left in the registry; -1 when there is none.
  int32_t storedSavedSeconds() {
    registry::Registry reg(tmp.dir() / "registry");
    auto k = reg.open(registry::Hive::CurrentUser, settings::kProgramKey);
    if (!k) return -1;
    auto v = k->get(settings::kRecordValue);
    if (!v || v->data.size() < settings::kRecordSize) return -1;
    settings::SettingsRecord rec;
    settings::recordFromBytes(rec, reinterpret_cast<const uint8_t*>(v->data.data()), v->data.size());
    return rec.SavedSeconds.load();
  }

  // The site has finished answering a request for `path`.
  bool answered(const std::string& path) {
    return test::SiteOrigin::waitUntil([&] { return site.requests(path) >= 1 && site.answering() == 0; }, kWaitMs);
  }

  // Opens the first chapter, lets the reader look at it for a moment, clicks
  // "Next" and waits for the second chapter to be shown and loaded. Returns
  // the click's load time in milliseconds (negative when the page never came).
  double readAndClickNext(test::WebDriver& browser, bool expectAhead) {
    EXPECT_TRUE(browser.navigate(site.url(kFirst))) << browser.error();
    EXPECT_EQ(browser.title(), "Chapter one") << browser.error();
    if (expectAhead) {
      EXPECT_TRUE(answered(kNext)) << ::testing::PrintToString(site.log());
    } else {
      EXPECT_TRUE(answered(kFirst));
    }
    // Long enough for a fetch ahead to be answered and stored.
    std::this_thread::sleep_for(std::chrono::milliseconds(kSiteDelayMs + 300));
    EXPECT_EQ(site.requests(kNext), expectAhead ? 1 : 0) << ::testing::PrintToString(site.log());

    EXPECT_TRUE(browser.executeScript(kClickNext).boolean) << browser.error();
    double loadMs = -1;
    test::SiteOrigin::waitUntil(
        [&] {
          if (browser.title() != "Chapter two") return false;
          loadMs = browser.executeScript(kLoadMs).number;
          return loadMs > 0;
        },
        kWaitMs);
    EXPECT_EQ(browser.title(), "Chapter two") << browser.error();
    const std::string h1 = browser.findElement("h1");
    EXPECT_NE(h1, "") << browser.error();
    EXPECT_EQ(browser.elementText(h1), "Chapter two");
    EXPECT_EQ(browser.executeScript("return location.pathname;").text, kNext);
    return loadMs > 0 ? loadMs : -1;
  }

  // One reading session in a fresh browser, the program stopped after it;
  // the click's load time is printed. Returns the saved seconds it stored.
  int32_t session(bool prefetching) {
    start(prefetching);
    if (::testing::Test::HasFatalFailure()) return -1;
    double clickMs = -1;
    {
      test::WebDriver browser(port);
      EXPECT_TRUE(browser.ok()) << browser.error();
      if (browser.ok()) clickMs = readAndClickNext(browser, prefetching);
      // With prefetching the one request the site saw for the page was the
      // fetch ahead, the click's own request otherwise.
      EXPECT_EQ(site.requests(kNext), 1) << ::testing::PrintToString(site.log());
      // The page shown fetches its own "Next" page ahead in turn.
      if (prefetching) {
        EXPECT_TRUE(answered(kAfterNext)) << ::testing::PrintToString(site.log());
      }
    }
    std::printf("prefetch chromium e2e: next click loaded in %.0f ms %s prefetching (site delay %u ms)\n", clickMs,
                prefetching ? "with" : "without", kSiteDelayMs);
    test::stopProgram(*program);
    EXPECT_NE(program->output().find(test::kNothingLeft), std::string::npos) << program->output();
    return storedSavedSeconds();
  }
};

TEST_F(PrefetchChromiumE2E, ClickedNextPageIsShownFromTheStoreAndItsSecondsAreKept) { EXPECT_GT(session(true), 0); }

TEST_F(PrefetchChromiumE2E, WithPrefetchingOffTheClickedPageComesFromTheSite) { EXPECT_EQ(session(false), 0); }

}  // namespace
}  // namespace qv
