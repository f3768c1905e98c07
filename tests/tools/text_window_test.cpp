// The "TracerouteWnd" windows, headless: the painted lines, the fit to the
// text and the screen, the buttons (close ends the window and its worker,
// copy puts the CR LF text on the clipboard, the pin toggles top-most, stop
// marks the request) with their hover tips, dragging, the site menu of the
// right button and its commands, the "*" text that closes, and the tooltip
// variant driven from another thread. The owner's stop() ends everything.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/gdi.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "platform/ui_clipboard.h"
#include "platform/ui_window.h"
#include "resources/respopup.h"
#include "resources/tool_pictures.h"
#include "settings/settings.h"
#include "support/temp_home.h"
#include "tools/network_tools.h"
#include "tools/scripted_echo.h"
#include "tools/text_window.h"

namespace qv::tools {
namespace {

// The ping's 500 ms between echoes pass in 5 ms.
const int kScaled = setenv("QUORVANTA_TIME_SCALE", "0.01", 1);

using test::reply;
using test::Script;

const gdi::Rect kScreen{0, 0, 1024, 768};

// Four rounds rather than one, so that a message posted while another is being handled still gets
// its turn before the caller looks at the window.
void pump() {
  for (int i = 0; i < 4; ++i) ui::dispatchPending();
}

// Pumps the window layer until `pred` holds (a bound for a broken test).
bool pumpUntil(const std::function<bool()>& pred) {
  // The test's own thread handles the window messages, so each try dispatches first and only then
  // asks `pred`. Waiting without dispatching would leave a worker's redraw message unhandled and
  // the window at its old size.
  return Script::waitFor([&] {
    ui::dispatchPending();
    return pred();
  });
}

gdi::Point centre(const gdi::Rect& r) { return gdi::Point{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Press and release go to the same client point, because a button acts only if the release still
// lies on it. The release carries 0 as its key state, since no button is held any more.
void click(ui::WindowId w, gdi::Point p) {
  ui::send(w, ui::kMsgLButtonDown, ui::kMkLButton, ui::mouseLParam(p.x, p.y));
  ui::send(w, ui::kMsgLButtonUp, 0, ui::mouseLParam(p.x, p.y));
}

// The width is read afresh for each click: the buttons are placed by the window's width, and that
// changes whenever a new text refits the window.
void clickButton(ui::WindowId w, TextKind kind, TextButton b) {
  click(w, centre(textButtonRect(kind, b, ui::windowRect(w).width())));
}

// Does what a worker does, from the test's thread: stores the text, asks for a redraw, then pumps
// so that the window has refitted itself before the caller measures it. With a text starting with
// "*" the window is already gone on return.
void setText(TextRecord& r, const std::string& text) {
  r.setText(text);
  r.redraw();
  pump();
}

// Pixels of the text's colour family (light on the dark background) in
// rows [top, bottom).
int lightPixels(const gdi::Surface& s, int top, int bottom) {
  // Rows outside the surface are cut off, so a caller may pass a range that runs past the bottom;
  // a range left empty counts 0. Red and blue must both exceed 150.
  int n = 0;
  for (int y = std::max(top, 0); y < std::min(bottom, s.height()); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (gdi::redOf(s.pixel(x, y)) > 150 && gdi::blueOf(s.pixel(x, y)) > 150) ++n;
  return n;
}

// Gives -1 when the rows hold no light pixel. The rows are not cut to the surface here, so the
// caller must pass rows that lie on it.
int rightmostLight(const gdi::Surface& s, int top, int bottom) {
  int right = -1;
  for (int y = top; y < bottom; ++y)
    for (int x = 0; x < s.width(); ++x)
      if (gdi::redOf(s.pixel(x, y)) > 150) right = std::max(right, x);
  return right;
}

// Gives each test a fixed screen and pointer, so that window positions can be checked as plain
// numbers, and closes whatever windows the test leaves behind.
class TextWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::setScreenForTest(kScreen, kScreen);
    // New windows open near the pointer; from (100, 100) the corner comes out at (108, 108). A
    // test that needs another place moves the pointer before it opens its window.
    ui::setCursorPosForTest(gdi::Point{100, 100});
    pump();
  }
  void TearDown() override {
    // Many tests close their windows themselves, so an id in the list may be dead by now; only
    // those still alive are destroyed.
    for (ui::WindowId w : opened)
      if (ui::isWindow(w)) ui::destroyWindow(w);
    pump();
  }
  TextWindow open(const std::string& host, TextKind kind, TextWindowHooks hooks = {}) {
    TextWindow tw = openTextWindow(host, kind, std::move(hooks));
    // Noted at once, so that the window is closed in TearDown even when an assertion ends the test
    // early.
    opened.push_back(tw.window);
    return tw;
  }
  std::vector<ui::WindowId> opened;
};

TEST_F(TextWindowTest, PaintsOneLinePerPartAndFitsTheText) {
  TextWindow tw = open("site.example", TextKind::Ping);
  ASSERT_NE(tw.window, 0u);
  const ui::WindowId w = tw.window;
  EXPECT_EQ(ui::windowClass(w), kTextWindowClass);
  EXPECT_TRUE(ui::isVisible(w));
  EXPECT_FALSE(ui::isTopmost(w));
  EXPECT_EQ(ui::windowRect(w).left, 108);  // near the mouse
  EXPECT_EQ(ui::windowRect(w).top, 108);

  // A lone CR separates the lines: two of them make three lines, the middle one the longest so
  // that it decides the width.
  const std::string text = "first\rsecond, a longer line\rthird";
  setText(*tw.record, text);
  // Taken from the same function the fit is checked against. The pixel checks further down then
  // test independently that this size really holds the painted text.
  const gdi::Size want = textWindowSize(TextKind::Ping, text);
  EXPECT_EQ(ui::windowRect(w).width(), want.width);
  EXPECT_EQ(ui::windowRect(w).height(), want.height);
  // Refitting changes the size but leaves the left edge where it was, as there is room on the
  // screen.
  EXPECT_EQ(ui::windowRect(w).left, 108);

  const gdi::Surface* s = ui::paintWindow(w);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->pixel(s->width() / 2, s->height() - 1), kTextWindowBackground);
  EXPECT_EQ(s->pixel(s->width() / 2, kTextButtonSide), gdi::kWhite);  // the line under the strip
  const gdi::Point origin = textOrigin(TextKind::Ping);
  const int lh = textLineHeight(TextKind::Ping);
  // From top to bottom: the space above the text, three line heights, then one margin. The margin
  // must stay free of text, which the count of 0 light pixels below confirms.
  EXPECT_EQ(want.height, origin.y + 3 * lh + kTextMargin);
  for (int i = 0; i < 3; ++i) EXPECT_GT(lightPixels(*s, origin.y + i * lh, origin.y + (i + 1) * lh), 0) << i;
  EXPECT_EQ(lightPixels(*s, origin.y + 3 * lh, s->height()), 0);
  // The second line is the widest, and it fits.
  const int right1 = rightmostLight(*s, origin.y + lh, origin.y + 2 * lh);
  EXPECT_GT(right1, rightmostLight(*s, origin.y, origin.y + lh));
  EXPECT_LT(right1, s->width() - 1);
  // The upper limit on the slack: the widest line must end close to the right edge, so a window
  // that is merely far too wide fails here, although it would pass the check before.
  EXPECT_GT(right1, s->width() - 2 * kTextMargin - 10);

  // Shorter text: the window shrinks again, but not below its buttons.
  setText(*tw.record, "x");
  // The least width is three button sides, even for a ping window, which has only two buttons.
  EXPECT_EQ(ui::windowRect(w).width(), 3 * kTextButtonSide);
  EXPECT_EQ(ui::windowRect(w).height(), origin.y + lh + kTextMargin);
}

TEST_F(TextWindowTest, StaysOnTheScreenAndNeverGrowsBeyondIt) {
  // Only 24 pixels remain to the right of the pointer and 28 below it, so a window opened at the
  // usual offset would run off the 1024 by 768 screen and has to be moved back.
  ui::setCursorPosForTest(gdi::Point{1000, 740});
  TextWindow tw = open("site.example", TextKind::Traceroute);
  const ui::WindowId w = tw.window;
  gdi::Rect r = ui::windowRect(w);
  EXPECT_LE(r.right, kScreen.right);
  EXPECT_LE(r.bottom, kScreen.bottom);
  setText(*tw.record, "a line\rof some length, long enough to need room");
  r = ui::windowRect(w);
  EXPECT_LE(r.right, kScreen.right);
  EXPECT_LE(r.bottom, kScreen.bottom);
  // Near the edge the window is moved and not cut: it still has the full width its text asks for.
  EXPECT_EQ(r.width(), textWindowSize(TextKind::Traceroute, tw.record->text()).width);

  // Too big both ways: 400 wide letters in the first line, and 101 lines in all. Now moving is not
  // enough, and each side is held to the screen's size less kScreenGap.
  std::string huge(400, 'W');
  for (int i = 0; i < 100; ++i) huge += "\rline";
  setText(*tw.record, huge);
  r = ui::windowRect(w);
  EXPECT_EQ(r.width(), kScreen.width() - kScreenGap);
  EXPECT_EQ(r.height(), kScreen.height() - kScreenGap);
  EXPECT_GE(r.left, 0);
  EXPECT_GE(r.top, 0);
  EXPECT_LE(r.right, kScreen.right);
  EXPECT_LE(r.bottom, kScreen.bottom);
}

TEST_F(TextWindowTest, CopyPinStopAndTheirTips) {
  TextWindow tw = open("10.0.0.5", TextKind::Traceroute);
  const ui::WindowId w = tw.window;
  setText(*tw.record, "Tracing route to 10.0.0.5 [10.0.0.5]\r[ 1] ");
  // Stays valid for the button positions below, because the text, and with it the window's width,
  // is not changed again in this test.
  const int width = ui::windowRect(w).width();

  // A known content first, so that the check cannot pass on something an earlier copy left there.
  ui::setClipboardText("before");
  clickButton(w, TextKind::Traceroute, TextButton::Copy);
  // Each line is ended by CR LF, the last one too: the one CR in the text becomes two line ends on
  // the clipboard.
  EXPECT_EQ(ui::clipboardText(), "Tracing route to 10.0.0.5 [10.0.0.5]\r\n[ 1] \r\n");

  const gdi::Point pin = centre(textButtonRect(TextKind::Traceroute, TextButton::Pin, width));
  // Sampled 3 pixels below the button's centre, at a spot where the raised and the pressed pin
  // differ. The colour is remembered so that the second click can be shown to bring the same
  // picture back.
  const gdi::Colour pinUp = ui::paintWindow(w)->pixel(pin.x, pin.y + 3);
  clickButton(w, TextKind::Traceroute, TextButton::Pin);
  EXPECT_TRUE(ui::isTopmost(w));
  EXPECT_NE(ui::paintWindow(w)->pixel(pin.x, pin.y + 3), pinUp);  // the pin is pressed in
  clickButton(w, TextKind::Traceroute, TextButton::Pin);
  EXPECT_FALSE(ui::isTopmost(w));
  EXPECT_EQ(ui::paintWindow(w)->pixel(pin.x, pin.y + 3), pinUp);

  // The button only sets this flag in the record. No worker runs here, so the window stays open
  // and its text unchanged.
  EXPECT_FALSE(tw.record->stopPressed.load());
  clickButton(w, TextKind::Traceroute, TextButton::Stop);
  EXPECT_TRUE(tw.record->stopPressed.load());

  // A press that leaves the button before it is released does nothing.
  const gdi::Point close = centre(textButtonRect(TextKind::Traceroute, TextButton::Close, width));
  ui::send(w, ui::kMsgLButtonDown, ui::kMkLButton, ui::mouseLParam(close.x, close.y));
  ui::send(w, ui::kMsgLButtonUp, 0, ui::mouseLParam(close.x, 60));
  EXPECT_TRUE(ui::isWindow(w));

  const std::pair<TextButton, const char*> tips[] = {{TextButton::Pin, "Always On Top"},
                                                     {TextButton::Close, "Close"},
                                                     {TextButton::Copy, "Copy to Clipboard"},
                                                     {TextButton::Stop, "Stop Trace and Resolve Names"}};
  for (const auto& [button, tip] : tips) {
    const gdi::Point p = centre(textButtonRect(TextKind::Traceroute, button, width));
    ui::send(w, ui::kMsgMouseMove, 0, ui::mouseLParam(p.x, p.y));
    EXPECT_EQ(ui::tipText(), tip);
    EXPECT_EQ(ui::tipWindow(), w);
  }
  // This point lies on no button, so the last tip has to disappear.
  ui::send(w, ui::kMsgMouseMove, 0, ui::mouseLParam(10, 40));
  EXPECT_EQ(ui::tipText(), "");

  // Once the names are being resolved the stop button is gone.
  tw.record->stopShown.store(false);
  // The same text again: changing stopShown alone tells the window nothing, while this asks for a
  // redraw and pumps.
  setText(*tw.record, tw.record->text());
  EXPECT_TRUE(textButtonRect(TextKind::Traceroute, TextButton::Stop, width, false).empty());
  // The last argument says whether the stop button is shown. Asking with true gives the place
  // where it was, and at that place the hit test with false must find nothing and the window must
  // show plain background.
  const gdi::Point stop = centre(textButtonRect(TextKind::Traceroute, TextButton::Stop, width, true));
  EXPECT_EQ(textButtonAt(TextKind::Traceroute, stop.x, stop.y, width, false), TextButton::None);
  EXPECT_EQ(ui::paintWindow(w)->pixel(stop.x, stop.y), kTextWindowBackground);

  // A ping window has only the pin and the close button.
  EXPECT_TRUE(textButtonRect(TextKind::Ping, TextButton::Copy, 200).empty());
  EXPECT_TRUE(textButtonRect(TextKind::Ping, TextButton::Stop, 200).empty());
  EXPECT_FALSE(textButtonRect(TextKind::Ping, TextButton::Close, 200).empty());
}

TEST_F(TextWindowTest, TheLeftButtonDragsTheWindow) {
  TextWindow tw = open("site.example", TextKind::Ping);
  const ui::WindowId w = tw.window;
  setText(*tw.record, "some text to hold on to");
  const gdi::Rect before = ui::windowRect(w);
  // The messages as the desktop gives them: the pointer on the screen, and
  // in client coordinates of the window where it is now.
  auto mouse = [&](uint32_t msg, int sx, int sy) {
    ui::setCursorPosForTest(gdi::Point{sx, sy});
    // Read again for every message, since the window moves during the drag. The second move is
    // sent at screen offset 55 while the window already stands 10 further right, so its client x
    // is 45, not 55.
    const gdi::Rect r = ui::windowRect(w);
    ui::send(w, msg, msg == ui::kMsgLButtonUp ? 0 : ui::kMkLButton, ui::mouseLParam(sx - r.left, sy - r.top));
  };
  mouse(ui::kMsgLButtonDown, before.left + 40, before.top + 30);
  // With the mouse captured, moves still reach the window when the pointer runs ahead of it and
  // leaves its area.
  EXPECT_EQ(ui::captureWindow(), w);
  mouse(ui::kMsgMouseMove, before.left + 50, before.top + 37);
  EXPECT_EQ(ui::windowRect(w).left, before.left + 10);
  mouse(ui::kMsgMouseMove, before.left + 55, before.top + 37);
  mouse(ui::kMsgLButtonUp, before.left + 55, before.top + 37);
  EXPECT_EQ(ui::captureWindow(), 0u);
  const gdi::Rect after = ui::windowRect(w);
  // Down at offset (40, 30) and up at (55, 37) makes a shift of 15 and 7. The two moves must add
  // up to that, without counting the first 10 twice.
  EXPECT_EQ(after.left, before.left + 15);
  EXPECT_EQ(after.top, before.top + 7);
  EXPECT_EQ(after.width(), before.width());
  EXPECT_TRUE(ui::isWindow(w));
}

TEST_F(TextWindowTest, TheRightButtonShowsTheSiteMenuForTheHost) {
  // The hooks below write into these by reference, so they show which command reached which hook,
  // and with what host.
  std::vector<std::pair<std::string, TextKind>> tools;
  std::vector<std::string> registrations, copies;
  TextWindowHooks hooks;
  hooks.openTool = [&](const std::string& h, TextKind k) { tools.emplace_back(h, k); };
  hooks.domainRegistration = [&](const std::string& h) { registrations.push_back(h); };
  hooks.copyUrl = [&](const std::string& h) { copies.push_back(h); };
  TextWindow tw = open("site.example", TextKind::Ping, hooks);
  const ui::WindowId w = tw.window;

  ui::Menu shown;
  int pick = resources::IDM_TRACEROUTE;
  // Plays the user: keeps a copy of the menu it is shown and answers with `pick`. As `pick` is
  // captured by reference, setting it before the next release chooses the next command. The
  // earlier responder is kept and put back at the end, because this one refers to locals of the
  // test.
  auto previous = ui::setMenuResponder([&](const ui::Menu& m) -> std::optional<int> {
    shown = m;
    return pick;
  });
  ui::send(w, ui::kMsgRButtonDown, ui::kMkRButton, ui::mouseLParam(30, 30));
  // The menu comes with the release; the later rounds therefore send no press at all.
  ui::send(w, ui::kMsgRButtonUp, 0, ui::mouseLParam(30, 30));
  ASSERT_NE(shown.find(resources::IDM_SITE_NAME), nullptr);
  EXPECT_EQ(shown.find(resources::IDM_SITE_NAME)->text, "site.example");
  // The site name is a heading, not a command. Copy URL and the request and response items are
  // greyed as well, while the three tools that need just a host stay open to choice.
  EXPECT_TRUE(shown.find(resources::IDM_SITE_NAME)->grayed);
  EXPECT_TRUE(shown.find(resources::IDM_COPY_URL)->grayed);
  EXPECT_TRUE(shown.find(resources::IDM_SHOW_REQUEST)->grayed);
  EXPECT_TRUE(shown.find(resources::IDM_SHOW_RESPONSE)->grayed);
  EXPECT_TRUE(shown.find(resources::IDM_SHOW_BOTH)->grayed);
  EXPECT_FALSE(shown.find(resources::IDM_PING)->grayed);
  EXPECT_FALSE(shown.find(resources::IDM_TRACEROUTE)->grayed);
  EXPECT_FALSE(shown.find(resources::IDM_DOMAIN_REGISTRATION)->grayed);
  // One answer from the menu makes exactly one call, with the window's host and the chosen kind.
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(tools[0], std::make_pair(std::string("site.example"), TextKind::Traceroute));

  pick = resources::IDM_PING;
  ui::send(w, ui::kMsgRButtonUp, 0, ui::mouseLParam(30, 30));
  pick = resources::IDM_DOMAIN_REGISTRATION;
  ui::send(w, ui::kMsgRButtonUp, 0, ui::mouseLParam(30, 30));
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[1].second, TextKind::Ping);
  EXPECT_EQ(registrations, std::vector<std::string>{"site.example"});
  // Copy URL is greyed, so the menu cannot give it; the command itself goes to the hook.
  ui::send(w, ui::kMsgCommand, resources::IDM_COPY_URL, 0);
  EXPECT_EQ(copies, std::vector<std::string>{"site.example"});

