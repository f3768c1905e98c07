// The desktop back end's tests run in one process per test with Qt's
// offscreen platform: nothing reaches any display, and Qt's caches and
// settings go to a temporary home, never the tester's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/ui_backend.h"
#include "support/temp_home.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  qv::test::TempDir home("qvdesktop");
  const std::string h = home.path().string();
  setenv("HOME", h.c_str(), 1);
  setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", h.c_str(), 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  if (qv::ui::startBackend(true) != qv::ui::BackendKind::Qt) {
    std::fprintf(stderr, "the desktop back end did not start on the offscreen platform\n");
    return 1;
  }
  const int rc = RUN_ALL_TESTS();
  qv::ui::stopBackend();
  return rc;
}
