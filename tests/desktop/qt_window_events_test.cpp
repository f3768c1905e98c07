// What reaches a self-drawn window on the desktop besides input: a hover tip
// shown as Qt's tooltip by its widget, links and text dropped on its widget
// handed to its drop handler, the pointer's place as Qt has it, and a change
// of the screen told as kMsgDisplayChange.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QScreen>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui.h"
#include "platform/ui_window.h"
#include "qt_support.h"

namespace qv::ui {
namespace {

// Qt's tooltip as shown (its label; null when none is).
QLabel* shownTip() {
  if (!QToolTip::isVisible()) return nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == QStringLiteral("qtooltip_label") && top->isVisible()) return qobject_cast<QLabel*>(top);
  return nullptr;
}

// Runs the desktop's events until `done` holds (Qt hides a tooltip after a
// short fade); false if it never does.
bool eventsUntil(const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    dispatchPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A shown self-drawn window that counts its display changes.
struct Shown {
  int displayChanges = 0;
  WindowId w = 0;
  QWidget* widget = nullptr;
  Shown() {
    WindowStyle style;
    style.frame = gdi::Rect{30, 40, 190, 120};
    w = createWindow("QtEventsTest", "", [this](WindowId, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
      if (msg == kMsgDisplayChange) ++displayChanges;
      return 0;
    }, style);
    showWindow(w, true);
    widget = test::desktopWidgetOf(w);
  }
  ~Shown() {
    destroyWindow(w);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
};

TEST(QtWindowEvents, ATipIsQtsTooltipByTheWindowAtItsPoint) {
  Shown s;
  ASSERT_NE(s.widget, nullptr);
  showTip(s.w, gdi::Point{5, 6}, "Prefetching\n12 links");
  QLabel* tip = shownTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(QToolTip::text(), "Prefetching\n12 links");
  EXPECT_EQ(tipText(), "Prefetching\n12 links");
  const QPoint first = tip->pos();
  // Replaced: the new text, as far from the first as its point is.
  showTip(s.w, gdi::Point{45, 26}, "Cache: 512 MB");
  tip = shownTip();
  ASSERT_NE(tip, nullptr);
  EXPECT_EQ(QToolTip::text(), "Cache: 512 MB");
  EXPECT_EQ(tip->pos() - first, QPoint(40, 20));
  // Text Qt would take for markup shows as the text it is.
  showTip(s.w, gdi::Point{5, 6}, "<b>a.example</b> & b");
  tip = shownTip();
  ASSERT_NE(tip, nullptr);
  QTextDocument shown;
  shown.setHtml(tip->text());
  EXPECT_EQ(shown.toPlainText(), "<b>a.example</b> & b");
  hideTip();
  EXPECT_EQ(tipText(), "");
  EXPECT_TRUE(eventsUntil([] { return !QToolTip::isVisible(); }));
}

TEST(QtWindowEvents, ATipGoesWithItsWindow) {
  {
    Shown s;
    showTip(s.w, gdi::Point{5, 6}, "about to go");
    ASSERT_NE(shownTip(), nullptr);
  }
  EXPECT_EQ(tipText(), "");
  EXPECT_EQ(tipWindow(), 0u);
  EXPECT_TRUE(eventsUntil([] { return !QToolTip::isVisible(); }));
}

struct Dropped {
  std::string text;
  int x = -1, y = -1;
};

// A drag over the widget and the drop, as Qt delivers them: whether the
// widget took each.
struct DragResult {
  bool entered = false;
  bool dropped = false;
  Qt::DropAction action = Qt::IgnoreAction;
};
DragResult dragAndDrop(QWidget* widget, const QMimeData& data, QPoint at) {
  DragResult r;
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &enter);
  r.entered = enter.isAccepted();
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &drop);
  r.dropped = drop.isAccepted();
  r.action = drop.dropAction();
  return r;
}

TEST(QtWindowEvents, LinksAndTextDroppedOnTheWidgetReachTheHandler) {
  Shown s;
  ASSERT_NE(s.widget, nullptr);
  EXPECT_FALSE(s.widget->acceptDrops());
  std::vector<Dropped> heard;
  bool take = true;
  acceptDrops(s.w, [&](const std::string& text, const gdi::Point& at) {
    heard.push_back(Dropped{text, at.x, at.y});
    return take;
  });
  EXPECT_TRUE(s.widget->acceptDrops());

  QMimeData links;
  links.setUrls({QUrl("http://a.example/x?y=1"), QUrl("http://b.example/")});
  QMimeData text;
  text.setText("  www.example.com/page \n");
  QMimeData other;
  other.setData("application/octet-stream", "\x01\x02");
  const struct {
    const QMimeData* data;
    bool take;
    bool entered, dropped;
    std::string heard;  // "": the handler was not asked
  } cases[] = {
      {&links, true, true, true, "http://a.example/x?y=1"},
      {&text, true, true, true, "www.example.com/page"},
      {&links, false, true, false, "http://a.example/x?y=1"},  // the handler said no
      {&other, true, false, false, ""},
  };
  for (const auto& c : cases) {
    heard.clear();
    take = c.take;
    const DragResult r = dragAndDrop(s.widget, *c.data, QPoint(12, 7));
    EXPECT_EQ(r.entered, c.entered) << c.heard;
    EXPECT_EQ(r.dropped, c.dropped) << c.heard;
    if (c.dropped) {
      EXPECT_EQ(r.action, Qt::CopyAction);
    }
    if (c.heard.empty()) {
      EXPECT_TRUE(heard.empty());
      continue;
    }
    ASSERT_EQ(heard.size(), 1u) << c.heard;
    EXPECT_EQ(heard[0].text, c.heard);
    EXPECT_EQ(heard[0].x, 12);
    EXPECT_EQ(heard[0].y, 7);
  }
  acceptDrops(s.w, {});
  EXPECT_FALSE(s.widget->acceptDrops());
}

TEST(QtWindowEvents, ThePointerIsWhereQtHasIt) {
  const QPoint places[] = {QPoint(123, 45), QPoint(0, 0), QPoint(799, 599)};
  for (const QPoint& p : places) {
    QCursor::setPos(p);
    const QPoint qt = QCursor::pos();
    EXPECT_EQ(cursorPos().x, qt.x());
    EXPECT_EQ(cursorPos().y, qt.y());
  }
  EXPECT_EQ(QCursor::pos(), QPoint(799, 599));  // the offscreen platform does move it
}

// The desktop's screen signals are told to the UI thread's windows, one
// message for changes that come before the window looks.
TEST(QtWindowEvents, AScreenChangeIsADisplayChangeMessage) {
  Shown s;
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect g = screen->geometry(), a = screen->availableGeometry();
  const std::function<void()> changes[] = {
      [&] { Q_EMIT screen->geometryChanged(g); },
      [&] { Q_EMIT screen->availableGeometryChanged(a); },
      [&] { Q_EMIT qApp->primaryScreenChanged(screen); },
  };
  int expected = 0;
  for (const auto& change : changes) {
    change();
    dispatchPending();
    EXPECT_EQ(s.displayChanges, ++expected);
  }
  for (const auto& change : changes) change();
  dispatchPending();
  EXPECT_EQ(s.displayChanges, expected + 1);
}

}  // namespace
}  // namespace qv::ui
