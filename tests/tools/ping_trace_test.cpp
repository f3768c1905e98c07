// Ping and traceroute with a scripted ICMP service: the status texts, the
// ping's texts and hop count, the host resolution (dotted address, DNS
// cache, system lookup, refused hosts), and the traceroute's texts for a
// destination at hop 7, a stop in the middle, a hop that times out, a router
// that reports an error, and the names put in after the times.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/icmp.h"
#include "platform/net.h"
#include "platform/registry.h"
#include "platform/reverse_lookup.h"
#include "proxy/dns_cache.h"
#include "settings/settings.h"
#include "support/temp_home.h"
#include "tools/host_resolve.h"
#include "tools/ip_status.h"
#include "tools/ping_trace.h"
#include "tools/scripted_echo.h"
#include "tools/text_record.h"

namespace qv::tools {
namespace {

// The ping's 500 ms between echoes pass in 5 ms.
const int kScaled = setenv("QUORVANTA_TIME_SCALE", "0.01", 1);

using test::reply;
using test::Script;
using test::timedOut;

// Swaps the process-wide forward and reverse resolvers for lookups in the two maps and lets the
// tools open the scripted ICMP service. The thread functions are called directly, so when one
// returns its text, calls and lookups are final and can be checked without waiting.
class PingTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    // The setter hands back the resolver it replaces, which is kept for TearDown. The new one
    // captures this fixture, so it must not stay installed after the test.
    previous_ = net::setResolver([this](const std::string& host, int* error) -> std::vector<uint32_t> {
      lookups.push_back(host);
      auto it = names.find(host);
      // A name missing from the map fails like an unknown host, with the not-found code and an
      // empty list. A test makes a host exist by adding it to names first.
      if (it == names.end()) {
        *error = net::kHostNotFoundCode;
        return {};
      }
      *error = 0;
      return {net::parseAddress(it->second.c_str())};
    });
    // The map is keyed by dotted text, so the address is turned into text before the search. An
    // empty string means that the address has no name.
    previousReverse_ = net::setReverseResolver([this](uint32_t ip) -> std::string {
      reverseLookups.push_back(net::toString(ip));
      auto it = reverse.find(net::toString(ip));
      return it == reverse.end() ? std::string() : it->second;
    });
    // The factory keeps its own shared pointer to the script, so a service opened from it can't
    // outlive the script it reads.
    services.openIcmp = script->factory();
  }
  void TearDown() override {
    net::setResolver(std::move(previous_));
    net::setReverseResolver(std::move(previousReverse_));
  }

  // Declaration order matters here: the registry lives in the temporary directory, the settings
  // refer to the registry and the services to the settings, so each must be built after the one it
  // uses.
  qv::test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  // It has to be owned by a shared_ptr, because factory() calls shared_from_this().
  std::shared_ptr<Script> script = std::make_shared<Script>();
  ToolServices services{settings};
  std::map<std::string, std::string> names;    // forward lookups
  std::map<std::string, std::string> reverse;  // reverse lookups
  // Each host that reached the system resolver, in order. An empty list shows that a dotted
  // address, the cache or a refusal ended the resolution earlier.
  std::vector<std::string> lookups;
  std::vector<std::string> reverseLookups;

 private:
  net::Resolver previous_;
  net::ReverseResolver previousReverse_;
};

TEST(IpStatusText, FollowsTheTable) {
  EXPECT_EQ(ipStatusText(0), "Okay");
  EXPECT_EQ(ipStatusText(11000), "Okay");
  EXPECT_EQ(ipStatusText(11002), "Destination Net Unreachable");
  EXPECT_EQ(ipStatusText(11003), "Destination Host Unreachable");
  // The carriage return belongs to the text itself. It reappears in the ping's text and ends the
  // hop's line in a trace.
  EXPECT_EQ(ipStatusText(11010), "Request Timed Out\r");
  EXPECT_EQ(ipStatusText(11013), "Okay");
  EXPECT_EQ(ipStatusText(11015), "Paramater Problem");
  EXPECT_EQ(ipStatusText(11018), "Bad Destination");
  EXPECT_EQ(ipStatusText(11050), "General Failure");
  // One past 11018 and a negative number both fall through to the general sentence, while 11050
  // still has a text of its own.
  EXPECT_EQ(ipStatusText(11019), "Unknown error reaching host");
  EXPECT_EQ(ipStatusText(-1), "Unknown error reaching host");
}

