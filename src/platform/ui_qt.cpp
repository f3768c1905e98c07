// The desktop back end on Qt 6 Widgets: the QApplication of the UI thread,
// whose event loop carries the thread's message queue (a message from
// elsewhere posts one pump event per burst, which drains the queue in
// whichever Qt loop runs, a message box's included), and message boxes as
// QMessageBox.
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QCursor>
#include <QFont>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <string>
#include <vector>

#include "platform/debug.h"
#include "platform/ui_backend_internal.h"

namespace qv::ui::detail {
namespace {

class QtBackend;

// The menu's items as Qt actions: each choosable one carries its id.
void addItems(QMenu& into, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    if (item.separator) {
      into.addSeparator();
      continue;
    }
    const QString text = QString::fromStdString(item.text);
    if (!item.submenu.empty()) {
      QMenu* sub = into.addMenu(text);
      sub->setEnabled(!item.grayed);
      addItems(*sub, item.submenu);
      continue;
    }
    QAction* a = into.addAction(text);
    a->setData(item.id);
    a->setEnabled(!item.grayed && item.id != 0);
    if (item.checked) {
      a->setCheckable(true);
      a->setChecked(true);
    }
    if (item.isDefault) {
      QFont bold = a->font();
      bold.setBold(true);
      a->setFont(bold);
    }
  }
}

// Lives on the UI thread; each of its events is one look at the queue.
class Pump final : public QObject {
 public:
  Pump(QtBackend& owner, QEvent::Type type) : owner_(owner), type_(type) {}
  bool event(QEvent* e) override;

 private:
  QtBackend& owner_;
  QEvent::Type type_;
};

void routeQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  // Qt's own chatter goes where the program's debug output goes; a fatal
  // one still ends the process, as Qt does.
  debug::out("qt: %s\n", text.toLocal8Bit().constData());
  if (type == QtFatalMsg) std::abort();
}

