// Windows that draw themselves, headless: the handler paints the surface on
// kMsgPaint only when something wants paint, over the part that does; a
// new size is a new surface in the background colour; the window's place,
// visibility, capture and cursor are kept, and go with the window; a change
// of the screen tells the UI thread's windows; the pointer is where a test
// put it.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "platform/sync.h"
#include "platform/ui.h"
#include "platform/ui_window.h"

namespace qv::ui {
namespace {

constexpr gdi::Colour kRed = gdi::rgb(255, 0, 0);
constexpr gdi::Colour kPaper = gdi::rgb(240, 240, 200);

struct Painted {
  std::vector<gdi::Rect> paints;  // the dirty part of each kMsgPaint
  std::vector<std::pair<uint32_t, intptr_t>> sizes;  // kMsgMove and kMsgSize
  WindowId w = 0;
  explicit Painted(const gdi::Rect& frame) {
    WindowStyle style;
    style.frame = frame;
    style.background = kPaper;
    w = createWindow("PaintTest", "", [this](WindowId, uint32_t msg, uintptr_t, intptr_t l) -> intptr_t {
      if (msg == kMsgPaint) {
        auto* ctx = reinterpret_cast<PaintContext*>(l);
        paints.push_back(ctx->dirty);
        ctx->surface->fillRect(ctx->dirty, gdi::Brush(kRed));
      }
      if (msg == kMsgMove || msg == kMsgSize) sizes.emplace_back(msg, l);
      return 0;
    }, style);
  }
  ~Painted() { destroyWindow(w); }
};

bool same(const gdi::Rect& a, const gdi::Rect& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

TEST(SelfDrawnWindow, PaintsOnlyWhatWantsPaint) {
  Painted p(gdi::Rect{10, 20, 50, 50});
  ASSERT_NE(p.w, 0u);
  const gdi::Surface* s = paintWindow(p.w);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->width(), 40);
  EXPECT_EQ(s->height(), 30);
  ASSERT_EQ(p.paints.size(), 1u);
  EXPECT_TRUE(same(p.paints[0], gdi::Rect{0, 0, 40, 30}));
  EXPECT_EQ(s->pixel(39, 29), kRed);
  paintWindow(p.w);
  EXPECT_EQ(p.paints.size(), 1u);  // nothing wanted paint
  // Two parts asked for are one paint of what covers both.
  windowSurface(p.w)->fill(kPaper);
  invalidate(p.w, gdi::Rect{1, 1, 3, 3});
  invalidate(p.w, gdi::Rect{5, 2, 6, 8});
  paintWindow(p.w);
  ASSERT_EQ(p.paints.size(), 2u);
  EXPECT_TRUE(same(p.paints[1], gdi::Rect{1, 1, 6, 8}));
  EXPECT_EQ(s->pixel(0, 0), kPaper);
  EXPECT_EQ(s->pixel(2, 5), kRed);
  EXPECT_EQ(s->pixel(7, 7), kPaper);
}

TEST(SelfDrawnWindow, ANewSizeIsANewSurfaceAndTheHandlerHearsOfIt) {
  Painted p(gdi::Rect{0, 0, 20, 10});
  paintWindow(p.w);
  moveWindow(p.w, gdi::Rect{5, 6, 25, 16});  // moved only
  moveWindow(p.w, gdi::Rect{5, 6, 35, 46});  // grown
  ASSERT_EQ(p.sizes.size(), 2u);
  EXPECT_EQ(p.sizes[0], std::make_pair(kMsgMove, mouseLParam(5, 6)));
  EXPECT_EQ(p.sizes[1], std::make_pair(kMsgSize, mouseLParam(30, 40)));
  const gdi::Surface* s = windowSurface(p.w);
  EXPECT_EQ(s->width(), 30);
  EXPECT_EQ(s->pixel(29, 39), kPaper);  // the background until painted
  paintWindow(p.w);
  EXPECT_EQ(s->pixel(29, 39), kRed);
  EXPECT_TRUE(same(windowRect(p.w), gdi::Rect{5, 6, 35, 46}));
}

TEST(SelfDrawnWindow, ItsStateIsKeptAndGoesWithIt) {
  WindowId w = 0;
  {
    Painted p(gdi::Rect{0, 0, 8, 8});
    w = p.w;
    EXPECT_FALSE(isVisible(w));
    showWindow(w, true);
    EXPECT_TRUE(isVisible(w));
    setTopmost(w, true);
    EXPECT_TRUE(isTopmost(w));
    setCursor(w, Cursor::Hand);
    EXPECT_EQ(cursorOf(w), Cursor::Hand);
    setCapture(w);
    EXPECT_EQ(captureWindow(), w);
  }
  EXPECT_EQ(captureWindow(), 0u);
  EXPECT_EQ(windowSurface(w), nullptr);
  EXPECT_FALSE(isVisible(w));
  EXPECT_EQ(paintWindow(w), nullptr);
}

TEST(SelfDrawnWindow, MouseCoordinatesKeepTheirSign) {
  const int points[][2] = {{0, 0}, {17, 4}, {-3, 9}, {640, -480}, {32767, -32768}};
  for (const auto& pt : points) {
    const intptr_t l = mouseLParam(pt[0], pt[1]);
    EXPECT_EQ(xOf(l), pt[0]);
    EXPECT_EQ(yOf(l), pt[1]);
  }
}

constexpr uint32_t kMsgLook = kMsgUser + 1;
constexpr uint32_t kMsgHold = kMsgUser + 2;
constexpr uint32_t kMsgEnd = kMsgUser + 3;

// A thread of its own (marked as the UI thread, or not) with one window
// that counts the display changes it hears. seen() asks behind whatever is
// queued, so what was posted before it has been handled by then; hold()
// keeps the thread busy until release(), so messages pile up meanwhile.
class DisplayWatcher {
 public:
  explicit DisplayWatcher(bool uiThread) {
    thread_ = std::thread([this, uiThread] {
      if (uiThread) setUiThread();
      w_ = createWindow("DisplayTest", "", [this](WindowId, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
        if (msg == kMsgDisplayChange) ++changes_;
        if (msg == kMsgLook) looked_.set();
        if (msg == kMsgHold) released_.wait();
        if (msg == kMsgEnd) postQuit();
        return 0;
      }, WindowStyle{});
      ready_.set();
      Message m;
      while (getMessage(m)) dispatch(m);
      destroyWindow(w_);
    });
    ready_.wait();
  }
  ~DisplayWatcher() {
    post(w_, kMsgEnd);
    thread_.join();
  }
  int seen() {
    looked_.reset();
    post(w_, kMsgLook);
    looked_.wait();
    return changes_.load();
  }
  void hold() {
    released_.reset();
    post(w_, kMsgHold);
  }
  void release() { released_.set(); }

