// The toolbar window, headless: its drawing (gripper, faces under the
// pointer and pressed, pictures without their key colour, the panel), a
// click running its tool, moving by the gripper with and without snapping,
// reordering with the right button, and the tool and toolbar menus.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/ui.h"
#include "platform/ui_window.h"
#include "settings/settings.h"
#include "support/pump.h"
#include "support/temp_home.h"
#include "resources/toolbar_pictures.h"
#include "tools/search_services.h"
#include "tools/toolbar_window.h"

namespace qv::tools {
namespace {

using namespace resources;

// Whether the toolbar shows the button of `key` as drawn alone with `face`.
bool buttonShown(const gdi::Surface& bar, const ToolButton& b, resources::Face face) {
  // As large as the toolbar, so that the button lies at the same coordinates in both and the
  // pixels compare one to one.
  std::unique_ptr<gdi::Surface> alone = gdi::Surface::createRgb(bar.width(), bar.height());
  // The toolbar's own background, so that pixels which the drawing leaves untouched match too.
  alone->fill(resources::kToolbarFace);
  const gdi::Rect r{b.x, kButtonTop, b.x + kButtonWidth, kButtonTop + kButtonHeight};
  resources::drawToolButton(*alone, r, b.tool.icon, face);
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (bar.pixel(x, y) != alone->pixel(x, y)) return false;
  return true;
}

// Builds a loaded model and the hooks, but leaves the window to make(), so that a test can first
// set further hooks or replace the model. Mouse input is sent as messages to the window, tools
// that run are collected in `ran`, and the clock is the variable `tick`.
class ToolbarWindowTest : public ::testing::Test {
 protected:
  ToolbarWindowTest() {
    ui::setUiThread();
    ui::setScreenForTest({0, 0, 1000, 700}, {0, 0, 1000, 700});
    modelHooks.panelWidth = [] { return 150; };
    model = std::make_unique<ToolbarModel>(reg, settings, modelHooks);
    model->loadToolbar();
    // Set after loadToolbar, because a first start centres the toolbar and would overwrite winx.
    settings.rec.winx = 100;
    settings.rec.winy = 200;
    hooks.runTool = [this](int32_t k) { ran.push_back(k); };
    hooks.tickCount = [this] { return tick; };
  }
  ~ToolbarWindowTest() override {
    // A test may have no window left here. The key state is shared by the whole process and is put
    // back for the next test.
    if (bar) bar->destroy();
    ui::setKeyState(false, false);
  }
  void make() {
    bar = std::make_unique<ToolbarWindow>(*model, settings, hooks);
    // A failed ASSERT only leaves make(), not the test that called it.
    ASSERT_NE(bar->create(0), 0u);
  }
  // The point counts from the toolbar's top left corner as it stands now, so the same point means
  // another place on the screen once the toolbar has moved.
  void send(uint32_t msg, gdi::Point p, uintptr_t keys = 0) { ui::send(bar->window(), msg, keys, ui::mouseLParam(p.x, p.y)); }
  gdi::Point centreOf(int32_t key) {
    // Looked up at each call, so the point follows a reordering. The tool must be on the toolbar,
    // as the index is used unchecked.
    const ToolButton& b = model->buttons()[static_cast<size_t>(model->indexOf(key))];
    return {b.x + b.width / 2, kToolbarHeight / 2};
  }

