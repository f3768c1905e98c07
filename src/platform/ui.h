// The user-interface layer the rest of the program talks to: message boxes,
// modal and modeless dialogs built from templates, windows with their message
// queues, timers and cross-process reach, pop-up menus, the beep, and the
// message-dispatching wait. This is the headless back end: message boxes print
// "caption: text" on stderr and take their default button, dialogs keep their
// controls' initial states, and tests install responders to answer in the
// user's place.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv::ui {

// ---- message boxes --------------------------------------------------------

enum class Buttons { Ok, OkCancel, AbortRetryIgnore, YesNoCancel, YesNo, RetryCancel };
enum class Icon { None, Error, Question, Exclamation, Information };
enum class Answer { None = 0, Ok = 1, Cancel = 2, Abort = 3, Retry = 4, Ignore = 5, Yes = 6, No = 7 };

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  Buttons buttons = Buttons::Ok;
  Icon icon = Icon::None;
  int defaultButton = 0;  // index into the buttons, 0 = the first
  bool foreground = false;
  bool topmost = false;
};

// The answers a set of buttons offers, in button order.
std::vector<Answer> answersOf(Buttons b);

// Shows the box and returns the answer (headless: the default button's).
Answer messageBox(const MessageBoxRequest& req);
// Shorthand for the common question and error forms.
Answer messageBox(const std::string& text, const std::string& caption, Buttons b = Buttons::Ok,
                  Icon icon = Icon::None, int defaultButton = 0);

// A responder answers in the user's place; returning nothing lets the back
// end answer as it would. Returns the previous responder.
using MessageBoxResponder = std::function<std::optional<Answer>(const MessageBoxRequest&)>;
MessageBoxResponder setMessageBoxResponder(MessageBoxResponder r);

// ---- dialogs --------------------------------------------------------------

// The controls of a dialog template, laid out in their order. A Tab starts
// a tab page (its text the page's title) that holds the controls after it
// up to the next Tab or button; a Group frames the controls after it up to
// the next Group, Tab or button; radio buttons in a row form one choice.
// Buttons end a modal dialog with their id.
enum class ControlKind {
  Static, Button, DefaultButton, CheckBox, Radio, Edit, ListBox, ComboBox, Group, Tab, Slider
};

struct Control {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  std::string text;                // a label, a title, an edit field's text
  bool checked = false;            // check boxes and radio buttons
  std::vector<std::string> items;  // list and combo boxes
  int value = 0;                   // the chosen item (-1 none) of a list or combo box; a slider's position
  int minimum = 0, maximum = 100;  // a slider's range
  bool multiLine = false;          // an edit field of several lines, with scroll bars
  bool readOnly = false;           // an edit field the user can read and not change
  bool editable = false;           // a combo box the user may also type into (the typed text in `text`)
  bool enabled = true;             // false: shown greyed, the user cannot use it
};

// What a modeless dialog's kMsgCommand tells besides the control id (in
// wParam's low 16 bits): the notification in the high 16 bits. A button or
// check box clicked is 0, so a button's wParam is its id alone.
inline constexpr uint32_t kNotifyClicked = 0;
inline constexpr uint32_t kNotifySelChange = 1;   // the user chose another item of a list or combo box
inline constexpr uint32_t kNotifyEditChange = 5;  // the user typed into an editable combo box
constexpr uintptr_t commandWParam(int id, uint32_t notify) {
  return (static_cast<uintptr_t>(notify & 0xFFFF) << 16) | static_cast<uint16_t>(id);
}
constexpr int commandId(uintptr_t wParam) { return static_cast<int>(wParam & 0xFFFF); }
constexpr uint32_t commandNotify(uintptr_t wParam) { return static_cast<uint32_t>((wParam >> 16) & 0xFFFF); }

// A dialog template: the resource name, the title and the controls.
struct DialogTemplate {
  std::string name;
  std::string title;
  std::vector<Control> controls;
  bool centred = false;
  bool topmost = false;
  int width = 0;  // the size a modeless dialog starts with
  int height = 0;
};

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

// A dialog made from a template: typed access to its controls by id.
class Dialog {
 public:
  explicit Dialog(DialogTemplate t) : t_(std::move(t)) {}
  const DialogTemplate& tmpl() const { return t_; }
  bool isChecked(int id) const;
  void setChecked(int id, bool on);
  std::string text(int id) const;
  void setText(int id, const std::string& text);
  int value(int id) const;
  void setValue(int id, int value);
  bool has(int id) const { return find(id) != nullptr; }
  // Every control as it stands, in template order (for a back end that
  // shows them and writes back what the user did).
  std::vector<Control>& controls() { return t_.controls; }

