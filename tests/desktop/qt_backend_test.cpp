// The desktop back end on Qt's offscreen platform: message boxes are Qt's,
// asked and answered through their buttons; Qt's event loop carries the UI
// thread's queue, so a worker's burst of posts is one wake-up handled in one
// turn of whichever loop runs (a message box's too), and the program's
// message loop ends on the quit.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QMouseEvent>
#include <QTabWidget>
#include <QWidget>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "platform/ui.h"
#include "platform/ui_backend.h"
#include "platform/ui_backend_internal.h"
#include "platform/ui_tray.h"
#include "platform/ui_window.h"

namespace qv::ui {
namespace {

constexpr uint32_t kMsgPing = kMsgUser + 1;
constexpr uint32_t kMsgAsk = kMsgUser + 2;
constexpr uint32_t kMsgEnd = kMsgUser + 3;

// What a box showed, then the button pressed (none: closed with Esc).
struct Seen {
  std::string title, text;
  std::vector<std::string> buttons;
  std::string defaultButton;
};

// Presses `press` (or Esc) in the message box that opens next, once it is
// up; what it showed goes to *seen. It looks again every few milliseconds
// until the box is there, then goes.
struct BoxAnswer {
  const char* press;
  Seen* seen;
  void look() {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) {
      QTimer::singleShot(5, [this] { look(); });
      return;
    }
    seen->title = box->windowTitle().toStdString();
    seen->text = box->text().toStdString();
    for (QAbstractButton* b : box->buttons()) seen->buttons.push_back(b->text().remove('&').toStdString());
    if (box->defaultButton()) seen->defaultButton = box->defaultButton()->text().remove('&').toStdString();
    if (!press) {
      box->reject();
    } else {
      for (QAbstractButton* b : box->buttons())
        if (b->text().remove('&') == press) b->click();
    }
    delete this;
  }
};
void answerNextBox(const char* press, Seen* seen) {
  BoxAnswer* a = new BoxAnswer{press, seen};
  QTimer::singleShot(0, [a] { a->look(); });
}

TEST(QtBackend, RunsOnTheOffscreenPlatform) { EXPECT_EQ(backendKind(), BackendKind::Qt); }

TEST(QtBackend, AMessageBoxIsQtsAndAnswersWithTheButtonPressed) {
  struct Case {
    Buttons buttons;
    int defaultButton;
    const char* press;  // nullptr: closed with Esc
    Answer answer;
    std::vector<std::string> shown;
    const char* shownDefault;
  } cases[] = {
      {Buttons::YesNo, 1, "Yes", Answer::Yes, {"Yes", "No"}, "No"},
      {Buttons::YesNoCancel, 0, nullptr, Answer::Cancel, {"Yes", "No", "Cancel"}, "Yes"},
      {Buttons::OkCancel, 0, "Cancel", Answer::Cancel, {"OK", "Cancel"}, "OK"},
      {Buttons::AbortRetryIgnore, 1, "Ignore", Answer::Ignore, {"Abort", "Retry", "Ignore"}, "Retry"},
  };
  for (const Case& c : cases) {
    Seen seen;
    answerNextBox(c.press, &seen);
    const Answer a = messageBox("Remove every prefetched page?", "Quorvanta", c.buttons, Icon::Question, c.defaultButton);
    EXPECT_EQ(a, c.answer) << (c.press ? c.press : "Esc");
    EXPECT_EQ(seen.title, "Quorvanta");
    EXPECT_EQ(seen.text, "Remove every prefetched page?");
    std::vector<std::string> shown = seen.buttons, want = c.shown;
    std::sort(shown.begin(), shown.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(shown, want);
    EXPECT_EQ(seen.defaultButton, c.shownDefault);
  }
}

// A worker's question shows on the UI thread (widgets live there only) and
// the worker gets the user's answer.
TEST(QtBackend, AWorkersMessageBoxShowsOnTheUiThread) {
  Seen seen;
  answerNextBox("No", &seen);
  std::atomic<int> answer{-1};
  std::thread worker([&answer] {
    answer = static_cast<int>(messageBox("Reload the filter list?", "Quorvanta", Buttons::YesNo, Icon::Question));
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (answer.load() < 0 && std::chrono::steady_clock::now() < end) {
    dispatchPending();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  worker.join();
  EXPECT_EQ(answer.load(), static_cast<int>(Answer::No));
  EXPECT_EQ(seen.text, "Reload the filter list?");
}

TEST(QtBackend, AResponderStillAnswersBeforeTheBoxShows) {
  MessageBoxResponder previous = setMessageBoxResponder([](const MessageBoxRequest&) { return Answer::No; });
  EXPECT_EQ(messageBox("A question", "Quorvanta", Buttons::YesNo), Answer::No);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  setMessageBoxResponder(previous);
}

// What a pop-up menu showed, item by item: its text and what marks it
// ("-" a separator, "grey", "checked", "bold", ">" a submenu).
std::string describe(QMenu* menu) {
  std::string out;
  for (QAction* a : menu->actions()) {
    if (!out.empty()) out += " | ";
    if (a->isSeparator()) {
      out += "-";
      continue;
    }
    out += a->text().toStdString();
    if (!a->isEnabled()) out += " grey";
    if (a->isChecked()) out += " checked";
    if (a->font().bold()) out += " bold";
    if (a->menu()) out += " > [" + describe(a->menu()) + "]";
  }
  return out;
}

// Chooses the item `id` (0: closes the menu) of the pop-up menu that opens
// next, as a user would: a submenu's item once that submenu is open. What
// the menu showed goes to *shown.
struct MenuChoice {
  int id;
  std::string* shown;
  // The action of `id` in m, or the submenu entry of m that leads to it.
  static QAction* towards(QMenu* m, int id) {
    for (QAction* a : m->actions()) {
      if (a->menu() ? towards(a->menu(), id) != nullptr : !a->isSeparator() && a->data().toInt() == id) return a;
    }
    return nullptr;
  }
  void look() {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) {
      QTimer::singleShot(5, [this] { look(); });
      return;
    }
    if (shown->empty()) *shown = describe(menu);
    QAction* a = id ? towards(menu, id) : nullptr;
    if (a && a->menu()) {
      menu->setActiveAction(a);  // opens the submenu; the choice is made in it
      QTimer::singleShot(5, [this] { look(); });
      return;
    }
    if (a) {
      // Highlighted, then Return: what the keyboard does.
      menu->setActiveAction(a);
      QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
      QCoreApplication::sendEvent(menu, &enter);
    } else {
      menu->close();
    }
    delete this;
  }
};
void chooseInNextMenu(int id, std::string* shown) {
  MenuChoice* c = new MenuChoice{id, shown};
  QTimer::singleShot(0, [c] { c->look(); });
}

TEST(QtBackend, APopupMenuIsQtsAndGivesTheIdChosen) {
  Menu menu;
  menu.name = "TEST";
  MenuItem history{0, "History"};
  history.submenu = {MenuItem{3002, "newer"}, MenuItem{3001, "older"}};
  MenuItem grey{2, "Grey"};
  grey.grayed = true;
  MenuItem checked{3, "Checked"};
  checked.checked = true;
  MenuItem bold{4, "About"};
  bold.isDefault = true;
  MenuItem separator;
  separator.separator = true;
  menu.items = {MenuItem{1, "&Enable"}, separator, grey, history, checked, bold};
  const std::string shownWant =
      "&Enable | - | Grey grey | History > [newer | older] | Checked checked | About bold";
  const struct {
    int choose;
    int chosen;
  } cases[] = {{4, 4}, {0, 0}, {3001, 3001}};
  for (const auto& c : cases) {
    std::string shown;
    chooseInNextMenu(c.choose, &shown);
    EXPECT_EQ(trackPopup(menu, 0), c.chosen);
    EXPECT_EQ(shown, shownWant);
  }
  // A responder that passes leaves the choice to the user.
  MenuResponder previous = setMenuResponder([](const Menu&) { return std::nullopt; });
  std::string shown;
  chooseInNextMenu(1, &shown);
  EXPECT_EQ(trackPopup(menu, 0), 1);
  setMenuResponder(previous);
}

// Does `act` with the modal dialog that opens next, once it is up.
struct DialogDriver {
  std::function<void(QDialog&)> act;
  void look() {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d) {
      QTimer::singleShot(5, [this] { look(); });
      return;
    }
    act(*d);
    delete this;
  }
};
void driveNextDialog(std::function<void(QDialog&)> act) {
  DialogDriver* d = new DialogDriver{std::move(act)};
  QTimer::singleShot(0, [d] { d->look(); });
}

template <typename W>
W* control(QDialog& d, int id) {
  return d.findChild<W*>(QStringLiteral("control-%1").arg(id));
}

DialogTemplate tabbedTemplate() {
  DialogTemplate t;
  t.name = "TESTSETUP";
  t.title = "Quorvanta Setup";
  auto add = [&t](int id, ControlKind kind, const char* text) {
    Control c;
    c.id = id;
    c.kind = kind;
    c.text = text;
    t.controls.push_back(c);
    return &t.controls.back();
  };
  add(100, ControlKind::Tab, "Options");
  add(101, ControlKind::CheckBox, "Prefetch links")->checked = true;
  add(102, ControlKind::Edit, "81");
  add(103, ControlKind::Group, "When a page is filtered");
  add(104, ControlKind::Radio, "Keep the connection")->checked = true;
  add(105, ControlKind::Radio, "Close it");
  add(200, ControlKind::Tab, "Advanced");
  Control* slider = add(201, ControlKind::Slider, "Prefetch depth");
  slider->minimum = 1;
  slider->maximum = 5;
  slider->value = 2;
  Control* combo = add(202, ControlKind::ComboBox, "");
  combo->items = {"None", "Ads", "Ads and pop-ups"};
  combo->value = 1;
  Control* list = add(203, ControlKind::ListBox, "");
  list->items = {"a.example", "b.example"};
  list->value = -1;
  add(kIdOk, ControlKind::DefaultButton, "OK");
  add(kIdCancel, ControlKind::Button, "Cancel");
  return t;
}

// A dialog with tab pages is laid out with Qt's widgets, one per control id,
// on the pages and in the frames the template puts them; what the user
// changed comes back in the dialog, and the button pressed ends it.
TEST(QtBackend, ATabbedDialogIsDrivenByItsControlIds) {
  Dialog dlg(tabbedTemplate());
  std::string layout;
  driveNextDialog([&layout](QDialog& d) {
    auto* tabs = d.findChild<QTabWidget*>();
    layout = d.windowTitle().toStdString() + ":";
    for (int i = 0; tabs && i < tabs->count(); ++i) layout += " [" + tabs->tabText(i).toStdString() + "]";
    auto* group = control<QGroupBox>(d, 103);
    if (group && control<QRadioButton>(d, 105) && group->isAncestorOf(control<QRadioButton>(d, 105))) layout += " framed";
    if (tabs && tabs->widget(1)->isAncestorOf(control<QSlider>(d, 201))) layout += " paged";
    control<QCheckBox>(d, 101)->setChecked(false);
    control<QLineEdit>(d, 102)->setText("8080");
    control<QRadioButton>(d, 105)->click();
    control<QSlider>(d, 201)->setValue(4);
    control<QComboBox>(d, 202)->setCurrentIndex(2);
    control<QListWidget>(d, 203)->setCurrentRow(1);
    control<QPushButton>(d, kIdOk)->click();
  });
  EXPECT_EQ(runModal(dlg), kIdOk);
  EXPECT_EQ(layout, "Quorvanta Setup: [Options] [Advanced] framed paged");
  EXPECT_FALSE(dlg.isChecked(101));
  EXPECT_EQ(dlg.text(102), "8080");
  EXPECT_FALSE(dlg.isChecked(104));  // one choice of the two
  EXPECT_TRUE(dlg.isChecked(105));
  EXPECT_EQ(dlg.value(201), 4);
  EXPECT_EQ(dlg.value(202), 2);
  EXPECT_EQ(dlg.value(203), 1);

  // Closed with Esc: as Cancel.
  driveNextDialog([](QDialog& d) { d.reject(); });
  EXPECT_EQ(runModal(dlg), kIdCancel);
  driveNextDialog([](QDialog& d) { control<QPushButton>(d, kIdCancel)->click(); });
  EXPECT_EQ(runModal(dlg), kIdCancel);
}

// A modeless dialog on the desktop: shown when made, its buttons, Esc and
// its close told to its handler (which decides), its controls shown or
// hidden and its size changed as the program says, gone with its window.
TEST(QtBackend, AModelessDialogTellsItsHandlerAndFollowsTheProgram) {
  DialogTemplate t;
  t.name = "TESTCLOSE";
  t.title = "Closing";
  t.width = 300;
  t.height = 120;
  Control text;
  text.id = 10;
  text.text = "Please close your browsers";
  Control stop;
  stop.id = 20;
  stop.kind = ControlKind::Button;
  stop.text = "Stop waiting";
  t.controls = {text, stop};
  std::vector<std::pair<uint32_t, uintptr_t>> heard;
  const WindowId w = createDialog(t, [&heard](WindowId, uint32_t msg, uintptr_t wParam, intptr_t) -> intptr_t {
    if (msg == kMsgCommand || msg == kMsgClose) heard.emplace_back(msg, wParam);
    return 0;
  });
  ASSERT_NE(w, 0u);
  QDialog* d = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == "TESTCLOSE") d = qobject_cast<QDialog*>(top);
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->windowTitle(), "Closing");
  EXPECT_EQ(d->size(), QSize(300, 120));
  control<QPushButton>(*d, 20)->click();
  d->reject();  // Esc
  d->close();   // the window manager's close
  dispatchPending();
  EXPECT_EQ(heard, (std::vector<std::pair<uint32_t, uintptr_t>>{
                       {kMsgCommand, 20}, {kMsgCommand, static_cast<uintptr_t>(kIdCancel)}, {kMsgClose, 0}}));
  EXPECT_TRUE(d->isVisible());  // the handler decides when it goes
  showControl(w, 20, false);
  EXPECT_TRUE(control<QPushButton>(*d, 20)->isHidden());
  resizeBy(w, 20, 30);
  EXPECT_EQ(d->size(), QSize(320, 150));
  destroyWindow(w);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_NE(top->objectName(), "TESTCLOSE");
}

// The offscreen platform has no tray: the program then goes without its
// icon. A click reports the mouse message the program's handler expects.
TEST(QtBackend, TheTrayIsTheDesktopsAndItsClicksAreMouseMessages) {
  EXPECT_EQ(trayAvailable(), QSystemTrayIcon::isSystemTrayAvailable());
  EXPECT_FALSE(trayAvailable());
  TrayIcon icon;
  icon.owner = createWindow("TrayOwner", "", [](WindowId, uint32_t, uintptr_t, intptr_t) -> intptr_t { return 0; });
  icon.id = 1;
  EXPECT_FALSE(addTrayIcon(icon));
  destroyWindow(icon.owner);
  const struct {
    QSystemTrayIcon::ActivationReason reason;
    uint32_t message;
  } clicks[] = {{QSystemTrayIcon::Trigger, kMsgLButtonDown},
                {QSystemTrayIcon::DoubleClick, kMsgLButtonDblClk},
                {QSystemTrayIcon::Context, kMsgRButtonDown},
                {QSystemTrayIcon::MiddleClick, 0}};
  for (const auto& c : clicks) EXPECT_EQ(detail::trayClickMessage(c.reason), c.message) << c.reason;
}

// A self-drawn window on the desktop: a widget showing the surface its
// handler painted, pixel for pixel; a click reaches the handler in client
// coordinates; the window manager's close asks the handler.
TEST(QtBackend, APaintedWindowShowsItsSurfaceAndPassesItsInputOn) {
  std::vector<std::pair<uint32_t, intptr_t>> heard;
  WindowStyle style;
  style.frame = gdi::Rect{30, 40, 94, 88};
  style.toolWindow = true;
  const WindowId w = createWindow("QtPaintTest", "Paint", [&heard](WindowId, uint32_t msg, uintptr_t, intptr_t l) -> intptr_t {
    if (msg == kMsgPaint) {
      gdi::Surface& s = *reinterpret_cast<PaintContext*>(l)->surface;
      s.fill(gdi::rgb(10, 20, 200));
      s.fillRect(gdi::Rect{4, 4, 20, 12}, gdi::Brush(gdi::rgb(250, 128, 0)));
      s.line(gdi::Pen{gdi::rgb(0, 160, 0)}, gdi::Point{0, 47}, gdi::Point{64, 0});
    }
    if (msg == kMsgLButtonDown || msg == kMsgClose) heard.emplace_back(msg, l);
    return 0;
  }, style);
  ASSERT_NE(w, 0u);
  showWindow(w, true);
  QWidget* widget = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == QStringLiteral("window-%1").arg(w)) widget = top;
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->isVisible());
  EXPECT_TRUE(widget->windowFlags() & Qt::Tool);
  const QImage shown = widget->grab().toImage();
  const gdi::Surface* s = windowSurface(w);
  ASSERT_EQ(shown.width(), s->width());
  ASSERT_EQ(shown.height(), s->height());
  int differing = 0;
  for (int y = 0; y < s->height(); ++y)
    for (int x = 0; x < s->width(); ++x) {
      const QRgb q = shown.pixel(x, y);
      const gdi::Colour c = s->pixel(x, y);
      if (qRed(q) != gdi::redOf(c) || qGreen(q) != gdi::greenOf(c) || qBlue(q) != gdi::blueOf(c)) ++differing;
    }
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(s->pixel(5, 5), gdi::rgb(250, 128, 0));  // the handler did paint

  QMouseEvent press(QEvent::MouseButtonPress, QPointF(7, 9), widget->mapToGlobal(QPointF(7, 9)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
  widget->close();  // as the window manager's close button
  dispatchPending();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0], std::make_pair(kMsgLButtonDown, mouseLParam(7, 9)));
  EXPECT_EQ(heard[1].first, kMsgClose);
  EXPECT_TRUE(widget->isVisible());  // only destroying the window takes it away
  destroyWindow(w);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the widget goes after its events
  for (QWidget* top : QApplication::topLevelWidgets()) EXPECT_NE(top->objectName(), QStringLiteral("window-%1").arg(w));
}