  // The window is declared after the model and the hooks it is built from, so it is destroyed
  // before them.
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  ToolbarModelHooks modelHooks;
  std::unique_ptr<ToolbarModel> model;
  ToolbarWindowHooks hooks;
  std::unique_ptr<ToolbarWindow> bar;
  std::vector<int32_t> ran;
  uint32_t tick = 1000;
};

TEST_F(ToolbarWindowTest, ItDrawsItsToolsAndTheFacesFollowThePointer) {
  make();
  EXPECT_EQ(ui::windowClass(bar->window()), "ToolbarClass");
  EXPECT_EQ(ui::windowTitle(bar->window()), "Quorvanta Toolbar");
  // The default set is 38 + 152 + 7 * 22 + 48 = 392 pixels wide, so the right edge is at 492.
  EXPECT_EQ(ui::windowRect(bar->window()), (gdi::Rect{100, 200, 100 + model->width(), 200 + kToolbarHeight}));
  const gdi::Point help = centreOf(kToolHelp);
  const ToolButton& b = model->buttons()[static_cast<size_t>(model->indexOf(kToolHelp))];
  const gdi::Surface* s = ui::paintWindow(bar->window());
  ASSERT_NE(s, nullptr);
  // Its picture on a flat face.
  EXPECT_TRUE(buttonShown(*s, b, resources::Face::Flat));
  // The panel shows the resource bars through.
  const ToolButton& panel = model->buttons()[static_cast<size_t>(model->indexOf(kToolPanel))];
  EXPECT_EQ(s->pixel(panel.x + 10, 10), kPanelColour);

  send(ui::kMsgMouseMove, help);
  EXPECT_EQ(bar->hovered(), model->indexOf(kToolHelp));
  // Painted anew for each check, as the face changes with every message.
  EXPECT_TRUE(buttonShown(*ui::paintWindow(bar->window()), b, resources::Face::Raised));
  send(ui::kMsgLButtonDown, help);
  EXPECT_TRUE(buttonShown(*ui::paintWindow(bar->window()), b, resources::Face::Pushed));
  send(ui::kMsgLButtonUp, help);
  EXPECT_EQ(ran, std::vector<int32_t>{kToolHelp});
  send(ui::kMsgMouseLeave, help);
  EXPECT_EQ(bar->hovered(), -1);
}

TEST_F(ToolbarWindowTest, AClickRunsOnlyTheToolItStartedAndEndedOn) {
  make();
  // Pressed on one tool and let go on another: neither may run.
  send(ui::kMsgLButtonDown, centreOf(kToolHelp));
  send(ui::kMsgLButtonUp, centreOf(kToolAbout));
  EXPECT_TRUE(ran.empty());
  send(ui::kMsgLButtonDown, centreOf(kToolAbout));
  send(ui::kMsgLButtonUp, centreOf(kToolAbout));
  EXPECT_EQ(ran, std::vector<int32_t>{kToolAbout});
  send(ui::kMsgLButtonDown, centreOf(kToolPanel));  // the panel is no button
  send(ui::kMsgLButtonUp, centreOf(kToolPanel));
  EXPECT_EQ(ran.size(), 1u);
}

TEST_F(ToolbarWindowTest, TheGripperMovesItSnappingToTheEdgesUnlessCtrlIsHeld) {
  std::vector<gdi::Rect> moves;
  // Set before make(), which hands the hooks to the window.
  hooks.moved = [&](const gdi::Rect& f) { moves.push_back(f); };
  make();
  send(ui::kMsgLButtonDown, {10, 10});
  // 97 pixels left: the left edge comes to 3, within the snap distance.
  send(ui::kMsgMouseMove, {10 - 97, 10});
  EXPECT_EQ(ui::windowRect(bar->window()).left, 0);
  // The height is far from both edges, so only the left edge snaps.
  EXPECT_EQ(ui::windowRect(bar->window()).top, 200);
  send(ui::kMsgLButtonUp, {10, 10});
  EXPECT_EQ(settings.rec.winx.load(), 0);
  EXPECT_EQ(settings.rec.winy.load(), 200);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().left, 0);

