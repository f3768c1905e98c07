// Whether a desktop is there to show windows on: the display that DISPLAY
// or WAYLAND_DISPLAY names must accept a connection. Fake displays here are
// listening local sockets of the test's own (an abstract one for X, one in a
// temporary folder for Wayland); nothing reaches a real display.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/ui_backend.h"
#include "support/temp_home.h"

namespace qv::ui {
namespace {

// A listening local socket at `path` ('@' first: abstract); closed with it.
class Listening {
 public:
  explicit Listening(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.data(), path.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    if (path[0] == '@') a.sun_path[0] = '\0';
    else len += 1;
    s_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok_ = s_ >= 0 && ::bind(s_, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(s_, 4) == 0;
  }
  ~Listening() {
    if (s_ >= 0) ::close(s_);
  }
  bool ok() const { return ok_; }

 private:
  int s_ = -1;
  bool ok_ = false;
};

// Sets (or, with nullopt, removes) a variable for the test's span.
class EnvFor {
 public:
  EnvFor(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~EnvFor() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(DisplayPresent, OnlyADisplayThatAnswersCounts) {
  // A display number nobody uses: the test's own pid makes it unique.
  const int n = 50000 + static_cast<int>(getpid() % 10000);
  Listening x("@/tmp/.X11-unix/X" + std::to_string(n));
  ASSERT_TRUE(x.ok());
  test::TempDir runtime("qvwayland");
  Listening wayland((runtime.path() / "wayland-test").string());
  ASSERT_TRUE(wayland.ok());
  const struct {
    const char* what;
    std::optional<std::string> display, wayland;
    bool present;
  } cases[] = {
      {"neither", std::nullopt, std::nullopt, false},
      {"empty", "", "", false},
      {"X that answers", ":" + std::to_string(n), std::nullopt, true},
      {"X with a screen number", "unix:" + std::to_string(n) + ".0", std::nullopt, true},
      {"X nobody listens for", ":" + std::to_string(n + 1), std::nullopt, false},
      {"X without a number", ":", std::nullopt, false},
      {"Wayland that answers", std::nullopt, "wayland-test", true},
      {"Wayland by its path", std::nullopt, (runtime.path() / "wayland-test").string(), true},
      {"Wayland nobody listens for", std::nullopt, "wayland-none", false},
      {"a dead Wayland, a live X", ":" + std::to_string(n), "wayland-none", true},
  };
  EnvFor xdg("XDG_RUNTIME_DIR", runtime.path().string());
  for (const auto& c : cases) {
    EnvFor d("DISPLAY", c.display);
    EnvFor w("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(displayPresent(), c.present) << c.what;
  }
}

// Tests that never start a back end run headless: nothing is shown.
TEST(DisplayPresent, WithoutStartingTheWindowLayerIsHeadless) { EXPECT_EQ(backendKind(), BackendKind::Headless); }

}  // namespace
}  // namespace qv::ui