// The count is 256 minus the time to live of the reply: 250 gives 6 hops and 241 gives 15. The
// limit itself, 240, gives none, and neither does 128.
TEST(PingText, CountsHopsOnlyForATimeToLiveAbove240) {
  EXPECT_EQ(pingText("site.example", reply(0, "10.0.0.1", 12, 250)), "site.example Ping: 12ms (6 hops)");
  EXPECT_EQ(pingText("site.example", reply(0, "10.0.0.1", 12, 128)), "site.example Ping: 12ms");
  EXPECT_EQ(pingText("site.example", reply(0, "10.0.0.1", 3, 241)), "site.example Ping: 3ms (15 hops)");
  EXPECT_EQ(pingText("site.example", reply(0, "10.0.0.1", 3, 240)), "site.example Ping: 3ms");
  // A status other than success takes the place of the time, so a failed echo never shows 0ms.
  EXPECT_EQ(pingText("site.example", reply(11003, "10.0.0.1")), "site.example Ping: Destination Host Unreachable");
  EXPECT_EQ(pingText("site.example", timedOut()), "site.example Ping: Request Timed Out\r");
}

// The opening bracket, a blank and the address are filled up to 18 characters before the closing
// bracket. The longest address here has 15 digits and dots, which leaves one blank, so the times
// in a trace line up.
TEST(HopAddressPart, PadsToEighteenCharacters) {
  EXPECT_EQ(hopAddressPart(net::parseAddress("10.0.0.1")), "( 10.0.0.1        ) ");
  EXPECT_EQ(hopAddressPart(net::parseAddress("192.168.100.200")), "( 192.168.100.200 ) ");
}

TEST_F(PingTrace, ADottedAddressIsPingedWithoutALookupAndShowsTheHopCount) {
  TextRecord rec("10.1.2.3", TextKind::Ping);
  std::string whileConnecting;
  // The action runs inside the echo, before its reply is returned, so it still sees the text
  // written before the first answer.
  script->add(reply(0, "10.1.2.3", 12, 250), [&] { whileConnecting = rec.text(); });
  script->add(reply(0, "10.1.2.3", 12, 250));
  // A ping repeats until its window is gone. Without this action the fourth echo would find the
  // script empty and wait for a cancel that nobody sends.
  script->add(reply(0, "10.1.2.3", 12, 250), [&] { rec.markWindowGone(); });
  pingThread(services, rec);
  EXPECT_TRUE(lookups.empty());
  EXPECT_EQ(whileConnecting, "Connecting to (10.1.2.3)");
  EXPECT_EQ(rec.text(), "10.1.2.3 Ping: 12ms (6 hops)");
  ASSERT_EQ(script->calls().size(), 3u);
  for (const auto& c : script->calls()) {
    EXPECT_EQ(c.ip, net::parseAddress("10.1.2.3"));
    EXPECT_EQ(c.ttl, 255);
    EXPECT_EQ(c.timeoutMs, 1000u);
  }
  EXPECT_TRUE(rec.finished.load());
  // open() counts the services not yet destroyed, so zero shows that the thread released its ICMP
  // service before it returned.
  EXPECT_EQ(script->open(), 0);  // closed again
}

