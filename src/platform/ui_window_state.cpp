// The model of windows that draw themselves, whichever back end shows them:
// each one's style, place, visibility, cursor and client surface, what of
// it wants painting, the mouse capture, the screen and the pointer. The back
// end is told when any of it changes; painting sends kMsgPaint to the
// window's handler with the surface to paint.
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/debug.h"
#include "platform/ui_backend_internal.h"
#include "platform/ui_window.h"

namespace qv::ui {
namespace {

// Keeps one record for each window made with a style, in a process-wide map under a single mutex.
// Setters edit the record through withState and call changed once the lock is released; getters
// copy a value out, and an id with no record gives a default. Painting runs in two steps:
// invalidate marks an area, then paintWindow takes the mark and sends the message. Moves and sizes
// arrive either from the program through moveWindow or from the back end through frameMoved and
// clientResized. forgetPresentation ends a record, and the surface goes with it.
struct State {
  WindowStyle style;
  bool visible = false;
  Cursor cursor = Cursor::Arrow;
  std::unique_ptr<gdi::Surface> surface;
  bool dirty = true;
  // Counts only while dirty is set; after a paint it still holds the old area.
  gdi::Rect dirtyPart;
};

struct Model {
  std::mutex m;
  std::map<WindowId, State> windows;
  // Zero means no window has the capture; real ids start at 1.
  WindowId capture = 0;
  // Used when the caller is not on the desktop thread or the back end gives no screen.
  gdi::Rect screen{0, 0, 1024, 768};
  gdi::Rect work{0, 0, 1024, 768};
  std::optional<gdi::Point> pointer;  // where a test put it
};

Model& model() {
  static Model* m = new Model;  // reached by late threads at exit: never destroyed
  return *m;
}

gdi::Rect whole(const gdi::Surface& s) { return s.bounds(); }

// An empty first rectangle yields the second unchanged, so a default one at the origin does not
// stretch the result. Otherwise the result is the bounding box: 10,10,20,20 with 15,5,40,12 gives
// 10,5,40,20.
gdi::Rect unite(const gdi::Rect& a, const gdi::Rect& b) {
  if (a.width() <= 0 || a.height() <= 0) return b;
  return gdi::Rect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                   std::max(a.bottom, b.bottom)};
}

// A surface of the client size in the window's background; with the lock.
void makeSurfaceLocked(State& s, int width, int height) {
  // Sides are raised to at least 1, so a 0 by 30 frame gets a 1 by 30 surface. The assignment
  // frees the old surface, and its pixels are not carried over.
  s.surface = gdi::Surface::createRgb(std::max(width, 1), std::max(height, 1));
  if (s.surface) s.surface->fill(s.style.background);
  s.dirty = true;
  s.dirtyPart = s.surface ? whole(*s.surface) : gdi::Rect{};
}

// Tells the back end of the window's thread (only the desktop's shows).
void changed(WindowId w) {
  if (detail::onDesktopThread()) detail::backend().windowChanged(w);
}

// Runs f on the record with the lock held and returns false if there is none. The mutex is not
// recursive, so f must not call anything that locks the model or sends a message.
template <typename F>
bool withState(WindowId w, F f) {
  std::lock_guard<std::mutex> g(model().m);
  auto it = model().windows.find(w);
  if (it == model().windows.end()) return false;
  f(it->second);
  return true;
}

}  // namespace

WindowId createWindow(const std::string& className, const std::string& title, WindowProc proc,
                      const WindowStyle& style) {
  const WindowId w = createWindow(className, title, std::move(proc));
  if (w == 0) return 0;
  {
    std::lock_guard<std::mutex> g(model().m);
    State& s = model().windows[w];
    s.style = style;
    makeSurfaceLocked(s, style.frame.width(), style.frame.height());
    if (!s.surface) {
      model().windows.erase(w);
      destroyWindow(w);
      return 0;
    }
  }
  changed(w);
  return w;
}

