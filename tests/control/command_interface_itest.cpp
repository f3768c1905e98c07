// The pseudo-host command interface inside a real engine on loopback: a
// browser played by a test thread sends each command as a proxy request and
// reads the whole answer, while this thread runs the listener's window. Every
// test ends with an empty store and no worker left.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control/command_interface.h"
#include "filter/default_ad_list.h"
#include "filter/placeholder.h"
#include "filter/gif_decoder.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "platform/ui.h"
#include "proxy/connection_loop.h"
#include "proxy/engine.h"
#include "proxy/network.h"
#include "settings/settings.h"
#include "store/response_headers.h"
#include "support/engine_fixture.h"
#include "support/ports.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"

namespace qv::control {
namespace {

const int kScaled = setenv("QUORVANTA_TIME_SCALE", "0.01", 1);
constexpr int kRealMs = 20000;

constexpr char kIgnoreAnswer[] = "HTTP/1.0 302 Moved Temporarily\r\nContent-Length: 0\r\nLocation: file://YI.gif\r\n\r\n";
constexpr char kCommandAnswer[] =
    "HTTP/1.0 302 Moved Temporarily\r\nContent-Length: 0\r\nLocation: file://c|/qvad.gif\r\n\r\n";
constexpr char kPictureHeader[] = "HTTP/1.0 200 OK\r\nContent-type: image/gif\r\nPragma: no-cache\r\n\r\n";

std::string vendor(const std::string& path) { return std::string("http://") + filter::kVendorHost + "/" + path; }
std::string pseudo(const std::string& path) { return "http://---quorvanta---/" + path; }

std::string bodyOf(const std::string& response) {
  size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : response.substr(at + 4);
}

class CommandInterfaceTest : public test::EngineFixture {
 protected:
  std::unique_ptr<filter::PlaceholderGenerator> placeholders;
  std::unique_ptr<CommandInterface> commands;

  void SetUp() override {
    ASSERT_EQ(kScaled, 0);
    // No name resolves: a request that is not a command and not for
    // 127.0.0.1 fails at once instead of leaving the machine.
    startEngine(
        "QuorvantaCommandTest",
        [](const std::string&, int* error) -> std::vector<uint32_t> {
          *error = net::kHostNotFoundCode;
          return {};
        },
        /*registerConnections=*/false, [this] {
          placeholders = std::make_unique<filter::PlaceholderGenerator>(settings);
          commands = std::make_unique<CommandInterface>(settings, engine->store, *placeholders);
          service->hooks.handleCommand = [this](proxy::REQUEST*& r, std::string_view key, net::Socket s,
                                                proxy::REQUEST& copy, const store::ClientHeaders& ch, uint8_t flags,
                                                uint32_t number) {
            return commands->handleCommand(r, key, s, copy, ch, flags, number);
          };
        });
  }

  void TearDown() override {
    expectIdle();
    stopEngine([this] {
      commands.reset();
      placeholders.reset();
    });
  }

