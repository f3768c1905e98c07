// Ping and traceroute windows to 127.0.0.1 and 127.0.0.2 through the real
// ICMP service (real sockets, real-length waits) and the tools' owner: the ping shows "%s Ping: %dms" (the
// loopback's replies have the system's time to live, 64, so no hop count),
// the traceroute completes at hop 1 with the name from the hosts file. On a
// machine that forbids both ICMP socket kinds the test says so and checks
// the windows' message instead. Nothing leaves the machine: names come from
// a hosts file of the test's own.
#include <gtest/gtest.h>

#include <iostream>
#include <memory>
#include <regex>
#include <string>

#include "platform/clock.h"
#include "platform/icmp.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "platform/ui_window.h"
#include "settings/settings.h"
#include "support/scoped_env.h"
#include "support/temp_home.h"
#include "tools/network_tools.h"
#include "tools/ping_trace.h"
#include "tools/scripted_echo.h"
#include "tools/text_window.h"

namespace qv::tools {
namespace {

// The system's service with its waits at their real length, whatever time
// scale another test of this program set: a loaded machine must not turn a
// late loopback reply into a time-out.
class RealTimeIcmp final : public icmp::EchoService {
 public:
  explicit RealTimeIcmp(std::unique_ptr<icmp::EchoService> inner) : inner_(std::move(inner)) {}
  icmp::EchoReply echo(uint32_t ip, int ttl, uint32_t timeoutMs) override {
    return inner_->echo(ip, ttl, static_cast<uint32_t>(timeoutMs / clock::timeScale()));
  }
  void cancel() override { inner_->cancel(); }

 private:
  std::unique_ptr<icmp::EchoService> inner_;
};

class RealIcmp : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::setScreenForTest(gdi::Rect{0, 0, 1024, 768}, gdi::Rect{0, 0, 1024, 768});
    qv::test::writeFile(hostsFile, "127.0.0.1 localhost\n127.0.0.2 second.loop.test\n");
    services.openIcmp = [](std::string* whyNot) -> std::unique_ptr<icmp::EchoService> {
      auto real = icmp::openEchoService(whyNot);
      if (!real) return nullptr;
      return std::make_unique<RealTimeIcmp>(std::move(real));
    };
    std::string why;
    available = icmp::openEchoService(&why) != nullptr;
    if (!available) {
      std::cout << "[ NOTE     ] this machine forbids both ICMP socket kinds (net.ipv4.ping_group_range, "
                   "CAP_NET_RAW): checking the windows' message instead\n";
      EXPECT_EQ(why, icmp::kIcmpUnavailable);
    }
  }

  // Pumps the window layer until `pred` holds (a bound for a broken test).
  static bool pumpUntil(const std::function<bool()>& pred) {
    return test::Script::waitFor(
        [&] {
          ui::dispatchPending();
          return pred();
        },
        30000);
  }

  qv::test::TempHome tmp;
  std::filesystem::path hostsFile = tmp.dir() / "hosts";
  qv::test::ScopedEnv hosts{"QUORVANTA_HOSTS", hostsFile.c_str()};
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  ToolServices services{settings};
  bool available = false;
};

TEST_F(RealIcmp, PingShowsTheRoundTripWithoutAHopCount) {
  NetworkTools tools(services);
  for (const char* host : {"127.0.0.1", "127.0.0.2", "second.loop.test"}) {
    const ui::WindowId w = tools.openPing(host);
    ASSERT_NE(w, 0u);
    const std::shared_ptr<TextRecord> rec = tools.recordOf(w);
    if (!available) {
      ASSERT_TRUE(pumpUntil([&] { return rec->finished.load(); }));
      EXPECT_EQ(rec->text(), icmp::kIcmpUnavailable);
      continue;
    }
    const std::regex shown(std::regex_replace(std::string(host), std::regex("\\."), "\\.") + " Ping: [0-9]+ms");
    ASSERT_TRUE(pumpUntil([&] { return std::regex_match(rec->text(), shown); })) << rec->text();
    // The window fits itself to the text once it has handled the worker's message.
    EXPECT_TRUE(pumpUntil([&] { return ui::windowRect(w).width() == textWindowSize(TextKind::Ping, rec->text()).width; }));
    ui::send(w, ui::kMsgClose);
    EXPECT_FALSE(ui::isWindow(w));
    EXPECT_TRUE(tools.waitIdle(30000));
    EXPECT_TRUE(rec->finished.load());
  }
}

TEST_F(RealIcmp, TracerouteCompletesAtHopOne) {
  NetworkTools tools(services);
  struct Case {
    const char* host;
    const char* address;
    const char* name;
  };
  for (const Case& c : {Case{"127.0.0.1", "127.0.0.1", "localhost"}, Case{"127.0.0.2", "127.0.0.2", "second.loop.test"},
                        Case{"second.loop.test", "127.0.0.2", "second.loop.test"}}) {
    const ui::WindowId w = tools.openTraceroute(c.host);
    ASSERT_NE(w, 0u);
    const std::shared_ptr<TextRecord> rec = tools.recordOf(w);
    ASSERT_TRUE(pumpUntil([&] { return rec->finished.load(); }));
    const std::string title = std::string("Tracing route to ") + c.host + " [" + c.address + "]\r";
    if (!available) {
      EXPECT_EQ(rec->text(), title + icmp::kIcmpUnavailable);
      continue;
    }
    // The time varies: it is shown as "[Nms]" here.
    const std::string shown = std::regex_replace(rec->text(), std::regex("\\[ {0,4}[0-9]+ms\\]"), "[Nms]");
    std::string part = std::string("( ") + c.address;
    part.append(18 - part.size(), ' ');
    EXPECT_EQ(shown, title + "[ 1] " + part + ") [Nms] " + c.name + " \r-- Traceroute complete --");
    EXPECT_FALSE(rec->stopShown.load());
    // The window shows the three lines.
    EXPECT_TRUE(pumpUntil([&] { return ui::windowRect(w).height() == textWindowSize(TextKind::Traceroute, rec->text()).height; }));
  }
  tools.stop();
}

}  // namespace
}  // namespace qv::tools
