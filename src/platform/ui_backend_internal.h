// The back-end interface of the window layer, Qt-free: what a back end does
// to present the model (windows, queues, timers, questions) of ui_windows.cpp
// and its neighbours. The headless back end (ui_backend.cpp) and the Qt one
// (ui_qt*.cpp) implement it. Not for use outside src/platform/ui_*.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/ui.h"
#include "platform/ui_backend.h"
#include "platform/ui_choosers.h"
#include "platform/ui_tray.h"
#include "platform/ui_window.h"

namespace qv::ui::detail {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual BackendKind kind() const = 0;

  // The UI thread's loop is to look at its queue again. Any thread, with
  // the window layer's lock held: it must not call back into the layer.
  virtual void wake() = 0;
  // Runs the UI thread's loop until its queue meets the quit message;
  // `filter` sees each posted message first. Returns the quit code.
  virtual int runLoop(const std::function<bool(const Message&)>& filter) = 0;
  // Handles what the back end has pending (input, painting, the queue's
  // wake-ups) without waiting; UI thread.
  virtual void processEvents() = 0;
  // Asks the user; the responders have had their turn already. UI thread
  // (other threads get the headless answer).
  virtual Answer messageBox(const MessageBoxRequest& req) = 0;
  // Shows the pop-up menu at the cursor for `owner` and returns the id the
  // user chose, 0 for none; UI thread (other threads: none chosen).
  virtual int trackPopup(const Menu& menu, WindowId owner) = 0;
  // Runs the dialog modally: the id of the button that ended it (kIdCancel
  // when closed otherwise), the controls written back as the user left
  // them; UI thread.
  virtual int runModal(Dialog& dlg) = 0;
  // The tray: whether the desktop has one, and an icon shown (new or
  // changed) or taken away; UI thread.
  virtual bool trayAvailable() = 0;
  virtual void showTrayIcon(const TrayIcon& icon) = 0;
  virtual void hideTrayIcon(WindowId owner, uint32_t id) = 0;
  // A window that draws itself: made, shown, hidden, moved, restyled or
  // wanting paint (whatever changed, the model has it); gone. UI thread.
  virtual void windowChanged(WindowId w) = 0;
  // A modeless dialog made, a control of it shown or hidden, its size
  // changed.
  virtual void dialogChanged(WindowId w) = 0;
  virtual void windowGone(WindowId w) = 0;
  // The screen and its work area; false when the back end has none (the
  // model's own values then hold).
  virtual bool screen(gdi::Rect* screen, gdi::Rect* work) = 0;
  // The pointer's place on the screen; false when the back end does not
  // know it (the model's then holds).
  virtual bool cursorPos(gdi::Point* at) = 0;
  // The standard choosers, the responder having had its turn: what the user
  // chose, nothing when they cancelled. UI thread (other threads get the
  // headless answer: nothing).
  virtual std::optional<ChooserAnswer> choose(const ChooserRequest& req) = 0;
  // The desktop's clipboard, plain text: nothing when the back end has none
  // of its own (the window layer keeps the text in the process then); else
  // whether it took the text, and what it holds. UI thread.
  virtual std::optional<bool> setClipboardText(const std::string& text) = 0;
  virtual std::optional<std::string> clipboardText() = 0;
  // The hover tip shown near a point of a window's client area (replacing
  // any other), and taken away; the model keeps which. UI thread.
  virtual void showTip(WindowId w, const gdi::Point& clientPoint, const std::string& text) = 0;
  virtual void hideTip() = 0;
};

// The back end in use (the headless one until startBackend chose another).
Backend& backend();
// Whether the calling thread is the one the desktop back end runs on.
bool onDesktopThread();
// Wakes the desktop back end's loop, from any thread (Backend::wake).
void wakeDesktop();

// The headless answer to a message box: printed on stderr, the default
// button's answer.
Answer headlessMessageBox(const MessageBoxRequest& req);
// A message box asked on a thread other than the desktop's, shown on the
// desktop's thread: the user's answer, or nothing when there is no desktop
// or it did not answer within kAskOnDesktopMs (a desktop thread that waits
// for the asking one must not hold both for ever).
inline constexpr uint32_t kAskOnDesktopMs = 300000;
std::optional<Answer> askOnDesktop(const MessageBoxRequest& req);

