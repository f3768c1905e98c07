// The error page inside a real engine on loopback, with the real ad filter's
// redirect markers on the header processing: a browser played by a test
// thread asks for hosts that do not resolve (no name does here) and reads
// the whole answer, while this thread runs the listener's window.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/error_page.h"
#include "filter/ad_filter.h"
#include "filter/site_filters.h"
#include "platform/net.h"
#include "proxy/engine.h"
#include "store/response_headers.h"
#include "support/engine_fixture.h"
#include "support/raw_browser.h"

namespace qv::control {
namespace {

const int kScaled = setenv("QUORVANTA_TIME_SCALE", "0.01", 1);
constexpr int kRealMs = 20000;

const std::string kUnresolvedLiteral =
    "<html><body bgColor='#FFFFFF'><hr><font size='+1'><b>The page you requested could not be loaded.</b></font><br>"
    "<hr><br>Could not resolve the hostname ( [::1] )<br><br><font size=-1><li>Verify that you typed the website "
    "correctly<li>Make sure your DNS settings are correct<li>Make sure you are connected to the Internet</font><br>"
    "<br><hr></body></html>";

class ErrorPageEngineTest : public test::EngineFixture {
 protected:
  std::unique_ptr<filter::SiteFilters> sites;
  std::unique_ptr<filter::AdFilter> ads;
  std::unique_ptr<ErrorPage> page;

  void SetUp() override {
    ASSERT_EQ(kScaled, 0);
    startEngine(
        "QuorvantaErrorPageTest",
        [](const std::string&, int* error) -> std::vector<uint32_t> {
          *error = net::kHostNotFoundCode;
          return {};
        },
        /*registerConnections=*/false, [this] {
          sites = std::make_unique<filter::SiteFilters>(settings);
          ads = std::make_unique<filter::AdFilter>(*sites);
          ads->attach(headers->hooks());
          page = std::make_unique<ErrorPage>(settings, engine->store);
          engine->fetchHooks.writeErrorPage = [this](int h, proxy::PROGRESS* p) { page->writeErrorPage(h, p); };
        });
  }

  void TearDown() override {
    expectIdle();
    stopEngine([this] {
      engine->fetchHooks.writeErrorPage = nullptr;
      headers->hooks().blockAdResponse = nullptr;
      headers->hooks().markRedirect = nullptr;
      page.reset();
      ads.reset();
      sites.reset();
    });
  }

  // One request on its own connection, while this thread runs the window.
  test::Exchange ask(const std::string& request) {
    test::Exchange x;
    std::atomic<bool> done{false};
    std::thread t([&] {
      x = test::exchange(port, request, kRealMs);
      done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
    t.join();
    return x;
  }
};

// The status line, the Location line and the body as the browser receives
// them (the delivery may add its own connection headers).
TEST_F(ErrorPageEngineTest, UnresolvedHostsGetThePageOrTheSingleWordRedirect) {
  struct {
    std::string target;
    std::string status;
    std::string location;  // the whole header line, "" for none
    std::string body;
  } cases[] = {
      // An address literal is no word to try in the commercial domain.
      {"http://[::1]:8080/", "HTTP/1.0 400 Bad Request\r\n", "", kUnresolvedLiteral},
      {"http://[::1]/x", "HTTP/1.0 400 Bad Request\r\n", "", kUnresolvedLiteral},
      {"http://nosuchword/", "HTTP/1.0 302 Moved Temporarily\r\n", "\r\nLocation: http://www.nosuchword.com/\r\n", ""},
      {"http://nosuchword/?_qvopt_0_n_", "HTTP/1.0 302 Moved Temporarily\r\n",
       "\r\nLocation: http://www.nosuchword.com/?_qvopt_0_n_\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    test::Exchange x = ask("GET " + c.target + " HTTP/1.0\r\nUser-Agent: itest/1.0\r\n\r\n");
    ASSERT_TRUE(x.connected);
    EXPECT_TRUE(x.closed);
    test::Response r = test::splitResponse(x.received);
    ASSERT_TRUE(r.hasHead) << x.received;
    EXPECT_EQ(r.head.rfind(c.status, 0), 0u) << r.head;
    if (c.location.empty())
      EXPECT_EQ(r.head.find("\r\nLocation:"), std::string::npos) << r.head;
    else
      EXPECT_NE(r.head.find(c.location), std::string::npos) << r.head;
    EXPECT_EQ(r.body, c.body);
  }
}

TEST_F(ErrorPageEngineTest, UnclosedAddressLiteralIsRefusedWithoutAnswer) {
  test::Exchange x = ask("GET http://[::1:8080/ HTTP/1.0\r\n\r\n");
  ASSERT_TRUE(x.connected);
  EXPECT_TRUE(x.closed);
  EXPECT_EQ(x.received, "");
}

}  // namespace
}  // namespace qv::control