TEST_F(PingTrace, PingShowsEachChangeAndNoHopCountFor128) {
  names["site.example"] = "10.4.4.4";
  TextRecord rec("site.example", TextKind::Ping);
  std::vector<std::string> seen;
  script->add(reply(0, "10.4.4.4", 7, 128));
  // Each action sees the text of the answer before its own, so four steps leave three entries in
  // seen: the 7ms, the time-out and the unreachable host.
  script->add(timedOut(), [&] { seen.push_back(rec.text()); });
  script->add(reply(11003, "10.4.4.1"), [&] { seen.push_back(rec.text()); });
  script->add(reply(0, "10.4.4.4", 9, 128), [&] {
    seen.push_back(rec.text());
    rec.markWindowGone();
  });
  pingThread(services, rec);
  EXPECT_EQ(lookups, std::vector<std::string>{"site.example"});
  EXPECT_EQ(seen, (std::vector<std::string>{"site.example Ping: 7ms", "site.example Ping: Request Timed Out\r",
                                            "site.example Ping: Destination Host Unreachable"}));
  // The window went before the last answer was shown.
  EXPECT_EQ(rec.text(), "site.example Ping: Destination Host Unreachable");
}

TEST_F(PingTrace, PingOfAnUnknownHostSaysSoAndOpensNoIcmp) {
  TextRecord rec("nowhere.example", TextKind::Ping);
  pingThread(services, rec);
  EXPECT_EQ(rec.text(), "Error: can't resolve nowhere.example");
  // Resolving comes before opening ICMP, so a host that fails leaves the service untouched.
  EXPECT_EQ(script->opens(), 0);
  EXPECT_TRUE(rec.finished.load());

  // The hint about the firewall needs both the switch and a host name. The same record type is
  // used afresh for each run, since finished is already set on the first one.
  settings.UseFirewall = 1;
  settings.setText(settings.FirewallHost, "proxy.example");
  TextRecord behind("nowhere.example", TextKind::Ping);
  pingThread(services, behind);
  EXPECT_EQ(behind.text(), "Error: can't resolve nowhere.example\n(this may be because you are behind a firewall)");
  // The firewall only counts with its host.
  settings.setText(settings.FirewallHost, "");
  TextRecord noHost("nowhere.example", TextKind::Ping);
  pingThread(services, noHost);
  EXPECT_EQ(noHost.text(), "Error: can't resolve nowhere.example");
}

TEST_F(PingTrace, AHostThatIsNotPlainIsNeverLookedUp) {
  // One case each for a leading dash, a slash, a blank, an empty host and a control character.
  // Both tools must refuse them with the same text.
  for (const char* bad : {"-n 10.0.0.1", "site.example/path", "a b", "", "site\rexample"}) {
    TextRecord rec(bad, TextKind::Ping);
    pingThread(services, rec);
    EXPECT_EQ(rec.text(), notAHostText(bad)) << bad;
    TextRecord trace(bad, TextKind::Traceroute);
    traceThread(services, trace);
    EXPECT_EQ(trace.text(), notAHostText(bad)) << bad;
  }
  // Checked after all ten runs, so neither tool let one of these strings through to the resolver
  // or to ICMP.
  EXPECT_TRUE(lookups.empty());
  EXPECT_EQ(script->opens(), 0);
  EXPECT_EQ(notAHostText("-n 10.0.0.1"), "Error: \"-n 10.0.0.1\" is not a host name");
  // The carriage return and the quote each become a question mark, so a host can't break the
  // message into lines or end its quotation early.
  EXPECT_EQ(notAHostText("a\rb\"c"), "Error: \"a?b?c\" is not a host name");
}

