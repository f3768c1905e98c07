// The toolbar's window ("ToolbarClass", "Quorvanta Toolbar"): a 29-pixel
// strip that draws its gripper, tool buttons (raised under the pointer,
// pushed while pressed), the search box's place, the idle buttons and the
// panel the resource bars show through; that runs a tool on a click, moves
// with its gripper (snapping to the screen's edges unless Ctrl is held),
// reorders tools dragged with the right button, and opens the tool and
// toolbar menus.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/gdi.h"
#include "platform/ui.h"
#include "resources/toolbar_pictures.h"
#include "tools/search_box.h"
#include "tools/toolbar_menu.h"
#include "tools/toolbar_model.h"

namespace qv::settings {
class Settings;
}

namespace qv::tools {

inline constexpr char kToolbarClass[] = "ToolbarClass";
inline constexpr char kToolbarTitle[] = "Quorvanta Toolbar";
inline constexpr int kSnapDistance = 5;
inline constexpr uint32_t kDoubleClickMs = 500;
inline constexpr gdi::Colour kPanelColour = gdi::kBlack;  // where the resource bars show through
inline constexpr int kShrunkWidth = 40;  // what shows of a toolbar shrunk while idle
inline constexpr int kShrunkHeight = 28;
inline constexpr uint32_t kShrunkRestMs = 300;  // resting on it that long brings it back
inline constexpr uint32_t kTipDelayMs = 300;     // a tool's tip shows after the pointer rests this long
inline constexpr uint32_t kTipShownMs = 2000;    // and goes after this long
// Messages from elsewhere: add the tool named in wParam (saved and
// stored), remove it (saved), and add the shopping tool (not stored).
inline constexpr uint32_t MSG_TOOLBAR_ADD_TOOL = 3000;
inline constexpr uint32_t MSG_TOOLBAR_REMOVE_TOOL = 3001;
inline constexpr uint32_t MSG_TOOLBAR_SHOP_MENU = 1025;

// What shows of the toolbar: all of it, its left end (shrunk while idle) or
// nothing (hidden while idle, or taken away).
enum class ToolbarShape { Full, Shrunk, Hidden };

struct ToolbarWindowHooks {
  // A tool's button was clicked.
  std::function<void(int32_t key)> runTool;
  // The pointer moved over the toolbar (the resource bars' hold), the
  // toolbar moved (to where its panel now is), a menu is open or closed.
  std::function<void()> pointerOver;
  std::function<void(const gdi::Rect& frame)> moved;
  std::function<void(bool open)> menuOpen;
  // The toolbar menu's calls out.
  ToolbarMenuHooks menu;
  std::function<bool()> trayIconHidden;
  // Milliseconds (tests give their own).
  std::function<uint32_t()> tickCount;
};

class ToolbarWindow {
 public:
  ToolbarWindow(ToolbarModel& model, settings::Settings& settings, ToolbarWindowHooks hooks = {});
  ~ToolbarWindow();
  ToolbarWindow(const ToolbarWindow&) = delete;
  ToolbarWindow& operator=(const ToolbarWindow&) = delete;

  ToolbarWindowHooks& hooks() { return hooks_; }

  // The window at (winx, winy), hidden, owned by `owner`. 0 on failure.
  ui::WindowId create(ui::WindowId owner);
  void destroy();
  ui::WindowId window() const { return window_; }
  // Sizes the window to its tools after they changed.
  void toolsChanged();
  // The search box that sits in the "Search" tool's place (null: none); it
  // gets the pointer and keys it wants first.
  void setSearchBox(SearchBox* box);
  // The toolbar as drawn.
  void draw(gdi::Surface& s) const;
  // Where the panel is on the screen (the resource bars hang there); an
  // empty rect when the toolbar has no panel.
  gdi::Rect panelRect() const;
  int hovered() const { return hover_; }

  // Made active: the whole toolbar again, shown without taking the focus.
  // Nothing while the user switched it off (NoProgWin) or `blocked` says so.
  void makeActive(bool blocked = false);
  // Gone idle as winkill asks: hidden (1) or shrunk to its left end (2);
  // with 0 it never idles.
  void goIdle();
  // Taken away until made active.
  void hide();
  ToolbarShape shape() const { return shape_; }
  // The toolbar's menu at the pointer (the "Configure Toolbar" tool and a
  // right click off the tools).
  void showToolbarMenu() { openToolbarMenu(); }
  // Whether one of its menus is open now.
  bool menuOpen() const { return menuOpen_; }

  intptr_t windowProc(ui::WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam);

 private:
  gdi::Rect buttonRect(size_t i) const;
  bool onGripper(const gdi::Point& p) const;
  // The idle buttons' place, when the toolbar has them.
  std::optional<resources::IdleButtonsLayout> idleButtons() const;
  void moveTo(int left, int top, bool snap);
  void openToolbarMenu();
  void openToolMenu(size_t i);
  uint32_t now() const;

  void placeSearchBox();

  ToolbarModel& model_;
  SearchBox* search_ = nullptr;
  settings::Settings& settings_;
  ToolbarWindowHooks hooks_;
  ui::WindowId window_ = 0;
  int hover_ = -1;
  int pressed_ = -1;
  // Moving with the gripper: the pointer's offset in the window; Ctrl
  // held at any moment of the move turns snapping off.
  bool moving_ = false;
  bool snapOff_ = false;
  gdi::Point grab_;
  // Dragging a tool with the right button.
  int dragging_ = -1;
  bool dragged_ = false;
  int lastRightButton_ = -1;
  uint32_t lastRightTick_ = 0;
  ToolbarShape shape_ = ToolbarShape::Hidden;
  bool menuOpen_ = false;
  void setShape(ToolbarShape s);
};

}  // namespace qv::tools
