// The user-interface layer the rest of the program talks to: message boxes,
// modal dialogs built from templates, the beep, and the message-dispatching
// wait. This is the headless back end: message boxes print "caption: text" on
// stderr and take their default button, dialogs keep their controls' initial
// states, and tests install responders to answer in the user's place.
#pragma once

#include <cstdint>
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

enum class ControlKind { Static, Button, DefaultButton, CheckBox, Radio, Edit, ListBox, ComboBox, Group };

struct Control {
  int id = 0;
  ControlKind kind = ControlKind::Static;
  std::string text;
  bool checked = false;  // check boxes and radio buttons
};

// A dialog template: the resource name, the title and the controls.
struct DialogTemplate {
  std::string name;
  std::string title;
  std::vector<Control> controls;
  bool centred = false;
  bool topmost = false;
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
  bool has(int id) const { return find(id) != nullptr; }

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

// ---- misc -----------------------------------------------------------------

void beep();
unsigned beepCount();  // how many beeps the headless back end has swallowed

// ---- the message-dispatching wait ------------------------------------------

// Marks the calling thread as the one that owns the user interface.
void setUiThread();
bool isUiThread();

// Runs the pending window messages of the calling thread (nothing while no
// message layer is installed).
void dispatchPending();
// Installs the routine dispatchPending runs; returns the previous one.
std::function<void()> setDispatcher(std::function<void()> fn);

// Waits with tryWait(sliceMs) -> true when the awaited thing was obtained.
// On the UI thread a long wait runs in 100 ms slices with pending messages
// dispatched between them, so the interface never freezes. Returns whether
// the thing was obtained within timeoutMs (sync::kInfinite waits for ever).
bool waitFor(const std::function<bool(uint32_t sliceMs)>& tryWait, uint32_t timeoutMs, uint32_t sliceMs = 100);

}  // namespace qv::ui
