// The choice of the user interface's back end and the headless one: no
// display, so the UI thread runs the window layer's own loop and every
// question gets its default answer. The desktop one is Qt's (ui_qt.cpp),
// taken when a display is there and the program may show windows.
#include "platform/ui_backend.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/debug.h"
#include "platform/sync.h"
#include "platform/ui.h"
#include "platform/ui_backend_internal.h"
#include "platform/ui_internal.h"

namespace qv::ui {
namespace {

class HeadlessBackend final : public detail::Backend {
 public:
  BackendKind kind() const override { return BackendKind::Headless; }
  void wake() override {}  // the queue's own condition variable wakes its thread
  int runLoop(const std::function<bool(const Message&)>& filter) override { return detail::runQueueLoop(filter); }
  void processEvents() override {}
  Answer messageBox(const MessageBoxRequest& req) override { return detail::headlessMessageBox(req); }
  int trackPopup(const Menu&, WindowId) override { return 0; }  // nobody there to choose
  int runModal(Dialog&) override { return kIdOk; }                // the controls as they stand
  bool trayAvailable() override { return trayForTests.load(); }
  void showTrayIcon(const TrayIcon&) override {}  // the model keeps what tests look at
  void hideTrayIcon(WindowId, uint32_t) override {}
  void windowChanged(WindowId) override {}  // nothing to show; tests paint through paintWindow
  void dialogChanged(WindowId) override {}
  void windowGone(WindowId) override {}
  bool screen(gdi::Rect*, gdi::Rect*) override { return false; }
  bool cursorPos(gdi::Point*) override { return false; }
  std::optional<ChooserAnswer> choose(const ChooserRequest&) override { return std::nullopt; }  // nobody to ask
  // The window layer's copy of the text is the clipboard.
  std::optional<bool> setClipboardText(const std::string&) override { return std::nullopt; }
  std::optional<std::string> clipboardText() override { return std::nullopt; }
  void showTip(WindowId, const gdi::Point&, const std::string&) override {}  // the model keeps what tests look at
  void hideTip() override {}
  std::atomic<bool> trayForTests{true};
};

// The window of the desktop's thread that shows other threads' questions.
constexpr uint32_t kMsgAsk = kMsgUser + 1;
struct Question {
  MessageBoxRequest req;
  Answer answer = Answer::None;
  sync::Event answered;
};

struct Chosen {
  std::mutex m;
  bool started = false;
  std::atomic<WindowId> asker{0};
  // Owned; lives until stopBackend. Set and cleared on its own thread; read
  // by every thread whose message wakes it.
  std::atomic<detail::Backend*> desktop{nullptr};
  std::atomic<std::thread::id> thread{};
};

Chosen& chosen() {
  static Chosen* c = new Chosen;  // reached by late threads at exit: never destroyed
  return *c;
}

HeadlessBackend& headless() {
  static HeadlessBackend* h = new HeadlessBackend;
  return *h;
}

// A local socket at `path` (abstract when it starts with '@') accepts a
// connection.
bool socketAnswers(const std::string& path) {
  sockaddr_un a{};
  if (path.size() + 1 > sizeof a.sun_path) return false;
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, path.data(), path.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  if (path[0] == '@') a.sun_path[0] = '\0';
  else len += 1;
  const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), len) == 0;
  ::close(s);
  return ok;
}

// An X display on this machine (":N", "unix:N", ":N.S") answers on its
// socket; one on another host is taken as there (Qt tells if it is not).
bool xDisplayAnswers(const std::string& display) {
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return true;
  std::string number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::string path = "/tmp/.X11-unix/X" + number;
  return socketAnswers("@" + path) || socketAnswers(path);
}

bool waylandAnswers(const std::string& name) {
  if (name[0] == '/') return socketAnswers(name);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime && socketAnswers(std::string(runtime) + "/" + name);
}

}  // namespace

bool displayPresent() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x = std::getenv("DISPLAY");
  return (wayland && *wayland && waylandAnswers(wayland)) || (x && *x && xDisplayAnswers(x));
}

BackendKind startBackend(bool desktop) {
  Chosen& c = chosen();
  std::lock_guard<std::mutex> g(c.m);
  if (c.started) return backendKind();
  c.started = true;
  setUiThread();
  // A platform the user (or a test: "offscreen") named needs no display.
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  detail::Backend* made = nullptr;
  if (desktop && ((platform && *platform) || displayPresent())) {
    made = detail::makeDesktopBackend();
    if (!made) debug::out("ui: the desktop could not be opened; running without windows\n");
  }
  if (!made) return BackendKind::Headless;
  c.desktop.store(made, std::memory_order_release);
  c.thread.store(std::this_thread::get_id(), std::memory_order_release);
  detail::attachWaker(true);
  c.asker = createWindow("QuorvantaQuestions", "", [](WindowId, uint32_t msg, uintptr_t, intptr_t l) -> intptr_t {
    if (msg == kMsgAsk) {
      auto* q = reinterpret_cast<std::shared_ptr<Question>*>(l);
      (*q)->answer = detail::backend().messageBox((*q)->req);
    }
    return 0;
  });
  return made->kind();
}

BackendKind backendKind() {
  detail::Backend* b = chosen().desktop.load(std::memory_order_acquire);
  return b ? b->kind() : BackendKind::Headless;
}

void stopBackend() {
  Chosen& c = chosen();
  detail::Backend* gone = nullptr;
  {
    std::lock_guard<std::mutex> g(c.m);
    if (!c.desktop || !detail::onDesktopThread()) return;
    // Questions asked from now on get the default; no wake-up may reach the
    // back end (a wake-up happens under the window layer's lock, which
    // this takes).
    if (WindowId asker = c.asker.exchange(0)) destroyWindow(asker);
    detail::attachWaker(false);
    c.thread.store(std::thread::id(), std::memory_order_release);
    gone = c.desktop.exchange(nullptr, std::memory_order_acq_rel);
  }
  delete gone;
}

void setTrayAvailableForTest(bool available) { headless().trayForTests = available; }

namespace detail {

bool onDesktopThread() {
  return chosen().thread.load(std::memory_order_acquire) == std::this_thread::get_id();
}

Backend& backend() {
  if (onDesktopThread()) {
    if (Backend* b = chosen().desktop.load(std::memory_order_acquire)) return *b;
  }
  return headless();
}

std::optional<Answer> askOnDesktop(const MessageBoxRequest& req) {
  const WindowId asker = chosen().asker.load();
  if (asker == 0) return std::nullopt;
  auto q = std::make_shared<Question>();
  q->req = req;
  auto* held = new std::shared_ptr<Question>(q);  // the handler's, freed when it is done
  const bool sent = sendAsync(asker, kMsgAsk, 0, reinterpret_cast<intptr_t>(held), [held](intptr_t, bool) {
    (*held)->answered.set();
    delete held;
  });
  if (!sent) {
    delete held;
    return std::nullopt;
  }
  if (!q->answered.wait(kAskOnDesktopMs) || q->answer == Answer::None) return std::nullopt;
  return q->answer;
}

void wakeDesktop() {
  if (Backend* b = chosen().desktop.load(std::memory_order_acquire)) b->wake();
}

}  // namespace detail
}  // namespace qv::ui
