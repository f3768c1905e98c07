// The resource-bar window, headless: the bars drawn for a table of progress
// states, the tooltip texts, clicks at bar coordinates stopping the right
// transfer, the menus' greying and choices, the growth upward near the
// screen's bottom, the hold count and the toolbar's state, the hints, and
// the tooltip thread following the mouse.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "monitor/bar_kinds.h"
#include "monitor/resource_bars.h"
#include "monitor/statistics.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "platform/ui_clipboard.h"
#include "platform/ui_window.h"
#include "proxy/engine.h"
#include "proxy/network.h"
#include "resources/bar_pictures.h"
#include "resources/respopup.h"
#include "settings/settings.h"
#include "store/memfile.h"
#include "store/response_headers.h"
#include "support/pump.h"
#include "support/temp_home.h"

namespace qv::monitor {
namespace {

using namespace resources;

// Drives a ResourceBars window over a progress table that the tests fill by hand, then reads the
// outcome back from pixels, layout, record fields and hook calls. The fixture builds registry,
// settings, engine and statistics in dependency order; a test then sets its hooks, calls make(),
// puts records in the table and calls drawResourceBars(), which turns them into a layout. Clicks
// and mouse moves go in as window messages at points computed from that layout, so aiming at a bar
// needs a refresh first. The tip text is a plain function and is checked here without a window.
TEST(BarTipTextTest, SaysWhatIsReceivedAndHowFar) {
  struct Case {
    int32_t type;
    int64_t sent, total;
    const char* text;
  };
  // The rows sit on the edges of the rules. A sent count of -1 leaves out the whole Received line.
  // A total of 10240 switches to the "k" form while 10239 stays in bytes, and 5119 * 100 / 10239 =
  // 49.99 is cut to 49, not rounded. A count above the total is held at the total, so 20000 of
  // 10000 reads 10000 / 10000. Without a total the switch to "K" comes at 2048, a total of 0
  // counts as unknown, and type 99 falls back to "a file".
  const Case cases[] = {
      {2, -1, 5000, "Receiving an image from\rsite.example"},
      {3, 5120, 10240, "Receiving an HTML page from\rsite.example\r5k of 10k Received (50%)"},
      {3, 5119, 10239, "Receiving an HTML page from\rsite.example\r5119 / 10239 bytes Received (49%)"},
      {4, 20000, 10000, "Receiving a program from\rsite.example\r10000 / 10000 bytes Received (100%)"},
      {0, 2048, -1, "Receiving a file from\rsite.example\r2K bytes Received"},
      {0, 2047, -1, "Receiving a file from\rsite.example\r2047 bytes Received"},
      {4, 30000, 20480, "Receiving a program from\rsite.example\r20k of 20k Received (100%)"},
      {7, 0, 0, "Receiving a text file from\rsite.example\r0 bytes Received"},
      {99, 10, -1, "Receiving a file from\rsite.example\r10 bytes Received"},
  };
  for (const Case& c : cases) EXPECT_EQ(barTipText(c.type, "site.example", c.sent, c.total), c.text) << c.text;
}

// A tooltip that records what the window asks of it.
class RecordingTooltip : public BarTooltip {
 public:
  // Lives outside the tooltip because the window takes ownership of the tooltip itself; the shared
  // pointer lets the test go on reading what was recorded.
  struct State {
    std::string text;
    bool shown = false;
    gdi::Point at;
    // Counts changes from hidden to visible, so repeated show(true) calls on a visible tooltip add
    // nothing.
    int shows = 0;
  };
  explicit RecordingTooltip(std::shared_ptr<State> s) : s_(std::move(s)) {}
  void setText(const std::string& text) override { s_->text = text; }
  // A fixed size, so placing the tooltip depends on no font or text measurement.
  gdi::Size size() const override { return {100, 30}; }
  void moveTo(const gdi::Point& p) override { s_->at = p; }
  void show(bool visible) override {
    if (visible && !s_->shown) ++s_->shows;
    s_->shown = visible;
  }
  bool shown() const override { return s_->shown; }

