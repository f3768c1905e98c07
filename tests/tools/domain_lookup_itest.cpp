// The domain lookup against whois servers of the test's own on loopback
// addresses (127.0.0.1 and up, one port, named through a hosts file of the
// test's): the referral chain with the status lines on the way and the last
// answer shown whole, referrals not followed (back to a server asked, not a
// plain host, past the hop limit), a silence cut by the scaled 60 seconds, a
// server that closes at once, a referral that fails, an answer past the
// limit, a window closed while its lookup runs, a stop at shutdown, generic
// names opened as the whois page in a new browser window, dotted IPv4
// addresses asked whole and hosts refused before anything is asked.
#include "tools/domain_lookup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "browsers/browser_thread.h"
#include "browsers/recording_desktop.h"
#include "control/error_page.h"
#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "settings/settings.h"
#include "support/scoped_env.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"
#include "support/pump.h"
#include "tools/info_window.h"
#include "tools/plain_text.h"
#include "tools/whois_client.h"

namespace qv::tools {
namespace {

// The 60-second silence of an answer passes in 0.6 s.
const int kScaled = setenv("QUORVANTA_TIME_SCALE", "0.01", 1);
// About ten real seconds, in program time: only a hang takes this long.
const uint32_t kEventually = static_cast<uint32_t>(10000.0 / clock::timeScale());

// The position gives the address: serve() puts script i on 127.0.0.(i+1), which the hosts file
// names kServers[i]. There is one name more than the four servers a lookup may ask, so the hop
// limit can be tested with a fifth that stays unasked.
constexpr const char* kServers[] = {"whois.first.test", "whois.second.test", "whois.third.test", "whois.fourth.test",
                                    "whois.fifth.test"};

// The query counts as complete at its CR LF, and then the given text is sent as the whole answer.
test::OriginScript answering(std::string answer) {
  test::OriginScript s;
  s.requestEnd = "\r\n";
  s.response = std::move(answer);
  return s;
}
test::OriginScript silent() {
  test::OriginScript s;
  s.requestEnd = "\r\n";
  s.holdOpen = true;  // reads the query, answers nothing, keeps the connection
  return s;
}
test::OriginScript closingAtOnce() {
  test::OriginScript s;
  s.closeOnAccept = true;
  return s;
}

// Joins a hosts file, a registry and an information window manager, all private to the test, and
// records what the lookups do to them: status texts by window, windows created and URLs opened. A
// test calls serve() first, since that sets the port, and then lookUp(), or lookup() when it must
// act while the lookup is still running.
class DomainLookupITest : public ::testing::Test {
 protected:
  DomainLookupITest() {
    std::string hosts;
    for (size_t i = 0; i < std::size(kServers); ++i)
      hosts += "127.0.0." + std::to_string(i + 1) + " " + kServers[i] + "\n";
    test::writeFile(tmp.dir() / "hosts", hosts);
    key = reg.create(registry::Hive::CurrentUser, settings::kProgramKey);
    key.setString(kWhoisServerValue, kServers[0]);
    // The texts are kept by window id in the fixture, not in the window, so a test can still count
    // them after the window has closed.
    windows.setObserver([this](ui::WindowId w, uint32_t request, const std::string& text) {
      if (request == kMsgInfoStatus) statuses[w].push_back(text);
    });
    // Setting the hook hands back the one before it, which the destructor puts in place again;
    // this one captures the fixture and must not outlive it.
    previousHook = ui::setDialogCreatedHook([this](ui::WindowId w) { created.push_back(w); });
  }
  // The order matters. The lookups go first because they were given the window manager and an
  // opener that captures the fixture. The windows are closed here rather than by their member's
  // destructor, because statuses and created are declared after windows and would be gone by then.
  ~DomainLookupITest() override {
    lookups.reset();
    windows.closeAll();
    ui::setDialogCreatedHook(std::move(previousHook));
  }

