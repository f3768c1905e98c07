// The first-run installer's folders: the user's data goes to the home's data
// folder, and a path too long for the setting's field is left out, never cut
// into the name of some other folder.
#include <gtest/gtest.h>

#include <string>

#include "install/installer.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "support/temp_home.h"

namespace qv::install {
namespace {

TEST(Installer, UserDataGoesToTheHomeAndALongPathIsLeftOutWhole) {
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  struct {
    std::string home;
    bool stored;
  } cases[] = {
      {"short", true},
      {std::string(150, 'c') + "/" + std::string(150, 'd'), false},  // the data folder no longer fits the field
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home.size());
    settings::Settings s{reg};
    const Home home = Home::at(tmp.dir() / c.home);
    ASSERT_FALSE(home.create().has_value());
    EXPECT_EQ(runInstaller(s, home), 1);
    EXPECT_EQ(s.text(s.UserDataDirectory), c.stored ? home.userDataDir().string() : std::string());
  }
}

}  // namespace
}  // namespace qv::install