 private:
  std::shared_ptr<State> s_;
};

class ResourceBarsTest : public ::testing::Test {
 protected:
  // Puts every test on the same screen and settings before a window exists. StatsItems of -1 has
  // all bits set, which lets a test see bits being cleared, and winkill of 0 keeps the toolbar
  // from idling.
  ResourceBarsTest() {
    ui::setUiThread();
    ui::setScreenForTest({0, 0, 1024, 768}, {0, 0, 1024, 768});
    settings.rec.StatsItems = -1;
    settings.rec.winkill = 0;
    settings.rec.hidehints = 1;  // no hints unless a test wants them
  }
  ~ResourceBarsTest() override {
    // The window goes first, so nothing of it can still be looking at the progress records while
    // they are released. The members it was built from outlive it too, since bars is declared
    // last.
    bars.reset();
    for (int i = 0; i < proxy::kProgressRecords; ++i)
      if (engine.progress[i].status.load() != proxy::PROGRESS_FREE) engine.progress.release(&engine.progress[i]);
    // Lets go of Shift and Ctrl, which are kept outside the fixture and would otherwise carry over
    // into the next test.
    ui::setKeyState(false, false);
  }

  // Hooks must be filled in before this call, as they are handed over at construction. The
  // window's top left corner lands at (10, 20), which the frame checks below rely on. A failed
  // ASSERT here leaves only make(), not the calling test.
  void make(std::unique_ptr<BarTooltip> tooltip = nullptr) {
    bars = std::make_unique<ResourceBars>(settings, engine, stats, hooks);
    ASSERT_NE(bars->create(0, {10, 20}, std::move(tooltip)), 0u);
  }
  // Takes a record for the host, lets classify() set its kind from the path, then overwrites phase
  // and byte counts; -1 stands for a count not known. The store index is left as take() gave it,
  // so a test that needs an entry sets idx itself. The reference points into the engine's table
  // and is of use only until the record is released.
  proxy::PROGRESS& transfer(const char* host, const char* path, int32_t status, int64_t sent, int64_t total) {
    proxy::PROGRESS* p = engine.progress.take(host);
    EXPECT_NE(p, nullptr);
    engine.progress.classify(p, path);
    p->status = status;
    p->nbytSent = sent;
    p->nbytTotal = total;
    return *p;
  }
  // The middle of bar `row`, in client coordinates.
  gdi::Point barPoint(int row, int x = 20) const {
    // Uses the layout of the last refresh: row 0 is half a row below barsTop, row 2 two and a half
    // rows below it. A row past the last bar gives a point under the bars, which the tests use as
    // a miss.
    return {x, bars->layout().barsTop + row * bars->rowHeight() + bars->rowHeight() / 2};
  }
  void click(uint32_t msg, const gdi::Point& p) { ui::send(bars->window(), msg, 0, ui::mouseLParam(p.x, p.y)); }

  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  proxy::Network network{settings, proxy::EngineParts{}};
  proxy::Engine engine{settings, network};
  store::ResponseHeaders headers{settings, engine.store};
  Statistics stats{statisticsSources(engine, headers.counters), settings};
  ResourceBarHooks hooks;
  // Declared last so that it is destroyed before the settings, engine, statistics and hooks it was
  // given.
  std::unique_ptr<ResourceBars> bars;
};

TEST_F(ResourceBarsTest, EachTransferInProgressIsABarOfItsKindAndPhase) {
  std::vector<int> modes;
  // Set before make(), so a call during creation would be recorded as well as one during the
  // refresh.
  hooks.setToolbarState = [&](int m) { modes.push_back(m); };
  make();
  // Records not shown: free, taken, 9.
  transfer("taken.example", "t.gif", proxy::PROGRESS_TAKEN, -1, -1);
  transfer("nine.example", "n.gif", 9, -1, -1);
  proxy::PROGRESS& resolving = transfer("a.example", "page.html", proxy::PROGRESS_RESOLVING, -1, -1);
  proxy::PROGRESS& half = transfer("b.example", "pic.GIF", proxy::PROGRESS_RECEIVING, 500, 1000);
  proxy::PROGRESS& unknown = transfer("c.example", "setup.exe", proxy::PROGRESS_RECEIVING, 4000, -1);
  // Status 12 is drawn as a progress bar, unlike 9 above, and the empty path gives a transfer of
  // no particular kind.
  proxy::PROGRESS& over = transfer("d.example", "", 12, 3000, 1000);
  bars->drawResourceBars();
  const ResourceBars::Layout l = bars->layout();
  // Six records were taken, but the first two are skipped without leaving a gap: rows 0 to 3 are
  // resolving, half, unknown and over, in table order.
  ASSERT_EQ(l.bars, 4);
  EXPECT_EQ(l.barsTop, kStripHeight + 1);
  const int w = bars->width(), rh = bars->rowHeight();
  EXPECT_EQ(ui::windowRect(bars->window()), (gdi::Rect{10, 20, 10 + w, 20 + l.height}));
  const gdi::Surface* img = ui::paintWindow(bars->window());
  ASSERT_NE(img, nullptr);
  auto at = [&](int row, int x, int dy = 1) { return img->pixel(x, l.barsTop + row * rh + dy); };

  // Row 0: a phase picture (resolving is the second of six steps, lit).
  std::unique_ptr<gdi::Surface> phase = gdi::Surface::createRgb(w, rh);
  // Draws the expected picture separately and compares every seventh pixel of the middle line. The
  // rectangle stops one line short because the bottom line is painted on its own.
  drawPhasePicture(*phase, gdi::Rect{0, 0, w, rh - 1}, proxy::PROGRESS_RESOLVING - 2);
  for (int x = 0; x < w; x += 7) EXPECT_EQ(at(0, x, rh / 2), phase->pixel(x, rh / 2)) << x;
  EXPECT_EQ(at(0, 3, rh - 1), gdi::rgb(128, 128, 128));  // its grey bottom line
  // Row 1: an image half received: blue, its right half navy.
  EXPECT_EQ(at(1, 1), gdi::rgb(0, 0, 255));
  EXPECT_EQ(at(1, w - 2), gdi::rgb(0, 0, 128));
  // 500 of 1000 puts the colour change at w / 2; the samples stay two or three pixels off it, so
  // rounding by a pixel does not matter.
  EXPECT_EQ(at(1, w / 2 - 3), gdi::rgb(0, 0, 255));
  EXPECT_EQ(at(1, w / 2 + 2), gdi::rgb(0, 0, 128));
  EXPECT_EQ(at(1, 3, rh - 1), gdi::kBlack);
  // Row 2: no size known: all red, the program's first colour.
  EXPECT_EQ(at(2, 1), gdi::rgb(255, 0, 0));
  EXPECT_EQ(at(2, w - 2), gdi::rgb(255, 0, 0));
  // Row 3: more than announced, never past the whole bar: all the second colour.
  EXPECT_EQ(at(3, 1), gdi::rgb(0, 128, 64));
  // The label is drawn in white, somewhere in the middle of its bar.
  bool white = false;
  for (int x = w / 4; x < 3 * w / 4 && !white; ++x)
    for (int dy = 0; dy < rh - 1 && !white; ++dy) white = at(1, x, dy) == gdi::kWhite;
  EXPECT_TRUE(white);
  // Progress bars are marked drawn with their row; a phase bar is not.
  EXPECT_EQ(half.uptodate.load(), 1u);
  EXPECT_EQ(half.slot.load(), 1);
  EXPECT_EQ(unknown.slot.load(), 2);
  EXPECT_EQ(over.slot.load(), 3);
  EXPECT_EQ(resolving.uptodate.load(), 0u);
  // The toolbar that never idles is made active.
  EXPECT_EQ(modes, std::vector<int>{1});

  // The bars switched off: none drawn, the window just the strip.
  settings.rec.HideResBars = 1;
  bars->drawResourceBars();
  EXPECT_EQ(bars->layout().bars, 0);
  EXPECT_EQ(ui::windowRect(bars->window()).height(), kStripHeight + 1);
}

TEST_F(ResourceBarsTest, ALeftClickStopsTheTransferUnderIt) {
  make();
  int w = -1;
  // The lambda passes the index out as its value and the writer handle through w, which has to
  // stay open until closeHandle() at the end.
  const int index = [&] {
    int idx = -1;
    w = engine.store.openEntry("c.example:80/big.zip", store::HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &idx, 0, 0);
    return idx;
  }();
  ASSERT_GE(index, 0);
  proxy::PROGRESS& connecting = transfer("a.example", "a.html", proxy::PROGRESS_CONNECTING, -1, -1);
  connecting.idx = index;  // still connecting: only told to stop
  proxy::PROGRESS& other = transfer("b.example", "b.html", proxy::PROGRESS_RECEIVING, 10, 100);
  proxy::PROGRESS& receiving = transfer("c.example", "big.zip", proxy::PROGRESS_RECEIVING, 10, 100);
  receiving.idx = index;
  bars->drawResourceBars();
  // The result is an index into the progress table, not a row number; -1 means no bar is there.
  EXPECT_EQ(bars->barAtCursor(barPoint(2)), engine.progress.indexOf(&receiving));
  EXPECT_EQ(bars->barAtCursor(barPoint(3)), -1);
  EXPECT_EQ(bars->barAtCursor({5, 2}), -1);  // the strip

  // The connecting bar has to be clicked first. Both records carry the same store index, so only
  // while the receiving one is untouched does isDiscardedIndex() show that this click left the
  // entry alone. The second click marks the record in the same way and discards the entry as well.
  click(ui::kMsgLButtonDown, barPoint(0));
  EXPECT_EQ(connecting.idx.load(), proxy::IDX_CANCEL_EARLY);
  EXPECT_EQ(engine.store.isDiscardedIndex(index), 0);
  EXPECT_EQ(other.idx.load(), proxy::IDX_NONE);
  click(ui::kMsgLButtonDown, barPoint(2));
  EXPECT_EQ(receiving.idx.load(), proxy::IDX_CANCEL_EARLY);
  EXPECT_EQ(engine.store.isDiscardedIndex(index), 1);
  EXPECT_EQ(other.idx.load(), proxy::IDX_NONE);
  engine.store.closeHandle(w);
}

TEST_F(ResourceBarsTest, ARightClickOpensTheMenuForTheBarsSiteOrTheStatsAndServiceMenus) {
  std::vector<std::string> asked;
  hooks.ping = [&](const std::string& h) { asked.push_back("ping " + h); };
  hooks.openSiteList = [&] { asked.push_back("site list"); };
  hooks.showInfo = [&](const std::string& title, const std::string& status, const std::string& text, bool shifted) {
    asked.push_back(title + "|" + status + "|" + text + (shifted ? "|shifted" : ""));
  };
  make();
  int idx = -1;
  const int w = engine.store.openEntry("www.site.example:80/page.html", store::HANDLE_WRITER, 0, 0, nullptr, nullptr, 0,
                                       &idx, 0, 0);
  ASSERT_GE(idx, 0);
  // Only request headers are stored, which is why the response and "both" items come up greyed
  // below.
  ASSERT_EQ(engine.store.setRequestHeaders(idx, "GET /page.html HTTP/1.0\r\n"), 1);
  proxy::PROGRESS& withEntry = transfer("www.site.example", "page.html", proxy::PROGRESS_RECEIVING, 10, 100);
  withEntry.idx = idx;
  transfer("bare.example", "x.gif", proxy::PROGRESS_RECEIVING, 10, 100);
  bars->drawResourceBars();

  std::vector<ui::Menu> menus;
  int pick = 0;
  // Stands in for the user: each menu opened is copied into menus and answered with the current
  // pick. It holds references to locals of this test, so the previous responder has to be put back
  // before they go out of scope.
  ui::MenuResponder previous = ui::setMenuResponder([&](const ui::Menu& m) -> std::optional<int> {
    menus.push_back(m);
    return pick;
  });
  pick = IDM_COPY_URL;
  click(ui::kMsgRButtonDown, barPoint(0));
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].find(IDM_SITE_NAME)->text, "www.site.example");
  EXPECT_FALSE(menus[0].find(IDM_COPY_URL)->grayed);
  EXPECT_FALSE(menus[0].find(IDM_SHOW_REQUEST)->grayed);
  EXPECT_TRUE(menus[0].find(IDM_SHOW_RESPONSE)->grayed);
  EXPECT_TRUE(menus[0].find(IDM_SHOW_BOTH)->grayed);
  EXPECT_EQ(ui::clipboardText(), "http://www.site.example:80/page.html");
  pick = IDM_SHOW_REQUEST;
  click(ui::kMsgRButtonDown, barPoint(0));
  pick = IDM_PING;
  click(ui::kMsgRButtonDown, barPoint(1));  // no entry: the URL items greyed
  ASSERT_EQ(menus.size(), 3u);
  // Ping still works on this bar because the host comes from the progress record, while the
  // address and headers need a store entry.
  EXPECT_TRUE(menus[2].find(IDM_COPY_URL)->grayed);
  EXPECT_TRUE(menus[2].find(IDM_SHOW_REQUEST)->grayed);
  EXPECT_EQ(asked, (std::vector<std::string>{
                       "HTTP Request Header|http://www.site.example:80/page.html|GET /page.html HTTP/1.0\r\n",
                       "ping bare.example"}));