 private:
  const Control* find(int id) const;
  Control* find(int id);
  DialogTemplate t_;
};

// Runs the dialog modally and returns the id of the button that ended it
// (headless: kIdOk, controls as they stand).
int runModal(Dialog& dlg);

// A responder may change the controls and returns the closing button's id;
// nothing lets the back end close it as it would.
using DialogResponder = std::function<std::optional<int>(Dialog&)>;
DialogResponder setDialogResponder(DialogResponder r);

// ---- windows and messages ---------------------------------------------------

// A window: a class name, a title and a handler, owned by the thread that
// made it; its messages run on that thread. 0 is no window. A window of
// another process (found through findWindow) has the kRemoteWindow bit set.
using WindowId = uint32_t;
inline constexpr WindowId kRemoteWindow = 0x80000000u;

// Standard message numbers (the program's own numbers, such as 1035 or 1223,
// are defined by the subsystems that use them).
inline constexpr uint32_t kMsgDestroy = 0x0002;
inline constexpr uint32_t kMsgClose = 0x0010;
inline constexpr uint32_t kMsgQuit = 0x0012;
inline constexpr uint32_t kMsgEndSession = 0x0016;
inline constexpr uint32_t kMsgCommand = 0x0111;
inline constexpr uint32_t kMsgTimer = 0x0113;
inline constexpr uint32_t kMsgPowerBroadcast = 0x0218;
inline constexpr uintptr_t kPowerResumeSuspend = 7;  // wParam of kMsgPowerBroadcast
inline constexpr uint32_t kMsgUser = 0x0400;

struct Message {
  WindowId window = 0;
  uint32_t msg = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
};

using WindowProc = std::function<intptr_t(WindowId, uint32_t msg, uintptr_t wParam, intptr_t lParam)>;

// Makes a window owned by the calling thread. Returns 0 on failure. When the
// thread ends, its windows go with it (without kMsgDestroy).
WindowId createWindow(const std::string& className, const std::string& title, WindowProc proc);
// Sends kMsgDestroy to the window's handler, then forgets the window; its
// pending posted messages are dropped. Must run on the owning thread.
void destroyWindow(WindowId w);
bool isWindow(WindowId w);
std::string windowClass(WindowId w);
std::string windowTitle(WindowId w);
void setWindowTitle(WindowId w, const std::string& title);

