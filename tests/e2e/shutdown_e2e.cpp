// Shutdown of the built program while browsers idle on kept connections:
// SIGTERM ends every idle connection from the proxy's side within the
// shutdown's time limit, the program exits with 0, and the files only its
// shutdown writes (the visited-sites list, the page flags' domain list) are
// there afterwards. Names are answered from a hosts file that points the
// test's site at 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "settings/history.h"
#include "support/child_process.h"
#include "support/ports.h"
#include "support/program_under_test.h"
#include "support/raw_browser.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"

namespace qv {
namespace {

constexpr int kBrowsers = 3;
constexpr char kSite[] = "idle.example";
constexpr char kBody[] = "kept until shutdown";
// Real milliseconds any one step may take, the whole shutdown (which ends
// within its own 10 s limit) included, with room for a slow build.
constexpr int kStepMs = 30000;
constexpr char kShutdownLeft[] = "quorvanta: shutdown left";

class ShutdownE2E : public ::testing::Test {
 protected:
  test::TempHome tmp;
  test::TempDir files{"qvhosts"};
  std::filesystem::path hostsFile = files.dir() / "hosts";
  int port = test::freePort();
  std::unique_ptr<test::ChildProcess> program;

  std::filesystem::path dataFile(const char* name) const { return tmp.dir() / "appdata" / "Quorvanta" / name; }

  // One request for a page of the site, asking to keep the connection.
  static std::string request(uint16_t originPort, int page) {
    const std::string host = std::string(kSite) + ":" + std::to_string(originPort);
    return "GET http://" + host + "/page" + std::to_string(page) + " HTTP/1.0\r\nHost: " + host +
           "\r\nProxy-connection: keep-alive\r\n\r\n";
  }

  // What arrives until the body is there, the proxy closes or kStepMs pass.
  static std::string answerOn(test::RawBrowser& browser) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStepMs);
    std::string got;
    while (got.find(kBody) == std::string::npos && !browser.closedByPeer() && std::chrono::steady_clock::now() < end)
      got += browser.read(100);
    return got;
  }
};

TEST_F(ShutdownE2E, SigtermEndsIdleKeptConnectionsAndStillSaves) {
  test::OriginScript script;
  // Plain text with its length, so the proxy knows where it ends (a page
  // under the scanner loses its length and ends its connection).
  script.response = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                    std::to_string(sizeof kBody - 1) + "\r\nConnection: keep-alive\r\n\r\n" + kBody;
  script.answers = -1;  // every request on a connection, until the proxy closes it
  test::ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());
  test::writeFile(hostsFile, std::string("127.0.0.1 ") + kSite + "\n");
  ASSERT_NO_FATAL_FAILURE(test::startProgram(program, QV_BINARY, tmp.dir(), port,
                                             {"QUORVANTA_HOSTS=" + hostsFile.string(), "QUORVANTA_DEBUG=1"}));

  // Each browser has one page answered and keeps its connection.
  std::vector<std::unique_ptr<test::RawBrowser>> browsers;
  for (int i = 0; i < kBrowsers; ++i) {
    auto browser = std::make_unique<test::RawBrowser>(port);
    ASSERT_TRUE(browser->connected());
    ASSERT_TRUE(browser->send(request(origin.port(), i)));
    const std::string got = answerOn(*browser);
    ASSERT_NE(got.find(kBody), std::string::npos) << got;
    ASSERT_FALSE(browser->closedByPeer()) << got;
    browsers.push_back(std::move(browser));
  }
  // Only the shutdown writes this in a fresh home.
  ASSERT_FALSE(std::filesystem::exists(dataFile(settings::kHistoryFile)));

  program->signal(SIGTERM);
  for (auto& browser : browsers) {
    browser->read(kStepMs);
    EXPECT_TRUE(browser->closedByPeer());
    EXPECT_FALSE(browser->resetByPeer());
  }
  // Status 0: every connection thread ended within the time limit and
  // every save succeeded.
  EXPECT_EQ(program->wait(kStepMs), 0) << program->output();
  EXPECT_NE(program->output().find(test::kNothingLeft), std::string::npos) << program->output();
  EXPECT_EQ(program->output().find(kShutdownLeft), std::string::npos) << program->output();
  EXPECT_TRUE(std::filesystem::exists(dataFile(settings::kHistoryFile)));
}

}  // namespace
}  // namespace qv