QMessageBox::Icon iconOf(Icon i) {
  switch (i) {
    case Icon::Error: return QMessageBox::Critical;
    case Icon::Question: return QMessageBox::Question;
    case Icon::Exclamation: return QMessageBox::Warning;
    case Icon::Information: return QMessageBox::Information;
    case Icon::None: break;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButton buttonOf(Answer a) {
  switch (a) {
    case Answer::Ok: return QMessageBox::Ok;
    case Answer::Cancel: return QMessageBox::Cancel;
    case Answer::Abort: return QMessageBox::Abort;
    case Answer::Retry: return QMessageBox::Retry;
    case Answer::Ignore: return QMessageBox::Ignore;
    case Answer::Yes: return QMessageBox::Yes;
    case Answer::No: return QMessageBox::No;
    case Answer::None: break;
  }
  return QMessageBox::NoButton;
}

class QtBackend final : public Backend {
 public:
  QtBackend() {
    qInstallMessageHandler(routeQtMessage);
    app_ = std::make_unique<QApplication>(argc_, argv_);
    QApplication::setApplicationName("Quorvanta");
    QApplication::setDesktopFileName("quorvanta");
    // Closing a window never ends the program: only the quit message does.
    QApplication::setQuitOnLastWindowClosed(false);
    type_ = static_cast<QEvent::Type>(QEvent::registerEventType());
    pump_ = std::make_unique<Pump>(*this, type_);
    watchDesktopScreens();
    debug::out("ui: windows shown through Qt on the %s platform\n", QGuiApplication::platformName().toLocal8Bit().constData());
  }
  ~QtBackend() override {
    hideAllDesktopTrayIcons();
    dropAllDesktopWindows();
    dropAllDesktopDialogs();
    pump_.reset();
    app_.reset();
    qInstallMessageHandler(nullptr);
  }

  BackendKind kind() const override { return BackendKind::Qt; }

  void wake() override { QCoreApplication::postEvent(pump_.get(), new QEvent(type_)); }

  int runLoop(const std::function<bool(const Message&)>& filter) override {
    const std::function<bool(const Message&)>* outer = filter_;
    filter_ = &filter;
    int code = 0;
    drainQueue(filter_);
    if (!takeQuit(&code)) {
      QEventLoop loop;
      QEventLoop* outerLoop = loop_;
      loop_ = &loop;
      loop.exec();
      loop_ = outerLoop;
      takeQuit(&code);
    }
    filter_ = outer;
    return code;
  }

  void processEvents() override { QCoreApplication::processEvents(QEventLoop::AllEvents); }

  Answer messageBox(const MessageBoxRequest& req) override {
    const std::vector<Answer> answers = answersOf(req.buttons);
    QMessageBox box(iconOf(req.icon), QString::fromStdString(req.caption), QString::fromStdString(req.text));
    QMessageBox::StandardButtons buttons;
    for (Answer a : answers) buttons |= buttonOf(a);
    box.setStandardButtons(buttons);
    const size_t chosen = req.defaultButton >= 0 && static_cast<size_t>(req.defaultButton) < answers.size()
                              ? static_cast<size_t>(req.defaultButton) : 0;
    box.setDefaultButton(buttonOf(answers[chosen]));
    if (req.topmost) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    const auto clicked = static_cast<QMessageBox::StandardButton>(box.exec());
    for (Answer a : answers)
      if (buttonOf(a) == clicked) return a;
    // Closed without a button (Esc, the window's close): the box's escape
    // answer, else its default.
    for (Answer a : {Answer::Cancel, Answer::No, Answer::Ignore})
      for (Answer offered : answers)
        if (offered == a) return a;
    return answers[chosen];
  }

  int runModal(Dialog& dlg) override { return runDesktopDialog(dlg); }
  bool trayAvailable() override { return desktopTrayAvailable(); }
  void showTrayIcon(const TrayIcon& icon) override { showDesktopTrayIcon(icon); }
  void hideTrayIcon(WindowId owner, uint32_t id) override { hideDesktopTrayIcon(owner, id); }
  void windowChanged(WindowId w) override { showDesktopWindow(w); }
  void dialogChanged(WindowId w) override { showDesktopDialog(w); }
  void windowGone(WindowId w) override {
    dropDesktopWindow(w);
    dropDesktopDialog(w);
  }
  bool screen(gdi::Rect* screen, gdi::Rect* work) override { return desktopScreen(screen, work); }
  bool cursorPos(gdi::Point* at) override {
    const QPoint p = QCursor::pos();
    *at = gdi::Point{p.x(), p.y()};
    return true;
  }
  std::optional<ChooserAnswer> choose(const ChooserRequest& req) override { return runDesktopChooser(req); }
  std::optional<bool> setClipboardText(const std::string& text) override { return setDesktopClipboardText(text); }
  std::optional<std::string> clipboardText() override { return desktopClipboardText(); }
  void showTip(WindowId w, const gdi::Point& clientPoint, const std::string& text) override {
    showDesktopTip(w, clientPoint, text);
  }
  void hideTip() override { hideDesktopTip(); }

  int trackPopup(const Menu& menu, WindowId) override {
    QMenu popup;
    popup.setObjectName(QString::fromStdString(menu.name));
    addItems(popup, menu.items);
    std::string shown;
    for (const QAction* a : popup.actions()) shown += (shown.empty() ? "" : " | ") + (a->isSeparator() ? std::string("-") : a->text().toStdString());
    debug::out("ui: menu %s shown: %s\n", menu.name.c_str(), shown.c_str());
    const QAction* chosen = popup.exec(QCursor::pos());
    return chosen && chosen->isEnabled() ? chosen->data().toInt() : 0;
  }

  // The pump's event: the queue drained through the running loop's filter;
  // a quit met ends that loop (a modal box open meanwhile finishes first).
  void drain() {
    if (drainQueue(filter_) && loop_) loop_->exit(0);
  }

 private:
  int argc_ = 1;
  char name_[10] = "quorvanta";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<Pump> pump_;
  QEvent::Type type_ = QEvent::None;
  QEventLoop* loop_ = nullptr;
  const std::function<bool(const Message&)>* filter_ = nullptr;
};

bool Pump::event(QEvent* e) {
  if (e->type() != type_) return QObject::event(e);
  owner_.drain();
  return true;
}

}  // namespace

Backend* makeDesktopBackend() {
  try {
    return new QtBackend;
  } catch (...) {
    return nullptr;
  }
}

}  // namespace qv::ui::detail