  // A window whose host is no host shows no menu.
  TextWindow bad = open("not a host", TextKind::Ping, hooks);
  // Emptied first, or the menu of the good window would still be found below.
  shown = ui::Menu{};
  ui::send(bad.window, ui::kMsgRButtonUp, 0, ui::mouseLParam(30, 30));
  EXPECT_EQ(shown.find(resources::IDM_SITE_NAME), nullptr);
  ui::setMenuResponder(std::move(previous));
}

TEST_F(TextWindowTest, ATextStartingWithAStarClosesTheWindow) {
  TextWindow tw = open("site.example", TextKind::Ping);
  setText(*tw.record, "*");
  EXPECT_FALSE(ui::isWindow(tw.window));
  // The record outlives its window, so whoever still holds it can learn that the window has gone.
  EXPECT_TRUE(tw.record->windowGone());
  // Found while painting, it closes too.
  TextWindow other = open("site.example", TextKind::Traceroute);
  other.record->setText("*close");
  // No redraw() this time: the window is not told of the text and can discover the star only when
  // it paints. The paint still yields a surface, and the window is expected to be gone once the
  // queue has run.
  ui::invalidate(other.window);
  ASSERT_NE(ui::paintWindow(other.window), nullptr);
  pump();
  EXPECT_FALSE(ui::isWindow(other.window));
  // Esc closes too.
  TextWindow third = open("site.example", TextKind::Ping);
  ui::send(third.window, ui::kMsgKeyDown, ui::kVkEscape, 0);
  EXPECT_FALSE(ui::isWindow(third.window));
}

TEST_F(TextWindowTest, TheTooltipIsYellowWithoutButtonsAndPassesItsClicksOn) {
  std::vector<std::pair<uint32_t, gdi::Point>> clicks;
  TextTip tip;
  // The callback receives the clicks that the tooltip does not use itself. The window is created
  // hidden but already top-most.
  ASSERT_TRUE(tip.create([&](uint32_t m, const gdi::Point& p) { clicks.emplace_back(m, p); }));
  const ui::WindowId w = tip.window();
  opened.push_back(w);
  EXPECT_EQ(ui::windowClass(w), kTextWindowClass);
  EXPECT_TRUE(ui::isTopmost(w));
  EXPECT_FALSE(ui::isVisible(w));
  EXPECT_FALSE(tip.isShown());

  // The tooltip thread of the resource bars drives it.
  const std::string text = "Receiving an image from\rsite.example\r10 / 20 bytes Received (50%)";
  // The test's thread sits in join() and dispatches nothing meanwhile, so setText, place and show
  // must return without waiting for the window's thread; otherwise this would hang.
  std::thread([&] {
    tip.setText(text);
    tip.place(gdi::Point{100, 200});
    tip.show(true);
  }).join();
  // True before any pumping: isShown() reports what was asked for, while the window itself becomes
  // visible only after its messages are dispatched.
  EXPECT_TRUE(tip.isShown());
  pump();
  EXPECT_TRUE(ui::isVisible(w));
  EXPECT_EQ(tip.text(), text);
  gdi::Rect r = ui::windowRect(w);
  EXPECT_EQ(r.left, 100);
  EXPECT_EQ(r.top, 200);
  const gdi::Size size = TextTip::sizeFor(text);
  EXPECT_EQ(r.width(), size.width);
  EXPECT_EQ(r.height(), size.height);
  EXPECT_EQ(size.height, textOrigin(TextKind::Tip).y + 3 * textLineHeight(TextKind::Tip) + kTipMargin);

  const gdi::Surface* s = ui::paintWindow(w);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->pixel(0, 0), kTipBackground);
  int dark = 0, white = 0;
  for (int y = 0; y < s->height(); ++y)
    for (int x = 0; x < s->width(); ++x) {
      if (gdi::redOf(s->pixel(x, y)) < 100) ++dark;
      if (s->pixel(x, y) == gdi::kWhite) ++white;
    }
  EXPECT_GT(dark, 0);   // black text
  EXPECT_EQ(white, 0);  // no strip, no line
  // The 6-point font is small: three lines in less than 40 pixels.
  EXPECT_LT(size.height, 40);