  // With Ctrl held at some moment, no snapping for the rest of the move.
  send(ui::kMsgLButtonDown, {10, 10});
  // This drag starts with the left edge at 0 and takes it to 50. The next point counts from there,
  // so 47 to the left gives 3. That message carries no Ctrl, yet the edge stays at 3, where the
  // first drag went to 0.
  send(ui::kMsgMouseMove, {10 + 50, 10}, ui::kMkControl);
  // To 3 from the left edge and 3 from the bottom: left where it is.
  send(ui::kMsgMouseMove, {10 - 47, 10 + 700 - 3 - kToolbarHeight - 200});
  const gdi::Rect f = ui::windowRect(bar->window());
  EXPECT_EQ(f.left, 3);
  EXPECT_EQ(f.bottom, 697);
  send(ui::kMsgLButtonUp, {10, 10});
  EXPECT_EQ(settings.rec.winx.load(), 3);
}

TEST_F(ToolbarWindowTest, ARightDragReordersAndADoubleRightClickOffersToRemove) {
  make();
  // Blocking dragged onto Setup, its left neighbour: they change places.
  const int blocking = model->indexOf(kToolBlocking);
  // In the default set Setup has index 3 and Blocking 4, so Blocking ends at 3.
  send(ui::kMsgRButtonDown, centreOf(kToolBlocking));
  send(ui::kMsgMouseMove, centreOf(kToolSetup));
  send(ui::kMsgRButtonUp, centreOf(kToolSetup));
  EXPECT_EQ(model->indexOf(kToolBlocking), blocking - 1);
  // Never behind the idle buttons.
  send(ui::kMsgRButtonDown, centreOf(kToolAbout));
  send(ui::kMsgMouseMove, centreOf(kToolIdle));
  send(ui::kMsgRButtonUp, centreOf(kToolIdle));
  EXPECT_EQ(model->buttons().back().tool.key, kToolIdle);

  std::vector<ui::Menu> menus;
  int pick = IDM_TOOL_REMOVE;
  // Answers each menu at once with `pick` and keeps a copy to look at. `pick` is captured by
  // reference, so a later change to it decides the next answer.
  ui::MenuResponder previous = ui::setMenuResponder([&](const ui::Menu& m) -> std::optional<int> {
    menus.push_back(m);
    return pick;
  });
  const int width = model->width();
  // Well away from the presses above, which came at tick 1000.
  tick = 5000;
  send(ui::kMsgRButtonDown, centreOf(kToolHelp));
  send(ui::kMsgRButtonUp, centreOf(kToolHelp));
  tick = 5000 + kDoubleClickMs + 1;  // too slow: no menu
  send(ui::kMsgRButtonDown, centreOf(kToolHelp));
  send(ui::kMsgRButtonUp, centreOf(kToolHelp));
  EXPECT_TRUE(menus.empty());
  // The press that came too late counts as the first of a new pair, so this one, 100 later,
  // completes it. The menu opens on the press, before the button is let go.
  tick += 100;
  send(ui::kMsgRButtonDown, centreOf(kToolHelp));
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].name, "ToolMenu");
  EXPECT_FALSE(model->has(kToolHelp));
  EXPECT_EQ(ui::windowRect(bar->window()).width(), width - kButtonPitch);
  EXPECT_EQ(model->width(), width - kButtonPitch);

  // A right click off the buttons: the toolbar's menu.
  std::vector<std::string> heard;
  // A new window, so that it gets the hook set next. The menu responder stays in place.
  bar.reset();
  hooks.menu.goIdle = [&] { heard.push_back("idle"); };
  make();
  pick = IDM_HIDE_WHEN_IDLE;
  // One press is enough here: the panel is not treated as a button, so no second click is awaited.
  send(ui::kMsgRButtonDown, centreOf(kToolPanel));
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[1].name, "ToolSysMenu");
  EXPECT_EQ(settings.rec.winkill.load(), 1);
  EXPECT_EQ(heard, std::vector<std::string>{"idle"});
  // The responder refers to local variables of this test and must not outlive them.
  ui::setMenuResponder(previous);
}

