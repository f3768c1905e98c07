// Prefetching through the built program with curl as the browser, against a
// local site that answers every request 200 ms late: the "Next" page of the
// page just opened is fetched ahead, the click on it is answered from the
// store without asking the site again, and the seconds it saved are kept in
// the registry at exit. With prefetching off for the site, the click goes to
// the site. Load times are printed for reading, never checked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/executables.h"
#include "support/ports.h"
#include "support/program_under_test.h"
#include "support/site_origin.h"
#include "support/temp_home.h"

namespace qv {
namespace {

constexpr int kMs = 60000;
constexpr uint32_t kSiteDelayMs = 200;
constexpr size_t kSavedSecondsOffset = 308;

std::string page(const std::string& title, const std::string& next) {
  return "<html><head><title>" + title + "</title></head><body><h1>" + title +
         "</h1>\r\n<p>Some text of the chapter.</p>\r\n<a href=\"" + next +
         "\">Next</a> <a href=\"index.html\">Up</a>\r\n" + std::string(4000, ' ') + "</body></html>\r\n";
}

class PrefetchE2E : public ::testing::Test {
 protected:
  test::TempHome tmp;
  test::TempDir downloads{"qvprefetch"};
  int port = test::freePort();
  test::SiteOrigin site{kSiteDelayMs};
  std::unique_ptr<test::ChildProcess> program;

  void SetUp() override {
    ASSERT_TRUE(site.ok());
    site.setPage("/doc/chapter1.html", {page("Chapter one", "chapter2.html")});
    site.setPage("/doc/chapter2.html", {page("Chapter two", "chapter3.html")});
    site.setPage("/doc/chapter3.html", {page("Chapter three", "chapter4.html")});
  }

  void start() {
    test::startProgram(program, QV_BINARY, tmp.dir(), port, {"QUORVANTA_HOSTS=/dev/null", "QUORVANTA_DEBUG=1"});
  }

  void stop() {
    test::stopProgram(*program);
    EXPECT_NE(program->output().find(test::kNothingLeft), std::string::npos) << program->output();
  }

  // The site's own settings: prefetching off for it.
  void prefetchOffForTheSite() {
    registry::Registry reg(tmp.dir() / "registry");
    registry::Key k = reg.create(registry::Hive::CurrentUser, "Software\\Quorvanta\\Filters\\127.0.0.1");
    ASSERT_TRUE(k.exists());
    ASSERT_TRUE(k.setDword("prefetch_flag", 0));
  }

  // One page load: through the proxy unless `direct`. The body goes to a
  // file; returns curl's total time in seconds (negative on failure).
  double load(const std::string& path, bool direct, std::string* body) {
    auto file = downloads.dir() / "page.html";
    std::filesystem::remove(file);
    std::vector<std::string> argv = {test::findExecutable("curl"), "-sS", "--max-time", "60", "-w", "%{time_total}",
                                     "-o", file.string()};
    if (direct) {
      argv.insert(argv.end(), {"--noproxy", "*"});
    } else {
      argv.insert(argv.end(), {"--noproxy", "", "-x", "http://127.0.0.1:" + std::to_string(port)});
    }
    argv.push_back(site.url(path));
    test::ChildProcess c(argv,
                         {"http_proxy=", "https_proxy=", "HTTP_PROXY=", "HTTPS_PROXY=", "ALL_PROXY=", "NO_PROXY="});
    int rc = c.wait(kMs);
    if (body) *body = test::readFile(file);
    if (rc != 0) return -1;
    return std::atof(c.output().c_str());
  }

  int32_t storedSavedSeconds() {
    registry::Registry reg(tmp.dir() / "registry");
    auto k = reg.open(registry::Hive::CurrentUser, settings::kProgramKey);
    if (!k) return -1;
    auto v = k->get(settings::kRecordValue);
    if (!v || v->data.size() < kSavedSecondsOffset + 4) return -1;
    const auto* d = v->data.data();
    return static_cast<int32_t>(uint32_t(uint8_t(d[kSavedSecondsOffset])) |
                                uint32_t(uint8_t(d[kSavedSecondsOffset + 1])) << 8 |
                                uint32_t(uint8_t(d[kSavedSecondsOffset + 2])) << 16 |
                                uint32_t(uint8_t(d[kSavedSecondsOffset + 3])) << 24);
  }

  // The site has answered a request for `path` (its answer is complete).
  bool answered(const std::string& path) {
    return test::SiteOrigin::waitUntil([&] { return site.requests(path) >= 1 && site.answering() == 0; }, kMs);
  }
};

TEST_F(PrefetchE2E, NextClickIsServedFromTheStoreAndItsSecondsAreKept) {
  start();
  std::string body;
  double first = load("/doc/chapter1.html", false, &body);
  ASSERT_GE(first, 0);
  EXPECT_NE(body.find("<h1>Chapter one</h1>"), std::string::npos) << body;
  // The reader looks at the page while its "Next" page is fetched ahead.
  ASSERT_TRUE(answered("/doc/chapter2.html")) << ::testing::PrintToString(site.log());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  double click = load("/doc/chapter2.html", false, &body);
  ASSERT_GE(click, 0);
  EXPECT_NE(body.find("<h1>Chapter two</h1>"), std::string::npos) << body;
  EXPECT_EQ(site.requests("/doc/chapter2.html"), 1);  // answered from the store
  // The click's page prefetches its own "Next" page at once.
  EXPECT_TRUE(answered("/doc/chapter3.html"));
  double direct = load("/doc/chapter2.html", true, nullptr);
  EXPECT_EQ(site.requests("/doc/chapter2.html"), 2);
  std::printf("prefetch e2e: next click %.3f s through the proxy with prefetching, %.3f s direct\n", click, direct);
  stop();
  EXPECT_GT(storedSavedSeconds(), 0);
}

TEST_F(PrefetchE2E, WithPrefetchingOffTheClickGoesToTheSite) {
  prefetchOffForTheSite();
  start();
  ASSERT_GE(load("/doc/chapter1.html", false, nullptr), 0);
  ASSERT_TRUE(answered("/doc/chapter1.html"));
  std::this_thread::sleep_for(std::chrono::milliseconds(kSiteDelayMs + 300));
  EXPECT_EQ(site.requests("/doc/chapter2.html"), 0);
  std::string body;
  double click = load("/doc/chapter2.html", false, &body);
  EXPECT_NE(body.find("<h1>Chapter two</h1>"), std::string::npos) << body;
  EXPECT_EQ(site.requests("/doc/chapter2.html"), 1);
  std::printf("prefetch e2e: next click %.3f s through the proxy without prefetching\n", click);
  stop();
  EXPECT_EQ(storedSavedSeconds(), 0);
}

}  // namespace
}  // namespace qv
