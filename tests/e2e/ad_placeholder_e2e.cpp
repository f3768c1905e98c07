// Ad blocking as a user sees it in a real browser: headless Chromium loads a
// page with a linked banner ad through the built program; the placeholder
// picture stands where the ad was, and once the mouse has rested on it for
// `AdTimeout` the real ad shows. A page that opens a window on load opens
// none on a site whose pop-up filter is on. Host names resolve only to
// 127.0.0.1 through the program's hosts file; skipped without Chromium.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "filter/default_ad_list.h"
#include "filter/site_filters.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "settings/settings_record.h"
#include "support/child_process.h"
#include "support/ports.h"
#include "support/program_fixture.h"
#include "support/temp_home.h"
#include "support/webdriver.h"

namespace qv {
namespace {

constexpr int32_t kAdTimeoutMs = 300;
constexpr char kAdSite[] = "adsite.example";      // ads and pop-up filters on
constexpr char kPlainSite[] = "plainsite.example";  // every filter off
const std::string kAdHost = std::string("www.") + kAdSite;
const std::string kPlainHost = std::string("www.") + kPlainSite;

// A 1 by 1 GIF: the real ad, told apart from the placeholder by its size.
const std::string kAdGif = std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00"
                                       "\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                                       43);

// A small origin on 127.0.0.1 that answers each request by its path (404
// for any other), one request per connection, and records the paths asked.
class PathOrigin {
 public:
  explicit PathOrigin(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      return;
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PathOrigin() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  std::vector<std::string> asked() const {
    std::lock_guard<std::mutex> g(lock_);
    return asked_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string in;
      char buf[4096];
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (in.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < end && !stop_) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 50) <= 0) continue;
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        in.append(buf, static_cast<size_t>(n));
      }
      size_t sp = in.find(' '), sp2 = in.find(' ', sp + 1);
      std::string path = sp == std::string::npos || sp2 == std::string::npos ? "" : in.substr(sp + 1, sp2 - sp - 1);
      {
        std::lock_guard<std::mutex> g(lock_);
        asked_.push_back(path);
      }
      auto it = answers_.find(path);
      std::string out = it != answers_.end() ? it->second : "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      for (size_t sent = 0; sent < out.size();) {
        ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }

  std::map<std::string, std::string> answers_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex lock_;
  std::vector<std::string> asked_;
};

using test::answer;

class AdPlaceholderE2E : public test::ProgramFixture {
 protected:
  void SetUp() override {
    if (!test::WebDriver::available()) GTEST_SKIP() << test::kChromiumPath << " or " << test::kChromedriverPath << " is missing";
    test::writeFile(hostsFile, "127.0.0.1 " + kAdHost + "\n127.0.0.1 " + kPlainHost + "\n");
    // The first start writes a first installation's settings; the sites and
    // the hover time are set while the program is down.
    firstStart();
    registry::Registry reg(tmp.dir() / "registry");
    settings::Settings s(reg);
    std::optional<registry::Key> k = s.openProgramKey();
    ASSERT_EQ(s.LoadSettings(k, true), 1);
    s.rec.AdTimeout = kAdTimeoutMs;
    s.rec.FILTER = s.rec.FILTER | settings::FILTER_ADS | settings::FILTER_POPUP;
    s.copyWorkingFromRecord();
    s.SaveSettings();
    test::writeSiteKey(reg, kAdSite, filter::FLAG_ADS | filter::FLAG_POPUP);
    test::writeSiteKey(reg, kPlainSite, 0);
    start();
  }

  // Polls the script (returning a boolean) for up to 20 s of real time.
  static bool waitFor(test::WebDriver& b, const std::string& script) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (b.executeScript(script).boolean) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
};

