// Self-drawn windows on the desktop: one top-level widget each, styled and
// placed as the model says, showing the window's surface (painted by its
// handler when it wants paint), passing mouse and key input on as the
// standard messages with client coordinates, taking dropped links for the
// windows that accept them and showing their hover tips; and the screen.
#include <QCloseEvent>
#include <QCursor>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QStringList>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>

#include <map>
#include <memory>
#include <string>

#include "platform/ui_backend_internal.h"
#include "platform/ui_qt_internal.h"

namespace qv::ui::detail {
namespace {

uintptr_t keysHeld(Qt::MouseButtons buttons, Qt::KeyboardModifiers mods) {
  uintptr_t k = 0;
  if (buttons & Qt::LeftButton) k |= kMkLButton;
  if (buttons & Qt::RightButton) k |= kMkRButton;
  if (mods & Qt::ShiftModifier) k |= kMkShift;
  if (mods & Qt::ControlModifier) k |= kMkControl;
  return k;
}

// The key code of a Qt key; 0 for one without.
uintptr_t virtualKey(int key) {
  if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) return static_cast<uintptr_t>(key);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F12) return kVkF1 + static_cast<uintptr_t>(key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace: return kVkBack;
    case Qt::Key_Tab: return kVkTab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return kVkReturn;
    case Qt::Key_Shift: return kVkShift;
    case Qt::Key_Control: return kVkControl;
    case Qt::Key_Escape: return kVkEscape;
    case Qt::Key_Space: return kVkSpace;
    case Qt::Key_PageUp: return kVkPrior;
    case Qt::Key_PageDown: return kVkNext;
    case Qt::Key_End: return kVkEnd;
    case Qt::Key_Home: return kVkHome;
    case Qt::Key_Left: return kVkLeft;
    case Qt::Key_Up: return kVkUp;
    case Qt::Key_Right: return kVkRight;
    case Qt::Key_Down: return kVkDown;
    case Qt::Key_Delete: return kVkDelete;
    default: return 0;
  }
}

Qt::CursorShape shapeOf(Cursor c) {
  switch (c) {
    case Cursor::Hand: return Qt::PointingHandCursor;
    case Cursor::Busy: return Qt::WaitCursor;
    case Cursor::Cross: return Qt::CrossCursor;
    case Cursor::IBeam: return Qt::IBeamCursor;
    case Cursor::SizeWE: return Qt::SizeHorCursor;
    case Cursor::SizeNS: return Qt::SizeVerCursor;
    case Cursor::Arrow: break;
  }
  return Qt::ArrowCursor;
}

class SelfDrawn final : public QWidget {
 public:
  explicit SelfDrawn(WindowId w) : id_(w) {
    setObjectName(QStringLiteral("window-%1").arg(w));
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const gdi::Surface* s = paintWindow(id_);
    if (!s) return;
    // The surface's bytes as they are: blue, green, red and an unused one.
    const QImage image(s->row(0), s->width(), s->height(), s->stride(), QImage::Format_RGB32);
    QPainter(this).drawImage(0, 0, image);
  }
  void mousePressEvent(QMouseEvent* e) override { mouse(e, e->button() == Qt::RightButton ? kMsgRButtonDown : kMsgLButtonDown); }
  void mouseReleaseEvent(QMouseEvent* e) override { mouse(e, e->button() == Qt::RightButton ? kMsgRButtonUp : kMsgLButtonUp); }
  void mouseDoubleClickEvent(QMouseEvent* e) override {
    mouse(e, e->button() == Qt::RightButton ? kMsgRButtonDown : kMsgLButtonDblClk);
  }
  void mouseMoveEvent(QMouseEvent* e) override { mouse(e, kMsgMouseMove); }
  void wheelEvent(QWheelEvent* e) override {
    const QPoint at = e->position().toPoint();
    const uintptr_t delta = static_cast<uint16_t>(static_cast<int16_t>(e->angleDelta().y()));
    send(id_, kMsgMouseWheel, (delta << 16) | keysHeld(e->buttons(), e->modifiers()), mouseLParam(at.x(), at.y()));
  }
  void leaveEvent(QEvent*) override { send(id_, kMsgMouseLeave, 0, 0); }
  void keyPressEvent(QKeyEvent* e) override {
    if (const uintptr_t vk = virtualKey(e->key())) send(id_, kMsgKeyDown, vk, 0);
    const QString text = e->text();
    if (!text.isEmpty() && text[0].isPrint()) send(id_, kMsgChar, text[0].unicode(), 0);
  }
  void keyReleaseEvent(QKeyEvent* e) override {
    if (const uintptr_t vk = virtualKey(e->key())) send(id_, kMsgKeyUp, vk, 0);
  }
  void resizeEvent(QResizeEvent*) override { clientResized(id_, width(), height()); }
  void moveEvent(QMoveEvent*) override { frameMoved(id_, x(), y()); }
  void closeEvent(QCloseEvent* e) override {
    // The handler decides: a window goes only when it is destroyed.
    e->ignore();
    post(id_, kMsgClose);
  }
  // Qt sends drag events only while the widget accepts drops (as the model
  // says); links and text are what a window's handler can take.
  void dragEnterEvent(QDragEnterEvent* e) override { offer(e); }
  void dragMoveEvent(QDragMoveEvent* e) override { offer(e); }
  void dropEvent(QDropEvent* e) override {
    const QMimeData* m = e->mimeData();
    std::string type, data;
    if (m->hasUrls()) {
      QStringList lines;
      for (const QUrl& u : m->urls()) lines << u.toString();
      type = "text/uri-list";
      data = lines.join(QStringLiteral("\r\n")).toStdString();
    } else if (m->hasText()) {
      type = "text/plain";
      data = m->text().toStdString();
    }
    const QPoint at = e->position().toPoint();
    if (!type.empty() && deliverDrop(id_, type, data, gdi::Point{at.x(), at.y()}))
      e->acceptProposedAction();
    else
      e->ignore();
  }