  ui::send(w, ui::kMsgLButtonDown, ui::kMkLButton, ui::mouseLParam(5, 6));
  ui::send(w, ui::kMsgRButtonUp, 0, ui::mouseLParam(7, 8));
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].first, ui::kMsgLButtonDown);
  // The click is passed on in screen coordinates: client (5, 6) in a window at (100, 200) gives
  // (105, 206).
  EXPECT_EQ(clicks[0].second.x, 105);
  EXPECT_EQ(clicks[0].second.y, 206);
  EXPECT_EQ(clicks[1].first, ui::kMsgRButtonUp);
  EXPECT_EQ(ui::windowRect(w).left, 100);  // no drag

  // Just above a point: its bottom left corner there; a new text keeps it.
  tip.place(gdi::Point{100, 500}, TextTip::Anchor::BottomLeft);
  pump();
  EXPECT_EQ(ui::windowRect(w).bottom, 500);
  // From three lines down to one the window gets lower, so its top has to move down for the bottom
  // edge to stay at 500.
  tip.setText("one line");
  pump();
  EXPECT_EQ(ui::windowRect(w).bottom, 500);
  EXPECT_EQ(ui::windowRect(w).height(), TextTip::sizeFor("one line").height);
  // Kept on the screen.
  tip.place(gdi::Point{1020, 760});
  pump();
  EXPECT_LE(ui::windowRect(w).right, kScreen.right);
  EXPECT_LE(ui::windowRect(w).bottom, kScreen.bottom);

  tip.show(false);
  // Hiding works like showing: the state changes at once, the window follows with the next pump.
  EXPECT_FALSE(tip.isShown());
  pump();
  EXPECT_FALSE(ui::isVisible(w));
  tip.destroy();
  EXPECT_FALSE(ui::isWindow(w));
}

