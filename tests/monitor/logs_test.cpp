// The logs at work on a resource store: the fetcher's events in the entry,
// the activity record with its title line, the header records and what they
// leave out or hide, the hand-over to the header viewer, the limits after
// every record and records from many connections at once.
#include "log_fixture.h"

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "monitor/header_records.h"
#include "support/file_modes.h"
#include "monitor/log_file.h"
#include "platform/net.h"
#include "proxy/fetch_hooks.h"

namespace qv::monitor::test {
namespace {

using namespace proxy;

std::string asc(time_t t) {
  std::string s = clock::asctimeForm(t);
  s.pop_back();
  return s;
}

class LogsTest : public LogFixture {
 protected:
  struct Shown {
    std::string text, url;
    HeaderList list;
  };
  std::mutex m;
  std::vector<Shown> shown;

  void watchViewer() {
    logs.hooks().addHeaderSet = [this](std::string_view text, std::string_view url, HeaderList list) {
      std::lock_guard<std::mutex> g(m);
      shown.push_back({std::string(text), std::string(url), list});
    };
  }

  // A fetch that connected, received and ended with `status`.
  void fetch(int h, int status, int32_t respcode = 200, int32_t bytes = 10) {
    logs.logTransfer(h, FETCH_EV_SENDING);
    tick += 30;
    logs.logTransfer(h, FETCH_EV_SENT);
    tick += 5;
    logs.logTransfer(h, FETCH_EV_SOCKET);
    {
      std::lock_guard<sync::RecursiveMutex> g(store.csRMD());
      store::MEMFILE* e = store.entryOfHandle(h);
      e->respcode = respcode;
      e->bytesXfrd = bytes;
      std::strcpy(e->mimeType, "text/plain");
    }
    tick += 1000;
    now += 1;
    logs.logTransfer(h, status);
    logs.logTransfer(h, FETCH_EV_END);
    logs.logTransfer(h, FETCH_EV_DONE);
  }
};

// ---- logTransfer -----------------------------------------------------------

TEST_F(LogsTest, EventsStampTheEntryAndCompletionCodesAreRecorded) {
  int index = -1;
  const int h = entry("origin.test:80/a", &index);
  ASSERT_GE(h, 0);
  struct { int event; uint32_t tickNow; } steps[] = {{1, 1000}, {2, 1040}, {4, 1050}, {1024, 1900}, {8, 2000}};
  for (const auto& s : steps) {
    tick = s.tickNow;
    now = kDec16 + s.tickNow / 1000;
    logs.logTransfer(h, s.event);
  }
  logs.logTransfer(h, 3);    // no such event
  logs.logTransfer(h, 129);  // nor is a mix of two
  std::lock_guard<sync::RecursiveMutex> g(store.csRMD());
  const store::MEMFILE* e = store.entry(index);
  EXPECT_EQ(e->reqTick, 1000u);
  EXPECT_EQ(e->connTick, 1040u);
  EXPECT_EQ(e->xferTick, 1050u);
  EXPECT_EQ(e->ttime, static_cast<uint32_t>(kDec16 + 1));
  EXPECT_EQ(e->endTick, 2000u);
  EXPECT_EQ(e->completion, 1024u);
}

TEST_F(LogsTest, EveryStatusCodeIsKeptAndTheLastOneCounts) {
  const int h = entry("origin.test:80/s");
  for (uint32_t code : {256u, 512u, 1024u, 2048u, 4096u, 8192u, 16384u}) {
    logs.logTransfer(h, static_cast<int>(code));
    std::lock_guard<sync::RecursiveMutex> g(store.csRMD());
    EXPECT_EQ(store.entryOfHandle(h)->completion, code);
  }
}

TEST_F(LogsTest, InvalidHandlesAreIgnored) {
  switchOn({ACTIVITY_LOG});
  for (int h : {-1, 200, 5000, 7}) {  // 7: a free slot
    logs.logTransfer(h, FETCH_EV_SENDING);
    logs.logTransfer(h, FETCH_EV_DONE);
  }
  EXPECT_FALSE(exists(ACTIVITY_LOG));
}

// ---- the activity record ---------------------------------------------------

TEST_F(LogsTest, ActivityRecordFollowsItsTitleLineWithCrLf) {
  switchOn({ACTIVITY_LOG});
  const int a = entry("origin.test:80/a");
  const int b = entry("origin.test:80/b");
  const std::string requested = asc(kDec16);
  fetch(a, FETCH_EV_SERVER_CLOSED);
  now = kDec16 + 10;
  fetch(b, FETCH_EV_SELECT_ERROR, -1, 0);
  EXPECT_EQ(file(ACTIVITY_LOG),
            "\"URL\",\"MIME Content-type\",\"HTTP Response Code\",\"Requester's IP Address\","
            "\"Connect Time (in milliseconds)\",\"Transfer Time (in milliseconds)\",\"Completion Status\","
            "\"Bytes Transfered\",\"Time Requested\"\r\n"
            "\"origin.test:80/a\",\"text/plain\",200,UNKNOWN,30,1000,\"400 OK\",10,\"" + requested + "\"\r\n"
            "\"origin.test:80/b\",\"text/plain\",NONE,UNKNOWN,30,1000,\"500 Canceled\",0,\"" + asc(kDec16 + 10) +
                "\"\r\n");
  EXPECT_EQ(logs.block().HeaderPending, 0);
}

TEST_F(LogsTest, NewTitleLineOnlyAfterTheColumnChoiceChanged) {
  switchOn({ACTIVITY_LOG});
  fetch(entry("h:80/1"), FETCH_EV_SERVER_CLOSED);

  LoggingTab t = openLoggingTab(logs.block());
  applyLoggingTab(t, logs);  // nothing changed
  EXPECT_EQ(logs.block().HeaderPending, 0);
  fetch(entry("h:80/2"), FETCH_EV_SERVER_CLOSED);

  t = openLoggingTab(logs.block());
  for (const ActivityColumn& c : kActivityColumnTable) setColumnChecked(t, c.bit, c.bit == COL_COMPLETION);
  applyLoggingTab(t, logs);
  EXPECT_EQ(logs.block().HeaderPending, 1);
  fetch(entry("h:80/3"), FETCH_EV_SERVER_CLOSED);

  const std::string log = file(ACTIVITY_LOG);
  const std::string tail = "\"URL\",\"Completion Status\"\r\n\"h:80/3\",\"400 OK\"\r\n";
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  // Two title lines in all: the first one and the one for the new choice.
  size_t titles = 0;
  for (size_t at = log.find("\"URL\""); at != std::string::npos; at = log.find("\"URL\"", at + 1)) ++titles;
  EXPECT_EQ(titles, 2u);
  EXPECT_NE(log.find("\"h:80/2\""), std::string::npos);
}

TEST_F(LogsTest, NothingIsWrittenWhileTheActivityLogIsOffOrHasNoPath) {
  fetch(entry("h:80/off"), FETCH_EV_SERVER_CLOSED);
  EXPECT_FALSE(exists(ACTIVITY_LOG));
  switchOn({ACTIVITY_LOG});
  logs.changeBlock([](SiteSaver& b) { b.ActivityLogPath[0] = '\0'; });
  fetch(entry("h:80/nopath"), FETCH_EV_SERVER_CLOSED);
  EXPECT_EQ(logs.block().HeaderPending, 1);  // no record, so the title line is still to come
}

TEST_F(LogsTest, ActivityLogIsTrimmedToItsLimitAfterEachRecord) {
  switchOn({ACTIVITY_LOG});
  logs.changeBlock([](SiteSaver& b) { b.ActivityLogKB = 1; });
  for (int i = 0; i < 40; ++i) fetch(entry("h:80/page" + std::to_string(i)), FETCH_EV_SERVER_CLOSED);
  const std::string log = file(ACTIVITY_LOG);
  EXPECT_LE(log.size(), 1000u);
  EXPECT_EQ(log.rfind("\"h:80/page", 0), 0u) << log;  // begins with a whole record
  EXPECT_NE(log.find("\"h:80/page39\""), std::string::npos);
  EXPECT_EQ(log.find("\"h:80/page0\""), std::string::npos);
}

// ---- header records --------------------------------------------------------

TEST_F(LogsTest, RequestAndResponseRecordsHaveTheirFormats) {
  switchOn({REQUEST_LOG, RESPONSE_LOG});
  logs.logRequestHeaders("GET http://h/p HTTP/1.0\r\nHost: h\r\n\r\nbody", "h:80/p");
  logs.logResponseHeaders("HTTP/1.0 200 OK\r\nContent-Type: text/plain", "h:80/p");
  EXPECT_EQ(file(REQUEST_LOG), "h:80/p " + asc(kDec16) + "\r\nGET http://h/p HTTP/1.0\r\r\nHost: h\r\r\n\r\r\nbody");
  EXPECT_EQ(file(RESPONSE_LOG),
            "h:80/p " + asc(kDec16) + "\r\nHTTP/1.0 200 OK\r\r\nContent-Type: text/plain\r\n\r\n");
  EXPECT_FALSE(exists(ACTIVITY_LOG));
}

TEST_F(LogsTest, OwnTrafficReachesNeitherLogNorViewer) {
  switchOn({REQUEST_LOG, RESPONSE_LOG});
  watchViewer();
  for (const char* url : {"---quorvanta---:80/cmd", "www.---QUORVANTA---.x:80/", "www.Quorvanta.Example:80/AD=x"}) {
    logs.logRequestHeaders("GET / HTTP/1.0\r\n\r\n", url);
    logs.logResponseHeaders("HTTP/1.0 200 OK", url);
  }
  EXPECT_FALSE(exists(REQUEST_LOG));
  EXPECT_FALSE(exists(RESPONSE_LOG));
  EXPECT_TRUE(shown.empty());
}

TEST_F(LogsTest, ViewerGetsEveryHeaderSetWhetherTheLogIsOnOrNot) {
  watchViewer();
  logs.logRequestHeaders("GET / HTTP/1.0\r\n\r\n", "h:80/");
  logs.logResponseHeaders("HTTP/1.0 404 Not Found", "h:80/");
  EXPECT_FALSE(exists(REQUEST_LOG));
  EXPECT_FALSE(exists(RESPONSE_LOG));
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(shown[0].url, "h:80/");
  EXPECT_EQ(shown[0].list, HeaderList::Request);
  EXPECT_EQ(shown[1].text, "HTTP/1.0 404 Not Found");
  EXPECT_EQ(shown[1].list, HeaderList::Response);
}

// What each header log and the viewer receive, byte for byte, for the
// secrets they must not show.
struct HiddenCase {
  const char* name;
  LogKind log;
  std::string url, text;        // as the proxy hands them over
  std::string shownUrl, shown;  // as the log and the viewer get them
};

const HiddenCase kHiddenCases[] = {
    {"Cookie", REQUEST_LOG, "h.test:80/", "GET http://h.test/ HTTP/1.0\r\nCookie: sid=s3cr3t; theme=dark\r\nHost: h.test\r\n\r\n",
     "h.test:80/", "GET http://h.test/ HTTP/1.0\r\nCookie: (hidden)\r\nHost: h.test\r\n\r\n"},
    {"LowerCaseCookie", REQUEST_LOG, "h.test:80/", "GET http://h.test/ HTTP/1.0\r\ncookie:sid=s3cr3t\r\n\r\n", "h.test:80/",
     "GET http://h.test/ HTTP/1.0\r\ncookie:(hidden)\r\n\r\n"},
    {"SetCookie", RESPONSE_LOG, "h.test:80/", "HTTP/1.1 200 OK\r\nSet-Cookie: sid=s3cr3t; Path=/\r\nContent-Type: text/html",
     "h.test:80/", "HTTP/1.1 200 OK\r\nSet-Cookie: (hidden)\r\nContent-Type: text/html"},
    {"Authorization", REQUEST_LOG, "h.test:80/", "GET http://h.test/ HTTP/1.0\r\nAuthorization: Basic czNjcjN0\r\n\r\n",
     "h.test:80/", "GET http://h.test/ HTTP/1.0\r\nAuthorization: (hidden)\r\n\r\n"},
    {"ProxyAuthorization", REQUEST_LOG, "h.test:80/",
     "GET http://h.test/ HTTP/1.0\r\nProxy-Authorization: Basic czNjcjN0\r\n\r\n", "h.test:80/",
     "GET http://h.test/ HTTP/1.0\r\nProxy-Authorization: (hidden)\r\n\r\n"},
    {"PasswordInTheRequestLine", REQUEST_LOG, "h.test:80/p", "GET http://alice:s3cr3t@h.test/p HTTP/1.0\r\n\r\n",
     "h.test:80/p", "GET http://alice:(hidden)@h.test/p HTTP/1.0\r\n\r\n"},
    {"PasswordInAReferer", REQUEST_LOG, "h.test:80/p",
     "GET http://h.test/p HTTP/1.0\r\nReferer: http://alice:s3cr3t@h.test/prev\r\n\r\n", "h.test:80/p",
     "GET http://h.test/p HTTP/1.0\r\nReferer: http://alice:(hidden)@h.test/prev\r\n\r\n"},
    {"PasswordInTheRecordUrl", RESPONSE_LOG, "alice:s3cr3t@h.test:80/p", "HTTP/1.0 200 OK",
     "alice:(hidden)@h.test:80/p", "HTTP/1.0 200 OK"},
    {"AtSignInThePathIsNoPassword", REQUEST_LOG, "h.test:80/u/a:b@c",
     "GET http://h.test/u/a:b@c HTTP/1.0\r\nReferer: http://h.test/u/a:b@c\r\n\r\n", "h.test:80/u/a:b@c",
     "GET http://h.test/u/a:b@c HTTP/1.0\r\nReferer: http://h.test/u/a:b@c\r\n\r\n"},
};

class HiddenInTheLogsTest : public LogsTest, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(HiddenInTheLogsTest, TheLogAndTheViewerGetTheHiddenText) {
  const HiddenCase& c = GetParam();
  switchOn({REQUEST_LOG, RESPONSE_LOG});
  watchViewer();
  if (c.log == REQUEST_LOG)
    logs.logRequestHeaders(c.text.c_str(), c.url.c_str());
  else
    logs.logResponseHeaders(c.text, c.url);
  const std::string record = c.log == REQUEST_LOG ? requestRecord(c.shownUrl, stamp(), c.shown)
                                                  : responseRecord(c.shownUrl, stamp(), c.shown);
  EXPECT_EQ(file(c.log), withCrLf(record));
  EXPECT_EQ(file(c.log == REQUEST_LOG ? RESPONSE_LOG : REQUEST_LOG), "");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, c.shown);
  EXPECT_EQ(shown[0].url, c.shownUrl);
}

INSTANTIATE_TEST_SUITE_P(Cases, HiddenInTheLogsTest, ::testing::ValuesIn(kHiddenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LogsTest, ActivityRecordHidesThePasswordOfItsUrlOnly) {
  switchOn({ACTIVITY_LOG});
  logs.changeBlock([](SiteSaver& b) { b.LogColumns = COL_URL | COL_COMPLETION; });
  fetch(entry("alice:s3cr3t@h.test:80/p"), FETCH_EV_SERVER_CLOSED);
  fetch(entry("h.test:80/u/a:b@c"), FETCH_EV_SERVER_CLOSED);
  EXPECT_EQ(file(ACTIVITY_LOG),
            "\"URL\",\"Completion Status\"\r\n"
            "\"alice:(hidden)@h.test:80/p\",\"400 OK\"\r\n"
            "\"h.test:80/u/a:b@c\",\"400 OK\"\r\n");
}

// The logs show what the user browsed: whatever the umask, the folder made
// for them and every log file are readable by their owner only, and a log
// left readable by others is tightened when its trim rewrites it.
TEST(LogFileModes, FolderAndLogsAreOwnerOnlyWhateverTheUmask) {
  qv::test::ScopedUmask permissive(0);
  qv::test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  store::ResourceStore store{settings};
  const std::filesystem::path folder = tmp.dir() / "appdata" / "Quorvanta";
  Logs logs{reg, store, [&] { return folder; }};
  logs.loadSiteSaver();
  EXPECT_EQ(qv::test::modeOf(tmp.dir() / "appdata"), 0700u);
  EXPECT_EQ(qv::test::modeOf(folder), 0700u);
  logs.changeBlock([](SiteSaver& b) { b.LogFlags = 0xBB; });

  int idx = -1;
  const int h = store.openEntry("h.test:80/", store::HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &idx, 0, 0);
  logs.logTransfer(h, FETCH_EV_SERVER_CLOSED);
  logs.logTransfer(h, FETCH_EV_DONE);
  logs.logRequestHeaders("GET http://h.test/ HTTP/1.0\r\n\r\n", "h.test:80/");
  logs.logResponseHeaders("HTTP/1.0 200 OK", "h.test:80/");
  for (LogKind k : {REQUEST_LOG, RESPONSE_LOG, ACTIVITY_LOG}) {
    const std::filesystem::path p(logs.block().path(k));
    ASSERT_TRUE(std::filesystem::exists(p)) << p;
    EXPECT_EQ(qv::test::modeOf(p), 0600u) << p;
  }

  const std::filesystem::path request(logs.block().path(REQUEST_LOG));
  std::filesystem::permissions(request, static_cast<std::filesystem::perms>(0644));
  logs.changeBlock([](SiteSaver& b) { b.RequestLogKB = 0; });
  logs.logRequestHeaders("GET http://h.test/ HTTP/1.0\r\n\r\n", "h.test:80/");
  EXPECT_EQ(qv::test::readFile(request), "");
  EXPECT_EQ(qv::test::modeOf(request), 0600u);
}

TEST_F(LogsTest, HeaderLogsAreTrimmedByBlocksAndLimitZeroEmptiesThem) {
  switchOn({RESPONSE_LOG});
  logs.changeBlock([](SiteSaver& b) { b.ResponseLogKB = 1; });
  for (int i = 0; i < 30; ++i) logs.logResponseHeaders("HTTP/1.0 200 OK\r\nX-Index: " + std::to_string(i), "h:80/x");
  std::string log = file(RESPONSE_LOG);
  EXPECT_LE(log.size(), 1000u);
  EXPECT_EQ(log.rfind("h:80/x ", 0), 0u) << log;
  EXPECT_EQ(log.substr(log.size() - 15), "X-Index: 29\r\n\r\n");

  logs.changeBlock([](SiteSaver& b) { b.ResponseLogKB = 0; });
  logs.logResponseHeaders("HTTP/1.0 200 OK", "h:80/y");
  EXPECT_TRUE(exists(RESPONSE_LOG));
  EXPECT_EQ(file(RESPONSE_LOG), "");
}

TEST_F(LogsTest, RecordsOfConcurrentConnectionsNeverInterleave) {
  // Trims run meanwhile: the limit holds about 60 of the 320 records.
  switchOn({REQUEST_LOG});
  logs.changeBlock([](SiteSaver& b) { b.RequestLogKB = 20; });
  constexpr int kThreads = 8, kEach = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        std::string text = "GET http://h/" + id + " HTTP/1.0\r\nX-Id: " + id + "\r\nX-Pad: " +
                           std::string(200, static_cast<char>('a' + t)) + "\r\n\r\n";
        logs.logRequestHeaders(text.c_str(), ("h:80/" + id).c_str());
      }
    });
  }
  for (auto& th : threads) th.join();

  const std::string log = file(REQUEST_LOG);
  const std::string line = "\r\r\n";
  int records = 0;
  for (size_t at = 0; at < log.size(); ++records) {
    const size_t end = log.find(line + line, at);
    ASSERT_NE(end, std::string::npos) << "record " << records << " has no end";
    const std::string rec = log.substr(at, end + 2 * line.size() - at);
    const std::string id = rec.substr(5, rec.find(' ') - 5);  // after "h:80/"
    const char pad = static_cast<char>('a' + std::stoi(id));
    EXPECT_EQ(rec, "h:80/" + id + " " + asc(kDec16) + "\r\nGET http://h/" + id + " HTTP/1.0" + line + "X-Id: " + id +
                       line + "X-Pad: " + std::string(200, pad) + line + line);
    at = end + 2 * line.size();
  }
  EXPECT_LE(log.size(), 20000u);
  EXPECT_GT(records, 50);
}

}  // namespace
}  // namespace qv::monitor::test