// A window of the UI thread that counts its pings and notes the thread they
// ran on; kMsgAsk opens a message box, kMsgEnd posts the quit.
struct Counter {
  std::atomic<int> pings{0};
  std::atomic<bool> offThread{false};
  std::thread::id ui = std::this_thread::get_id();
  WindowId w = createWindow("QtTestCounter", "", [this](WindowId, uint32_t msg, uintptr_t wParam, intptr_t) -> intptr_t {
    if (std::this_thread::get_id() != ui) offThread = true;
    if (msg == kMsgPing) ++pings;
    if (msg == kMsgAsk) messageBox("While this box is open", "Quorvanta", Buttons::Ok);
    if (msg == kMsgEnd) postQuit(static_cast<int>(wParam));
    return 0;
  });
  ~Counter() { destroyWindow(w); }
};

TEST(QtBackend, AWorkersBurstOfPostsIsOneWakeUpHandledInOneTurn) {
  Counter c;
  const uint64_t before = wakeUps();
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) post(c.w, kMsgPing);
  });
  worker.join();
  EXPECT_EQ(wakeUps() - before, 1u);
  EXPECT_EQ(c.pings.load(), 0);  // nothing runs before the loop turns
  QCoreApplication::processEvents();
  EXPECT_EQ(c.pings.load(), 100);
  EXPECT_FALSE(c.offThread.load());
  // The queue is empty again: the next post wakes the loop anew.
  post(c.w, kMsgPing);
  EXPECT_EQ(wakeUps() - before, 2u);
  dispatchPending();
  EXPECT_EQ(c.pings.load(), 101);
}

