// Tests for the resume-from-suspend watcher where no system bus can be
// reached (the usual case for tests): it says it watches nothing, never calls
// back, and is made and taken down cleanly and at once.
#include "platform/power.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/scoped_env.h"
#include "support/temp_home.h"

namespace qv::power {
namespace {

TEST(ResumeWatcher, WithoutASystemBusItWatchesNothing) {
  test::TempDir dir("qvpower");
  test::writeFile(dir.path() / "not-a-socket", "x");
  const std::string addresses[] = {
      "unix:path=" + (dir.path() / "no-bus-here").string(),
      "unix:path=" + (dir.path() / "not-a-socket").string(),
      "nonsense",
  };
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", address.c_str());
    std::atomic<int> resumed{0};
    {
      ResumeWatcher w([&] { ++resumed; });
      EXPECT_FALSE(w.watching());
    }
    EXPECT_EQ(resumed.load(), 0);
  }
}

TEST(ResumeWatcher, ManyComeAndGoCleanly) {
  test::TempDir dir("qvpower");
  const std::string address = "unix:path=" + (dir.path() / "no-bus-here").string();
  test::ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", address.c_str());
  std::atomic<int> resumed{0};
  for (int i = 0; i < 50; ++i) {
    ResumeWatcher w([&] { ++resumed; });
    EXPECT_FALSE(w.watching());
  }
  EXPECT_EQ(resumed.load(), 0);
}

}  // namespace
}  // namespace qv::power
