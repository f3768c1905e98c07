// The questions and waits of the user-interface layer: a test's responder
// answers first; then the desktop back end asks the user, or (headless, or
// off the UI thread) the default button answers and what would have been
// shown is printed on stderr. Owns the message boxes, modal dialogs,
// keyboard state, foreground window, beep and the waits.
#include "platform/ui.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/sync.h"
#include "platform/ui_backend_internal.h"
#include "platform/ui_internal.h"

namespace qv::ui {
namespace {

struct State {
  std::mutex m;
  MessageBoxResponder boxResponder;
  DialogResponder dialogResponder;
  std::function<void()> dispatcher;
  // Read on every wait of every thread (the store's lock among them), so
  // never behind the mutex.
  std::atomic<std::thread::id> uiThread{};
};

State& state() {
  static State s;
  return s;
}

std::atomic<unsigned> gBeeps{0};
std::atomic<bool> gShift{false};
std::atomic<bool> gCtrl{false};
std::atomic<WindowId> gForeground{0};

}  // namespace

std::vector<Answer> answersOf(Buttons b) {
  switch (b) {
    case Buttons::Ok: return {Answer::Ok};
    case Buttons::OkCancel: return {Answer::Ok, Answer::Cancel};
    case Buttons::AbortRetryIgnore: return {Answer::Abort, Answer::Retry, Answer::Ignore};
    case Buttons::YesNoCancel: return {Answer::Yes, Answer::No, Answer::Cancel};
    case Buttons::YesNo: return {Answer::Yes, Answer::No};
    case Buttons::RetryCancel: return {Answer::Retry, Answer::Cancel};
  }
  return {Answer::Ok};
}

Answer messageBox(const MessageBoxRequest& req) {
  MessageBoxResponder r;
  {
    std::lock_guard<std::mutex> g(state().m);
    r = state().boxResponder;
  }
  if (r) {
    if (auto a = r(req)) return *a;
  }
  if (detail::onDesktopThread()) return detail::backend().messageBox(req);
  // Another thread's question goes to the desktop's thread, which alone
  // shows windows; headless, or when it cannot be asked there, the default
  // answers.
  if (auto a = detail::askOnDesktop(req)) return *a;
  return detail::headlessMessageBox(req);
}

Answer detail::headlessMessageBox(const MessageBoxRequest& req) {
  std::fprintf(stderr, "%s: %s\n", req.caption.c_str(), req.text.c_str());
  auto answers = answersOf(req.buttons);
  size_t i = req.defaultButton >= 0 && static_cast<size_t>(req.defaultButton) < answers.size()
                 ? static_cast<size_t>(req.defaultButton) : 0;
  return answers[i];
}

Answer messageBox(const std::string& text, const std::string& caption, Buttons b, Icon icon, int defaultButton) {
  MessageBoxRequest req;
  req.text = text;
  req.caption = caption;
  req.buttons = b;
  req.icon = icon;
  req.defaultButton = defaultButton;
  req.foreground = true;
  return messageBox(req);
}

MessageBoxResponder setMessageBoxResponder(MessageBoxResponder r) {
  std::lock_guard<std::mutex> g(state().m);
  std::swap(r, state().boxResponder);
  return r;
}

const Control* Dialog::find(int id) const {
  for (const auto& c : t_.controls)
    if (c.id == id) return &c;
  return nullptr;
}

Control* Dialog::find(int id) {
  return const_cast<Control*>(static_cast<const Dialog*>(this)->find(id));
}

bool Dialog::isChecked(int id) const {
  const Control* c = find(id);
  return c && c->checked;
}

void Dialog::setChecked(int id, bool on) {
  if (Control* c = find(id)) c->checked = on;
}

std::string Dialog::text(int id) const {
  const Control* c = find(id);
  return c ? c->text : std::string();
}

void Dialog::setText(int id, const std::string& text) {
  if (Control* c = find(id)) c->text = text;
}

int Dialog::value(int id) const {
  const Control* c = find(id);
  return c ? c->value : 0;
}

void Dialog::setValue(int id, int value) {
  if (Control* c = find(id)) c->value = value;
}

int runModal(Dialog& dlg) {
  DialogResponder r;
  {
    std::lock_guard<std::mutex> g(state().m);
    r = state().dialogResponder;
  }
  if (r) {
    if (auto id = r(dlg)) return *id;
  }
  return detail::onDesktopThread() ? detail::backend().runModal(dlg) : kIdOk;
}

DialogResponder setDialogResponder(DialogResponder r) {
  std::lock_guard<std::mutex> g(state().m);
  std::swap(r, state().dialogResponder);
  return r;
}

void setForeground(WindowId w) { gForeground.store(w, std::memory_order_relaxed); }
WindowId foregroundWindow() { return gForeground.load(std::memory_order_relaxed); }

bool shiftHeld() { return gShift.load(std::memory_order_relaxed); }
bool ctrlHeld() { return gCtrl.load(std::memory_order_relaxed); }
void setKeyState(bool shift, bool ctrl) {
  gShift.store(shift, std::memory_order_relaxed);
  gCtrl.store(ctrl, std::memory_order_relaxed);
}

void beep() { gBeeps.fetch_add(1, std::memory_order_relaxed); }
unsigned beepCount() { return gBeeps.load(std::memory_order_relaxed); }

void setUiThread() { state().uiThread.store(std::this_thread::get_id(), std::memory_order_release); }

bool isUiThread() { return state().uiThread.load(std::memory_order_acquire) == std::this_thread::get_id(); }

std::thread::id detail::uiThreadId() { return state().uiThread.load(std::memory_order_acquire); }

void dispatchPending() {
  std::function<void()> d;
  {
    std::lock_guard<std::mutex> g(state().m);
    d = state().dispatcher;
  }
  if (d) {
    d();
  } else {
    // The desktop's own events first: input, painting, and the wake-ups
    // that drain the queue; then whatever the queue still holds.
    if (detail::onDesktopThread()) detail::backend().processEvents();
    detail::dispatchPendingMessages();
  }
}

std::function<void()> setDispatcher(std::function<void()> fn) {
  std::lock_guard<std::mutex> g(state().m);
  std::swap(fn, state().dispatcher);
  return fn;
}

bool waitFor(const std::function<bool(uint32_t)>& tryWait, uint32_t timeoutMs, uint32_t sliceMs) {
  if (!isUiThread()) return tryWait(timeoutMs);
  uint32_t waited = 0;
  for (;;) {
    uint32_t slice = sliceMs;
    if (timeoutMs != sync::kInfinite && timeoutMs - waited < slice) slice = timeoutMs - waited;
    if (tryWait(slice)) return true;
    if (timeoutMs != sync::kInfinite) {
      waited += slice;
      if (waited >= timeoutMs) return false;
    }
    dispatchPending();
  }
}

}  // namespace qv::ui
