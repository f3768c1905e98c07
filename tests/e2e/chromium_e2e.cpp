// A real browser through the built program: headless Chromium, driven over
// WebDriver, loads a page from an origin on loopback through the proxy and
// the page's title and text are read back from the browser. Skipped when
// Chromium or chromedriver is not installed.
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/ports.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"
#include "support/webdriver.h"

namespace qv {
namespace {

constexpr int kMs = 60000;

class ChromiumE2E : public ::testing::Test {
 protected:
  test::TempHome tmp;
  int port = test::freePort();
  std::unique_ptr<test::ChildProcess> program;

  void SetUp() override {
    if (!test::WebDriver::available()) GTEST_SKIP() << test::kChromiumPath << " or " << test::kChromedriverPath << " is missing";
    program = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{QV_BINARY, "--home", tmp.dir().string(), "--port", std::to_string(port)},
        std::vector<std::string>{"QUORVANTA_HOSTS=/dev/null", "QUORVANTA_NO_BROWSER=1", "QUORVANTA_DEBUG=1"});
    ASSERT_TRUE(program->waitForOutput("8.65 running", kMs)) << program->output();
  }

  void TearDown() override {
    if (!program) return;
    program->signal(SIGINT);
    EXPECT_EQ(program->wait(kMs), 0) << program->output();
    EXPECT_NE(program->output().find("shutdown: 0 entries, 0 handles, 0 progress records, 0 workers left"),
              std::string::npos)
        << program->output();
  }
};

TEST_F(ChromiumE2E, PageLoadsThroughTheProxyAndItsTitleAndTextAreRead) {
  const std::string body =
      "<html><head><title>Through Quorvanta</title></head><body><p id='greeting'>Hello from the origin</p></body></html>";
  test::OriginScript script;
  script.response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body;
  test::ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());
  {
    test::WebDriver browser(port);
    ASSERT_TRUE(browser.ok()) << browser.error();
    ASSERT_TRUE(browser.navigate("http://127.0.0.1:" + std::to_string(origin.port()) + "/page.html")) << browser.error();
    EXPECT_EQ(browser.title(), "Through Quorvanta") << browser.error();
    const std::string p = browser.findElement("#greeting");
    ASSERT_NE(p, "") << browser.error();
    EXPECT_EQ(browser.elementText(p), "Hello from the origin");
    EXPECT_EQ(browser.windowHandleCount(), 1);
    EXPECT_EQ(browser.executeScript("return document.body.innerText.length;").number, 21);
  }
  // The page came through the proxy, which asks the origin in origin form.
  ASSERT_GE(origin.accepted(), 1);
  EXPECT_NE(origin.received(0).find("GET /page.html HTTP/1.0\r\n"), std::string::npos) << origin.received(0);
}

}  // namespace
}  // namespace qv
