// Hover tips as the window layer keeps them: one in the process at a time,
// its window and text, replaced by the next and gone with its window; the
// back end of the thread that shows it puts it on the screen.
#include <mutex>
#include <string>

#include "platform/ui_backend_internal.h"
#include "platform/ui_window.h"

namespace qv::ui {
namespace {

struct Tip {
  std::mutex m;
  WindowId window = 0;
  std::string text;
};

Tip& tip() {
  static Tip* t = new Tip;  // reached by late threads at exit: never destroyed
  return *t;
}

// Takes the tip away: whoever's it is, or (`of` not 0) only when it is of's.
void takeAway(WindowId of) {
  {
    std::lock_guard<std::mutex> g(tip().m);
    if (of != 0 && tip().window != of) return;
    tip().window = 0;
    tip().text.clear();
  }
  if (detail::onDesktopThread()) detail::backend().hideTip();
}

}  // namespace

void showTip(WindowId w, const gdi::Point& clientPoint, const std::string& text) {
  // An empty tip is no tip: what a desktop would show of it is nothing.
  if (text.empty()) {
    hideTip();
    return;
  }
  if ((w & kRemoteWindow) != 0 || !isWindow(w)) return;  // nothing on the screen to show it by
  {
    std::lock_guard<std::mutex> g(tip().m);
    tip().window = w;
    tip().text = text;
  }
  if (detail::onDesktopThread()) detail::backend().showTip(w, clientPoint, text);
}

void hideTip() { takeAway(0); }

std::string tipText() {
  std::lock_guard<std::mutex> g(tip().m);
  return tip().text;
}

WindowId tipWindow() {
  std::lock_guard<std::mutex> g(tip().m);
  return tip().window;
}

namespace detail {

void forgetTipOf(WindowId w) {
  if (w != 0) takeAway(w);
}

}  // namespace detail
}  // namespace qv::ui