// ---- with the owner and its workers ----

class ToolsWindows : public TextWindowTest {
 protected:
  void SetUp() override {
    TextWindowTest::SetUp();
    // The echoes are answered by the script and not by the network, so the times and hop counts in
    // the texts are known beforehand.
    services.openIcmp = script->factory();
  }
  // The order of these members matters: the registry lives in the temporary directory, the
  // settings use the registry and the services use the settings. They are built in this order and
  // destroyed in reverse.
  qv::test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  std::shared_ptr<Script> script = std::make_shared<Script>();
  ToolServices services{settings};
};

TEST_F(ToolsWindows, TheCloseButtonDestroysTheWindowAndTheWorkerEnds) {
  // The reply's 250 appears in the text as "(6 hops)"; the 64 used in the next test gives a text
  // without a hop count.
  script->setFallback(reply(0, nullptr, 3, 250));
  NetworkTools tools(services);
  const ui::WindowId w = tools.openPing("10.0.0.5");
  ASSERT_NE(w, 0u);
  // Held here so that the text and the finished flag can still be read after the window is
  // destroyed.
  std::shared_ptr<TextRecord> rec = tools.recordOf(w);
  ASSERT_NE(rec, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return rec->text() == "10.0.0.5 Ping: 3ms (6 hops)"; }));
  // The window fits itself to the worker's text once it has handled the
  // worker's message.
  EXPECT_TRUE(pumpUntil([&] { return ui::windowRect(w).width() == textWindowSize(TextKind::Ping, rec->text()).width; }));
  EXPECT_EQ(tools.runningWorkers(), 1u);

  clickButton(w, TextKind::Ping, TextButton::Close);
  EXPECT_FALSE(ui::isWindow(w));
  EXPECT_TRUE(rec->windowGone());
  // Nobody calls stop() here: the worker has to notice by itself that its window has gone. The
  // limit only keeps a broken test from waiting forever.
  EXPECT_TRUE(tools.waitIdle(20000));
  EXPECT_TRUE(rec->finished.load());
  EXPECT_EQ(tools.runningWorkers(), 0u);
  // Whatever the worker opened through the script's factory must be closed again when it ends.
  EXPECT_EQ(script->open(), 0);
}