  // Whois servers whose scripts are given, on 127.0.0.1, .2, ... (the names
  // of kServers), all on one port, which becomes the WhoisPort setting.
  void serve(std::vector<test::OriginScript> scripts) {
    // The first server takes whatever port is free, and the others need that same port on their
    // own addresses. If one of them can't have it, the short list is dropped and another port is
    // tried, five times at most. At least one script is needed, as servers[0] is read below. When
    // servers already holds as many entries as there are scripts, the loop doesn't run and the old
    // servers stay.
    for (int attempt = 0; attempt < 5 && servers.size() != scripts.size(); ++attempt) {
      servers.clear();
      for (size_t i = 0; i < scripts.size(); ++i) {
        const uint32_t ip = net::makeAddress(127, 0, 0, static_cast<uint8_t>(i + 1));
        auto s = std::make_unique<test::ScriptedOrigin>(scripts[i], ip, i == 0 ? 0 : servers[0]->port());
        // Stopping here leaves servers shorter than scripts, which is what makes the outer loop
        // try again.
        if (!s->ok()) break;
        servers.push_back(std::move(s));
      }
    }
    ASSERT_EQ(servers.size(), scripts.size());
    key.setDword(kWhoisPortValue, servers[0]->port());
  }

  // The object is made on the first call and kept for the test, so options count on that call
  // alone; a later call returns the same object and ignores its argument.
  DomainLookups& lookup(DomainLookups::Options options = {}) {
    if (!lookups) {
      lookups = std::make_unique<DomainLookups>(
          settings, windows,
          [this](std::string_view url, bool newWindow) {
            opened.emplace_back(std::string(url), newWindow);
            return 0;
          },
          std::move(options));
    }
    return *lookups;
  }

  // Runs lookupDomain and waits (handling this thread's messages) until its
  // thread has ended; the information window it opened, if any.
  ui::WindowId lookUp(const std::string& host) {
    // A count taken before the call tells a window of this lookup from earlier ones: if it grew,
    // the last entry is the new window, otherwise the result is 0, as for generic names.
    const size_t before = created.size();
    lookup().lookupDomain(host);
    // At the scale of 0.01, kEventually is 10000 / 0.01 = 1,000,000 program milliseconds, which
    // pass in ten real seconds.
    EXPECT_TRUE(lookups->join(kEventually));
    return created.size() > before ? created.back() : 0;
  }


  // "(gone)" keeps a closed window apart from an open one whose line is empty, a state some tests
  // expect.
  std::string statusOf(ui::WindowId w) { return ui::dialogOf(w) ? ui::dialogOf(w)->text(kIdInfoStatus) : "(gone)"; }
  std::string textOf(ui::WindowId w) { return ui::dialogOf(w) ? ui::dialogOf(w)->text(kIdInfoText) : "(gone)"; }
  // Searches the whole history for an exact match, so it also finds a text that later ones have
  // replaced.
  bool sawStatus(ui::WindowId w, const std::string& s) {
    const auto& v = statuses[w];
    return std::find(v.begin(), v.end(), s) != v.end();
  }

  // Declaration order is build order: hostsEnv and reg take their paths from tmp, and settings
  // takes reg. Destruction runs the other way, so the folder outlives its users.
  test::TempHome tmp;
  test::ScopedEnv hostsEnv{"QUORVANTA_HOSTS", (tmp.dir() / "hosts").c_str()};
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  registry::Key key;
  std::vector<std::unique_ptr<test::ScriptedOrigin>> servers;
  InfoWindows windows;
  std::map<ui::WindowId, std::vector<std::string>> statuses;
  std::vector<ui::WindowId> created;
  ui::DialogCreatedHook previousHook;
  std::vector<std::pair<std::string, bool>> opened;
  std::unique_ptr<DomainLookups> lookups;  // last: it ends before the rest goes
};

TEST_F(DomainLookupITest, FollowsTheReferralAndShowsTheLastAnswerWhole) {
  // setenv returns 0 on success, so this confirms that the time scale was put into the
  // environment.
  ASSERT_EQ(kScaled, 0);
  const std::string iana = "% IANA WHOIS server\n\nrefer:        whois.second.test\n\ndomain:       UK\n";
  // The INFO line is a trap: without a Content-type head it must stay in the text and must not
  // become the status line.
  const std::string registry =
      "\r\n    Domain name:\r\n        example.co.uk\r\n\r\n    INFO: not a status line\r\n    Registrant:\r\n"
      "        Example Ltd\r\n";
  serve({answering(iana), answering(registry)});
  const ui::WindowId w = lookUp("www.example.co.uk");
  ASSERT_NE(w, 0u);
  EXPECT_EQ(ui::windowTitle(w), "www.example.co.uk Domain Registration - Quorvanta");
  // Both servers were asked about the last three labels, with CR LF.
  EXPECT_EQ(servers[0]->received(0), "example.co.uk\r\n");
  EXPECT_EQ(servers[1]->received(0), "example.co.uk\r\n");
  EXPECT_EQ(textOf(w), registry);  // no Content-type: the whole answer
  EXPECT_EQ(statusOf(w), "Information from whois.second.test");
  // What the status line said on the way.
  const std::vector<std::string>& seen = statuses[w];
  std::vector<std::string> steps;
  for (const std::string& s : seen)
    if (s.rfind("Reading Information: ", 0) != 0) steps.push_back(s);
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "Connecting to server whois.first.test...", "Sending request for information...",
                       "Reading information...", "Connecting to server whois.second.test...",
                       "Sending request for information...", "Reading information...",
                       "Information from whois.second.test"}));
  // The count must reach the full size of each answer, whatever the steps before it were.
  EXPECT_TRUE(sawStatus(w, "Reading Information: " + std::to_string(iana.size()) + " bytes"));
  EXPECT_TRUE(sawStatus(w, "Reading Information: " + std::to_string(registry.size()) + " bytes"));
  EXPECT_EQ(lookups->running(), 0);
  // A referral is followed within the same lookup: two servers were asked, but one lookup was
  // started.
  EXPECT_EQ(lookups->started(), 1);
  EXPECT_TRUE(opened.empty());
}

