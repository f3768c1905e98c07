// A fixture for end-to-end tests of the content filters: the built program
// in a temporary home on a free port, looking names up only in a hosts file
// of the test's, started and stopped as often as the test changes its
// stored settings; plus the site filter keys and origin answers such tests
// write. For test executables, which know the built program as QV_BINARY.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "filter/default_ad_list.h"
#include "filter/site_filters.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/ports.h"
#include "support/program_under_test.h"
#include "support/temp_home.h"

namespace qv::test {

// A whole HTTP/1.0 answer of the given type and body, with its length.
inline std::string answer(const std::string& type, const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Where the filters of site `name` are stored.
inline std::string siteKeyPath(const std::string& name) {
  return std::string(settings::kProgramKey) + "\\" + filter::kFiltersSubKey + "\\" + name;
}

// A site key with exactly the filters in `flags` on, the default ad list
// and no prefetch list (fails the test when a value cannot be written).
inline void writeSiteKey(registry::Registry& reg, const std::string& name, uint32_t flags) {
  registry::Key key = reg.create(registry::Hive::CurrentUser, siteKeyPath(name));
  ASSERT_TRUE(key.exists());
  for (const filter::FilterFlag& f : filter::kFilterFlags) ASSERT_TRUE(key.setDword(f.valueName, (flags & f.bit) ? 1 : 0));
  ASSERT_TRUE(key.setString(filter::kAdListValue, filter::kDefaultAdList));
  ASSERT_TRUE(key.setString(filter::kPrefetchListValue, ""));
}

class ProgramFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    if (program) stop();
  }

  // Starts it with hostsFile as its only name lookup; the test fails unless
  // it runs and listens.
  void start() { startProgram(program, QV_BINARY, tmp.dir(), port, {"QUORVANTA_HOSTS=" + hostsFile.string()}); }
  // Ctrl-C; the test fails unless it exits with 0.
  void stop() {
    stopProgram(*program);
    program.reset();
  }
  // The first start writes a first installation's settings (and the
  // built-in sites); the test changes them while the program is down.
  void firstStart() {
    start();
    stop();
  }

  TempHome tmp;
  TempDir files{"qvhosts"};
  std::filesystem::path hostsFile = files.dir() / "hosts";
  int port = freePort();
  std::unique_ptr<ChildProcess> program;
};

}  // namespace qv::test
