// The three logs of the built program: switched on in its stored settings,
// fed by curl browsing through the proxy against a local origin, and then
// read back: their records, CR LF line ends, hidden proxy credentials, the
// pseudo-host left out of the header logs, and the files kept to a small limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "monitor/site_saver.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "support/child_process.h"
#include "support/ports.h"
#include "support/program_under_test.h"
#include "support/scripted_origin.h"
#include "support/temp_home.h"

namespace qv {
namespace {

constexpr int kPages = 12;

class LogsE2E : public ::testing::Test {
 protected:
  test::TempHome tmp;
  int port = test::freePort();
  std::filesystem::path logFolder = tmp.dir() / "appdata" / "Quorvanta";

  std::unique_ptr<test::ChildProcess> start() {
    std::unique_ptr<test::ChildProcess> p;
    test::startProgram(p, QV_BINARY, tmp.dir(), port, {"QUORVANTA_HOSTS=/dev/null"});
    return p;
  }
  void stop(test::ChildProcess& p) { test::stopProgram(p); }

  // The stored block, changed by `change` and stored again while the program is not running.
  void changeStoredBlock(const std::function<void(monitor::SiteSaver&)>& change) {
    registry::Registry reg(tmp.dir() / "registry");
    registry::Key key = reg.create(registry::Hive::CurrentUser, settings::kProgramKey);
    auto v = key.get(monitor::kSiteSaverValue);
    ASSERT_TRUE(v.has_value()) << "the first start saves the defaults";
    monitor::SiteSaver b;
    monitor::siteSaverFromBytes(b, v->data.data(), v->data.size());
    change(b);
    uint8_t img[monitor::kSiteSaverSize];
    monitor::siteSaverToBytes(b, img);
    ASSERT_TRUE(key.set(monitor::kSiteSaverValue, registry::Type::Binary, img, sizeof img));
  }

  // curl through the proxy, the body thrown away; returns its exit code.
  int curl(std::vector<std::string> args) {
    args.insert(args.begin(), {"-o", "/dev/null", "--max-time", "30"});
    return test::curlThroughProxy(port, args);
  }

  std::string log(const char* name) { return test::readFile(logFolder / name); }
};

// Every line feed of a log follows a carriage return.
bool crLfOnly(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) return false;
  return true;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(LogsE2E, BrowsingFillsTheThreeLogsWithinTheirLimits) {
  {
    auto first = start();  // saves the default block, all logs off
    stop(*first);
  }
  changeStoredBlock([](monitor::SiteSaver& b) {
    b.LogFlags = monitor::LOG_REQUEST_STORED | monitor::LOG_RESPONSE_STORED | monitor::LOG_ACTIVITY_STORED;
    b.RequestLogKB = 2;
    b.ResponseLogKB = 1;
    b.ActivityLogKB = 1;
  });

  test::OriginScript script;
  script.response = test::httpResponse("<html><body>a page</body></html>");
  script.answers = 1;
  test::ScriptedOrigin origin(script);
  ASSERT_TRUE(origin.ok());
  const std::string site = "127.0.0.1:" + std::to_string(origin.port());

  auto program = start();
  for (int i = 0; i < kPages; ++i)
    ASSERT_EQ(curl({"--proxy-user", "alice:wonderland", "http://" + site + "/page" + std::to_string(i) + ".html"}), 0);
  // The pseudo-host is a normal request otherwise, but no header log shows it.
  curl({"http://---quorvanta---/command"});
  stop(*program);

  const std::string activity = log("browse.txt");
  const std::string requests = log("http_req.txt");
  const std::string responses = log("http_res.txt");
  for (const std::string* text : {&activity, &requests, &responses}) {
    EXPECT_TRUE(crLfOnly(*text)) << *text;
    EXPECT_FALSE(text->empty());
  }

  // Limits: 1000 bytes of activity, kept from the start of a line; the newest records stay.
  EXPECT_LE(activity.size(), 1000u);
  EXPECT_EQ(activity.rfind("\"", 0), 0u) << activity;
  EXPECT_NE(activity.find("\"" + site + "/page11.html\",\"text/html\",200,127.0.0.1,"), std::string::npos) << activity;
  EXPECT_EQ(activity.find("/page0.html"), std::string::npos) << activity;
  EXPECT_NE(activity.find(",\"400 OK\","), std::string::npos) << activity;
  EXPECT_NE(activity.find("---quorvanta---"), std::string::npos) << activity;

  EXPECT_LE(requests.size(), 2000u);
  EXPECT_EQ(requests.rfind(site + "/page", 0), 0u) << requests;
  EXPECT_NE(requests.find(site + "/page11.html "), std::string::npos) << requests;
  EXPECT_NE(requests.find("\r\nGET http://" + site + "/page11.html HTTP/1.1\r\r\n"), std::string::npos) << requests;
  EXPECT_GE(count(requests, "Proxy-Authorization: (hidden)\r\r\n"), 2u) << requests;
  EXPECT_EQ(requests.find("YWxpY2U6d29uZGVybGFuZA=="), std::string::npos) << requests;  // alice:wonderland
  EXPECT_EQ(requests.find("wonderland"), std::string::npos);

  EXPECT_LE(responses.size(), 1000u);
  EXPECT_EQ(responses.rfind(site + "/page", 0), 0u) << responses;
  EXPECT_NE(responses.find(site + "/page11.html "), std::string::npos) << responses;
  EXPECT_NE(responses.find("\r\nHTTP/1.0 200 OK\r\r\nContent-Type: text/html\r\r\nContent-Length: 32\r\n\r\n"), std::string::npos) << responses;

  for (const std::string* text : {&requests, &responses})
    EXPECT_EQ(text->find("---quorvanta---"), std::string::npos) << *text;
}

}  // namespace
}  // namespace qv
