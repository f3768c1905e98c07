// Prefetching through a whole program in a temporary home, with a browser on
// loopback and a local test site: how deep prefetching goes from the user's
// page, a claimed complete page prefetching its own links at once, the
// limit on prefetch fetches running at once (also for a page with hundreds
// of links, which wait without a thread or a store entry each), and
// delayed prefetching that takes nothing while the user's own page is
// arriving.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "browsers/recording_desktop.h"
#include "platform/ui.h"
#include "shell/program.h"
#include "support/ports.h"
#include "support/raw_browser.h"
#include "support/responders.h"
#include "support/site_origin.h"
#include "support/temp_home.h"

namespace qv::prefetch {
namespace {

constexpr int kRealMs = 20000;

// A page with a "Next page" link to `next` and a link no phrase chooses.
std::string chainPage(const std::string& title, const std::string& next) {
  return "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>\r\n<a href=\"" + next +
         "\">Next page</a> | <a href=\"/about-" + title + ".html\">About</a>\r\n</body></html>\r\n";
}

struct EntryState {
  bool present = false;
  int32_t siz = 0;
  int32_t done = 0;
  uint32_t prefetch = 0;
};

class PrefetchProgramTest : public ::testing::Test {
 protected:
  test::TempHome tmp;
  test::RecordingDesktop desktop;
  test::MessageBoxRecorder boxes;
  test::SiteOrigin site;
  std::unique_ptr<Program> program;
  int port = 0;

  void SetUp() override {
    ASSERT_TRUE(site.ok());
    ProgramOptions o;
    port = test::freePort();
    o.port = std::to_string(port);
    o.headless = true;
    program = std::make_unique<Program>(tmp.home(), o);
    ASSERT_EQ(program->startUp(), -1);
    settings::Settings& s = program->settings;
    s.rec.Prefetch = 1;
    s.rec.prefetch_wait = 0;
    s.PrefetchDepth = 1;
    s.PrefetchThreads = 5;
    s.prefetch_max = 10;
  }

  void TearDown() override {
    EXPECT_TRUE(pumpUntil([&] { return program->network.gWorkerThreads.load() == 0; }));
    EXPECT_EQ(program->shutDown(), 0);
    program.reset();
  }

  bool pumpUntil(const std::function<bool()>& pred, int ms = kRealMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return pred();
      ui::dispatchPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Keeps the program's window going for a while, real time.
  void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
  }

  // One whole request as a browser makes it, while this thread runs the window.
  std::string browse(const std::string& path) {
    std::string got;
    std::atomic<bool> done{false};
    std::thread t([&] {
      got = test::exchange(port, "GET " + site.url(path) + " HTTP/1.0\r\nUser-Agent: PrefetchTest\r\n\r\n", kRealMs)
                .received;
      done = true;
    });
    EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
    t.join();
    return got;
  }

  // Nothing runs any more: the last fetch has ended, and with it any
  // prefetching it would have started.
  bool settled() {
    return pumpUntil([&] { return program->network.gWorkerThreads.load() == 0; });
  }

  std::string key(const std::string& path) { return "127.0.0.1:" + std::to_string(site.port()) + path; }