TEST_F(AdPlaceholderE2E, PlaceholderStandsForTheAdUntilTheMouseRestsOnIt) {
  const std::string page =
      "<html><head><title>Ad page</title></head><body>\r\n<p>Before the ad</p>\r\n"
      "<a href=\"http://" + kAdHost + "/landing.html\"><img src=\"/ads/banner.gif\" width=468 height=60 alt=\"Sale\"></a>\r\n"
      "<p>After the ad</p>\r\n</body></html>\r\n";
  PathOrigin origin({{"/page.html", answer("text/html", page)}, {"/ads/banner.gif", answer("image/gif", kAdGif)}});
  ASSERT_NE(origin.port(), 0);
  const std::string base = "http://" + kAdHost + ":" + std::to_string(origin.port());

  test::WebDriver browser(port);
  ASSERT_TRUE(browser.ok()) << browser.error();
  ASSERT_TRUE(browser.navigate(base + "/page.html")) << browser.error();
  EXPECT_EQ(browser.title(), "Ad page");
  // The ad's image is the program's placeholder picture, drawn at its size.
  const std::string img = browser.findElement("img");
  ASSERT_NE(img, "") << browser.error();
  ASSERT_TRUE(waitFor(browser, "var i = document.images[0]; return i.complete && i.naturalWidth > 0;"));
  test::Json shown = browser.executeScript("var i = document.images[0]; return [i.src, i.naturalWidth, i.naturalHeight];");
  ASSERT_EQ(shown.items.size(), 3u) << browser.error();
  EXPECT_EQ(shown.items[0].text.rfind(std::string("http://") + filter::kVendorHost + "/AD=", 0), 0u) << shown.items[0].text;
  EXPECT_EQ(shown.items[1].number, 468);
  EXPECT_EQ(shown.items[2].number, 60);
  for (const auto& p : origin.asked()) EXPECT_NE(p, "/ads/banner.gif") << "the ad was fetched before it was revealed";
  const std::filesystem::path artefacts = std::filesystem::path(QV_BINARY).parent_path() / "test-artefacts";
  std::filesystem::create_directories(artefacts);
  EXPECT_TRUE(browser.saveScreenshot((artefacts / "ad_placeholder.png").string())) << browser.error();

  // The mouse rests on the placeholder: the real ad replaces it.
  ASSERT_TRUE(browser.moveToElement(img)) << browser.error();
  EXPECT_TRUE(waitFor(browser,
                      "var i = document.images[0]; return i.src.indexOf('/adokay/') > 0 && i.complete && "
                      "i.naturalWidth == 1;"))
      << browser.executeScript("return document.images[0].src;").text;
  bool fetched = false;
  for (const auto& p : origin.asked()) fetched = fetched || p == "/ads/banner.gif";
  EXPECT_TRUE(fetched);
}

TEST_F(AdPlaceholderE2E, WindowOpenOnLoadOpensNoWindowWhilePopupsAreFiltered) {
  const std::string page =
      "<html><head><title>Pop-up page</title></head><body onload=\"window.open('/other.html', 'qvpop')\">\r\n"
      "<p>A page that opens a window</p>\r\n</body></html>\r\n";
  const std::string other = "<html><head><title>Other</title></head><body>other</body></html>";
  PathOrigin origin({{"/popup.html", answer("text/html", page)}, {"/other.html", answer("text/html", other)}});
  ASSERT_NE(origin.port(), 0);
  test::WebDriver browser(port);
  ASSERT_TRUE(browser.ok()) << browser.error();
  struct Case {
    const std::string& host;
    int windows;
  } cases[] = {{kAdHost, 1}, {kPlainHost, 2}};  // the filtered site first: a window once open stays
  for (const auto& c : cases) {
    ASSERT_TRUE(browser.navigate("http://" + c.host + ":" + std::to_string(origin.port()) + "/popup.html"))
        << browser.error();
    EXPECT_EQ(browser.title(), "Pop-up page");
    // The window, when one opens, opens during the load; give it a moment.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (browser.windowHandleCount() < c.windows && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(browser.windowHandleCount(), c.windows) << c.host;
  }
}

}  // namespace
}  // namespace qv