TEST_F(ToolbarWindowTest, ItHidesOrShrinksWhenIdleAndComesBackWhenActiveOrRestedOn) {
  make();
  // A new toolbar starts hidden and appears only with makeActive.
  EXPECT_EQ(bar->shape(), ToolbarShape::Hidden);
  EXPECT_FALSE(ui::isVisible(bar->window()));
  bar->makeActive();
  EXPECT_EQ(bar->shape(), ToolbarShape::Full);
  EXPECT_TRUE(ui::isVisible(bar->window()));
  settings.rec.winkill = 0;
  bar->goIdle();  // never idle
  EXPECT_EQ(bar->shape(), ToolbarShape::Full);
  settings.rec.winkill = 1;
  bar->goIdle();
  EXPECT_EQ(bar->shape(), ToolbarShape::Hidden);
  EXPECT_FALSE(ui::isVisible(bar->window()));
  bar->makeActive();
  settings.rec.winkill = 2;
  bar->goIdle();
  EXPECT_EQ(bar->shape(), ToolbarShape::Shrunk);
  // Shrinking keeps the top left corner, at 100, 200.
  EXPECT_EQ(ui::windowRect(bar->window()), (gdi::Rect{100, 200, 100 + kShrunkWidth, 200 + kShrunkHeight}));
  // The pointer passing over and leaving: still shrunk; resting on it: back.
  ui::setCursorPosForTest({500, 500});
  send(ui::kMsgMouseMove, {5, 5});
  // The condition never holds, so this just runs the message loop until the time is up and gives a
  // late return to full size the chance to show.
  test::pumpUntil([] { return false; }, 100);
  EXPECT_EQ(bar->shape(), ToolbarShape::Shrunk);
  // The same spot as the message's 5, 5, with the toolbar at 100, 200. Only the cursor's position
  // differs from the try before, so that is what decides.
  ui::setCursorPosForTest({105, 205});
  send(ui::kMsgMouseMove, {5, 5});
  EXPECT_TRUE(test::pumpUntil([&] { return bar->shape() == ToolbarShape::Full; }));
  EXPECT_EQ(ui::windowRect(bar->window()).width(), model->width());
  // Switched off by the user: nothing brings it back.
  bar->hide();
  settings.rec.NoProgWin = 1;
  bar->makeActive();
  EXPECT_EQ(bar->shape(), ToolbarShape::Hidden);
  settings.rec.NoProgWin = 0;
  // The setting allows the toolbar again, so only the argument keeps it hidden.
  bar->makeActive(true);  // blocked (an uninstallation runs)
  EXPECT_EQ(bar->shape(), ToolbarShape::Hidden);
}

TEST_F(ToolbarWindowTest, TheIdleButtonsSwitchHidingAndShrinkingWhenIdle) {
  int idles = 0;
  hooks.menu.goIdle = [&] { ++idles; };
  make();
  const ToolButton& b = model->buttons().back();
  ASSERT_EQ(b.tool.key, kToolIdle);
  // The layout is asked for the tool's place in the window, so its rectangles can be used directly
  // as mouse points.
  const resources::IdleButtonsLayout l = resources::idleButtonsLayout(gdi::Rect{b.x, 0, b.x + b.width, kToolbarHeight});
  const gdi::Point hide{(l.hide.left + l.hide.right) / 2, (l.hide.top + l.hide.bottom) / 2};
  const gdi::Point shrink{(l.shrink.left + l.shrink.right) / 2, (l.shrink.top + l.shrink.bottom) / 2};
  // These buttons act on the press: no release is sent before the setting is checked.
  send(ui::kMsgLButtonDown, hide);
  EXPECT_EQ(settings.rec.winkill.load(), 1);
  send(ui::kMsgLButtonDown, shrink);
  EXPECT_EQ(settings.rec.winkill.load(), 2);
  send(ui::kMsgLButtonDown, shrink);
  EXPECT_EQ(settings.rec.winkill.load(), 0);
  // Three presses but two calls: going to 1 and to 2 calls the hook, going back to 0 does not.
  EXPECT_EQ(idles, 2);
  // Their gripper part moves the toolbar like the left one.
  send(ui::kMsgLButtonDown, {(l.gripper.left + l.gripper.right) / 2, 10});
  send(ui::kMsgMouseMove, {(l.gripper.left + l.gripper.right) / 2 + 30, 10});
  // Let go at another point, yet the toolbar stays where the last move put it, at 100 + 30.
  send(ui::kMsgLButtonUp, {0, 0});
  EXPECT_EQ(settings.rec.winx.load(), 130);
}