void showWindow(WindowId w, bool visible) {
  if (withState(w, [visible](State& s) { s.visible = visible; })) changed(w);
}

bool isVisible(WindowId w) {
  bool v = false;
  withState(w, [&v](State& s) { v = s.visible; });
  return v;
}

// The old frame is compared before it is overwritten, and the messages go out after the lock is
// released because handlers may call back in. Going from 0,0,100,50 to 10,0,110,50 is a move only:
// the surface keeps its pixels and just kMsgMove is sent.
void moveWindow(WindowId w, const gdi::Rect& frame) {
  bool resized = false, moved = false;
  if (!withState(w, [&](State& s) {
        resized = frame.width() != s.style.frame.width() || frame.height() != s.style.frame.height();
        moved = frame.left != s.style.frame.left || frame.top != s.style.frame.top;
        s.style.frame = frame;
        if (resized) makeSurfaceLocked(s, frame.width(), frame.height());
      }))
    return;
  changed(w);
  if (moved) send(w, kMsgMove, 0, mouseLParam(frame.left, frame.top));
  if (resized) send(w, kMsgSize, 0, mouseLParam(frame.width(), frame.height()));
}

gdi::Rect windowRect(WindowId w) {
  gdi::Rect r{};
  withState(w, [&r](State& s) { r = s.style.frame; });
  return r;
}

void setTopmost(WindowId w, bool topmost) {
  if (withState(w, [topmost](State& s) { s.style.topmost = topmost; }))
    changed(w);
  else
    detail::setDialogTopmost(w, topmost);  // a modeless dialog
}

bool isTopmost(WindowId w) {
  bool t = false;
  if (!withState(w, [&t](State& s) { t = s.style.topmost; })) detail::dialogTopmost(w, &t);
  return t;
}

void invalidate(WindowId w) {
  if (withState(w, [](State& s) {
        s.dirty = true;
        s.dirtyPart = whole(*s.surface);
      }))
    changed(w);
}

void invalidate(WindowId w, const gdi::Rect& part) {
  if (withState(w, [&part](State& s) {
        // When nothing is pending, the stored area has already been painted, so it is replaced,
        // not joined. Pending 0,0,10,10 plus 20,20,30,30 becomes 0,0,30,30, gap included.
        s.dirtyPart = s.dirty ? unite(s.dirtyPart, part) : part;
        s.dirty = true;
      }))
    changed(w);
}

// The model keeps ownership; the pointer is good until a resize replaces the surface or the window
// is forgotten.
gdi::Surface* windowSurface(WindowId w) {
  gdi::Surface* surface = nullptr;
  withState(w, [&surface](State& s) { surface = s.surface.get(); });
  return surface;
}

// For pixels drawn straight onto the surface: nothing is marked dirty, so no kMsgPaint follows.
void present(WindowId w) { changed(w); }

const gdi::Surface* paintWindow(WindowId w) {
  PaintContext ctx;
  bool paint = false;
  if (!withState(w, [&](State& s) {
        ctx.surface = s.surface.get();
        paint = s.dirty;
        ctx.dirty = s.dirtyPart;
        // Cleared before the handler runs, so an invalidate made while painting survives for the
        // next call.
        s.dirty = false;
      }))
    return nullptr;
  // The surface is replaced only on this thread (a resize), so it stays
  // while the handler paints it.
  if (paint) send(w, kMsgPaint, 0, reinterpret_cast<intptr_t>(&ctx));
  return ctx.surface;
}

void setCapture(WindowId w) {
  WindowId before = 0;
  {
    std::lock_guard<std::mutex> g(model().m);
    before = model().capture;
    model().capture = w;
  }
  // The previous holder is told too, since presentationOf now reports it as not captured.
  if (before && before != w) changed(before);
  changed(w);
}

void releaseCapture() {
  WindowId before = 0;
  {
    std::lock_guard<std::mutex> g(model().m);
    before = model().capture;
    model().capture = 0;
  }
  if (before) changed(before);
}