TEST_F(PingTrace, TheDnsCacheAnswersFirstUnlessDontCacheDNS) {
  proxy::DnsCache cache;
  cache.add("cached.example", net::parseAddress("10.9.9.9"));
  // The resolver knows the same name under another address, so the address that comes back tells
  // which source answered.
  names["cached.example"] = "10.8.8.8";
  services.dnsCache = &cache;
  Resolved r = resolveHost("cached.example", settings, &cache);
  ASSERT_TRUE(r.found());
  EXPECT_EQ(r.ip, net::parseAddress("10.9.9.9"));
  EXPECT_TRUE(lookups.empty());
  // The setting also stops reading the cache, not just adding to it: the entry is still there, yet
  // the answer now comes from the resolver.
  settings.DontCacheDNS = 1;
  r = resolveHost("cached.example", settings, &cache);
  ASSERT_TRUE(r.found());
  EXPECT_EQ(r.ip, net::parseAddress("10.8.8.8"));
  EXPECT_EQ(lookups, std::vector<std::string>{"cached.example"});
  // The live route never asks the cache.
  settings.DontCacheDNS = 0;
  // Drops the lookup made above, so that the next comparison counts resolveTarget's lookup alone.
  lookups.clear();
  r = resolveTarget("cached.example");
  EXPECT_EQ(r.ip, net::parseAddress("10.8.8.8"));
  EXPECT_EQ(lookups, std::vector<std::string>{"cached.example"});
  EXPECT_EQ(resolveTarget("10.1.1.1").ip, net::parseAddress("10.1.1.1"));
  // NotAHost is an outcome of its own, so a caller can tell a refused string from a name that
  // could not be found.
  EXPECT_EQ(resolveTarget("not a host").outcome, Resolved::Outcome::NotAHost);
}

TEST_F(PingTrace, WithoutIcmpThePingSaysWhy) {
  script->refuse(icmp::kIcmpUnavailable);
  TextRecord rec("10.0.0.1", TextKind::Ping);
  pingThread(services, rec);
  EXPECT_EQ(rec.text(), icmp::kIcmpUnavailable);
  TextRecord trace("10.0.0.1", TextKind::Traceroute);
  traceThread(services, trace);
  // The trace writes its heading before it opens ICMP, so the reason follows the heading, while
  // the ping's text is the reason alone.
  EXPECT_EQ(trace.text(), std::string("Tracing route to 10.0.0.1 [10.0.0.1]\r") + icmp::kIcmpUnavailable);
  EXPECT_FALSE(trace.stopShown.load());
}

// ---- traceroute ----