  // Off the bars: the Stats menu; with Shift and Ctrl, the service menu.
  pick = IDM_STATS_NONE;
  click(ui::kMsgRButtonDown, {5, 3});
  ASSERT_EQ(menus.size(), 4u);
  EXPECT_NE(menus[3].find(kStatsMenuItems[0].id), nullptr);
  // The fixture set every bit, so zero here shows that the choice cleared bits 2 to 7. The mask
  // leaves bits 0 and 1 unchecked.
  EXPECT_EQ(settings.rec.StatsItems.load() & 0xFC, 0);
  // The keys stay down for the remaining clicks, so both of them open the service menu.
  ui::setKeyState(true, true);
  pick = IDM_OPEN_SITE_LIST;
  click(ui::kMsgRButtonDown, {5, 3});
  ASSERT_EQ(menus.size(), 5u);
  EXPECT_TRUE(menus[4].find(IDM_GENERATE_DUMPFILE)->grayed);  // no dump yet
  EXPECT_TRUE(menus[4].find(IDM_ENABLE_FERRET)->grayed);      // no crawler yet
  EXPECT_FALSE(menus[4].find(IDM_OPEN_SITE_LIST)->grayed);
  EXPECT_FALSE(menus[4].find(IDM_SHOW_WEB_DELAYS)->checked);
  EXPECT_EQ(asked.back(), "site list");
  pick = IDM_SHOW_WEB_DELAYS;
  click(ui::kMsgRButtonDown, {5, 3});
  EXPECT_TRUE(stats.showWebDelays());
  ui::setMenuResponder(previous);
  engine.store.closeHandle(w);
}