TEST_F(DomainLookupITest, AnAnswerWithAContentTypeAndAnInfoLineHasItsStatusLine) {
  // The head ends at the first empty line. The INFO line after it supplies the status, and the
  // text begins after the next empty line, so neither head nor INFO line is shown.
  serve({answering("HTTP/1.0 200 OK\r\nContent-type: text/plain\r\n\r\nINFO: Registered to Example AG\r\n\r\n"
                   "Domain: heise.de\r\n")});
  const ui::WindowId w = lookUp("www.heise.de");
  EXPECT_EQ(servers[0]->received(0), "heise.de\r\n");
  EXPECT_EQ(statusOf(w), "Registered to Example AG");
  EXPECT_EQ(textOf(w), "Domain: heise.de\r\n");
}

TEST_F(DomainLookupITest, ADottedIPv4AddressIsAskedWhole) {
  serve({answering("NetRange: 192.0.2.0 - 192.0.2.255\n")});
  const ui::WindowId w = lookUp("192.0.2.7");
  ASSERT_NE(w, 0u);
  EXPECT_EQ(servers[0]->received(0), "192.0.2.7\r\n");
  EXPECT_EQ(textOf(w), "NetRange: 192.0.2.0 - 192.0.2.255\n");
  EXPECT_EQ(ui::windowTitle(w), "192.0.2.7 Domain Registration - Quorvanta");
}

TEST_F(DomainLookupITest, ReferralsBackToAServerAskedOrToNoPlainHostAreNotFollowed) {
  {
    // The second referral names the first server in other letter case and with a final dot. It
    // must still count as the server already asked, or that one would accept a second connection.
    serve({answering("refer: whois.second.test\n"), answering("refer: WHOIS.First.Test.\nDomain: x.de\n")});
    const ui::WindowId w = lookUp("x.de");
    EXPECT_EQ(servers[0]->accepted(), 1);
    EXPECT_EQ(servers[1]->accepted(), 1);
    // A referral that isn't followed stays visible, because the answer holding it is the last one
    // and is shown unchanged.
    EXPECT_EQ(textOf(w), "refer: WHOIS.First.Test.\nDomain: x.de\n");
    EXPECT_EQ(statusOf(w), "Information from whois.second.test");
  }
  // One reason for refusal apiece: a port, a scheme, a leading dash, and a character that no host
  // name has.
  for (const char* refer : {"whois.second.test:4343", "whois://whois.second.test", "-whois.second.test",
                            "whois.second.test;rm"}) {
    SCOPED_TRACE(refer);
    // Needed because serve() keeps the servers it finds when their number already fits: two are
    // left from the round before, and two are wanted now.
    servers.clear();
    statuses.clear();
    serve({answering(std::string("refer: ") + refer + "\n"), answering("never asked\n")});
    const ui::WindowId w = lookUp("y.de");
    EXPECT_EQ(servers[1]->accepted(), 0);
    EXPECT_EQ(statusOf(w), "Information from whois.first.test");
  }
}

