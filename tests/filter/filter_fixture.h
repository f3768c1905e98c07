// A temporary home with its registry and settings, a clock the test sets,
// and the per-site filters over them, for the filter subsystem's tests.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "common/fixed_text.h"
#include "filter/site_filters.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "support/temp_home.h"

namespace qv::filter::test {

class FilterFixture : public ::testing::Test {
 protected:
  // The registry's site key, created directly (not through addSite).
  registry::Key siteKey(const std::string& name) {
    return reg.create(registry::Hive::CurrentUser, std::string(settings::kProgramKey) + "\\Filters\\" + name);
  }
  std::optional<registry::Key> openSite(const std::string& name) {
    return reg.open(registry::Hive::CurrentUser, std::string(settings::kProgramKey) + "\\Filters\\" + name);
  }
  std::string siteList(const std::string& name, const char* value) {
    auto k = openSite(name);
    return k ? k->getString(value).value_or("(none)") : "(no key)";
  }
  // The settings record as saved, read back by a second settings object.
  settings::SettingsRecord savedRecord() {
    settings::Settings other{reg};
    std::optional<registry::Key> k = other.openProgramKey();
    EXPECT_EQ(other.LoadSettings(k, true), 1);
    return other.rec;
  }

  qv::test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  time_t fakeNow = 1000;
  SiteFilters sites{settings, [this] { return fakeNow; }};
};

}  // namespace qv::filter::test