// The desktop back end, made on the calling thread; null when it cannot
// start (no display it can open). Provided by ui_qt.cpp.
Backend* makeDesktopBackend();
// A dialog template laid out with Qt's layouts and run modally (the desktop
// back end's runModal). Provided by ui_qt_dialogs.cpp.
int runDesktopDialog(Dialog& dlg);
// A modeless dialog (createDialog) shown or brought up to date from its
// model, and gone; the last drops them all. Also ui_qt_dialogs.cpp.
void showDesktopDialog(WindowId w);
void dropDesktopDialog(WindowId w);
void dropAllDesktopDialogs();
// The desktop's tray icons (the desktop back end's tray calls; the last one
// takes every icon away). Provided by ui_qt_tray.cpp.
bool desktopTrayAvailable();
void showDesktopTrayIcon(const TrayIcon& icon);
void hideDesktopTrayIcon(WindowId owner, uint32_t id);
void hideAllDesktopTrayIcons();
// The desktop's widgets of self-drawn windows: made or brought up to date
// from the model, and gone (the desktop back end's window calls; the last
// one drops every widget). Provided by ui_qt_windows.cpp.
void showDesktopWindow(WindowId w);
void dropDesktopWindow(WindowId w);
void dropAllDesktopWindows();
bool desktopScreen(gdi::Rect* screen, gdi::Rect* work);
// Posts kMsgDisplayChange (through displayChanged) whenever the primary
// screen's size or work area changes, or another screen becomes the primary
// one; connected once, at the back end's start. Also ui_qt_windows.cpp.
void watchDesktopScreens();
// The hover tip by the widget of a self-drawn window (none shown while the
// window has no widget on the screen), and taken away. Also
// ui_qt_windows.cpp.
void showDesktopTip(WindowId w, const gdi::Point& clientPoint, const std::string& text);
void hideDesktopTip();
// The standard choosers as Qt's dialogs (the desktop back end's choose).
// Provided by ui_qt_choosers.cpp.
std::optional<ChooserAnswer> runDesktopChooser(const ChooserRequest& req);
// Qt's clipboard, plain text (the desktop back end's clipboard calls):
// whether it took the text, and what it holds. Provided by
// ui_qt_clipboard.cpp.
bool setDesktopClipboardText(const std::string& text);
std::string desktopClipboardText();
// The mouse message a click on a tray icon reports for Qt's activation
// reason (QSystemTrayIcon::ActivationReason); 0 for one not reported.
uint32_t trayClickMessage(int reason);

// ---- provided by the self-drawn windows' model (ui_window_state.cpp) ----

// Forgets a window's presentation when the window goes, and tells the back
// end (whatever kind of window it was).
void forgetPresentation(WindowId w);
// What the back end shows of a window; false when it draws no surface.
struct Presentation {
  WindowStyle style;
  bool visible = false;
  Cursor cursor = Cursor::Arrow;
  bool captured = false;
};
bool presentationOf(WindowId w, Presentation* out);
// The back end's window was resized or moved by the user or the window
// manager: the model follows (a new surface, kMsgSize, kMsgMove).
void clientResized(WindowId w, int width, int height);
void frameMoved(WindowId w, int x, int y);

// ---- provided by the tips and drops of windows (ui_tips.cpp, ui_drops.cpp) ----

// A window went: its tip (when it has the one shown) and its drop handler
// go with it.
void forgetTipOf(WindowId w);
// A modeless dialog's stay-on-top state (ui_dialogs.cpp): false when `w`
// is no dialog.
bool setDialogTopmost(WindowId w, bool topmost);
bool dialogTopmost(WindowId w, bool* topmost);
void forgetDropsOf(WindowId w);

// ---- provided by the window layer for the back ends ----

// Makes the calling thread's queue wake the back end (through wake()) when
// a message arrives for it from elsewhere: once, until drainQueue ran. Off
// with `on` false.
void attachWaker(bool on);
// Handles the sent messages and the posted messages pending at the call on
// the calling thread's queue, through `filter` when given. True when it met
// the quit message (recorded as dispatchPending does). Re-arms the wake-up
// when messages are left.
bool drainQueue(const std::function<bool(const Message&)>* filter);
// The quit the queue has met and not yet consumed, consumed: its code.
bool takeQuit(int* code);
// The window layer's own loop: waits for each message of the calling
// thread's queue and dispatches it through `filter`, until the quit.
int runQueueLoop(const std::function<bool(const Message&)>& filter);
// The screen's size or work area changed: posts kMsgDisplayChange to every
// window of the UI thread, or, when that thread owns none (or no thread is
// marked as it), to every window of the process. A window that still has
// one queued gets no second: the message says only "look again". Any
// thread.
void displayChanged();

}  // namespace qv::ui::detail
