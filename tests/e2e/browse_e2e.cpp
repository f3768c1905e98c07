// Browsing through the built program with a real browser client (curl): a
// page, a 100 MB file, two requests on one kept connection and a secure-style
// CONNECT tunnel, all against a scripted origin on loopback in this process,
// then a clean shutdown with no thread left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/net.h"
#include "support/child_process.h"
#include "support/ports.h"
#include "support/program_under_test.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"

namespace qv {
namespace {

// FNV-1a, 64 bits: enough to tell two large downloads apart.
uint64_t checksum(const std::string& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::string bigBody(size_t n) {
  std::string b(n, '\0');
  uint32_t x = 7;
  for (auto& c : b) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return b;
}

std::string response(std::string_view type, std::string_view body, bool keepAlive) {
  std::string r = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(type) +
                  "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  if (keepAlive) r += "Connection: keep-alive\r\n";
  return r + "\r\n" + std::string(body);
}

class BrowseE2E : public ::testing::Test {
 protected:
  test::TempHome tmp;
  test::TempDir downloads{"qvdownloads"};
  int port = test::freePort();
  std::unique_ptr<test::ChildProcess> program;

  void SetUp() override {
    test::startProgram(program, QV_BINARY, tmp.dir(), port, {"QUORVANTA_HOSTS=/dev/null", "QUORVANTA_DEBUG=1"});
  }

  void TearDown() override {
    test::stopProgram(*program);
    EXPECT_NE(program->output().find(test::kNothingLeft), std::string::npos) << program->output();
    EXPECT_NE(program->output().find(test::kNoThreadLeft), std::string::npos) << program->output();
  }

  // curl through the proxy, loopback only; returns its exit code, with its
  // output (the -w text and any -v lines) in *out.
  int curl(std::vector<std::string> args, std::string* out = nullptr) {
    args.insert(args.begin(), {"--max-time", "60"});
    return test::curlThroughProxy(port, args, out);
  }

  std::string url(const test::ScriptedOrigin& origin, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(origin.port()) + path;
  }
};

TEST_F(BrowseE2E, PageArrivesWithAnHttp10StatusLine) {
  const std::string body = "<html><head><title>Quorvanta</title></head><body>Hello through the proxy</body></html>";
  test::OriginScript script;
  script.response = response("text/html", body, false);
  test::ScriptedOrigin origin(script);
  std::string out;
  ASSERT_EQ(curl({"-i", url(origin, "/index.html")}, &out), 0) << out;
  EXPECT_EQ(out.rfind("HTTP/1.0 200 OK", 0), 0u) << out;
  EXPECT_NE(out.find("\r\n\r\n" + body), std::string::npos) << out;
}

TEST_F(BrowseE2E, HundredMegabyteFileArrivesIntact) {
  const std::string body = bigBody(100u << 20);
  test::OriginScript script;
  script.response = response("application/octet-stream", body, false);
  test::ScriptedOrigin origin(script);
  auto file = downloads.dir() / "big.bin";
  std::string out;
  ASSERT_EQ(curl({"-o", file.string(), url(origin, "/big.bin")}, &out), 0) << out;
  std::string got = test::readFile(file);
  EXPECT_EQ(got.size(), body.size());
  EXPECT_EQ(checksum(got), checksum(body));
}

TEST_F(BrowseE2E, TwoRequestsShareOneKeptConnection) {
  test::OriginScript script;
  script.response = response("text/plain", "kept", true);
  script.answers = -1;
  test::ScriptedOrigin origin(script);
  std::string out;
  auto a = downloads.dir() / "a.txt", b = downloads.dir() / "b.txt";
  ASSERT_EQ(curl({"-w", "connects=%{num_connects}\\n", "-o", a.string(), url(origin, "/a.txt"), "-o", b.string(),
                  url(origin, "/b.txt")},
                 &out),
            0)
      << out;
  EXPECT_EQ(test::readFile(a), "kept");
  EXPECT_EQ(test::readFile(b), "kept");
  // The second transfer made no connection of its own.
  EXPECT_NE(out.find("connects=1\nconnects=0\n"), std::string::npos) << out;
}

TEST_F(BrowseE2E, ConnectTunnelCarriesARequestBothWays) {
  test::OriginScript script;
  script.response = response("text/plain", "through the tunnel", false);
  test::ScriptedOrigin origin(script);
  std::string out;
  ASSERT_EQ(curl({"-p", "-i", url(origin, "/secret.txt")}, &out), 0) << out;
  EXPECT_NE(out.find("HTTP/1.0 200 OK"), std::string::npos) << out;  // the tunnel's answer
  // Through a tunnel the origin's own status line arrives untouched.
  EXPECT_NE(out.find("HTTP/1.1 200 OK"), std::string::npos) << out;
  EXPECT_NE(out.find("through the tunnel"), std::string::npos) << out;
  EXPECT_NE(origin.received(0).find("GET /secret.txt HTTP/1.1"), std::string::npos) << origin.received(0);
}

// Tests run side by side: a port another one took between its choice and
// the start moves the program to another free port, on which it answers.
TEST(ProgramStartE2E, APortTakenMeanwhileMovesTheProgramToAnotherOne) {
  test::TempHome tmp;
  int port = test::freePort();
  const int taken = port;
  net::Socket blocker = net::createTcp();
  ASSERT_TRUE(net::bind(blocker, {0, static_cast<uint16_t>(port)}));
  ASSERT_TRUE(net::listen(blocker, 1));
  std::unique_ptr<test::ChildProcess> program;
  test::startProgram(program, QV_BINARY, tmp.dir(), port, {"QUORVANTA_HOSTS=/dev/null"});
  net::close(blocker);
  EXPECT_NE(port, taken);
  test::OriginScript script;
  script.response = response("text/plain", "moved", false);
  test::ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());
  std::string out;
  EXPECT_EQ(test::curlThroughProxy(port, {"-s", "-o", "/dev/null", "-w", "%{http_code}",
                                          "http://127.0.0.1:" + std::to_string(origin.port()) + "/"},
                                   &out),
            0);
  EXPECT_EQ(out, "200");
  test::stopProgram(*program);
}

}  // namespace
}  // namespace qv