 private:
  static void offer(QDropEvent* e) {
    if (e->mimeData()->hasUrls() || e->mimeData()->hasText())
      e->acceptProposedAction();
    else
      e->ignore();
  }
  void mouse(QMouseEvent* e, uint32_t msg) {
    const QPoint at = e->position().toPoint();
    send(id_, msg, keysHeld(e->buttons() | e->button(), e->modifiers()), mouseLParam(at.x(), at.y()));
  }
  WindowId id_;
};

std::map<WindowId, std::unique_ptr<SelfDrawn>>& widgets() {
  static auto* w = new std::map<WindowId, std::unique_ptr<SelfDrawn>>;  // UI thread only
  return *w;
}

Qt::WindowFlags flagsOf(const WindowStyle& s) {
  Qt::WindowFlags f = s.toolWindow ? Qt::Tool : Qt::Window;
  if (s.frameless) f |= Qt::FramelessWindowHint;
  if (s.topmost) f |= Qt::WindowStaysOnTopHint;
  return f;
}

}  // namespace

void showDesktopWindow(WindowId w) {
  Presentation p;
  if (!presentationOf(w, &p)) return;
  std::unique_ptr<SelfDrawn>& widget = widgets()[w];
  if (!widget) {
    if (!p.visible) {
      widgets().erase(w);  // made when first shown
      return;
    }
    widget = std::make_unique<SelfDrawn>(w);
  }
  const Qt::WindowFlags flags = flagsOf(p.style);
  if (widget->windowFlags() != flags) widget->setWindowFlags(flags);  // hides it: shown again below
  const gdi::Rect& f = p.style.frame;
  if (widget->geometry() != QRect(f.left, f.top, f.width(), f.height())) widget->setGeometry(f.left, f.top, f.width(), f.height());
  if (p.style.fixedSize) widget->setFixedSize(f.width(), f.height());
  widget->setCursor(shapeOf(p.cursor));
  const bool drops = acceptsDrops(w);
  if (widget->acceptDrops() != drops) widget->setAcceptDrops(drops);
  if (p.visible != widget->isVisible()) widget->setVisible(p.visible);
  if (p.captured && QWidget::mouseGrabber() != widget.get()) widget->grabMouse();
  if (!p.captured && QWidget::mouseGrabber() == widget.get()) widget->releaseMouse();
  widget->update();
}

void dropDesktopWindow(WindowId w) {
  auto it = widgets().find(w);
  if (it == widgets().end()) return;
  // A window may be destroyed by its own handler, inside one of its
  // widget's events: the widget goes once that event is over.
  QWidget* widget = it->second.release();
  widgets().erase(it);
  widget->hide();
  widget->deleteLater();
}

void dropAllDesktopWindows() { widgets().clear(); }

QWidget* shownDesktopWidget(WindowId w) {
  auto it = widgets().find(w);
  return it != widgets().end() && it->second->isVisible() ? it->second.get() : nullptr;
}

void showDesktopTip(WindowId w, const gdi::Point& clientPoint, const std::string& text) {
  QWidget* widget = shownDesktopWidget(w);
  if (!widget) {
    QToolTip::hideText();  // the tip it replaces goes all the same
    return;
  }
  QString shown = QString::fromStdString(text);
  // A tip is plain text, even one Qt would take for markup.
  if (Qt::mightBeRichText(shown)) shown = Qt::convertFromPlainText(shown, Qt::WhiteSpaceNoWrap);
  QToolTip::showText(widget->mapToGlobal(QPoint(clientPoint.x, clientPoint.y)), shown, widget);
}

void hideDesktopTip() { QToolTip::hideText(); }

bool desktopScreen(gdi::Rect* screen, gdi::Rect* work) {
  const QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return false;
  const QRect g = s->geometry(), a = s->availableGeometry();
  *screen = gdi::Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  *work = gdi::Rect{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
  return true;
}

void watchDesktopScreens() {
  // Only the primary screen is the program's screen (desktopScreen), but any
  // screen may become it.
  const auto watch = [](QScreen* s) {
    const auto changed = [s] {
      if (s == QGuiApplication::primaryScreen()) displayChanged();
    };
    QObject::connect(s, &QScreen::geometryChanged, s, changed);
    QObject::connect(s, &QScreen::availableGeometryChanged, s, changed);
  };
  for (QScreen* s : QGuiApplication::screens()) watch(s);
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  QObject::connect(app, &QGuiApplication::screenAdded, app, watch);
  QObject::connect(app, &QGuiApplication::primaryScreenChanged, app, [] { displayChanged(); });
}

}  // namespace qv::ui::detail
