// Filtered pages keep their meaning in a real browser: headless Chromium,
// driven over WebDriver, loads pages from an origin on loopback through the
// built program. A page with a doctype that gets the pop-up script stays in
// standards mode, whatever stands before its doctype (a byte-order mark, an
// XML declaration, a comment); and a stylesheet whose Last-Modified year the
// proxy moves back is fetched again when it would be fetched again without
// the proxy. Skipped when Chromium or chromedriver is not installed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "filter/site_filters.h"
#include "platform/registry.h"
#include "support/program_fixture.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"
#include "support/webdriver.h"

namespace qv {
namespace {

const std::string kBom = "\xEF\xBB\xBF";
const std::string kXmlDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
const std::string kLeadingComment = "<!-- a comment before the doctype -->\n";
const std::string kDoctype = "<!DOCTYPE html>\n";
const std::string kPage = "<html><head><title>Meaning</title></head><body><p id=\"p\">text</p></body></html>\n";

// The date form of HTTP headers.
std::string httpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

std::string pathOf(const std::string& request) {
  const size_t from = request.find(' ');
  const size_t to = from == std::string::npos ? std::string::npos : request.find(' ', from + 1);
  return to == std::string::npos ? std::string() : request.substr(from + 1, to - from - 1);
}

std::string answer(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.0 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

class PageMeaningChromiumE2E : public test::ProgramFixture {
 protected:
  void SetUp() override {
    if (!test::WebDriver::available())
      GTEST_SKIP() << test::kChromiumPath << " or " << test::kChromedriverPath << " is missing";
    test::writeFile(hostsFile, "");
    // The origin's pages get the pop-up script: its site has only that filter on.
    firstStart();
    registry::Registry reg(tmp.dir() / "registry");
    test::writeSiteKey(reg, "127.0.0.1", filter::FLAG_POPUP);
    start();
  }

  // Counts the requests for each path and answers them with respond(path).
  void serve(std::function<std::string(const std::string& path)> respond) {
    test::OriginScript script;
    script.respond = [this, respond](const std::string& request) {
      const std::string path = pathOf(request);
      {
        std::lock_guard<std::mutex> lock(m_);
        ++requests_[path];
      }
      return respond(path);
    };
    origin_ = std::make_unique<test::ScriptedOrigin>(script);
    ASSERT_TRUE(origin_->ok());
  }
  int requests(const std::string& path) {
    std::lock_guard<std::mutex> lock(m_);
    return requests_[path];
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(origin_->port()) + path;
  }

  std::unique_ptr<test::ScriptedOrigin> origin_;
  std::mutex m_;
  std::map<std::string, int> requests_;
};

TEST_F(PageMeaningChromiumE2E, PageWithADoctypeStaysInStandardsModeWithThePopupScript) {
  const std::map<std::string, std::string> pages = {
      {"/doctype.html", kDoctype + kPage},
      {"/bom.html", kBom + kDoctype + kPage},
      {"/xml.html", kXmlDeclaration + kDoctype + kPage},
      {"/comment.html", kLeadingComment + kDoctype + kPage},
      {"/all.html", kBom + kXmlDeclaration + kLeadingComment + kDoctype + kPage},
      {"/bare.html", kBom + kDoctype + "<title>Meaning</title><p id=\"p\">text</p>\n"},
  };
  serve([&pages](const std::string& path) {
    auto it = pages.find(path);
    if (it == pages.end()) return answer("404 Not Found", "Content-Type: text/plain\r\n", "none");
    return answer("200 OK", "Content-Type: text/html\r\n", it->second);
  });
  test::WebDriver browser(port);
  ASSERT_TRUE(browser.ok()) << browser.error();
  for (const auto& [path, body] : pages) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(browser.navigate(url(path))) << browser.error();
    EXPECT_EQ(browser.executeScript("return document.compatMode;").text, "CSS1Compat");
    // The pop-up script ran: it keeps the browser's own opener aside.
    EXPECT_EQ(browser.executeScript("return typeof QV_ActualOpen;").text, "function");
    // And the page is the page.
    EXPECT_EQ(browser.title(), "Meaning");
    EXPECT_EQ(browser.executeScript("return document.getElementById('p').textContent;").text, "text");
    EXPECT_EQ(requests(path), 1);
  }
}

// Last-Modified 10 s before the answer, and no lifetime: directly a browser
// keeps the stylesheet for a second (a tenth of its age). The moved year
// alone would make that two years; through the proxy it must stay a second.
TEST_F(PageMeaningChromiumE2E, StylesheetChangedAtTheOriginIsFetchedAgainAsItWouldBeDirectly) {
  constexpr char kStyle[] = "/style.css";
  const std::string page = kDoctype + "<html><head><title>Styled</title><link rel=\"stylesheet\" href=\"" + kStyle +
                           "\"></head><body><p id=\"p\">text</p></body></html>\n";
  std::atomic<int> version{0};
  serve([&](const std::string& path) {
    if (path == kStyle) {
      const std::time_t now = std::time(nullptr);
      const int v = ++version;
      return answer("200 OK",
                    "Content-Type: text/css\r\nDate: " + httpDate(now) + "\r\nLast-Modified: " + httpDate(now - 10) +
                        "\r\n",
                    "#p { color: rgb(" + std::to_string(v) + ", 0, 0); }\n");
    }
    if (path == "/first.html" || path == "/second.html") return answer("200 OK", "Content-Type: text/html\r\n", page);
    return answer("404 Not Found", "Content-Type: text/plain\r\n", "none");
  });
  const std::string colour = "return getComputedStyle(document.getElementById('p')).color;";
  test::WebDriver browser(port);
  ASSERT_TRUE(browser.ok()) << browser.error();
  ASSERT_TRUE(browser.navigate(url("/first.html"))) << browser.error();
  EXPECT_EQ(browser.executeScript(colour).text, "rgb(1, 0, 0)");
  EXPECT_EQ(requests(kStyle), 1);
  // Past the second of freshness (real time: the browser's clock).
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(browser.navigate(url("/second.html"))) << browser.error();
  EXPECT_EQ(requests(kStyle), 2) << "the stale stylesheet is asked for again";
  EXPECT_EQ(browser.executeScript(colour).text, "rgb(2, 0, 0)");
}

}  // namespace
}  // namespace qv
