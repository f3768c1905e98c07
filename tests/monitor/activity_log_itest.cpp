// The activity and response header logs fed by the real fetcher on loopback:
// a fetch that fails to connect is "600 Connect Failed" with no transfer
// time, a fetch that completes carries its code, type, size and times, and
// the response headers reach their log as they arrived.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "control/error_page.h"
#include "monitor/logging_tab.h"
#include "monitor/logs.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "platform/registry.h"
#include "proxy/engine.h"
#include "proxy/fetcher.h"
#include "proxy/network.h"
#include "proxy/request.h"
#include "settings/settings.h"
#include "store/response_headers.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"

namespace qv::monitor {
namespace {

using test::ScriptedOrigin;

// The fields of one CSV line (no field of these tests holds a comma).
std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t at = 0;
  // Each comma ends a field and the rest of the line is the last one. Two commas in a row give an
  // empty field, and an empty line gives one empty field.
  for (;;) {
    const size_t comma = line.find(',', at);
    out.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
    if (comma == std::string::npos) return out;
    at = comma + 1;
  }
}

// Runs the real engine, store and fetcher in a temporary home and joins them to the logs by hooks,
// as set up in SetUp. A test calls fetch, which returns once the worker thread has ended, and then
// reads the log files.
class ActivityLogFetchTest : public ::testing::Test {
 protected:
  // The order of these members matters: each is built from the one before, the registry in the
  // folder, the settings on the registry and the network on the settings.
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  proxy::Network network{settings, {}};
  std::unique_ptr<proxy::Engine> engine;
  std::unique_ptr<store::ResponseHeaders> headers;
  std::unique_ptr<control::ErrorPage> errorPage;
  std::unique_ptr<Logs> logs;

  void SetUp() override {
    engine = std::make_unique<proxy::Engine>(settings, network);
    headers = std::make_unique<store::ResponseHeaders>(settings, engine->store);
    headers->attach();
    errorPage = std::make_unique<control::ErrorPage>(settings, engine->store);
    logs = std::make_unique<Logs>(reg, engine->store, [this] { return tmp.dir() / "logs"; });
    logs->loadSiteSaver();
    engine->fetchHooks.writeErrorPage = [this](int h, proxy::PROGRESS* p) { errorPage->writeErrorPage(h, p); };
    engine->fetchHooks.logTransfer = [this](int h, int ev) { logs->logTransfer(h, ev); };
    headers->hooks().logResponseHeaders = [this](std::string_view text, std::string_view url) {
      logs->logResponseHeaders(text, url);
    };
    engine->fetchHooks.daily.markReset(qv::clock::now());
    // The tab is filled from the current log block, changed, and takes effect only when it is
    // applied to logs.
    LoggingTab t = openLoggingTab(logs->block());
    t.on[ACTIVITY_LOG] = t.on[RESPONSE_LOG] = true;
    applyLoggingTab(t, *logs);
  }

  void TearDown() override {
    // Worker threads use the engine, its store and the hooks, so none may be running when these
    // are taken down. EXPECT rather than ASSERT lets the cleanup go on after a timeout.
    EXPECT_TRUE(ScriptedOrigin::waitUntil([&] { return network.gWorkerThreads.load() == 0; }));
    // The store lives until engine.reset(), so its hook is cleared before headers is destroyed.
    // headers in turn goes before the engine whose store it was built on.
    engine->store.hooks().processHeaders = nullptr;
    headers.reset();
    engine.reset();
  }

  // A browser's fetch of 127.0.0.1:port/path, read to its end.
  void fetch(uint16_t port, const std::string& path) {
    auto* r = new proxy::REQUEST;
    r->initialise();
    ASSERT_TRUE(r->setHost("127.0.0.1"));
    ASSERT_TRUE(r->setPath(path));
    r->port = port;
    const std::string text = "GET http://127.0.0.1:" + std::to_string(port) + "/" + path + " HTTP/1.0\r\n\r\n";
    // A heap copy, because text is a local variable while the request is handed to another thread.
    r->text = strdup(text.c_str());
    r->length = static_cast<uint32_t>(text.size());
    const std::string key = "127.0.0.1:" + std::to_string(port) + "/" + path;
    int index = -1;
    const int writer = engine->store.openEntry(key, store::HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &index, 0, 0);
    ASSERT_GE(writer, 0);
    // A second handle on the same entry, in the part of the browser. It stays open until the
    // worker has ended.
    const int reader = engine->store.openHandle(index, store::HANDLE_READER);
    proxy::PROGRESS* p = engine->progress.take("127.0.0.1");
    ASSERT_NE(p, nullptr);
    p->idx = index;
    r->progress = p;
    r->handle = writer;
    ASSERT_TRUE(proxy::startFetcher(*engine, r));
    ASSERT_TRUE(ScriptedOrigin::waitUntil([&] { return network.gWorkerThreads.load() == 0; }));
    engine->store.closeHandle(reader);
  }