TEST_F(ToolbarWindowTest, TheSearchBoxSitsInItsToolsPlaceAndTakesTheKeys) {
  modelHooks.searchFieldWidth = [] { return kSearchDefaultFieldWidth; };
  // The model is built again to get the new hook, and before make(), as the window refers to the
  // model.
  model = std::make_unique<ToolbarModel>(reg, settings, modelHooks);
  model->loadToolbar();
  ASSERT_TRUE(model->addTool(kToolSearch, true, true));
  std::vector<std::string> opened;
  SearchHooks searchHooks;
  searchHooks.openUrl = [&](std::string_view url, bool) {
    // Copied into a string, since the view need not stay valid after the call.
    opened.emplace_back(url);
    return 0;
  };
  int redraws = 0;
  SearchBox box(builtInSearchServices(), searchHooks, [&] { ++redraws; });
  make();
  bar->setSearchBox(&box);
  const ToolButton& b = model->buttons()[static_cast<size_t>(model->indexOf(kToolSearch))];
  EXPECT_EQ(box.rect().left, b.x);
  EXPECT_EQ(box.rect().width(), b.width);
  const gdi::Rect field = box.fieldRect();
  send(ui::kMsgLButtonDown, {field.left + 5, (field.top + field.bottom) / 2});
  send(ui::kMsgLButtonUp, {field.left + 5, (field.top + field.bottom) / 2});
  EXPECT_TRUE(box.hasFocus());
  EXPECT_TRUE(ran.empty());  // no tool ran, the toolbar did not move
  // The characters go to the toolbar's window, which passes them on to the box that has the focus.
  for (char c : std::string("two words")) ui::send(bar->window(), ui::kMsgChar, static_cast<uintptr_t>(c), 0);
  EXPECT_EQ(box.text(), "two words");
  // Chooses a menu's first item, and nothing from a menu without items.
  ui::MenuResponder previous = ui::setMenuResponder([](const ui::Menu& m) -> std::optional<int> {
    return m.items.empty() ? std::nullopt : std::optional<int>(m.items[0].id);
  });
  ui::send(bar->window(), ui::kMsgKeyDown, ui::kVkReturn, 0);
  ui::setMenuResponder(previous);
  ASSERT_EQ(opened.size(), 1u);
  // The space arrives as a plus sign in the address.
  EXPECT_NE(opened[0].find("two+words"), std::string::npos) << opened[0];
  // A click on a tool takes the focus from the box and runs the tool.
  send(ui::kMsgLButtonDown, centreOf(kToolHelp));
  send(ui::kMsgLButtonUp, centreOf(kToolHelp));
  EXPECT_FALSE(box.hasFocus());
  EXPECT_EQ(ran, std::vector<int32_t>{kToolHelp});
  // The box is local to this test and goes before the toolbar, which the fixture destroys later,
  // so the toolbar must let go of it first.
  bar->setSearchBox(nullptr);
}

TEST_F(ToolbarWindowTest, AToolsTipShowsItsNameAndMessagesAddAndRemoveTools) {
  make();
  send(ui::kMsgMouseMove, centreOf(kToolHelp));
  // The tip comes after a delay, so the message loop has to run until it is there.
  ASSERT_TRUE(test::pumpUntil([&] { return ui::tipWindow() == bar->window(); }));
  EXPECT_EQ(ui::tipText(), "Help");
  send(ui::kMsgMouseMove, centreOf(kToolAbout));
  ASSERT_TRUE(test::pumpUntil([&] { return ui::tipText() == "About Quorvanta"; }));
  send(ui::kMsgMouseLeave, {0, 0});
  EXPECT_EQ(ui::tipText(), "");
  // And it goes by itself after a while.
  send(ui::kMsgMouseMove, centreOf(kToolHelp));
  ASSERT_TRUE(test::pumpUntil([&] { return ui::tipText() == "Help"; }));
  EXPECT_TRUE(test::pumpUntil([&] { return ui::tipText().empty(); }));

  const int width = model->width();
  // The message carries the tool's key as its first parameter, and the window is resized along
  // with the model.
  ui::send(bar->window(), MSG_TOOLBAR_ADD_TOOL, kToolIgnoreList, 0);
  EXPECT_TRUE(model->has(kToolIgnoreList));
  EXPECT_EQ(ui::windowRect(bar->window()).width(), width + kButtonPitch);
  ui::send(bar->window(), MSG_TOOLBAR_REMOVE_TOOL, kToolIgnoreList, 0);
  EXPECT_FALSE(model->has(kToolIgnoreList));
  ui::send(bar->window(), MSG_TOOLBAR_SHOP_MENU, 0, 0);
  EXPECT_TRUE(model->has(kToolShop));
  // Not stored: the shopping tool is never taken from the stored list at a load.
  EXPECT_FALSE(model->buttons()[static_cast<size_t>(model->indexOf(kToolShop))].stored);
  EXPECT_EQ(model->buttons().back().tool.key, kToolIdle);
}

}  // namespace
}  // namespace qv::tools