  // One request on its own connection; everything the proxy sends until it
  // closes. The browser runs on a thread while this one runs the window.
  std::string get(const std::string& target) {
    std::string out;
    std::atomic<bool> done{false};
    std::thread t([&] {
      net::Socket s = net::createTcp();
      if (net::connectStart(s, {net::kLoopbackAddress, static_cast<uint16_t>(port)}) == net::ConnectResult::Connected) {
        std::string r = "GET " + target + " HTTP/1.0\r\nUser-Agent: itest/1.0\r\n\r\n";
        net::send(s, r.data(), r.size());
        char buf[65536];
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRealMs);
        pollfd p{s, POLLIN, 0};
        while (std::chrono::steady_clock::now() < end && ::poll(&p, 1, 100) >= 0) {
          if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
          long n = net::recv(s, buf, sizeof buf);
          if (n <= 0) break;
          out.append(buf, static_cast<size_t>(n));
        }
      }
      net::close(s);
      done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
    t.join();
    return out;
  }

  // The address with the program's command key as its last parameter, before
  // an option marker at its end.
  std::string keyed(const std::string& url) {
    const std::string param = commands->key().parameter();
    const size_t marker = url.find("?_qvopt_");
    const std::string head = url.substr(0, marker);
    const std::string tail = marker == std::string::npos ? "" : url.substr(marker);
    return head + (head.find('?') == std::string::npos ? "?" : "&") + param + tail;
  }

  // The GIF the generator draws for these arguments, for comparison.
  std::string expectedGif(int w, int h, std::string_view label, bool logo) {
    std::string gif;
    placeholders->drawPlaceholder(
        [&gif](const uint8_t* b, size_t n) {
          gif.append(reinterpret_cast<const char*>(b), n);
          return true;
        },
        w, h, label, logo);
    return gif;
  }
};

TEST_F(CommandInterfaceTest, EachRowAnswersWithItsOwnText) {
  struct Case {
    std::string target;
    std::string answer;
  } cases[] = {
      // The redirect target is passed on exactly as written.
      {vendor("REDIR=http://shop.example/a%20b?x=1&y=%41"),
       "HTTP/1.0 302 Moved Temporarily\r\nContent-Length: 0\r\nLocation: http://shop.example/a%20b?x=1&y=%41\r\n\r\n"},
      {vendor("redir=http://x.example/"),
       "HTTP/1.0 302 Moved Temporarily\r\nContent-Length: 0\r\nLocation: http://x.example/\r\n\r\n"},
      // The option flags make a command of a request to any host.
      {keyed("http://site.example/start.html?_qvopt_7_f_"),
       "HTTP/1.0 302 Moved Temporarily\r\nContent-Length: 0\r\nLocation: http://ferret.---quorvanta---/?_qvopt_7_s_\r\n"
       "Pragma: no-cache\r\n\r\n"},
      {"http://site.example/?_qvopt_9_s_",
       "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n<html><body>Invalid Ferret "
       "Request.</body></html>"},
      {keyed(pseudo("Prefetch=http%3A%2F%2Fboard.example%2Fnext&YahooIgnore=someone")), kIgnoreAnswer},
      {pseudo("CMD=x"), kCommandAnswer},
      {pseudo("cmd=l"), kCommandAnswer},
      // The pseudo-host only has to occur in the host, in any letter case.
      {"http://news.---QUORVANTA---.example/CMD=z", kCommandAnswer},
      {"http://x---quorvanta---/cmd=n", kCommandAnswer},
  };
  for (const auto& c : cases) EXPECT_EQ(get(c.target), c.answer) << c.target;
}

TEST_F(CommandInterfaceTest, RequestsThatAreNoCommandsReachTheirServer) {
  test::OriginScript script;
  script.response = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\norigin";
  test::ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());
  const std::string base = "http://127.0.0.1:" + std::to_string(origin.port()) + "/";
  // Command paths on an ordinary host, and the pseudo-host's words in the
  // path only: all of them go to the server.
  const std::string paths[] = {"CMD=n", "AD=Sale!X!120!Y!60", "REDIR=http://x.example/", "x/---quorvanta---/CMD=n",
                               "?requires-authentication=http://a.example/"};
  int i = 0;
  for (const auto& p : paths) {
    std::string got = get(base + p);
    EXPECT_EQ(bodyOf(got), "origin") << p;
    EXPECT_NE(origin.received(i++).find("GET /" + p + " HTTP/1.0\r\n"), std::string::npos) << p;
  }
}

TEST_F(CommandInterfaceTest, TheVendorHostIsComparedExactly) {
  // Another letter case is not the vendor host: the request goes to the
  // network (where the name does not resolve) and no picture comes back.
  std::string got = get("http://WWW.QUORVANTA.COM/AD=Sale!X!120!Y!60");
  EXPECT_EQ(got.find(kPictureHeader), std::string::npos) << got;
}

TEST_F(CommandInterfaceTest, PlaceholderPicturesFollowTheSizeRules) {
  struct Case {
    const char* path;
    int width, height;
    const char* label;
    bool logo;
  } cases[] = {
      {"AD=Sale!X!120!Y!61", 120, 64, "Sale", false},
      {"AD=Sale!X!0!Y!61", 40, 40, "[AD]", false},
      {"AD=StaticAd!X!-1!Y!-1", 40, 40, "", false},
      {"ad=staticad_728!x!728!y!90", 40, 40, "", false},
      {"AD=Big+Sale%21!X!641!Y!10", 40, 40, "[AD]", false},
      {"AD=Big+Sale%21!X!638!Y!477", 640, 480, "Big Sale!", false},
      {"AD=Big+Sale%21!X!1!Y!1", 4, 4, "Big Sale!", false},
      {"AD=Map!X!100!Y!50&MAP", 100, 52, "Map", true},
      // The marks are found in any letter case, but only "!X!" in capitals
      // ends the label.
      {"AD=ab!x!12!y!12", 12, 12, "ab!x!12!y!12", false},
      {"AD=ab!X!12!y!12", 12, 12, "ab", false},
  };
  for (const auto& c : cases) {
    std::string got = get(vendor(c.path));
    ASSERT_EQ(got.rfind(kPictureHeader, 0), 0u) << c.path << ": " << got.substr(0, 200);
    const std::string gif = got.substr(sizeof kPictureHeader - 1);
    test::DecodedGif d = test::decodeGif(gif);
    EXPECT_EQ(d.error, "") << c.path;
    EXPECT_EQ(d.screenWidth, c.width) << c.path;
    EXPECT_EQ(d.screenHeight, c.height) << c.path;
    EXPECT_TRUE(gif == expectedGif(c.width, c.height, c.label, c.logo)) << c.path << " is not drawn with " << c.label;
  }
  // A static ad is one colour all over.
  test::DecodedGif st = test::decodeGif(get(vendor("AD=StaticAd!X!-1!Y!-1")).substr(sizeof kPictureHeader - 1));
  ASSERT_FALSE(st.pixels.empty());
  for (uint8_t px : st.pixels) ASSERT_EQ(px, st.pixels[0]);
}

TEST_F(CommandInterfaceTest, AMalformedSizeGetsNoAnswerAtAll) {
  const char* paths[] = {"AD=Sale!X!!Y!61", "AD=Sale!X!1234567!Y!61", "AD=Sale!Y!61!X!40", "AD=Sale!X!40",
                         "AD=Sale", "AD=Sale!Y!40"};
  for (const char* p : paths) EXPECT_EQ(get(vendor(p)), "") << p;
}

TEST_F(CommandInterfaceTest, FramesOfAPageSetThePageLoadedEventOnceAfterTheLast) {
  sync::Event loaded(true, false);
  commands->setPageLoadedEvent(&loaded);
  for (int frame = 1; frame <= 3; ++frame) {
    EXPECT_FALSE(loaded.isSet()) << frame;
    EXPECT_EQ(get(pseudo("cmd=o7=3")), kCommandAnswer);
    if (frame < 3) {
      EXPECT_EQ(commands->expectedFrames(), 3);
      EXPECT_EQ(commands->receivedFrames(), frame);
    }
  }
  EXPECT_TRUE(loaded.isSet());
  EXPECT_EQ(commands->expectedFrames(), -1);
  EXPECT_EQ(commands->receivedFrames(), 0);
  // The next page starts counting afresh; a page without frames says so at once.
  loaded.reset();
  get(pseudo("cmd=o8=2"));
  EXPECT_FALSE(loaded.isSet());
  EXPECT_EQ(commands->expectedFrames(), 2);
  get(pseudo("cmd=o8=2"));
  EXPECT_TRUE(loaded.isSet());
  loaded.reset();
  get(pseudo("cmd=n12"));
  EXPECT_TRUE(loaded.isSet());
  // An upper-case letter is no command.
  loaded.reset();
  get(pseudo("cmd=N12"));
  EXPECT_FALSE(loaded.isSet());
  commands->setPageLoadedEvent(nullptr);
}

TEST_F(CommandInterfaceTest, ProgramCommandsStoreTheToolsHostAndTheLiveTrace) {
  std::vector<uint32_t> menu;
  commands->hooks().resourceBarCommand = [&menu](uint32_t id) { menu.push_back(id); };
  struct Case {
    const char* path;
    const char* host;
    std::vector<uint32_t> menu;
  } cases[] = {
      {"cmd=p&hostname=one.example", "one.example", {IDM_PING}},
      {"cmd=t&HOSTNAME=two.example", "two.example", {IDM_TRACEROUTE}},
      {"cmd=r&hostname=three.example", "three.example", {IDM_DOMAIN_REGISTRATION}},
      {"cmd=x&hostname=four.example", "four.example", {}},
      {"cmd=P&hostname=five.example", "five.example", {}},
  };
  for (const auto& c : cases) {
    menu.clear();
    EXPECT_EQ(get(keyed(pseudo(c.path))), kCommandAnswer);
    EXPECT_EQ(commands->toolsTargetHost(), c.host) << c.path;
    EXPECT_EQ(menu, c.menu) << c.path;
  }
  // A host name longer than the field keeps its first 1023 characters.
  get(keyed(pseudo("cmd=p&hostname=" + std::string(1500, 'h'))));
  EXPECT_EQ(commands->toolsTargetHost(), std::string(1023, 'h'));

  get(pseudo("cmd=d12&0|first%20hop|second|"));
  EXPECT_EQ(commands->liveTraceNumber(0), 12);
  EXPECT_EQ(commands->liveTraceNumber(1), 0);
  EXPECT_EQ(commands->liveTraceText(0), "first%20hop");
  EXPECT_EQ(commands->liveTraceText(1), "second");
  // A second number other than 0 skips the first text.
  get(pseudo("cmd=d5&3|skipped|other|"));
  EXPECT_EQ(commands->liveTraceNumber(0), 5);
  EXPECT_EQ(commands->liveTraceNumber(1), 3);
  EXPECT_EQ(commands->liveTraceText(0), "first%20hop");
  EXPECT_EQ(commands->liveTraceText(1), "other");
  get(pseudo("cmd=d1&0|" + std::string(300, 'a') + "|" + std::string(200, 'b') + "|"));
  EXPECT_EQ(commands->liveTraceText(0), std::string(128, 'a'));
  EXPECT_EQ(commands->liveTraceText(1), std::string(128, 'b'));
  get(pseudo("cmd=l"));
  EXPECT_EQ(commands->liveTraceText(0), "");
  EXPECT_EQ(commands->liveTraceText(1), "");
}

TEST_F(CommandInterfaceTest, ReconfigureAnswersTurnsTheProxyOffAndOpensOnlyWebAddresses) {
  struct Case {
    const char* path;
    const char* opened;  // nullptr: nothing opened
  } cases[] = {
      {"?requires-authentication=http://members.example/login?a=1", "http://members.example/login?a=1"},
      {"?requires-authentication=HTTPS://secure.example/", "HTTPS://secure.example/"},
      // Anything else would reach the browser's command line as an option.
      {"?requires-authentication=--user-data-dir=/tmp/x", nullptr},
      {"?requires-authentication", nullptr},
  };
  for (const auto& c : cases) {
    std::vector<bool> proxyActive;
    std::vector<std::string> opened;
    commands->hooks().setProxyActive = [&](bool a) { proxyActive.push_back(a); };
    commands->hooks().openUrl = [&](std::string_view u) { opened.emplace_back(u); };
    settings.rec.Disabled = 0;
    const unsigned saves = settings.saveCount();
    EXPECT_EQ(get(keyed(vendor(c.path))),
              "HTTP/1.0 200 OK\r\nPragma: no-cache\r\nContent-type: text/html\r\n\r\n<html><body>Please wait while "
              "Quorvanta reconfigures...</body></html>")
        << c.path;
    EXPECT_EQ(proxyActive, std::vector<bool>{false}) << c.path;
    EXPECT_EQ(settings.rec.Disabled.load(), 1) << c.path;
    EXPECT_GT(settings.saveCount(), saves) << c.path;
    if (c.opened) {
      EXPECT_EQ(opened, std::vector<std::string>{c.opened}) << c.path;
    } else {
      EXPECT_TRUE(opened.empty()) << c.path;
    }
  }
  // The value is at most 256 characters.
  std::vector<std::string> opened;
  commands->hooks().setProxyActive = nullptr;
  commands->hooks().openUrl = [&](std::string_view u) { opened.emplace_back(u); };
  get(keyed(vendor("?requires-authentication=http://" + std::string(400, 'l'))));
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].size(), 256u);
}