TEST_F(ResourceBarsTest, NearTheScreensBottomTheBarsGrowUpwardAndTheStripStays) {
  make();
  // Ten records for one host still make ten bars; rows are per transfer, not per site.
  for (int i = 0; i < 10; ++i) transfer("a.example", "f.txt", proxy::PROGRESS_RECEIVING, 1, 10);
  bars->drawResourceBars();
  EXPECT_FALSE(bars->growsUpward());
  // Kept as the baseline: turning the window over must move its parts without changing its height.
  const int height = bars->layout().height;
  // A screen that ends just under the strip: the window grows up from it.
  ui::setScreenForTest({0, 0, 1024, 20 + kStripHeight + 40}, {0, 0, 1024, 20 + kStripHeight + 40});
  bars->drawResourceBars();
  EXPECT_TRUE(bars->growsUpward());
  const ResourceBars::Layout l = bars->layout();
  EXPECT_EQ(l.height, height);
  EXPECT_EQ(l.stripTop, height - kStripHeight);
  EXPECT_EQ(l.barsTop, 0);
  const gdi::Rect frame = ui::windowRect(bars->window());
  EXPECT_EQ(frame.top + l.stripTop, 20);  // the strip where it was
  EXPECT_EQ(frame.bottom, 20 + kStripHeight);
}