// Queues a message for the window's thread; false when the window is gone.
bool post(WindowId w, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
// Runs the handler on the window's thread and returns its result. From the
// owning thread it is a direct call; from another thread the caller waits,
// and a caller that owns windows itself keeps handling messages sent to it
// meanwhile, so two threads sending to each other never deadlock. 0 when the
// window is gone (or, for a remote window, the other process did not answer).
intptr_t send(WindowId w, uint32_t msg, uintptr_t wParam = 0, intptr_t lParam = 0);
// Queues the quit message (kMsgQuit with the exit code) for the calling thread,
// behind what is already queued.
void postQuit(int exitCode = 0);

// Waits for the next message of the calling thread; false on the quit message.
bool getMessage(Message& m);
// The next pending message without waiting; false when there is none.
bool peekMessage(Message& m);
// Hands a message to its window's handler (quit messages go nowhere).
intptr_t dispatch(const Message& m);

// The main message loop: runs until the quit message arrives or the quit
// flag is set by dispatchPending; `filter` sees each message first and
// returns true when it handled it (modeless dialogs). Returns the exit code.
int runMessageLoop(const std::function<bool(const Message&)>& filter = {});
// Set once dispatchPending has met the quit message on this thread; it stays
// set until runMessageLoop returns on it.
bool quitSeen();

// Timers: kMsgTimer with wParam = id posted to the window every ms
// (scaled by the time scale) until killed. Setting an existing id restarts it.
// A queue holds at most one tick of a timer; killTimer (and destroying the
// window) also drops the tick still queued. One thread serves all timers of
// the process: it starts with the first timer and is joined when the last goes.
bool setTimer(WindowId w, uintptr_t id, uint32_t ms);
void killTimer(WindowId w, uintptr_t id);
bool timerThreadRunning();  // for tests: whether the timer thread exists

// The first window of that class: one of this process, else (when a
// published window of that class exists in the instance folder) the window
// of another process, as a kRemoteWindow id that post and send reach.
WindowId findWindow(const std::string& className);
// The folder where windows are published for other processes (per home).
void setInstanceFolder(const std::filesystem::path& dir);
// Publishes a window of this process under its class name so that other
// processes can find it and send it messages; undone when it is destroyed.
bool publishWindow(WindowId w);
// The process id that owns a window (this process for local windows).
int windowProcessId(WindowId w);

// ---- menus ----------------------------------------------------------------

struct MenuItem {
  int id = 0;  // 0 for separators and submenu headers
  std::string text;
  bool separator = false;
  bool checked = false;
  bool grayed = false;
  bool isDefault = false;
  std::vector<MenuItem> submenu;
};

struct Menu {
  std::string name;  // resource name ("RESPOPUP", ...), empty for built menus
  std::vector<MenuItem> items;
  MenuItem* find(int id);  // anywhere in the tree
  const MenuItem* find(int id) const;
};

// Shows the menu at the cursor for the window and returns the chosen id, or 0
// (headless: nothing chosen unless a responder picks). As with a mouse, only
// an item that is there and not grayed can be chosen: any other pick gives 0.
int trackPopup(const Menu& menu, WindowId owner);
using MenuResponder = std::function<std::optional<int>(const Menu&)>;
MenuResponder setMenuResponder(MenuResponder r);

// ---- modeless dialogs -------------------------------------------------------

// A modeless dialog is a window (its own WindowId, owned by the calling
// thread) built from a template; its handler gets kMsgCommand with the
// control id in wParam when a button is pressed.
WindowId createDialog(const DialogTemplate& t, WindowProc proc);
// The dialog's live controls (nullptr when it is not a dialog or is gone).
Dialog* dialogOf(WindowId w);
// Shows or hides a control (all of the template's start visible; an id the
// template lacks is never visible); changes the dialog's size by dx, dy.
void showControl(WindowId dlg, int id, bool visible);
bool controlVisible(WindowId dlg, int id);
void resizeBy(WindowId dlg, int dx, int dy);
// Shows what the program changed in a modeless dialog's controls (through
// dialogOf) or its caption since it was shown.
void refreshDialog(WindowId dlg);
struct Size {
  int width = 0;
  int height = 0;
};
Size dialogSize(WindowId dlg);  // starts at the template's width and height
// Moves a modeless dialog by dx, dy from where it shows (a desktop back end
// moves its window); dialogShift is the sum of the moves asked for.
struct Shift {
  int dx = 0;
  int dy = 0;
  bool operator==(const Shift&) const = default;
};
void shiftDialog(WindowId dlg, int dx, int dy);
Shift dialogShift(WindowId dlg);
// Presses a button as the user would (posts kMsgCommand with the id).
void pressButton(WindowId dlg, int id);
// Called with each dialog as it is created, so tests can act on it.
using DialogCreatedHook = std::function<void(WindowId)>;
DialogCreatedHook setDialogCreatedHook(DialogCreatedHook h);

// ---- misc -----------------------------------------------------------------

// Brings a window to the front (headless: nothing to show, the window is
// only remembered, for tests).
void setForeground(WindowId w);
WindowId foregroundWindow();
// Shift and Ctrl held down at the moment (headless: as a test says).
bool shiftHeld();
bool ctrlHeld();
void setKeyState(bool shift, bool ctrl);  // for tests and the headless back end

void beep();
unsigned beepCount();  // how many beeps the headless back end has swallowed

// ---- the message-dispatching wait ------------------------------------------

// Marks the calling thread as the one that owns the user interface.
void setUiThread();
bool isUiThread();

// The message-dispatch routine used wherever the UI thread waits: handles
// every message of the calling thread pending when it is called (sent ones
// first; what handlers post meanwhile waits for the next call) without
// blocking, and sets the quit flag when one of them is the quit message. An
// installed dispatcher (tests) runs instead.
void dispatchPending();
std::function<void()> setDispatcher(std::function<void()> fn);

// Waits with tryWait(sliceMs) -> true when the awaited thing was obtained.
// On the UI thread a long wait runs in 100 ms slices with pending messages
// dispatched between them, so the interface never freezes. Returns whether
// the thing was obtained within timeoutMs (sync::kInfinite waits for ever).
bool waitFor(const std::function<bool(uint32_t sliceMs)>& tryWait, uint32_t timeoutMs, uint32_t sliceMs = 100);

}  // namespace qv::ui