TEST_F(CommandInterfaceTest, FerretRowsReachTheCrawlerHooks) {
  std::vector<std::string> started;
  commands->hooks().startFerret = [&](proxy::REQUEST& r, const store::ClientHeaders& ch, std::string_view host,
                                      uint32_t number) {
    started.push_back(std::string(host) + "|" + std::string(r.path.view()) + "|" + std::to_string(number) + "|" +
                      ch.userAgent);
  };
  commands->hooks().ferretPage = [](uint32_t number, int mode) {
    return "HTTP/1.0 200 OK\r\n\r\npage " + std::to_string(number) + " mode " + std::to_string(mode);
  };
  EXPECT_NE(get(keyed("http://site.example/dir/?_qvopt_4_f_")).find("Location: http://ferret.---quorvanta---/?_qvopt_4_s_\r\n"),
            std::string::npos);
  EXPECT_EQ(started, std::vector<std::string>{"site.example|dir/|4|itest/1.0"});
  EXPECT_EQ(bodyOf(get("http://ferret.---quorvanta---/?_qvopt_4_s_")), "page 4 mode 0");
  EXPECT_EQ(bodyOf(get("http://other.example/?_qvopt_5_c_")), "page 5 mode 1");
}

TEST_F(CommandInterfaceTest, IgnoreListCommandAddsOrRemovesTheUser) {
  std::vector<std::string> calls;
  bool onList = false;
  bool emptyAfter = true;
  auto& h = commands->hooks();
  h.isIgnored = [&](std::string_view u) { return onList && u == "someone"; };
  h.unignoreUser = [&](std::string_view u) { calls.push_back("remove " + std::string(u)); };
  h.ignoreListEmpty = [&] { return emptyAfter; };
  h.ignoreFromLink = [&](std::string_view a, std::string_view p) {
    calls.push_back("add " + std::string(a) + " " + std::string(p));
  };
  h.notifyToolbar = [&](uint32_t msg, uintptr_t w) { calls.push_back(std::to_string(msg) + "/" + std::to_string(w)); };
  const std::string path = "Prefetch=http%3A%2F%2Fboard.example%2Fm%3Fa%3D1%26b%3D2&YahooIgnore=someone";
  EXPECT_EQ(get(keyed(pseudo(path))), kIgnoreAnswer);
  EXPECT_EQ(calls, (std::vector<std::string>{"add http://profiles.yahoo.com/someone/ http://board.example/m?a=1&b=2",
                                             "3000/51008"}));
  calls.clear();
  onList = true;
  emptyAfter = false;
  get(keyed(pseudo(path)));
  EXPECT_EQ(calls, std::vector<std::string>{"remove someone"});
  calls.clear();
  emptyAfter = true;
  get(keyed(pseudo("YahooIgnore=someone")));
  EXPECT_EQ(calls, (std::vector<std::string>{"remove someone", "3001/51008"}));
}