// The program's loop is Qt's: messages from a worker keep coming while a
// handler's message box is open, and the quit ends the loop with its code.
TEST(QtBackend, TheMessageLoopCarriesPostsThroughAnOpenBoxAndEndsOnTheQuit) {
  Counter c;
  std::atomic<bool> stop{false};
  std::thread worker([&] {
    while (!stop) {
      post(c.w, kMsgPing);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  int pingsWhileOpen = -1;
  int atOpen = -1;
  // The box closes once pings arrived while it was open.
  std::function<void()> watch = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box && atOpen < 0) atOpen = c.pings.load();
    if (box && c.pings.load() >= atOpen + 5) {
      pingsWhileOpen = c.pings.load() - atOpen;
      box->accept();
      post(c.w, kMsgEnd, 7);
      return;
    }
    QTimer::singleShot(5, watch);
  };
  QTimer::singleShot(0, watch);
  post(c.w, kMsgAsk);
  const int code = runMessageLoop();
  stop = true;
  worker.join();
  EXPECT_EQ(code, 7);
  EXPECT_GE(pingsWhileOpen, 5);
  EXPECT_FALSE(c.offThread.load());
}

// A wait of the UI thread runs the desktop's events between its slices, so
// a worker's message is handled while it waits.
TEST(QtBackend, AWaitOfTheUiThreadHandlesMessagesMeanwhile) {
  Counter c;
  sync::Event done;
  std::thread worker([&] {
    post(c.w, kMsgPing);
    while (c.pings.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    done.set();
  });
  EXPECT_TRUE(waitFor([&](uint32_t slice) { return done.wait(slice); }, 20000, 10));
  worker.join();
  EXPECT_EQ(c.pings.load(), 1);
}

}  // namespace
}  // namespace qv::ui
