// The built program on a real X display: a virtual one (Xvfb, which keeps
// its screen in a file) with a tray host (trayer). The program starts with
// Qt, its icon appears in the tray, a right click shows the tray menu with
// its items, a double click opens the About window (saved as a screenshot
// in the build folder), and the menu's Exit ends the program cleanly.
// Everything runs in the test's own display and temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <csignal>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_png.h"
#include "monitor/bar_kinds.h"
#include "monitor/resource_bars.h"
#include "proxy/progress.h"
#include "shell/about_window.h"
#include "shell/tray_pictures.h"
#include "support/child_process.h"
#include "support/executables.h"
#include "support/ports.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 800, kHeight = 600;
constexpr int kTrayHeight = 24;
constexpr int kWaitMs = 20000;

uint32_t be32(const std::string& d, size_t at) {
  return (uint32_t(uint8_t(d[at])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) | (uint32_t(uint8_t(d[at + 2])) << 8) |
         uint32_t(uint8_t(d[at + 3]));
}

// The screen as Xvfb keeps it (an XWD image of 32-bit pixels, blue first).
std::unique_ptr<gdi::Surface> screenOf(const fs::path& fb) {
  std::ifstream in(fb / "Xvfb_screen0", std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (d.size() < 100) return nullptr;
  const uint32_t header = be32(d, 0), width = be32(d, 16), height = be32(d, 20), order = be32(d, 28);
  const uint32_t bpp = be32(d, 44), line = be32(d, 48), colours = be32(d, 76);
  const size_t pixels = header + size_t(colours) * 12;
  if (bpp != 32 || order != 0 || d.size() < pixels + size_t(line) * height) return nullptr;
  auto s = gdi::Surface::createRgb(int(width), int(height));
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const size_t at = pixels + size_t(y) * line + size_t(x) * 4;
      s->setPixel(int(x), int(y), gdi::rgb(uint8_t(d[at + 2]), uint8_t(d[at + 1]), uint8_t(d[at])));
    }
  return s;
}

template <typename Pred>
bool waitUntil(Pred pred, int ms = kWaitMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Where the tray icon's emblem shows in the tray strip: its middle.
std::optional<gdi::Point> trayIconAt(const gdi::Surface& s) {
  const gdi::Colour blue = shell::trayPicture(shell::TrayPicture::Normal)->pixel(8, 1);
  int left = kWidth, right = -1, top = kTrayHeight, bottom = -1;
  for (int y = 0; y < kTrayHeight; ++y)
    for (int x = 0; x < s.width(); ++x)
      if (s.pixel(x, y) == blue) {
        left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
      }
  if (right < 0) return std::nullopt;
  return gdi::Point{(left + right) / 2, (top + bottom) / 2};
}

class DesktopE2E : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "Qt is not built for the race checker, which would report its own code";
#endif
    // A display number nobody uses.
    for (display = 100 + int(getpid() % 500);; ++display)
      if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(display)) && !fs::exists("/tmp/.X" + std::to_string(display) + "-lock"))
        break;
    fs::create_directories(fb());
    fs::create_directories(run());
    ::chmod(run().c_str(), 0700);
    xvfb = std::make_unique<test::ChildProcess>(std::vector<std::string>{
        test::findExecutable("Xvfb"), ":" + std::to_string(display), "-screen", "0",
        std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24", "-fbdir", fb().string(), "-nolisten", "tcp"});
    ASSERT_TRUE(waitUntil([&] { return fs::exists("/tmp/.X11-unix/X" + std::to_string(display)) && screenOf(fb()); }))
        << xvfb->output();
    tray = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{test::findExecutable("trayer"), "--edge", "top", "--align", "right", "--widthtype",
                                 "pixel", "--width", "120", "--height", std::to_string(kTrayHeight)},
        env());
  }

  // Asked to end, the tray host and the X server leave nothing behind (the
  // server takes its socket and lock file away).
  void TearDown() override {
    for (test::ChildProcess* c : {tray.get(), xvfb.get()}) {
      if (!c) continue;
      c->signal(SIGTERM);
      c->wait(kWaitMs);
    }
  }

  std::vector<std::string> env() const {
    const std::string h = tmp.path().string();
    return {"DISPLAY=:" + std::to_string(display), "HOME=" + h, "XDG_RUNTIME_DIR=" + run().string(),
            "XDG_CONFIG_HOME=" + h + "/config", "XDG_CACHE_HOME=" + h + "/cache", "XDG_DATA_HOME=" + h + "/data",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + h + "/no-session-bus", "QT_QPA_PLATFORM=", "ASAN_OPTIONS=detect_leaks=0"};
  }
  fs::path fb() const { return tmp.path() / "fb"; }
  fs::path run() const { return tmp.path() / "run"; }

  // xdotool on the test's display.
  int xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {test::findExecutable("xdotool")};
    argv.insert(argv.end(), args.begin(), args.end());
    test::ChildProcess c(argv, env());
    return c.wait(kWaitMs);
  }

  test::TempDir tmp{"qvdesktop"};
  int display = 0;
  std::unique_ptr<test::ChildProcess> xvfb, tray;
};