TEST_F(DomainLookupITest, AtMostFourServersAreAsked) {
  std::vector<test::OriginScript> chain;
  // Servers one to four refer to the next name, the first with "refer: whois.second.test"; the
  // fifth would answer "end".
  for (size_t i = 0; i < std::size(kServers); ++i)
    chain.push_back(answering(i + 1 < std::size(kServers) ? std::string("refer: ") + kServers[i + 1] + "\n" : "end\n"));
  serve(chain);
  const ui::WindowId w = lookUp("z.de");
  for (int i = 0; i < 4; ++i) EXPECT_EQ(servers[size_t(i)]->accepted(), 1) << i;
  EXPECT_EQ(servers[4]->accepted(), 0);
  EXPECT_EQ(statusOf(w), "Information from whois.fourth.test");
  EXPECT_EQ(textOf(w), "refer: whois.fifth.test\n");
}

TEST_F(DomainLookupITest, TheWhoisWordIsFollowedWhenThereIsNoRefer) {
  serve({answering("domain: DE\nwhois:        whois.second.test\n"), answering("Domain: heise.de\n")});
  const ui::WindowId w = lookUp("heise.de");
  EXPECT_EQ(servers[1]->received(0), "heise.de\r\n");
  EXPECT_EQ(textOf(w), "Domain: heise.de\n");
}

TEST_F(DomainLookupITest, ASilentServerIsCutByTheScaledMinute) {
  ASSERT_DOUBLE_EQ(clock::timeScale(), 0.01);
  serve({silent()});
  const auto start = std::chrono::steady_clock::now();
  const ui::WindowId w = lookUp("www.heise.de");
  // The silence lasts 60 s x 0.01 = 0.6 s, so half a second is a lower bound with some slack. It
  // shows that the lookup really waited.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(statusOf(w), "Could not read information.");
  EXPECT_EQ(textOf(w), "");
  // The query did arrive, so the time ran out while waiting for the answer and not while
  // connecting.
  EXPECT_EQ(servers[0]->received(0), "heise.de\r\n");
}

TEST_F(DomainLookupITest, AServerThatClosesAtOnceGivesNothingToRead) {
  serve({closingAtOnce()});
  const ui::WindowId w = lookUp("www.heise.de");
  EXPECT_EQ(statusOf(w), "Could not read information.");
  EXPECT_EQ(textOf(w), "");
}

TEST_F(DomainLookupITest, AReferralThatFailsLeavesTheAnswerBeforeIt) {
  serve({answering("refer: whois.second.test\nDomain: DE\n"), closingAtOnce()});
  const ui::WindowId w = lookUp("heise.de");
  EXPECT_EQ(textOf(w), "refer: whois.second.test\nDomain: DE\n");
  // The status names both servers: the one whose answer is shown and the one that failed after it.
  EXPECT_EQ(statusOf(w), "Information from whois.first.test (whois.second.test did not answer)");
}

TEST_F(DomainLookupITest, NoConnectionLeavesTheStatusLineAsItWas) {
  // Nothing listens on the port.
  serve({answering("x")});
  // The server was started just to obtain a port; once it stops listening, a connection there
  // finds nobody.
  const uint16_t port = servers[0]->port();
  servers[0]->stopListening();
  key.setDword(kWhoisPortValue, port);
  const ui::WindowId w = lookUp("www.heise.de");
  // A failed connection writes no message of its own, so the last step announced remains.
  EXPECT_EQ(statusOf(w), "Connecting to server whois.first.test...");
  EXPECT_EQ(textOf(w), "");
  // A server name the hosts file lacks: never asked of any resolver.
  key.setString(kWhoisServerValue, "whois.unknown.test");
  // The same DomainLookups object serves both calls, so this also shows that the server name is
  // read anew for each lookup.
  const ui::WindowId u = lookUp("www.heise.de");
  EXPECT_EQ(statusOf(u), "Connecting to server whois.unknown.test...");
}

TEST_F(DomainLookupITest, AnAnswerPastTheLimitIsCutThereAndSaysSo) {
  test::OriginScript big = answering("Domain: big.de\r\n");
  // Twice the limit is on offer, so the size checked below can come only from the cut, and the
  // text must still start with the beginning of the answer.
  big.streamBytes = 2 * proxy::kReadAllLimit;
  serve({big});
  const ui::WindowId w = lookUp("big.de");
  EXPECT_EQ(textOf(w).size(), proxy::kReadAllLimit);
  EXPECT_EQ(textOf(w).rfind("Domain: big.de\r\n", 0), 0u);
  EXPECT_EQ(statusOf(w), "Information from whois.first.test (only the first 1048576 bytes)");
}

