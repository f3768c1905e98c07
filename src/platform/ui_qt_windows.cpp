// Self-drawn windows on the desktop: one top-level widget each, styled and
// placed as the model says, showing the window's surface (painted by its
// handler when it wants paint) and passing mouse and key input on as the
// standard messages with client coordinates.
#include <QCloseEvent>
#include <QCursor>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>
#include <QWidget>

#include <map>
#include <memory>

#include "platform/ui_backend_internal.h"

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

 private:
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

bool desktopScreen(gdi::Rect* screen, gdi::Rect* work) {
  const QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return false;
  const QRect g = s->geometry(), a = s->availableGeometry();
  *screen = gdi::Rect{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  *work = gdi::Rect{a.left(), a.top(), a.left() + a.width(), a.top() + a.height()};
  return true;
}

}  // namespace qv::ui::detail