// A page of any site can make the browser ask for these addresses: every
// command that changes something is refused without the program's key, or
// with another key, and nothing happens; what only shows a picture, follows
// a redirect or notes a page's load needs no key.
TEST_F(CommandInterfaceTest, CommandsThatChangeSomethingNeedTheProgramsKey) {
  std::vector<std::string> done;
  auto& h = commands->hooks();
  h.setProxyActive = [&](bool a) { done.push_back(a ? "proxy on" : "proxy off"); };
  h.openUrl = [&](std::string_view u) { done.push_back("open " + std::string(u)); };
  h.startFerret = [&](proxy::REQUEST& r, const store::ClientHeaders&, std::string_view host, uint32_t) {
    done.push_back("crawl " + std::string(host) + "/" + std::string(r.path.view()));
  };
  h.ignoreFromLink = [&](std::string_view a, std::string_view) { done.push_back("ignore " + std::string(a)); };
  h.resourceBarCommand = [&](uint32_t id) { done.push_back("tool " + std::to_string(id)); };
  const std::string refused =
      "HTTP/1.0 403 Forbidden\r\nContent-type: text/plain\r\nPragma: no-cache\r\n\r\n"
      "Quorvanta takes this command only from its own pages.\r\n";
  const std::string changing[] = {
      vendor("?requires-authentication=http://evil.example/"),
      "http://site.example/start.html?_qvopt_3_f_",
      pseudo("Prefetch=x&YahooIgnore=someone"),
      pseudo("cmd=p&hostname=victim.example"),
  };
  const std::string otherKey = std::string(kKeyName) + std::string(32, '0');
  for (const std::string& url : changing) {
    for (const std::string& target :
         {url, url.substr(0, url.find("?_qvopt_")) + (url.find('?') == std::string::npos ? "?" : "&") + otherKey +
                   (url.find("?_qvopt_") == std::string::npos ? "" : url.substr(url.find("?_qvopt_")))}) {
      done.clear();
      settings.rec.Disabled = 0;
      EXPECT_EQ(get(target), refused) << target;
      EXPECT_TRUE(done.empty()) << target << ": " << (done.empty() ? "" : done[0]);
      EXPECT_EQ(settings.rec.Disabled.load(), 0) << target;
    }
  }
  EXPECT_EQ(commands->toolsTargetHost(), "") << "the tools host stays";
  // With the key each is carried out, and the key goes no further: the
  // crawl starts at the address without it.
  for (const std::string& url : changing) {
    done.clear();
    EXPECT_NE(get(keyed(url)), refused) << url;
    EXPECT_FALSE(done.empty()) << url;
  }
  done.clear();
  get(keyed("http://site.example/start.html?_qvopt_3_f_"));
  EXPECT_EQ(done, std::vector<std::string>{"crawl site.example/start.html"});
  // Read-only commands need no key.
  EXPECT_EQ(get(pseudo("cmd=n4")), kCommandAnswer);
  EXPECT_EQ(get(vendor("AD=Sale!X!120!Y!60")).substr(0, sizeof kPictureHeader - 1), kPictureHeader);
  EXPECT_EQ(get(vendor("REDIR=http://x.example/")),
            "HTTP/1.0 302 Moved Temporarily\r\nContent-Length: 0\r\nLocation: http://x.example/\r\n\r\n");
}

}  // namespace
}  // namespace qv::control
