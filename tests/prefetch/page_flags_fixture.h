// A page-flags store in a temporary home for the prefetch tests: its files
// lie in the home's data folder, its clock is a number the test sets, and
// the site filters answer with flags the test sets.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/registry.h"
#include "prefetch/page_flags_store.h"
#include "settings/settings.h"
#include "support/temp_home.h"

namespace qv::prefetch::test {

class PageFlagsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dataDir());
    std::strcpy(settings.UserDataDirectory, dataDir().c_str());
    store = makeStore();
  }

  std::filesystem::path dataDir() const { return tmp.dir() / "data"; }
  std::filesystem::path domainPath() const { return dataDir() / kDomainFile; }
  std::filesystem::path pagePath() const { return dataDir() / kPageFile; }

  // A store on the same home, clock and site flags (not started).
  std::unique_ptr<PageFlagsStore> makeStore() {
    auto s = std::make_unique<PageFlagsStore>(settings, tmp.dir() / "bin");
    s->now = [this] { return clockSeconds; };
    s->hooks().getSiteFilter = [this](std::string_view) { return siteFlags; };
    return s;
  }

  // The flags and time recorded for a page.
  std::pair<uint32_t, uint32_t> lookup(std::string_view host, std::string_view path, std::string_view agent) {
    uint32_t flags = 99, time = 99;
    store->pageFlags(host, &flags, &time, path, agent);
    return {flags, time};
  }

  qv::test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  time_t clockSeconds = 1000000000;
  uint32_t siteFlags = 0;
  std::unique_ptr<PageFlagsStore> store;
};

}  // namespace qv::prefetch::test