TEST_F(DomainLookupITest, AnAnswerIsShownAsPlainText) {
  serve({answering("Domain: x.de\r\n\x1b]0;title\x07\xFF<b>bold</b>\r\n")});
  const ui::WindowId w = lookUp("x.de");
  const std::string r = kReplacement;
  // Three bytes are replaced: escape (1B), bell (07) and FF, which is not valid UTF-8. CR LF and
  // the tags pass through unchanged.
  EXPECT_EQ(textOf(w), "Domain: x.de\r\n" + r + "]0;title" + r + r + "<b>bold</b>\r\n");
}

TEST_F(DomainLookupITest, AWindowClosedWhileItsLookupRunsIsNotTouchedAgain) {
  serve({silent()});
  DomainLookups::Options o;
  o.silenceMs = 60 * 60 * 1000;  // an hour: only the window's going ends the wait
  lookup(o).lookupDomain("www.heise.de");
  // The window exists as soon as lookupDomain returns, before this thread has handled any message.
  ASSERT_EQ(created.size(), 1u);
  const ui::WindowId w = created[0];
  // Waiting for this text makes sure that the close falls into the wait for an answer and not into
  // an earlier step.
  ASSERT_TRUE(test::pumpUntil([&] { return sawStatus(w, "Reading information..."); }));
  const size_t seen = statuses[w].size();
  ui::pressButton(w, kIdInfoDone);
  ASSERT_TRUE(test::pumpUntil([&] { return !ui::isWindow(w); }));
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_TRUE(lookups->join(kEventually));
  // Even scaled by 0.01 the hour would last 36 s, longer than this bound and the ten seconds of
  // join, so passing means that the close ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::seconds(5));
  EXPECT_EQ(lookups->running(), 0);
  EXPECT_EQ(statuses[w].size(), seen);  // nothing after the close
  EXPECT_EQ(windows.openCount(), 0u);
}

TEST_F(DomainLookupITest, StopEndsRunningLookupsPromptlyWithoutTouchingTheirWindows) {
  serve({silent(), silent()});
  key.setString(kWhoisServerValue, kServers[0]);
  DomainLookups::Options o;
  o.silenceMs = 60 * 60 * 1000;
  DomainLookups& l = lookup(o);
  l.lookupDomain("www.heise.de");
  l.lookupDomain("www.example.co.uk");
  ASSERT_EQ(created.size(), 2u);
  ASSERT_TRUE(test::pumpUntil([&] {
    return sawStatus(created[0], "Reading information...") && sawStatus(created[1], "Reading information...");
  }));
  EXPECT_EQ(l.running(), 2);
  l.stop();
  const auto stopped = std::chrono::steady_clock::now();
  // stop() asks the lookups to end, and join() waits until their threads have done so.
  EXPECT_TRUE(l.join(kEventually));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
  EXPECT_EQ(l.running(), 0);
  for (ui::WindowId w : created) {
    EXPECT_TRUE(ui::isWindow(w));  // stop closes nothing
    EXPECT_EQ(statusOf(w), "Reading information...");
  }
  // After the stop nothing new starts.
  l.lookupDomain("www.heise.de");
  EXPECT_EQ(created.size(), 2u);
  // The refused call adds neither a window nor a started lookup.
  EXPECT_EQ(l.started(), 2);
}