TEST_F(ToolsWindows, TheMenusPingOpensAnotherWindowForTheHost) {
  script->setFallback(reply(0, nullptr, 3, 64));
  NetworkTools tools(services);
  const ui::WindowId w = tools.openTraceroute("10.0.0.6");
  ASSERT_NE(w, 0u);
  const std::shared_ptr<TextRecord> trace = tools.recordOf(w);
  // Answers every menu with Ping. It is needed only for the one release below, which is handled
  // before send() returns, so the earlier responder goes back right after it.
  auto previous = ui::setMenuResponder([](const ui::Menu&) -> std::optional<int> { return resources::IDM_PING; });
  ui::send(w, ui::kMsgRButtonUp, 0, ui::mouseLParam(30, 30));
  ui::setMenuResponder(std::move(previous));
  ui::WindowId ping = 0;
  ASSERT_TRUE(pumpUntil([&] {
    // The menu command does not hand back the new window's id, so it is found as the one that is
    // not the traceroute's.
    for (ui::WindowId id : tools.windows())
      if (id != w) ping = id;
    return ping != 0 && tools.recordOf(ping)->text() == "10.0.0.6 Ping: 3ms";
  }));
  EXPECT_EQ(tools.recordOf(ping)->kind(), TextKind::Ping);
  ASSERT_TRUE(pumpUntil([&] { return trace->finished.load(); }));
  // The target itself answers the first echo, so the trace is complete after a single hop.
  EXPECT_EQ(trace->text(),
            "Tracing route to 10.0.0.6 [10.0.0.6]\r[ 1] ( 10.0.0.6        ) [    3ms] \r-- Traceroute complete --");
  tools.stop();
  EXPECT_FALSE(ui::isWindow(w));
  EXPECT_FALSE(ui::isWindow(ping));
}

TEST_F(ToolsWindows, StopEndsWorkersThatWaitAndClosesTheirWindows) {
  // No answer ever comes by itself: only the owner's stop ends the echoes.
  NetworkTools tools(services);
  const ui::WindowId trace = tools.openTraceroute("10.0.0.7");
  const ui::WindowId ping = tools.openPing("10.0.0.8");
  // Waits until both workers have made their echo call, so that stop() meets them while they wait
  // for an answer and not before they have begun.
  ASSERT_TRUE(Script::waitFor([&] { return script->calls().size() == 2; }));
  EXPECT_EQ(tools.runningWorkers(), 2u);
  tools.stop();
  // Checked without waiting: when stop() returns, the workers have ended and their windows are
  // closed.
  EXPECT_EQ(tools.runningWorkers(), 0u);
  EXPECT_EQ(script->open(), 0);
  EXPECT_FALSE(ui::isWindow(trace));
  EXPECT_FALSE(ui::isWindow(ping));
  // After stop() the owner opens nothing more and gives 0 in place of a window id.
  EXPECT_EQ(tools.openPing("10.0.0.8"), 0u);
  tools.stop();  // twice is fine
}

}  // namespace
}  // namespace qv::tools
