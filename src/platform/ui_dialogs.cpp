// Modeless dialogs: a dialog is an ordinary window of class "#32770" that
// keeps its template's live controls, which of them are shown and its size;
// pressing a button posts the command a click would. The desktop back end
// shows it and is told of each change.
#include <map>
#include <memory>
#include <mutex>

#include "platform/debug.h"
#include "platform/ui.h"
#include "platform/ui_backend_internal.h"

namespace qv::ui {
namespace {

// What a dialog keeps beyond its window. The fields after the model are read and written under
// Dialogs::m, and each change is then reported to the back end by the method that made it.
struct DialogState {
  explicit DialogState(const DialogTemplate& t) : model(t), size{t.width, t.height}, topmost(t.topmost) {
    // Every template control starts visible, so an id missing from the map is no control of this
    // dialog.
    for (const Control& c : t.controls) visible[c.id] = true;
  }
  Dialog model;
  std::map<int, bool> visible;
  Size size;
  Shift shift;
  bool topmost = false;
};

// The mutex is not recursive: stateOf takes it itself, so the methods below call stateOf first and
// lock again only afterwards.
struct Dialogs {
  std::mutex m;
  std::map<WindowId, std::unique_ptr<DialogState>> open;
  DialogCreatedHook created;
};

Dialogs& dialogs() {
  static Dialogs d;
  return d;
}

// The state of a live dialog; entries of windows that went without their
// destroy message (their thread ended) are dropped when met.
DialogState* stateOf(WindowId w) {
  Dialogs& d = dialogs();
  std::lock_guard<std::mutex> g(d.m);
  auto it = d.open.find(w);
  if (it == d.open.end()) return nullptr;
  // An id can outlast its window here, since the normal removal happens in the destroy handler.
  // Dropping the entry makes every lookup treat the dialog as gone.
  if (!isWindow(w)) {
    d.open.erase(it);
    return nullptr;
  }
  return it->second.get();
}

}  // namespace

WindowId createDialog(const DialogTemplate& t, WindowProc proc) {
  WindowId id = 0;
  try {
    auto state = std::make_unique<DialogState>(t);
    // The dialog's state lives until its handler has seen the destroy message.
    auto handler = [proc = std::move(proc)](WindowId w, uint32_t msg, uintptr_t wp, intptr_t lp) -> intptr_t {
      // The caller's handler runs first and without the lock, so during kMsgDestroy it can still
      // reach the controls through dialogOf.
      intptr_t r = proc ? proc(w, msg, wp, lp) : 0;
      if (msg == kMsgDestroy) {
        Dialogs& d = dialogs();
        // Declared before the guard, so it is destroyed after the guard has released the mutex.
        std::unique_ptr<DialogState> gone;  // freed outside the lock
        std::lock_guard<std::mutex> g(d.m);
        auto it = d.open.find(w);
        if (it != d.open.end()) {
          gone = std::move(it->second);
          d.open.erase(it);
        }
      }
      return r;
    };
    id = createWindow("#32770", t.title, std::move(handler));
    // No window was made, so the state is still owned here and is freed on return.
    if (id == 0) return 0;
    DialogCreatedHook hook;
    {
      Dialogs& d = dialogs();
      std::lock_guard<std::mutex> g(d.m);
      d.open[id] = std::move(state);
      // Copied under the lock but called after it, because a hook will want dialogOf or
      // showControl, which lock again.
      hook = d.created;
    }
    if (detail::onDesktopThread()) detail::backend().dialogChanged(id);
    if (hook) hook(id);
    return id;
  } catch (const std::exception& e) {
    debug::out("ui: cannot create dialog %s: %s\n", t.name.c_str(), e.what());
    // A throw after the window was made, from the hook for instance, takes the window down too, so
    // a result of 0 leaves no half-made dialog.
    if (id != 0 && isWindow(id)) destroyWindow(id);
    return 0;
  }
}

// The pointer leads into the dialog's own state: it is valid only until the destroy message has
// been handled, so look it up again rather than keep it.
Dialog* dialogOf(WindowId w) {
  DialogState* s = stateOf(w);
  return s ? &s->model : nullptr;
}

void showControl(WindowId dlg, int id, bool visible) {
  DialogState* s = stateOf(dlg);
  if (!s || !s->model.has(id)) return;
  {
    std::lock_guard<std::mutex> g(dialogs().m);
    s->visible[id] = visible;
  }
  // Called with the mutex released, so the back end can read the new state through controlVisible
  // or dialogSize.
  if (detail::onDesktopThread()) detail::backend().dialogChanged(dlg);
}

bool controlVisible(WindowId dlg, int id) {
  DialogState* s = stateOf(dlg);
  if (!s) return false;
  std::lock_guard<std::mutex> g(dialogs().m);
  auto it = s->visible.find(id);
  return it != s->visible.end() && it->second;
}

// Changes add up: a 300 by 200 dialog resized by (20, -10) becomes 320 by 190.
void resizeBy(WindowId dlg, int dx, int dy) {
  DialogState* s = stateOf(dlg);
  if (!s) return;
  {
    std::lock_guard<std::mutex> g(dialogs().m);
    s->size.width += dx;
    s->size.height += dy;
  }
  if (detail::onDesktopThread()) detail::backend().dialogChanged(dlg);
}

// Dialog's setters change only the model and tell no one; call this after using them so that the
// back end hears of it.
void refreshDialog(WindowId dlg) {
  if (stateOf(dlg) && detail::onDesktopThread()) detail::backend().dialogChanged(dlg);
}

namespace detail {

bool setDialogTopmost(WindowId w, bool topmost) {
  DialogState* s = stateOf(w);
  if (!s) return false;
  {
    std::lock_guard<std::mutex> g(dialogs().m);
    s->topmost = topmost;
  }
  if (onDesktopThread()) backend().dialogChanged(w);
  return true;
}

// False means w is no live dialog, and *topmost is then left untouched.
bool dialogTopmost(WindowId w, bool* topmost) {
  DialogState* s = stateOf(w);
  if (!s) return false;
  std::lock_guard<std::mutex> g(dialogs().m);
  *topmost = s->topmost;
  return true;
}

}  // namespace detail

// Kept as a running total apart from the size: from (0, 0), shifts of (5, 0) and (5, -3) give (10,
// -3).
void shiftDialog(WindowId dlg, int dx, int dy) {
  DialogState* s = stateOf(dlg);
  if (!s) return;
  {
    std::lock_guard<std::mutex> g(dialogs().m);
    s->shift.dx += dx;
    s->shift.dy += dy;
  }
  if (detail::onDesktopThread()) detail::backend().dialogChanged(dlg);
}

Shift dialogShift(WindowId dlg) {
  DialogState* s = stateOf(dlg);
  if (!s) return {};
  std::lock_guard<std::mutex> g(dialogs().m);
  return s->shift;
}

Size dialogSize(WindowId dlg) {
  DialogState* s = stateOf(dlg);
  if (!s) return {};
  std::lock_guard<std::mutex> g(dialogs().m);
  return s->size;
}

void pressButton(WindowId dlg, int id) {
  // Posted, not sent: the command is queued and the dialog's handler gets it when its messages are
  // dispatched.
  if (stateOf(dlg)) post(dlg, kMsgCommand, static_cast<uintptr_t>(id));
}

DialogCreatedHook setDialogCreatedHook(DialogCreatedHook h) {
  Dialogs& d = dialogs();
  std::lock_guard<std::mutex> g(d.m);
  // Gives back the previous hook for restoring. A createDialog that has already copied the old
  // hook still calls that one.
  std::swap(h, d.created);
  return h;
}

}  // namespace qv::ui