 private:
  std::atomic<int> changes_{0};
  sync::Event ready_, looked_, released_;
  WindowId w_ = 0;
  std::thread thread_;
};

TEST(SelfDrawnWindow, AChangeOfTheScreenTellsTheUiThreadsWindowsOncePerChange) {
  const gdi::Rect screen = screenRect(), work = workArea();
  const gdi::Rect wide{0, 0, 1600, 900}, panelled{0, 0, 1600, 860};
  auto ui = std::make_unique<DisplayWatcher>(true);
  DisplayWatcher other(false);
  const struct {
    gdi::Rect screen, work;
    int uiSeen;  // the UI thread's window's count after the change
  } steps[] = {
      {screen, work, 0},   // as it was: no change
      {wide, work, 1},     // the screen grew
      {wide, work, 1},     // told again as it is: no change
      {wide, panelled, 2}, // only the work area changed
  };
  for (const auto& s : steps) {
    setScreenForTest(s.screen, s.work);
    EXPECT_EQ(ui->seen(), s.uiSeen);
    EXPECT_EQ(other.seen(), 0);  // not a window of the UI thread
  }
  // Two changes before the window looked are one message: it looks once.
  ui->hold();
  setScreenForTest(wide, work);
  setScreenForTest(wide, panelled);
  ui->release();
  EXPECT_EQ(ui->seen(), 3);
  // Without a window on the UI thread, every window hears of it.
  ui.reset();
  setScreenForTest(screen, work);
  EXPECT_EQ(other.seen(), 1);
  EXPECT_EQ(screenRect(), screen);
  EXPECT_EQ(workArea(), work);
}

TEST(SelfDrawnWindow, ThePointerIsWhereATestPutItElseAtTheScreensOrigin) {
  const gdi::Rect screen = screenRect(), work = workArea();
  // The screen's origin while no test of this process has put it anywhere.
  setScreenForTest(gdi::Rect{-1280, -10, 0, 1014}, gdi::Rect{-1280, -10, 0, 980});
  EXPECT_EQ(cursorPos().x, -1280);
  EXPECT_EQ(cursorPos().y, -10);
  setCursorPosForTest(gdi::Point{-640, 300});
  EXPECT_EQ(cursorPos().x, -640);
  EXPECT_EQ(cursorPos().y, 300);
  setScreenForTest(screen, work);
  EXPECT_EQ(cursorPos().x, -640);  // the pointer stays where it was put
}

}  // namespace
}  // namespace qv::ui