TEST_F(DomainLookupITest, GenericNamesOpenTheWhoisPageInANewWindowAndNoInformationWindow) {
  serve({answering("never asked")});
  // The query holds the last two labels: a.b.school.edu becomes school.edu. A name without a dot
  // gets ".com", so intranet becomes intranet.com. A two-letter name as in ab.org is accepted,
  // while the single letter of a.com opens nothing.
  struct {
    const char* host;
    const char* url;  // nullptr: nothing opens
  } cases[] = {
      {"www.example.com", "http://whois.internic.net/cgi-bin/whois/whois/?STRING=example.com"},
      {"a.b.school.edu", "http://whois.internic.net/cgi-bin/whois/whois/?STRING=school.edu"},
      {"intranet", "http://whois.internic.net/cgi-bin/whois/whois/?STRING=intranet.com"},
      {"ab.org", "http://whois.internic.net/cgi-bin/whois/whois/?STRING=ab.org"},
      {"a.com", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    opened.clear();
    // Zero means that no information window was created.
    EXPECT_EQ(lookUp(c.host), 0u);
    if (c.url) {
      EXPECT_EQ(opened, (std::vector<std::pair<std::string, bool>>{{c.url, true}}));
    } else {
      EXPECT_TRUE(opened.empty());
    }
  }
  // The whois page's host is the error page's setting.
  key.setString(control::kWhoisHostValue, "whois.page.test");
  opened.clear();
  lookUp("www.example.gov");
  EXPECT_EQ(opened, (std::vector<std::pair<std::string, bool>>{
                        {"http://whois.page.test/cgi-bin/whois/whois/?STRING=example.gov", true}}));
  EXPECT_TRUE(created.empty());
  // Opening the page doesn't count as a lookup, and the whois server that was ready for it got no
  // connection.
  EXPECT_EQ(lookups->started(), 0);
  EXPECT_EQ(servers[0]->accepted(), 0);
}

// Uses its own DomainLookups, because the fixture's opener merely records the URL. The declaration
// order lets the browser outlive l, whose opener holds a reference to it.
TEST_F(DomainLookupITest, TheWhoisPageOpensThroughTheBrowserThreadInANewWindow) {
  test::RecordingDesktop desktop;
  desktop.setRunning({"netscape"});  // a new window starts the browser all the same
  reg.create(registry::Hive::ClassesRoot, "http").setString("", "URL:Hypertext Transfer Protocol");
  // The registered command gives the program in quotes and %1 as the place of the URL; the launch
  // expected below has both filled in.
  reg.create(registry::Hive::ClassesRoot, "http\\shell\\open\\command").setString("", "\"/opt/web/browser\" \"%1\"");
  browsers::BrowserThread browser(reg);
  ASSERT_TRUE(browser.StartBrowserThread());
  DomainLookups l(settings, windows, [&browser](std::string_view url, bool newWindow) {
    return browser.OpenUrl(url, newWindow);
  });
  l.lookupDomain("www.example.com");
  browser.IsBrowserRunning();  // the open before it has been handled
  browser.StopBrowserThread();
  EXPECT_EQ(desktop.events(),
            (std::vector<std::string>{
                "launch \"/opt/web/browser\" http://whois.internic.net/cgi-bin/whois/whois/?STRING=example.com"}));
}

TEST_F(DomainLookupITest, HostsThatAreNotPlainOrHaveNoDomainAreRefusedBeforeAnythingIsAsked) {
  serve({answering("never asked")});
  // A space, a line break that would smuggle in a second query, a leading dash, and bytes outside
  // ASCII.
  for (const char* host : {"bad host.de", "x.de\r\nsecond query", "-rf.de", "\xC3\xA9t\xC3\xA9.fr"}) {
    SCOPED_TRACE(host);
    const ui::WindowId w = lookUp(host);
    ASSERT_NE(w, 0u);
    // The expected text goes through plainLine too, since the refused host may hold line breaks or
    // other bytes that a status line can't show as they are.
    EXPECT_EQ(statusOf(w), plainLine(std::string("Invalid hostname (") + host + ")"));
    EXPECT_EQ(textOf(w), "");
  }
  EXPECT_EQ(servers[0]->accepted(), 0);
}

TEST_F(DomainLookupITest, AHostOfSixtyFourCharactersOpensAnEmptyWindow) {
  serve({answering("never asked")});
  // 56 letters plus the 8 characters of ".host.de" make 64.
  const std::string host = std::string(56, 'a') + ".host.de";  // 64 characters
  ASSERT_EQ(host.size(), 64u);
  const ui::WindowId w = lookUp(host);
  ASSERT_NE(w, 0u);
  EXPECT_EQ(ui::windowTitle(w), "");
  EXPECT_EQ(statusOf(w), "");
  // It counts as started although the window keeps an empty title and status and no server is
  // asked.
  EXPECT_EQ(lookups->started(), 1);
  EXPECT_EQ(servers[0]->accepted(), 0);
}

}  // namespace
}  // namespace qv::tools