TEST_F(ResourceBarsTest, WithoutTransfersAnIdlingToolbarGoesIdleOnceTheHoldRunsOut) {
  std::vector<int> modes;
  hooks.setToolbarState = [&](int m) { modes.push_back(m); };
  // Lets the toolbar go idle, which the fixture's 0 prevents.
  settings.rec.winkill = 1;
  make();
  bars->drawResourceBars();
  // Each refresh without transfers uses up one count. With a hold of 30 the first leaves 29, the
  // loop's 28 leave 1, and the one after it reaches 0 and reports idle.
  EXPECT_EQ(bars->holdCount(), kHoldWithBars - 1);
  for (int i = 0; i < kHoldWithBars - 2; ++i) bars->drawResourceBars();
  EXPECT_EQ(bars->holdCount(), 1);
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(std::count(modes.begin(), modes.end(), 0), 0);  // active while a hold is left
  bars->drawResourceBars();
  EXPECT_EQ(bars->holdCount(), 0);
  EXPECT_EQ(modes.back(), 0);
  // A mouse move holds it for 50 refreshes; a transfer for 30 from its end.
  ui::send(bars->window(), ui::kMsgMouseMove, 0, ui::mouseLParam(3, 3));
  EXPECT_EQ(bars->holdCount(), kHoldAfterMouse);
  proxy::PROGRESS& t = transfer("a.example", "a.html", proxy::PROGRESS_RECEIVING, 1, 2);
  bars->drawResourceBars();
  EXPECT_EQ(modes.back(), 1);
  engine.progress.release(&t);
  // Skips the hold left by the transfer, so a single refresh is enough to see the idle state.
  bars->setHoldCount(0);
  bars->drawResourceBars();
  EXPECT_EQ(modes.back(), 0);
  // The bars switched off by the user: the toolbar's state is left alone.
  settings.rec.NoProgWin = 1;
  // Drops the earlier calls so that any entry left must come from the next refresh.
  modes.clear();
  bars->drawResourceBars();
  EXPECT_TRUE(modes.empty());
}