TEST_F(DesktopE2E, TheTrayIconItsMenuAndTheAboutWindowOnARealDisplay) {
  int port = test::freePort();
  std::vector<std::string> programEnv = env();
  programEnv.insert(programEnv.end(), {"QUORVANTA_HOSTS=/dev/null", "QUORVANTA_NO_BROWSER=1", "QUORVANTA_NO_SET_CLOCK=1",
                                       "QUORVANTA_DEBUG=1"});
  test::ChildProcess program({QV_BINARY, "--home", (tmp.path() / "home").string(), "--port", std::to_string(port)},
                             programEnv);
  // A first start asks which features to use, centred on the screen: its
  // default button takes them.
  ASSERT_TRUE(program.waitForOutput("ui: dialog FEATURES shown", kWaitMs)) << program.output();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(xdotool({"mousemove", std::to_string(kWidth / 2), std::to_string(kHeight / 2), "key", "Return"}), 0);
  ASSERT_TRUE(program.waitForOutput("running", kWaitMs)) << program.output();
  EXPECT_NE(program.output().find("ui: windows shown through Qt on the xcb platform"), std::string::npos)
      << program.output();

  // The icon in the tray.
  std::optional<gdi::Point> icon;
  ASSERT_TRUE(waitUntil([&] {
    auto s = screenOf(fb());
    return s && (icon = trayIconAt(*s));
  })) << program.output() << tray->output();

  // A right click: the tray menu with its items.
  ASSERT_EQ(xdotool({"mousemove", std::to_string(icon->x), std::to_string(icon->y), "click", "3"}), 0);
  ASSERT_TRUE(program.waitForOutput("ui: menu RESPOPUP shown:", kWaitMs)) << program.output();
  for (const char* item : {"&Disable", "&Toolbar...", "&Web Tools...", "&Blocking...", "&Setup...", "History",
                           "&About", "&Help", "&Restart", "E&xit"})
    EXPECT_NE(program.output().find(item), std::string::npos) << item;
  ASSERT_EQ(xdotool({"key", "Escape"}), 0);

  // A double click: the About window, in the middle of the screen, with our
  // emblem as drawn (a window manager would add nothing here: there is none).
  ASSERT_EQ(xdotool({"mousemove", std::to_string(icon->x), std::to_string(icon->y), "click", "--repeat", "2",
                     "--delay", "80", "1"}),
            0);
  const int left = (kWidth - shell::kAboutWidth) / 2, top = (kHeight - shell::kAboutHeight) / 2;
  auto about = gdi::Surface::createRgb(shell::kAboutWidth, shell::kAboutHeight);
  shell::drawAbout(*about, shell::AboutFacts{});
  auto emblemShown = [&](const gdi::Surface& s) {
    for (int y = 20; y < 84; ++y)
      for (int x = 20; x < 84; ++x)
        if (s.pixel(left + x, top + y) != about->pixel(x, y)) return false;
    return true;
  };
  std::unique_ptr<gdi::Surface> shot;
  EXPECT_TRUE(waitUntil([&] {
    shot = screenOf(fb());
    return shot && emblemShown(*shot);
  })) << program.output();
  const fs::path artefacts = fs::path(QV_BINARY).parent_path() / "test-artefacts";
  fs::create_directories(artefacts);
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdi::writePng(*shot, artefacts / "desktop_about.png"));

  // A slow download through the proxy: the resource bars, hanging under the
  // toolbar at the top of the screen, show a bar in the colours of a
  // program's file.
  test::OriginScript script;
  script.response = "HTTP/1.0 200 OK\r\nContent-Type: application/zip\r\nContent-Length: 5242880\r\n\r\n";
  script.streamBytes = 5242880;
  script.streamPauseMs = 40;
  test::ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());
  test::ChildProcess curl({test::findExecutable("curl"), "-sS", "--noproxy", "", "-x",
                           "http://127.0.0.1:" + std::to_string(port), "-o", "/dev/null",
                           "http://127.0.0.1:" + std::to_string(origin.port()) + "/files/big.zip"});
  const monitor::BarKind& zip = monitor::barKind(proxy::TYPE_PROGRAM);
  auto barShown = [&](const gdi::Surface& s) {
    for (int y = 0; y < kHeight / 3; ++y) {
      int first = 0, second = 0;
      for (int x = 0; x < kWidth; ++x) {
        first += s.pixel(x, y) == zip.first;
        second += s.pixel(x, y) == zip.second;
      }
      if (first > 0 && second > 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(waitUntil([&] {
    shot = screenOf(fb());
    return shot && barShown(*shot);
  })) << program.output();
  ASSERT_NE(shot, nullptr);
  EXPECT_TRUE(gdi::writePng(*shot, artefacts / "desktop_resource_bars.png"));
  EXPECT_EQ(curl.wait(60000), 0) << curl.output();

  // The menu's Exit (its key x) ends the program cleanly.
  ASSERT_EQ(xdotool({"mousemove", std::to_string(icon->x), std::to_string(icon->y), "click", "3"}), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_EQ(xdotool({"key", "x"}), 0);
  EXPECT_EQ(program.wait(kWaitMs), 0) << program.output();
  EXPECT_NE(program.output().find("shutdown: 0 thread(s) left"), std::string::npos) << program.output();
}

}  // namespace
}  // namespace qv