WindowId captureWindow() {
  std::lock_guard<std::mutex> g(model().m);
  return model().capture;
}

void setCursor(WindowId w, Cursor c) {
  if (withState(w, [c](State& s) { s.cursor = c; })) changed(w);
}

Cursor cursorOf(WindowId w) {
  Cursor c = Cursor::Arrow;
  withState(w, [&c](State& s) { c = s.cursor; });
  return c;
}

gdi::Rect screenRect() {
  gdi::Rect screen, work;
  if (detail::onDesktopThread() && detail::backend().screen(&screen, &work)) return screen;
  std::lock_guard<std::mutex> g(model().m);
  return model().screen;
}

gdi::Rect workArea() {
  gdi::Rect screen, work;
  if (detail::onDesktopThread() && detail::backend().screen(&screen, &work)) return work;
  std::lock_guard<std::mutex> g(model().m);
  return model().work;
}

void setScreenForTest(const gdi::Rect& screen, const gdi::Rect& work) {
  {
    std::lock_guard<std::mutex> g(model().m);
    if (model().screen == screen && model().work == work) return;  // the desktop tells only of changes
    model().screen = screen;
    model().work = work;
  }
  detail::displayChanged();
}

gdi::Point cursorPos() {
  gdi::Point at;
  if (detail::onDesktopThread() && detail::backend().cursorPos(&at)) return at;
  std::lock_guard<std::mutex> g(model().m);
  return model().pointer.value_or(gdi::Point{model().screen.left, model().screen.top});
}

void setCursorPosForTest(const gdi::Point& p) {
  std::lock_guard<std::mutex> g(model().m);
  model().pointer = p;
}

namespace detail {

// Also runs for windows without a record: the erase then does nothing, but the tip, drops and back
// end are still cleared.
void forgetPresentation(WindowId w) {
  {
    std::lock_guard<std::mutex> g(model().m);
    model().windows.erase(w);
    if (model().capture == w) model().capture = 0;
  }
  forgetTipOf(w);
  forgetDropsOf(w);
  // Whatever the back end shows of it (a widget, a dialog) goes too.
  if (onDesktopThread()) backend().windowGone(w);
}

// Copies everything under one lock so the fields agree with each other; on false, out is left
// untouched.
bool presentationOf(WindowId w, Presentation* out) {
  std::lock_guard<std::mutex> g(model().m);
  auto it = model().windows.find(w);
  if (it == model().windows.end()) return false;
  out->style = it->second.style;
  out->visible = it->second.visible;
  out->cursor = it->second.cursor;
  out->captured = model().capture == w;
  return true;
}

// Takes a size the back end reports. Unlike moveWindow it does not call changed, so the size is
// not echoed back, and an equal size stops early with surface and pixels kept. A frame of
// 10,20,110,70 told 200 by 80 becomes 10,20,210,100.
void clientResized(WindowId w, int width, int height) {
  bool resized = false;
  withState(w, [&](State& s) {
    if (width == s.style.frame.width() && height == s.style.frame.height()) return;
    s.style.frame.right = s.style.frame.left + width;
    s.style.frame.bottom = s.style.frame.top + height;
    makeSurfaceLocked(s, width, height);
    resized = true;
  });
  if (resized) send(w, kMsgSize, 0, mouseLParam(width, height));
}

void frameMoved(WindowId w, int x, int y) {
  bool moved = false;
  withState(w, [&](State& s) {
    if (x == s.style.frame.left && y == s.style.frame.top) return;
    // Read before the frame is overwritten, so the size survives the move: 0,0,100,50 moved to
    // 30,40 becomes 30,40,130,90.
    const int width = s.style.frame.width(), height = s.style.frame.height();
    s.style.frame = gdi::Rect{x, y, x + width, y + height};
    moved = true;
  });
  if (moved) send(w, kMsgMove, 0, mouseLParam(x, y));
}

}  // namespace detail
}  // namespace qv::ui