TEST_F(ResourceBarsTest, TheHintsStepForwardAndBackAndSwitchOffAfterTheLast) {
  settings.rec.hidehints = 0;
  make();
  bars->drawResourceBars();
  ResourceBars::Layout l = bars->layout();
  ASSERT_GT(l.hintsHeight, 0);
  // An empty rectangle means the arrow is not there, so no click can hit it.
  EXPECT_TRUE(l.previousArrow.empty());  // none on the first hint
  const auto centre = [](const gdi::Rect& r) { return gdi::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; };
  click(ui::kMsgLButtonDown, centre(l.nextArrow));
  EXPECT_EQ(bars->hintIndex(), 1);
  bars->drawResourceBars();
  // layout() is copied into l, so it has to be read again after the refresh before the new arrow
  // can be found.
  l = bars->layout();
  ASSERT_FALSE(l.previousArrow.empty());
  click(ui::kMsgLButtonDown, centre(l.previousArrow));
  EXPECT_EQ(bars->hintIndex(), 0);
  bars->drawResourceBars();
  // Steps from hint 0 to 23, the last one. The next click on the same arrow has nowhere to go and
  // sets hidehints instead, and the refresh after it removes the hint area.
  for (int i = 0; i < 23; ++i) click(ui::kMsgLButtonDown, centre(bars->layout().nextArrow));
  EXPECT_EQ(bars->hintIndex(), 23);
  click(ui::kMsgLButtonDown, centre(bars->layout().nextArrow));
  EXPECT_EQ(settings.rec.hidehints.load(), 1);
  bars->drawResourceBars();
  EXPECT_EQ(bars->layout().hintsHeight, 0);
}

TEST_F(ResourceBarsTest, TheTooltipFollowsTheMouseOverTheBars) {
  // Shared between the test and the tooltip that make() gives away.
  auto tip = std::make_shared<RecordingTooltip::State>();
  std::vector<std::string> sites;
  hooks.currentSiteChanged = [&](const std::string& s) { sites.push_back(s); };
  make(std::make_unique<RecordingTooltip>(tip));
  transfer("first.example", "one.gif", proxy::PROGRESS_RECEIVING, 2048, -1);
  transfer("second.example", "two.html", proxy::PROGRESS_RECEIVING, 100, 400);
  bars->drawResourceBars();
  ui::send(bars->window(), ui::kMsgMouseMove, 0, ui::mouseLParam(barPoint(1).x, barPoint(1).y));
  // The tip is not shown inside the mouse message itself, so the test pumps until it appears
  // before reading its text and position.
  ASSERT_TRUE(test::pumpUntil([&] { return tip->shown; }));
  // 100 * 100 / 400 gives the 25%, and a total under 10240 keeps the byte form.
  EXPECT_EQ(tip->text, "Receiving an HTML page from\rsecond.example\r100 / 400 bytes Received (25%)");
  const gdi::Rect frame = ui::windowRect(bars->window());
  EXPECT_EQ(tip->at.x, frame.left);
  EXPECT_GE(tip->at.y, frame.bottom);
  EXPECT_EQ(bars->currentSite(), "second.example");
  // One entry only: the hook reports a change of site, and the first bar's host was never current.
  EXPECT_EQ(sites, std::vector<std::string>{"second.example"});
  // Over the strip: hidden again.
  ui::send(bars->window(), ui::kMsgMouseMove, 0, ui::mouseLParam(3, 3));
  ASSERT_TRUE(test::pumpUntil([&] { return !tip->shown; }));
  // With no transfer left, no current site.
  for (int i = 0; i < proxy::kProgressRecords; ++i)
    if (engine.progress[i].status.load() != proxy::PROGRESS_FREE) engine.progress.release(&engine.progress[i]);
  bars->drawResourceBars();
  EXPECT_EQ(bars->currentSite(), "");
  EXPECT_EQ(sites.back(), "");
}

}  // namespace
}  // namespace qv::monitor