TEST_F(PingTrace, ADestinationAtHopSevenShowsSevenLinesThenTheNamesThenComplete) {
  names["far.example"] = "10.0.0.99";
  reverse["10.0.0.3"] = "gw3.example";
  reverse["10.0.0.99"] = "far.example";
  for (int h = 1; h <= 6; ++h)
    script->add(reply(icmp::kIpTtlExpiredTransit, ("10.0.0." + std::to_string(h)).c_str(), uint32_t(h * 10)));
  TextRecord rec("far.example", TextKind::Traceroute);
  script->add(reply(0, "10.0.0.99", 70, 57));
  traceThread(services, rec);
  // Names go in behind the time of their hop. Lines whose address has no name keep the blank after
  // the time and nothing more.
  EXPECT_EQ(rec.text(),
            "Tracing route to far.example [10.0.0.99]\r"
            "[ 1] ( 10.0.0.1        ) [   10ms] \r"
            "[ 2] ( 10.0.0.2        ) [   20ms] \r"
            "[ 3] ( 10.0.0.3        ) [   30ms] gw3.example \r"
            "[ 4] ( 10.0.0.4        ) [   40ms] \r"
            "[ 5] ( 10.0.0.5        ) [   50ms] \r"
            "[ 6] ( 10.0.0.6        ) [   60ms] \r"
            "[ 7] ( 10.0.0.99       ) [   70ms] far.example \r"
            "-- Traceroute complete --");
  EXPECT_EQ(script->ttls(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  for (const auto& c : script->calls()) EXPECT_EQ(c.timeoutMs, 2000u);
  EXPECT_EQ(reverseLookups.size(), 7u);
  EXPECT_FALSE(rec.stopShown.load());
  EXPECT_TRUE(rec.finished.load());
  // The heading, seven hops and the closing line make nine; the closing line has no carriage
  // return after it.
  EXPECT_EQ(textLines(rec.text()).size(), 9u);
}

TEST_F(PingTrace, StopInTheMiddleAbortsButStillResolvesTheNames) {
  reverse["10.0.0.1"] = "gw1.example";
  reverse["10.0.0.2"] = "gw2.example";
  TextRecord rec("10.0.0.50", TextKind::Traceroute);
  script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.1", 1));
  script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.2", 2));
  // The stop button is pressed while hop 3's echo is out.
  script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.3", 3), [&] { rec.stopPressed.store(true); });
  traceThread(services, rec);
  EXPECT_EQ(rec.text(),
            "Tracing route to 10.0.0.50 [10.0.0.50]\r"
            "[ 1] ( 10.0.0.1        ) [    1ms] gw1.example \r"
            "[ 2] ( 10.0.0.2        ) [    2ms] gw2.example \r"
            "[ 3] -- Traceroute aborted --");
  EXPECT_EQ(script->ttls(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(rec.text().find(kTraceComplete), std::string::npos);
  // No progress text of the name lookup may stay behind in the finished trace.
  EXPECT_EQ(rec.text().find("resolving"), std::string::npos);
}

TEST_F(PingTrace, AStopBeforeAHopEndsTheLoopAtItsNumber) {
  TextRecord rec("10.0.0.50", TextKind::Traceroute);
  // The press comes while hop 1's echo is out, so even the first reply is dropped and no hop line
  // is finished.
  script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.1", 1), [&] { rec.stopPressed.store(true); });
  traceThread(services, rec);
  EXPECT_EQ(rec.text(), "Tracing route to 10.0.0.50 [10.0.0.50]\r[ 1] -- Traceroute aborted --");
}

TEST_F(PingTrace, AHopThatTimesOutFourTimesSaysSoAndTheTraceGoesOn) {
  TextRecord rec("10.0.0.50", TextKind::Traceroute);
  script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.1", 5));
  // Four time-outs use up the tries for hop 2 and give a single line. Fewer steps here would let
  // the reply meant for hop 3 answer hop 2.
  for (int i = 0; i < 4; ++i) script->add(timedOut());
  script->add(timedOut());  // hop 3: once, then the host
  script->add(reply(0, "10.0.0.50", 9, 60));
  traceThread(services, rec);
  EXPECT_EQ(rec.text(),
            "Tracing route to 10.0.0.50 [10.0.0.50]\r"
            "[ 1] ( 10.0.0.1        ) [    5ms] \r"
            "[ 2] Request Timed Out\r"
            "[ 3] ( 10.0.0.50       ) [    9ms] \r"
            "-- Traceroute complete --");
  // One echo for hop 1, four for hop 2 and two for hop 3: a retry repeats the same time to live,
  // and an answer ends the retries.
  EXPECT_EQ(script->ttls(), (std::vector<int>{1, 2, 2, 2, 2, 3, 3}));
}

TEST_F(PingTrace, ARouterReportingAnErrorEndsTheTrace) {
  // This router does have a name, so its absence from the expected text shows that the line was
  // passed over, not that the lookup came back empty.
  reverse["10.0.0.2"] = "gw2.example";
  TextRecord rec("10.0.0.50", TextKind::Traceroute);
  script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.1", 5));
  script->add(reply(icmp::kIpDestHostUnreachable, "10.0.0.2"));
  script->add(reply(0, "10.0.0.50", 9, 60));  // never asked
  traceThread(services, rec);
  // The "reports:" line has no time, so no name goes on it.
  EXPECT_EQ(rec.text(),
            "Tracing route to 10.0.0.50 [10.0.0.50]\r"
            "[ 1] ( 10.0.0.1        ) [    5ms] \r"
            "[ 2] ( 10.0.0.2        ) reports: Destination Host Unreachable\r"
            "-- Traceroute complete --");
  EXPECT_EQ(script->ttls(), (std::vector<int>{1, 2}));
}

TEST_F(PingTrace, TwentyHopsWithoutTheDestinationEndTheTrace) {
  TextRecord rec("10.0.0.50", TextKind::Traceroute);
  // The script holds exactly twenty replies. A twenty-first echo would wait for a cancel, so a
  // trace that goes too far hangs here instead of failing a check.
  for (int h = 1; h <= 20; ++h) script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.1", 1));
  traceThread(services, rec);
  EXPECT_EQ(script->calls().size(), 20u);
  const std::vector<std::string> lines = textLines(rec.text());
  ASSERT_EQ(lines.size(), 22u);
  EXPECT_EQ(lines[20], "[20] ( 10.0.0.1        ) [    1ms] ");
  EXPECT_EQ(lines[21], kTraceComplete);
}

TEST_F(PingTrace, AWindowThatGoesEndsTheTraceAtOnce) {
  TextRecord rec("10.0.0.50", TextKind::Traceroute);
  script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.1", 1), [&] { rec.markWindowGone(); });
  // Must stay unused: the window went during the first echo, so no second hop is asked and the
  // lookup of names is skipped as well.
  script->add(reply(icmp::kIpTtlExpiredTransit, "10.0.0.2", 1));
  traceThread(services, rec);
  EXPECT_EQ(script->ttls(), std::vector<int>{1});
  EXPECT_TRUE(reverseLookups.empty());
  EXPECT_TRUE(rec.finished.load());
}

TEST_F(PingTrace, AnUnknownHostIsAnErrorWithoutAnyTrace) {
  TextRecord rec("nowhere.example", TextKind::Traceroute);
  traceThread(services, rec);
  EXPECT_EQ(rec.text(), "Error: can't resolve nowhere.example");
  EXPECT_EQ(script->opens(), 0);
  EXPECT_FALSE(rec.stopShown.load());
}

TEST(TraceNames, GoAfterTheTimeOfTheirOwnLineOnly) {
  // This test has no fixture, so it installs its own resolver and puts the old one back at its
  // end.
  auto previous = net::setReverseResolver([](uint32_t ip) -> std::string {
    if (net::toString(ip) == "10.0.0.1") return "one.example";
    if (net::toString(ip) == "10.0.0.2") return "bad name!";  // not a name: not shown
    return "";
  });
  TextRecord rec("x", TextKind::Traceroute);
  // Written by hand to have three kinds of line at once: an address with a usable name, one whose
  // name is refused, and the first address again on a line without a time.
  rec.setText("[ 1] ( 10.0.0.1        ) [    1ms] \r[ 2] ( 10.0.0.2        ) [    2ms] \r[ 3] ( 10.0.0.1        ) reports: Bad Route\r");
  EXPECT_TRUE(resolveTraceNames(rec));
  EXPECT_EQ(rec.text(),
            "[ 1] ( 10.0.0.1        ) [    1ms] one.example \r[ 2] ( 10.0.0.2        ) [    2ms] \r"
            "[ 3] ( 10.0.0.1        ) reports: Bad Route\r");
  net::setReverseResolver(std::move(previous));
}

TEST(TextRecordTest, KeepsAtMostTheLimitAndCopiesWithCrLf) {
  TextRecord rec("h", TextKind::Ping);
  rec.setText(std::string(kTextMax + 10, 'a'));
  EXPECT_EQ(rec.text().size(), kTextMax);
  // A full record drops what is appended instead of pushing out its beginning.
  rec.append("more");
  EXPECT_EQ(rec.text().size(), kTextMax);
  // The result tells whether the text changed: the same text gives false, another one true.
  EXPECT_FALSE(rec.replaceIfDifferent(std::string(kTextMax, 'a')));
  EXPECT_TRUE(rec.replaceIfDifferent("b"));
  // A carriage return, a line feed and the pair of both each end one line, and an end mark after
  // the last line adds no empty one.
  EXPECT_EQ(textLines("a\rb\r\nc\nd\r"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(textLines(""), std::vector<std::string>{});
  EXPECT_EQ(clipboardForm("a\rb"), "a\r\nb\r\n");
  // Two carriage returns in a row are two line ends, so the empty line between them survives the
  // copy.
  EXPECT_EQ(clipboardForm("a\r\rb\nc"), "a\r\n\r\nb\r\nc\r\n");
  EXPECT_EQ(clipboardForm("*close"), "");
}

}  // namespace
}  // namespace qv::tools