  EntryState entryState(const std::string& path) {
    EntryState e;
    store::ResourceStore& st = program->engine.store;
    std::lock_guard<sync::RecursiveMutex> g(st.csRMD());
    for (int i = 0; i < store::kStoreEntries; ++i) {
      store::MEMFILE* m = st.entry(i);
      if (!m || m->tag.view() != key(path)) continue;
      e.present = true;
      e.siz = m->siz;
      e.done = m->done.load();
      e.prefetch = m->prefetch;
    }
    return e;
  }
};

// ---- depth -----------------------------------------------------------------

class PrefetchDepthTest : public PrefetchProgramTest, public ::testing::WithParamInterface<int> {};

TEST_P(PrefetchDepthTest, GoesAsDeepAsPrefetchDepthFromTheUsersPage) {
  const int depth = GetParam();
  for (int i = 0; i < 6; ++i)
    site.setPage("/p" + std::to_string(i) + ".html",
                 {chainPage("P" + std::to_string(i), "p" + std::to_string(i + 1) + ".html")});
  program->settings.PrefetchDepth = static_cast<int8_t>(depth);
  std::string got = browse("/p0.html");
  EXPECT_NE(got.find("<h1>P0</h1>"), std::string::npos) << got;
  const std::string last = "/p" + std::to_string(depth) + ".html";
  ASSERT_TRUE(pumpUntil([&] { return site.requests(last) == 1; })) << ::testing::PrintToString(site.log());
  ASSERT_TRUE(settled());
  for (int i = 1; i <= depth; ++i) {
    EXPECT_EQ(site.requests("/p" + std::to_string(i) + ".html"), 1) << i;
    EXPECT_EQ(entryState("/p" + std::to_string(i) + ".html").prefetch, static_cast<uint32_t>(i)) << i;
  }
  EXPECT_EQ(site.requests("/p" + std::to_string(depth + 1) + ".html"), 0);
  for (const std::string& p : site.log()) EXPECT_EQ(p.find("/about-"), std::string::npos) << p;
}

INSTANTIATE_TEST_SUITE_P(Depths, PrefetchDepthTest, ::testing::Values(1, 2, 3));

// ---- a claimed complete page ---------------------------------------------------

TEST_F(PrefetchProgramTest, ClaimedCompletePageIsServedFromTheStoreAndPrefetchesItsLinksAtOnce) {
  for (int i = 0; i < 4; ++i)
    site.setPage("/p" + std::to_string(i) + ".html",
                 {chainPage("P" + std::to_string(i), "p" + std::to_string(i + 1) + ".html")});
  browse("/p0.html");
  ASSERT_TRUE(pumpUntil([&] { return entryState("/p1.html").done == 1; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(site.requests("/p2.html"), 0);
  const int32_t savedBefore = program->settings.rec.SavedSeconds.load();

  std::string got = browse("/p1.html");
  EXPECT_NE(got.find("<h1>P1</h1>"), std::string::npos) << got;
  EXPECT_EQ(site.requests("/p1.html"), 1);  // the click was answered from the store
  EXPECT_GT(program->settings.rec.SavedSeconds.load(), savedBefore);
  ASSERT_TRUE(pumpUntil([&] { return site.requests("/p2.html") == 1; }));
  ASSERT_TRUE(settled());
  EXPECT_EQ(entryState("/p2.html").prefetch, 1u);
  EXPECT_EQ(site.requests("/p3.html"), 0);  // still only one level from the user's page
}

TEST_F(PrefetchProgramTest, SiteWithPrefetchOffFetchesNoLinks) {
  site.setPage("/p0.html", {chainPage("P0", "p1.html")});
  site.setPage("/p1.html", {chainPage("P1", "p2.html")});
  program->settings.rec.Prefetch = 0;
  browse("/p0.html");
  ASSERT_TRUE(settled());
  EXPECT_EQ(site.log(), std::vector<std::string>{"/p0.html"});
}

// ---- fetches at once -----------------------------------------------------------

TEST_F(PrefetchProgramTest, TenChosenLinksWithTwoThreadsNeverAnswerMoreThanTwoAtOnce) {
  std::string page = "<html><body>\r\n";
  for (int i = 1; i <= 10; ++i) {
    site.setPage("/n" + std::to_string(i) + ".html", {chainPage("N" + std::to_string(i), "/end.html")});
    page += "<a href=\"/n" + std::to_string(i) + ".html\">Next " + std::to_string(i) + "</a>\r\n";
  }
  site.setPage("/many.html", {page + "</body></html>\r\n"});
  site.setDelay(300);
  program->settings.PrefetchThreads = 2;
  browse("/many.html");
  ASSERT_TRUE(pumpUntil([&] { return site.log().size() == 11; }, 30000)) << ::testing::PrintToString(site.log());
  ASSERT_TRUE(settled());
  EXPECT_EQ(site.peakAnswering(), 2);
  EXPECT_EQ(program->engine.fetchHooks.slots.snapshotPeak(), 2);
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(entryState("/n" + std::to_string(i) + ".html").done, 1) << i;
}

struct ManyLinksCase {
  const char* name;
  int threads;
};

class PrefetchManyLinksTest : public PrefetchProgramTest, public ::testing::WithParamInterface<ManyLinksCase> {};

TEST_P(PrefetchManyLinksTest, FourHundredLinksWaitForSlotsWithoutThreadsAndAreFetchedInOrder) {
  const int threads = GetParam().threads;
  constexpr int kLinks = 400;
  std::string page = "<html><body>\r\n";
  std::vector<std::string> order{"/many.html"};
  for (int i = 1; i <= kLinks; ++i) {
    const std::string path = "/n" + std::to_string(i) + ".html";
    site.setPage(path, {chainPage("N" + std::to_string(i), "/end.html")});
    page += "<a href=\"" + path + "\">Next " + std::to_string(i) + "</a>\r\n";
    order.push_back(path);
  }
  site.setPage("/many.html", {page + "</body></html>\r\n"});
  program->settings.PrefetchThreads = static_cast<int8_t>(threads);
  browse("/many.html");

  proxy::FetchSlots& slots = program->engine.fetchHooks.slots;
  int mostWaitingThreads = 0, mostWorkers = 0, mostEntries = 0;
  EXPECT_TRUE(pumpUntil(
      [&] {
        mostWaitingThreads = std::max(mostWaitingThreads, slots.snapshotWaiting());
        mostWorkers = std::max(mostWorkers, program->network.gWorkerThreads.load());
        mostEntries = std::max(mostEntries, program->engine.store.entriesInUse());
        return site.log().size() == order.size();
      },
      120000))
      << site.log().size();
  ASSERT_TRUE(settled());

  // Never more fetches than slots, and no thread waits for one: the links
  // wait as links. A fetch that has left its slot may still be closing
  // while the one that takes the slot starts; beyond those only the
  // browser's own thread runs, and the store holds the running fetches
  // and the prefetch_max kept ones.
  EXPECT_EQ(slots.snapshotPeak(), threads);
  EXPECT_EQ(mostWaitingThreads, 0);
  EXPECT_LE(mostWorkers, 2 * threads + 2);
  EXPECT_LE(mostEntries, 2 * threads + 10 + 2);
  EXPECT_EQ(program->prefetcher.waitingLinks(), 0u);
  // Every link once; with one slot strictly in the order of the page.
  for (const std::string& p : order) EXPECT_EQ(site.requests(p), 1) << p;
  if (threads == 1) {
    EXPECT_EQ(site.log(), order);
  }
  int kept = 0;
  for (int i = 1; i <= kLinks; ++i) kept += entryState("/n" + std::to_string(i) + ".html").present ? 1 : 0;
  EXPECT_EQ(kept, 10);  // prefetch_max
}

INSTANTIATE_TEST_SUITE_P(Threads, PrefetchManyLinksTest,
                         ::testing::Values(ManyLinksCase{"One", 1}, ManyLinksCase{"Four", 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PrefetchProgramTest, WaitingLinksOfTheUsersNewestPageGoFirstThenEachLevelInOrder) {
  // Each page's "Next" links lead one level deeper; with one slot the site
  // sees the fetches in the order they start.
  auto hub = [](const std::string& title, const std::vector<std::string>& links) {
    std::string page = "<html><body><h1>" + title + "</h1>\r\n";
    for (const std::string& l : links) page += "<a href=\"" + l + "\">Next " + l + "</a>\r\n";
    return page + "</body></html>\r\n";
  };
  site.setPage("/a.html", {hub("A", {"a1.html", "a2.html", "a3.html"})});
  site.setPage("/b.html", {hub("B", {"b1.html", "b2.html"})});
  for (const char* name : {"a1", "a2", "a3", "b1", "b2"}) {
    const std::string n(name);
    site.setPage("/" + n + ".html", {chainPage(n, "x" + n + ".html"), "text/html",
                                     n == "a1" ? test::Gate::BeforeAnswer : test::Gate::None});
    site.setPage("/x" + n + ".html", {chainPage("x" + n, "/end.html")});
  }
  program->settings.PrefetchThreads = 1;
  program->settings.PrefetchDepth = 2;
  browse("/a.html");
  ASSERT_TRUE(pumpUntil([&] { return site.atGate("/a1.html") && program->prefetcher.waitingLinks() == 2; }));
  // The user moves on while a1.html is being prefetched.
  browse("/b.html");
  ASSERT_TRUE(pumpUntil([&] { return program->prefetcher.waitingLinks() == 4; }));
  site.release("/a1.html");
  ASSERT_TRUE(pumpUntil([&] { return site.log().size() == 12; })) << ::testing::PrintToString(site.log());
  ASSERT_TRUE(settled());
  EXPECT_EQ(site.log(), (std::vector<std::string>{"/a.html", "/a1.html", "/b.html", "/b1.html", "/b2.html",
                                                  "/a2.html", "/a3.html", "/xa1.html", "/xb1.html", "/xb2.html",
                                                  "/xa2.html", "/xa3.html"}));
}

// ---- delayed prefetching ---------------------------------------------------------

class PrefetchDelayTest : public PrefetchProgramTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PrefetchDelayTest, PrefetchReadsWaitWhileTheUsersPageArrives) {
  const bool pfdelay = GetParam();
  program->settings.rec.prefetch_wait = pfdelay ? 1 : 0;
  site.setPage("/a.html", {chainPage("A", "b.html")});
  site.setPage("/b.html", {chainPage("B", "b2.html"), "text/html", test::Gate::BeforeAnswer});
  site.setPage("/c.html", {"<html><body>" + std::string(20000, 'c') + "</body></html>", "text/html",
                           test::Gate::MidBody});
  browse("/a.html");
  // The prefetch of b.html is connected and its request sent.
  ASSERT_TRUE(pumpUntil([&] { return site.atGate("/b.html"); }));

  // The user asks for c.html, which arrives halfway and then stalls.
  std::string gotC;
  std::atomic<bool> doneC{false};
  std::thread browserC([&] {
    gotC = test::exchange(port, "GET " + site.url("/c.html") + " HTTP/1.0\r\n\r\n", kRealMs).received;
    doneC = true;
  });
  ASSERT_TRUE(pumpUntil([&] { return site.atGate("/c.html"); }));
  site.release("/b.html");  // b.html's whole answer is on its way now

  if (pfdelay) {
    pumpFor(1500);
    EntryState b = entryState("/b.html");
    EXPECT_TRUE(b.present);
    EXPECT_EQ(b.siz, 0);  // nothing read while c.html is arriving
    EXPECT_EQ(b.done, 0);
  } else {
    EXPECT_TRUE(pumpUntil([&] { return entryState("/b.html").done == 1; }));
  }
  EXPECT_FALSE(doneC.load());

  site.release("/c.html");
  EXPECT_TRUE(pumpUntil([&] { return doneC.load(); }));
  browserC.join();
  EXPECT_NE(gotC.find(std::string(20000, 'c')), std::string::npos);
  // Once the user's page is complete and gone, the prefetch goes on.
  EXPECT_TRUE(pumpUntil([&] { return entryState("/b.html").done == 1; }));
  EXPECT_EQ(site.requests("/b.html"), 1);
}

INSTANTIATE_TEST_SUITE_P(Pfdelay, PrefetchDelayTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "On" : "Off"); });

}  // namespace
}  // namespace qv::prefetch