  // The activity log's lines, without their CR LF; the first is the title.
  std::vector<std::string> activityLines() {
    const std::string log = test::readFile(logs->block().ActivityLogPath);
    std::vector<std::string> lines;
    for (size_t at = 0; at < log.size();) {
      const size_t end = log.find("\r\n", at);
      // A partial last line is reported as a failure, and the lines before it are still returned.
      // ASSERT is not possible here because the function returns a value.
      if (end == std::string::npos) {
        ADD_FAILURE() << "line without CR LF: " << log.substr(at);
        break;
      }
      lines.push_back(log.substr(at, end - at));
      at = end + 2;
    }
    return lines;
  }
};

TEST_F(ActivityLogFetchTest, FailedConnectIsLoggedWithoutATransferTime) {
  net::Socket s = net::createTcp();
  // Port 0 lets the system pick a free port, which is read back on the next line.
  ASSERT_TRUE(net::bind(s, {net::kLoopbackAddress, 0}));
  const uint16_t port = net::localAddress(s).port;
  net::close(s);  // nothing listens there any more
  fetch(port, "nothing");
  const std::vector<std::string> lines = activityLines();
  // The title and one line for the fetch.
  ASSERT_EQ(lines.size(), 2u);
  const std::vector<std::string> f = fields(lines[1]);
  // Stops the test here if the line is short, since the fields are read by index below.
  ASSERT_EQ(f.size(), 9u) << lines[1];
  EXPECT_EQ(f[0], "\"127.0.0.1:" + std::to_string(port) + "/nothing\"");
  EXPECT_NE(f[4], "N/A");  // the attempt began and ended, so it has a connect time
  EXPECT_EQ(f[5], "N/A");
  EXPECT_EQ(f[6], "\"600 Connect Failed\"");
}

TEST_F(ActivityLogFetchTest, CompletedFetchCarriesItsResponse) {
  const std::string body(3000, 'b');
  // Ends without a CR LF so that the blank line and the body can be appended to it.
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3000";
  test::OriginScript script;
  script.response = head + "\r\n\r\n" + body;
  ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());
  fetch(origin.port(), "file.txt");

  const std::vector<std::string> lines = activityLines();
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(lines[0].rfind("\"URL\",\"MIME Content-type\",", 0), 0u);
  const std::vector<std::string> f = fields(lines[1]);
  ASSERT_EQ(f.size(), 9u) << lines[1];
  const std::string key = "127.0.0.1:" + std::to_string(origin.port()) + "/file.txt";
  EXPECT_EQ(f[0], "\"" + key + "\"");
  EXPECT_EQ(f[1], "\"text/plain\"");
  EXPECT_EQ(f[2], "200");
  EXPECT_EQ(f[3], "UNKNOWN");  // no browser socket was given to the store
  for (int i : {4, 5}) {  // connect and transfer times in milliseconds
    EXPECT_FALSE(f[i].empty());
    EXPECT_EQ(f[i].find_first_not_of("0123456789"), std::string::npos) << f[i];
  }
  // The log's own status for the transfer, not the HTTP code, which is 200 in field 2.
  EXPECT_EQ(f[6], "\"400 OK\"");
  // Counts the headers as well as the body: 63 + 4 + 3000 = 3067 bytes.
  EXPECT_EQ(f[7], std::to_string(script.response.size()));
  EXPECT_EQ(f[8].size(), 26u) << f[8];  // "Sat Dec 16 10:30:00 2000" in quotes

  const std::string responses = test::readFile(logs->block().ResponseLogPath);
  EXPECT_EQ(responses.rfind(key + " ", 0), 0u) << responses;
  // In the log the first two header lines end in CR CR LF, and the last one is followed by two CR
  // LF pairs.
  const std::string tail = "\r\nHTTP/1.0 200 OK\r\r\nContent-Type: text/plain\r\r\nContent-Length: 3000\r\n\r\n";
  // Needed before the subtraction below, which would wrap around for a log shorter than the tail.
  ASSERT_GT(responses.size(), tail.size());
  EXPECT_EQ(responses.substr(responses.size() - tail.size()), tail);
}

}  // namespace
}  // namespace qv::monitor
