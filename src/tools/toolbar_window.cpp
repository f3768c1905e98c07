// The toolbar window's drawing and pointer handling. The model keeps the
// tools and their places; this file only shows them and turns the pointer
// into the model's changes and the tools' actions.
#include "tools/toolbar_window.h"

#include <algorithm>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/ui_window.h"
#include "resources/toolbar_tools.h"
#include "settings/settings.h"

namespace qv::tools {
namespace {

using resources::ToolKind;

// Turns window messages into clicks, moves, drags and menus, and paints the strip from the model.
// Input enters through windowProc, which offers it to the search box first and then keeps what it
// needs between messages in fields. hover_ and pressed_ are positions in the model's button list,
// with -1 for none, so toolsChanged drops both when that list changes. Calls to the outside go
// through hooks_, and a hook called from here may be left unset. create has to come before any
// change of shape, because setShape returns without effect while there is no window.
constexpr uintptr_t kRestTimer = 1;  // the pointer resting on the shrunk toolbar
constexpr uintptr_t kTipTimer = 2;   // a tool's tip shows
constexpr uintptr_t kTipHideTimer = 3;  // and goes

}  // namespace

// The model and the settings are held by reference and must outlive this object; the hooks are
// taken by value and kept here.
ToolbarWindow::ToolbarWindow(ToolbarModel& model, settings::Settings& settings, ToolbarWindowHooks hooks)
    : model_(model), settings_(settings), hooks_(std::move(hooks)) {}

ToolbarWindow::~ToolbarWindow() { destroy(); }

uint32_t ToolbarWindow::now() const { return hooks_.tickCount ? hooks_.tickCount() : clock::tickCount(); }

// A second call returns the window already made. The place comes from winx and winy, which the end
// of a gripper move stores. shape_ is left alone, so the toolbar counts as Hidden until
// makeActive.
ui::WindowId ToolbarWindow::create(ui::WindowId owner) {
  if (window_) return window_;
  const int x = settings_.rec.winx, y = settings_.rec.winy;
  const ui::WindowStyle style = ui::WindowStyle::floatingStrip(gdi::Rect{x, y, x + model_.width(), y + kToolbarHeight},
                                                               resources::kToolbarFace, owner, settings_.rec.alwaysontop != 0);
  // The callback captures this, so the window must not outlive the object; the destructor ends it
  // through destroy.
  window_ = ui::createWindow(kToolbarClass, kToolbarTitle,
                             [this](ui::WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) { return windowProc(w, m, wp, lp); },
                             style);
  return window_;
}

void ToolbarWindow::destroy() {
  if (!window_) return;
  const ui::WindowId w = window_;
  // The id is cleared before the call, so a destroy message that arrives during it no longer
  // matches window_, and a nested destroy returns at once.
  window_ = 0;
  ui::destroyWindow(w);
}

// Both sizes keep the window's top left corner, so a shrunk toolbar grows back from where it
// stands. Hidden keeps the full size and only changes whether the window is shown. Without a
// window shape_ stays as it was.
void ToolbarWindow::setShape(ToolbarShape s) {
  if (!window_) return;
  shape_ = s;
  const gdi::Rect f = ui::windowRect(window_);
  const gdi::Rect frame = s == ToolbarShape::Shrunk ? gdi::Rect{f.left, f.top, f.left + kShrunkWidth, f.top + kShrunkHeight}
                                                    : gdi::Rect{f.left, f.top, f.left + model_.width(), f.top + kToolbarHeight};
  if (frame != f) ui::moveWindow(window_, frame);
  ui::showWindow(window_, s != ToolbarShape::Hidden);
}

void ToolbarWindow::makeActive(bool blocked) {
  if (blocked || settings_.rec.NoProgWin != 0 || !window_) return;
  // Once the toolbar is being woken, a wait begun by the pointer resting on the shrunk strip has
  // nothing left to do.
  ui::killTimer(window_, kRestTimer);
  if (shape_ != ToolbarShape::Full) setShape(ToolbarShape::Full);
}

void ToolbarWindow::goIdle() {
  const int32_t mode = settings_.rec.winkill;
  if (mode == 1) setShape(ToolbarShape::Hidden);
  if (mode == 2) setShape(ToolbarShape::Shrunk);
}

void ToolbarWindow::hide() { setShape(ToolbarShape::Hidden); }

void ToolbarWindow::setSearchBox(SearchBox* box) {
  search_ = box;
  placeSearchBox();
}

// Needed after a new box is set and after the tools change, since either can leave the box's
// rectangle out of step with its tool. With no box, or no search tool in the model, nothing is
// placed.
void ToolbarWindow::placeSearchBox() {
  const int i = model_.indexOf(resources::kToolSearch);
  if (!search_ || i < 0) return;
  const ToolButton& b = model_.buttons()[static_cast<size_t>(i)];
  const int top = (kToolbarHeight - kSearchHeight) / 2;
  search_->setRect(gdi::Rect{b.x, top, b.x + b.width, top + kSearchHeight});
}

// Call this after a change to the model's list. The search box is placed even without a window;
// the rest resizes the window, redraws it and reports the new frame.
void ToolbarWindow::toolsChanged() {
  placeSearchBox();
  if (!window_) return;
  const gdi::Rect f = ui::windowRect(window_);
  const gdi::Rect frame{f.left, f.top, f.left + model_.width(), f.top + kToolbarHeight};
  if (frame != f) ui::moveWindow(window_, frame);
  // Both are positions in the old list and could now mean another tool or lie past its end.
  hover_ = pressed_ = -1;
  ui::invalidate(window_);
  if (hooks_.moved) hooks_.moved(frame);
}

// A tool of kind Button gets a fixed size set in from the top; the other kinds fill the strip's
// height with the width the model gives them.
gdi::Rect ToolbarWindow::buttonRect(size_t i) const {
  const ToolButton& b = model_.buttons()[i];
  if (b.tool.kind == ToolKind::Button)
    return gdi::Rect{b.x, kButtonTop, b.x + kButtonWidth, kButtonTop + kButtonHeight};
  return gdi::Rect{b.x, 0, b.x + b.width, kToolbarHeight};
}

std::optional<resources::IdleButtonsLayout> ToolbarWindow::idleButtons() const {
  const int idle = model_.indexOf(resources::kToolIdle);
  if (idle < 0) return std::nullopt;
  return resources::idleButtonsLayout(buttonRect(static_cast<size_t>(idle)));
}

// There are two places to grab: the left end of the strip at any height, and the gripper inside
// the idle buttons when the toolbar has them.
bool ToolbarWindow::onGripper(const gdi::Point& p) const {
  if (p.x >= 0 && p.x < kGripperWidth) return true;
  const auto idle = idleButtons();
  return idle && idle->gripper.contains(p.x, p.y);
}

// In screen coordinates, unlike buttonRect. One pixel is left off each side, matching the area
// draw fills for the panel.
gdi::Rect ToolbarWindow::panelRect() const {
  const int i = model_.indexOf(resources::kToolPanel);
  if (i < 0 || !window_) return {};
  const gdi::Rect f = ui::windowRect(window_);
  const ToolButton& b = model_.buttons()[static_cast<size_t>(i)];
  return gdi::Rect{f.left + b.x + 1, f.top, f.left + b.x + b.width - 1, f.bottom};
}

void ToolbarWindow::draw(gdi::Surface& s) const {
  using resources::Face;
  s.fill(resources::kToolbarFace);
  resources::drawGripper(s, gdi::Rect{0, 0, kGripperWidth, kToolbarHeight});
  for (size_t i = 0; i < model_.buttons().size(); ++i) {
    const ToolButton& b = model_.buttons()[i];
    const gdi::Rect r = buttonRect(i);
    switch (b.tool.kind) {
      case ToolKind::Button: {
        // Pressed is tested before hovered, because a button being pressed is normally under the
        // pointer too and has to look pushed.
        const Face face = static_cast<int>(i) == pressed_ ? Face::Pushed
                          : static_cast<int>(i) == hover_ ? Face::Raised
                                                          : Face::Flat;
        resources::drawToolButton(s, r, b.tool.icon, face);
        break;
      }
      case ToolKind::SearchBox:
        if (search_) search_->paint(s);
        break;
      case ToolKind::IdleButtons:
        resources::drawIdleButtons(s, r, settings_.rec.winkill == 1, settings_.rec.winkill == 2);
        break;
      case ToolKind::Panel:
        s.fillRect(gdi::Rect{r.left + 1, r.top, r.right - 1, r.bottom}, gdi::Brush(kPanelColour));
        break;
    }
  }
}

// Moves the full-sized frame and tells the moved hook where it ended up, after any snapping.
void ToolbarWindow::moveTo(int left, int top, bool snap) {
  const int w = model_.width();
  if (snap) {
    const gdi::Rect screen = ui::screenRect();
    if (std::abs(left - screen.left) <= kSnapDistance) left = screen.left;
    // With a screen edge at 1920 and a width of 300, a left of 1617 puts the right side at 1917, 3
    // pixels short, so left becomes 1620. When both sides are within reach, this later test wins
    // over the left edge.
    if (std::abs(screen.right - (left + w)) <= kSnapDistance) left = screen.right - w;
    if (std::abs(top - screen.top) <= kSnapDistance) top = screen.top;
    if (std::abs(screen.bottom - (top + kToolbarHeight)) <= kSnapDistance) top = screen.bottom - kToolbarHeight;
  }
  const gdi::Rect frame{left, top, left + w, top + kToolbarHeight};
  ui::moveWindow(window_, frame);
  if (hooks_.moved) hooks_.moved(frame);
}

void ToolbarWindow::openToolbarMenu() {
  const bool trayHidden = hooks_.trayIconHidden && hooks_.trayIconHidden();
  // Set before the popup and cleared after it, so menuOpen() and the hook tell the truth while the
  // menu is up. The hook hears of the closing before the chosen command runs.
  menuOpen_ = true;
  if (hooks_.menuOpen) hooks_.menuOpen(true);
  const int chosen = ui::trackPopup(toolbarMenu(model_, settings_, trayHidden), window_);
  menuOpen_ = false;
  if (hooks_.menuOpen) hooks_.menuOpen(false);
  if (chosen != 0 && toolbarMenuCommand(chosen, model_, settings_, hooks_.menu)) toolsChanged();
  if (hooks_.pointerOver) hooks_.pointerOver();
}

void ToolbarWindow::openToolMenu(size_t i) {
  // The key is read before the menu opens, so the removal goes by the tool itself and not by a
  // position. A protected tool gets no menu.
  const int32_t key = model_.buttons()[i].tool.key;
  if (model_.isProtected(key)) return;
  menuOpen_ = true;
  if (hooks_.menuOpen) hooks_.menuOpen(true);
  const int chosen = ui::trackPopup(resources::toolMenu(), window_);
  menuOpen_ = false;
  if (hooks_.menuOpen) hooks_.menuOpen(false);
  if (chosen == resources::IDM_TOOL_REMOVE && model_.removeTool(key, true)) toolsChanged();
}

intptr_t ToolbarWindow::windowProc(ui::WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  const gdi::Point p{ui::xOf(lParam), ui::yOf(lParam)};
  // Only x picks the tool, so the strip's whole height counts. Some messages carry no position, as
  // with paint, where lParam is a pointer; their cases do not use p or this value.
  const int at = model_.buttonAt(p.x);
  const auto isButton = [this](int i) {
    return i >= 0 && model_.buttons()[static_cast<size_t>(i)].tool.kind == ToolKind::Button;
  };
  // The search box takes the pointer over it and the keys while it has the
  // focus (and hears of a click elsewhere, which takes the focus away).
  const bool mouse = msg >= ui::kMsgMouseMove && msg <= ui::kMsgMouseWheel;
  const bool keys = msg == ui::kMsgKeyDown || msg == ui::kMsgKeyUp || msg == ui::kMsgChar;
  // The box is passed over during a gripper move or a tool drag, so a drag that crosses it is not
  // interrupted halfway.
  if (search_ && model_.has(resources::kToolSearch) && (mouse || keys || msg == ui::kMsgMouseLeave) && !moving_ &&
      dragging_ < 0 && search_->handleMessage(w, msg, wParam, lParam))
    return 0;
  switch (msg) {
    case ui::kMsgPaint: {
      auto* ctx = reinterpret_cast<ui::PaintContext*>(lParam);
      if (ctx && ctx->surface) draw(*ctx->surface);
      return 0;
    }
    case ui::kMsgMouseMove: {
      if (hooks_.pointerOver) hooks_.pointerOver();
      if (shape_ == ToolbarShape::Shrunk) {
        // Resting on the shrunk toolbar brings it back: each move starts
        // the wait again.
        ui::setTimer(w, kRestTimer, kShrunkRestMs);
        return 0;
      }
      if (moving_) {
        snapOff_ = snapOff_ || (wParam & ui::kMkControl) != 0;
        const gdi::Rect f = ui::windowRect(w);
        // p is relative to the window, so f.left + p.x is the pointer on the screen and taking off
        // grab_ gives the new corner: a window at 100 held at 3 with the pointer at 10 goes to
        // 107. As this starts from the pointer each time, snapping does not add up and the toolbar
        // can be pulled off an edge.
        moveTo(f.left + p.x - grab_.x, f.top + p.y - grab_.y, !snapOff_);
        return 0;
      }
      if (dragging_ >= 0) {
        // The dragged tool changes places with each button it passes onto.
        if (isButton(at) && at != dragging_ && model_.moveTool(static_cast<size_t>(dragging_), static_cast<size_t>(at))) {
          // The dragged tool now sits at the new position, so the next move has to start from
          // there: after moving 2 onto 3, dragging_ is 3.
          dragging_ = at;
          dragged_ = true;
          ui::invalidate(w);
        }
        return 0;
      }
      const int hover = isButton(at) ? at : -1;
      // Only a change of tool restarts the tip's wait, so small movements within one button do not
      // keep putting it off.
      if (hover != hover_) {
        hover_ = hover;
        ui::invalidate(w);
        // The tip follows the pointer from tool to tool.
        if (ui::tipWindow() == w) ui::hideTip();
        ui::killTimer(w, kTipHideTimer);
        if (hover >= 0)
          ui::setTimer(w, kTipTimer, kTipDelayMs);
        else
          ui::killTimer(w, kTipTimer);
      }
      return 0;
    }
    case ui::kMsgTimer:
      if (wParam == kTipTimer || wParam == kTipHideTimer) {
        // Stopped at once so that each timer fires a single time per start. The test of hover_
        // below keeps -1 from being used as an index.
        ui::killTimer(w, wParam);
        if (wParam == kTipHideTimer || hover_ < 0) {
          if (ui::tipWindow() == w) ui::hideTip();
          return 0;
        }
        const ToolButton& b = model_.buttons()[static_cast<size_t>(hover_)];
        ui::showTip(w, {b.x, kToolbarHeight + 2}, b.tool.name);
        ui::setTimer(w, kTipHideTimer, kTipShownMs);
        return 0;
      }
      if (wParam == kRestTimer) {
        ui::killTimer(w, kRestTimer);
        // The pointer may have left or the shape changed while the timer ran, so both are looked
        // at again before waking.
        const gdi::Point at = ui::cursorPos();
        if (shape_ == ToolbarShape::Shrunk && ui::windowRect(w).contains(at.x, at.y)) makeActive();
      }
      return 0;
    case MSG_TOOLBAR_ADD_TOOL:
      if (model_.addTool(static_cast<int32_t>(wParam), true, true)) toolsChanged();
      return 0;
    case MSG_TOOLBAR_REMOVE_TOOL:
      if (model_.removeTool(static_cast<int32_t>(wParam), true)) toolsChanged();
      return 0;
    case MSG_TOOLBAR_SHOP_MENU:
      if (model_.addTool(resources::kToolShop, false, false)) toolsChanged();
      return 0;
    case ui::kMsgMouseLeave:
      ui::killTimer(w, kTipTimer);
      if (ui::tipWindow() == w) ui::hideTip();
      if (shape_ == ToolbarShape::Shrunk) ui::killTimer(w, kRestTimer);
      if (hover_ != -1) {
        hover_ = -1;
        ui::invalidate(w);
      }
      return 0;
    case ui::kMsgLButtonDown:
    case ui::kMsgLButtonDblClk:
      // The idle buttons are tested ahead of the grippers and tools. A double click is handled as
      // another press, so quick clicks on a tool each count.
      if (const auto idle = idleButtons(); idle && (idle->hide.contains(p.x, p.y) || idle->shrink.contains(p.x, p.y))) {
        // "Hide when idle" and "shrink when idle": on, and idle at once; again: off.
        const int32_t mode = idle->hide.contains(p.x, p.y) ? 1 : 2;
        // Pressing the button of the current mode gives 0; pressing the other switches over, so
        // with winkill at 1 the shrink button gives 2. The two modes exclude each other.
        settings_.rec.winkill = settings_.rec.winkill == mode ? 0 : mode;
        settings_.SaveSettings();
        ui::invalidate(w);
        if (settings_.rec.winkill != 0 && hooks_.menu.goIdle) hooks_.menu.goIdle();
      } else if (onGripper(p)) {
        moving_ = true;
        snapOff_ = (wParam & ui::kMkControl) != 0;
        grab_ = p;
        ui::setCapture(w);
      } else if (isButton(at)) {
        pressed_ = at;
        ui::setCapture(w);
        ui::invalidate(w);
      }
      return 0;
    case ui::kMsgLButtonUp:
      if (moving_) {
        moving_ = false;
        ui::releaseCapture();
        const gdi::Rect f = ui::windowRect(w);
        settings_.rec.winx = f.left;
        settings_.rec.winy = f.top;
        settings_.SaveSettings();
      } else if (pressed_ >= 0) {
        // pressed_ is cleared and the capture released before the tool runs, so the tool starts
        // with the toolbar at rest. Letting go over another place runs nothing.
        const int was = pressed_;
        pressed_ = -1;
        ui::releaseCapture();
        ui::invalidate(w);
        if (was == at && hooks_.runTool) hooks_.runTool(model_.buttons()[static_cast<size_t>(was)].tool.key);
      }
      return 0;
    case ui::kMsgRButtonDown: {
      if (!isButton(at)) {
        openToolbarMenu();
        return 0;
      }
      // A second press on the same button soon after: the tool's menu.
      const uint32_t t = now();
      // Unsigned subtraction keeps this right when the tick count wraps: from 4294967200 to 100
      // gives 196, which is under 500.
      if (at == lastRightButton_ && t - lastRightTick_ < kDoubleClickMs) {
        lastRightButton_ = -1;
        openToolMenu(static_cast<size_t>(at));
        return 0;
      }
      lastRightButton_ = at;
      lastRightTick_ = t;
      // The first press both starts the wait for a second one and begins a possible drag; which it
      // was shows only later.
      dragging_ = at;
      dragged_ = false;
      ui::setCapture(w);
      return 0;
    }
    case ui::kMsgRButtonUp:
      if (dragging_ >= 0) {
        dragging_ = -1;
        ui::releaseCapture();
        // After a real drag the next press must not count as the second half of a double press.
        if (dragged_) lastRightButton_ = -1;
      }
      return 0;
    case ui::kMsgDestroy:
      // Covers a window destroyed by something other than destroy, which has already cleared the
      // id.
      if (w == window_) window_ = 0;
      return 0;
    default:
      return 0;
  }
}

}  // namespace qv::tools
