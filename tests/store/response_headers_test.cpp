// Response header processing through a real resource store: the status-line
// check and its HTTP/1.0 rewrite, header blocks split across appends, the
// three same-length renames, the lifetime added for a moved Last-Modified
// year, body lengths and expected totals, keep-alive registration, the text
// check of pages (and its byte-order mark), encoded bodies, the scanner hooks
// and the counters.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync.h"
#include "common/fixed_text.h"
#include "prefetch/date_years.h"
#include "proxy/message_head.h"
#include "proxy/response_framing.h"
#include "store/response_headers.h"
#include "store/store_fixture.h"

namespace qv::store::test {
namespace {

class ResponseHeadersTest : public StoreFixture {
 protected:
  ResponseHeadersTest() {
    settings.PersistentCon = 1;
    rh.attach();
    // Fake page states are not the store's to free.
    store.hooks().releasePageState = [this](filter::PAGESTATE*) { ++released; };
  }
  ~ResponseHeadersTest() override {
    // The store outlives this fixture's own members.
    store.hooks().processHeaders = nullptr;
    store.hooks().releasePageState = [](filter::PAGESTATE*) {};
  }

  // Creates an entry, appends each piece, and returns its writer handle.
  int feed(const std::vector<std::string>& pieces, int mode = HANDLE_WRITER, std::string_view key = "h:80/a",
           uint32_t prefetch = 0) {
    idx = -1;
    int h = store.openEntry(key, mode, prefetch, 0, nullptr, nullptr, 0, &idx, 0, 0);
    EXPECT_GE(h, 0);
    for (const std::string& p : pieces) {
      int32_t n = 0;
      EXPECT_EQ(store.writeData(h, p.data(), static_cast<int32_t>(p.size()), &n, nullptr, &progress), 1);
    }
    return h;
  }
  // Opens a writer on "h:80/p" (prefetched at `prefetch`, 0 for a browser's
  // entry) and writes `page` through it on `writer`, a thread of its own;
  // returns the writer handle once that thread is inside the page's scan
  // (the test's scanPage hook sets `inScan`), else -1. `written` gets
  // writeData's answer.
  int writeUntilScanning(uint32_t prefetch, const std::string& page, sync::Event& inScan, int& written,
                         std::thread& writer) {
    const int h = store.openEntry("h:80/p", HANDLE_WRITER, prefetch, 0, nullptr, nullptr, 0, &idx, 0, 0);
    if (h < 0) return -1;
    writer = std::thread([this, h, &page, &written] {
      written = store.writeData(h, page.data(), static_cast<int32_t>(page.size()), nullptr, nullptr, &progress);
    });
    if (inScan.wait(5000)) return h;
    writer.join();
    return -1;
  }
  MEMFILE& entryOf() {
    MEMFILE* m = store.entry(idx);
    EXPECT_NE(m, nullptr);
    return *m;
  }
  std::string bufOf() {
    MEMFILE& m = entryOf();
    return std::string(m.buf.data(), static_cast<size_t>(m.siz));
  }
  // A reader on the entry, reading what is ready.
  std::string readAll() {
    int i = idx;
    int r = store.openEntry(store.entry(idx)->tag.view(), HANDLE_READER, 0, 0, nullptr, nullptr, 0, &i, 0, 0);
    EXPECT_GE(r, 0);
    std::string s = readReady(r);
    store.closeHandle(r);
    return s;
  }

  time_t now = 0;  // the clock of responses without a Date
  ResponseHeaders rh{settings, store, {}, [this] { return now; }};
  proxy::PROGRESS progress;
  int idx = -1;
  int released = 0;
  char pageStateDummy = 0;
  filter::PAGESTATE* fakeState() { return reinterpret_cast<filter::PAGESTATE*>(&pageStateDummy); }
};

// ---- status line ----

struct StatusCase {
  std::string bytes;
  int32_t header;
  int32_t respcode;
  std::string startsWith;
};

TEST_F(ResponseHeadersTest, StatusLineCheck) {
  const std::string noLf = "HTTP/1.1 200 " + std::string(60, 'x');
  const StatusCase cases[] = {
      {"HTTP/1.1 200 OK\r\n", 1, 200, "HTTP/1.0 200 OK\r\n"},
      {"http/1.1 404 Not Found\r\n", 1, 404, "http/1.0 404 Not Found"},
      {"HTTP/1.0 304 Not Modified\r\n", 1, 304, "HTTP/1.0 304"},
      {"HTTP/1.2 500 Odd\r\n", 1, 500, "HTTP/1.2 500"},
      {"<html><body>hello</body></html>", -1, -1, "<html>"},
      {"H", 0, -1, "H"},                          // a prefix of "HTTP/": wait
      {"HTTX", -1, -1, "HTTX"},                   // not a prefix any more
      {"HTTP/1.", 0, -1, "HTTP/1."},              // fewer than 9 bytes
      {"HTTP/1.1 200 OK", 0, -1, "HTTP/1.1 200 OK"},  // no LF yet, under 64 bytes
      {noLf, -1, -1, "HTTP/1.1 200 x"},           // 64 bytes without an LF
      {"HTTP/1.1\r\nX:y\r\n", -1, -1, "HTTP/1.0\r\n"},  // no blank at all (the version is rewritten first)
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.bytes);
    int h = feed({c.bytes});
    MEMFILE& m = entryOf();
    EXPECT_EQ(m.header, c.header);
    EXPECT_EQ(m.respcode, c.respcode);
    EXPECT_EQ(bufOf().substr(0, c.startsWith.size()), c.startsWith);
    store.closeHandle(h);
  }
}

TEST_F(ResponseHeadersTest, StatusLineSplitAcrossAppendsBecomesHttp10ForTheBrowser) {
  int h = feed({"HT"});
  EXPECT_EQ(entryOf().header, 0);
  store.writeData(h, "TP/1.1 20", 9, nullptr, nullptr, nullptr);
  EXPECT_EQ(entryOf().header, 0);
  const std::string rest = "0 OK\r\nContent-Type: image/gif\r\nContent-Length: 3\r\n\r\nGIF";
  store.writeData(h, rest.data(), static_cast<int32_t>(rest.size()), nullptr, nullptr, nullptr);
  EXPECT_EQ(entryOf().header, 1);
  EXPECT_EQ(entryOf().respcode, 200);
  EXPECT_EQ(readAll(), "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 3\r\n\r\nGIF");
}

// Bytes that are no HTTP response (or whose status line is too long) have
// no header block to wait for: they reach the reader as they arrive.
TEST_F(ResponseHeadersTest, NonHttpResponseIsPassedOnAsItArrives) {
  for (const std::string& start : {std::string("SSH-2.0-whatever\r\n\r\nmore"), "HTTP/1.0 200 " + std::string(80, 'x')}) {
    SCOPED_TRACE(start);
    int h = feed({start});
    MEMFILE& m = entryOf();
    EXPECT_EQ(m.header, -1);
    EXPECT_EQ(m.html, 0);
    int i = idx;
    const int r = store.openEntry(m.tag.view(), HANDLE_READER, 0, 0, nullptr, nullptr, 0, &i, 0, 0);
    ASSERT_GE(r, 0);
    EXPECT_EQ(readReady(r), start) << "before the entry is finished";
    store.writeData(h, "tail", 4, nullptr, nullptr, nullptr);
    EXPECT_EQ(readReady(r), "tail");
    store.closeHandle(r);
    store.closeHandle(h);
  }
}

// ---- header block ----

TEST_F(ResponseHeadersTest, HeadersSplitAcrossAppendsAreProcessedOnceComplete) {
  std::vector<std::string> logged;
  rh.hooks().logResponseHeaders = [&](std::string_view headers, std::string_view url) {
    logged.push_back(std::string(headers) + "|" + std::string(url));
  };
  int h = feed({"HTTP/1.0 200 OK\r\nContent-Ty", "pe: image/png\r\nContent-Len"});
  MEMFILE& m = entryOf();
  EXPECT_EQ(m.header, 1);
  EXPECT_EQ(m.html, 1);
  EXPECT_EQ(m.rshlen(), 0);
  EXPECT_EQ(m.siz_rdy, 0);
  EXPECT_TRUE(logged.empty());
  const std::string rest = "gth: 4\r\n\r\nPNG!";
  store.writeData(h, rest.data(), static_cast<int32_t>(rest.size()), nullptr, nullptr, &progress);
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: 4";
  EXPECT_EQ(m.html, 0);
  EXPECT_EQ(m.rsh.view(), head);
  EXPECT_EQ(m.hsize, static_cast<int32_t>(head.size() + 4));
  EXPECT_EQ(m.dsize, 4);
  EXPECT_STREQ(m.mimeType, "image/png");
  EXPECT_EQ(m.spool, 0);
  EXPECT_EQ(m.siz_rdy, m.siz);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], head + "|h:80/a");
  // Processing happens once: a later append logs nothing more.
  store.writeData(h, "\r\n\r\n", 4, nullptr, nullptr, &progress);
  EXPECT_EQ(logged.size(), 1u);
}

TEST_F(ResponseHeadersTest, LineFeedOnlyHeaderBlockIsRecognised) {
  feed({"HTTP/1.0 200 OK\nContent-Type: text/plain\n\nbody\r\n\r\nmore"});
  MEMFILE& m = entryOf();
  EXPECT_EQ(m.hsize, static_cast<int32_t>(std::string("HTTP/1.0 200 OK\nContent-Type: text/plain\n\n").size()));
  EXPECT_EQ(m.rsh.view(), "HTTP/1.0 200 OK\nContent-Type: text/plain");
  EXPECT_STREQ(m.mimeType, "text/plain");
}

// ---- renames ----

struct RenameCase {
  const char* name;
  int8_t persistentCon;
  int mode;
  const char* key;
  std::string response;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST_F(ResponseHeadersTest, SameLengthRenames) {
  const RenameCase cases[] = {
      {"connection, persistent off", 0, HANDLE_WRITER, "h:80/a",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Type: image/gif\r\n\r\n",
       {"\r\nRemovedHdr: keep-alive\r\n"}, {"Connection:"}},
      {"connection, persistent on", 1, HANDLE_WRITER, "h:80/a",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Type: image/gif\r\n\r\n",
       {"\r\nConnection: keep-alive\r\n"}, {"RemovedHdr"}},
      {"proxy-connection is another header", 0, HANDLE_WRITER, "h:80/a",
       "HTTP/1.0 200 OK\r\nProxy-Connection: close\r\n\r\n", {"Proxy-Connection: close"}, {"RemovedHdr"}},
      {"length of a page", 1, HANDLE_WRITER, "h:80/a",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5000\r\n\r\n<html>",
       {"\r\nRemoved-Header: 5000\r\n"}, {"Content-Length"}},
      // Every length line goes, in any letter case; a name that only ends
      // in it stays.
      {"several lengths of a page", 1, HANDLE_WRITER, "h:80/a",
       "HTTP/1.0 200 OK\r\nContent-Length: 5000\r\nContent-Type: text/html\r\ncontent-length: 5000\r\n"
       "X-Content-Length: 1\r\n\r\n<html>",
       {"\r\nRemoved-Header: 5000\r\nContent-Type: text/html\r\nRemoved-Header: 5000\r\nX-Content-Length: 1\r\n"},
       {"\nContent-Length", "\ncontent-length"}},
      {"length of a page under /oc_", 1, HANDLE_WRITER, "h:80/x/OC_frame.html",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5000\r\n\r\n<html>",
       {"Content-Length: 5000"}, {"Removed-Header"}},
      {"length of a page under /ocd_", 1, HANDLE_WRITER, "h:80/ocd_x",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5000\r\n\r\n<html>",
       {"Content-Length: 5000"}, {"Removed-Header"}},
      {"length of an image", 1, HANDLE_WRITER, "h:80/a",
       "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nContent-Length: 5000\r\n\r\nGIF",
       {"Content-Length: 5000"}, {"Removed-Header"}},
      {"length of a binary page", 1, HANDLE_WRITER, "h:80/a",
       "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5000\r\n\r\n<h\xC8ml>",
       {"Content-Length: 5000"}, {"Removed-Header"}},
      {"last-modified in mode 3", 1, HANDLE_WRITER_NOLASTMOD, "h:80/a",
       "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n",
       {"\r\nRemovedHeader: Sun, 06 Nov 1994 08:49:37 GMT\r\n"}, {"Last-Modified"}},
      {"last-modified in mode 2", 1, HANDLE_WRITER, "h:80/a",
       "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n",
       {"Last-Modified: Sun"}, {"RemovedHeader"}},
      {"last-modified without a content type", 1, HANDLE_WRITER_NOLASTMOD, "h:80/a",
       "HTTP/1.0 200 OK\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n", {"Last-Modified: Sun"},
       {"RemovedHeader"}},
  };
  for (const RenameCase& c : cases) {
    SCOPED_TRACE(c.name);
    settings.PersistentCon = c.persistentCon;
    int h = feed({c.response}, c.mode, c.key);
    std::string b = bufOf();
    EXPECT_EQ(b.size(), c.response.size());  // renames keep the length
    for (const std::string& s : c.present) EXPECT_NE(b.find(s), std::string::npos) << s;
    for (const std::string& s : c.absent) EXPECT_EQ(b.find(s), std::string::npos) << s;
    store.closeHandle(h);
  }
}

TEST_F(ResponseHeadersTest, LastModifiedYearIsShiftedBackUnlessNoCacheControl) {
  std::vector<std::string> shifted;
  rh.hooks().shiftYear = [&](char* text, int forward) {
    std::string_view t(text);
    shifted.push_back(std::string(t.substr(0, t.find('\r'))) + "/" + std::to_string(forward));
  };
  const std::string resp =
      "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n";
  store.closeHandle(feed({resp}));
  ASSERT_EQ(shifted.size(), 1u);
  EXPECT_EQ(shifted[0], " Sun, 06 Nov 1994 08:49:37 GMT/0");
  settings.rec.NoCacheControl = 1;
  store.closeHandle(feed({resp}));
  store.closeHandle(feed({resp}, HANDLE_WRITER_NOLASTMOD));
  EXPECT_EQ(shifted.size(), 1u);
}

// A response whose Last-Modified year goes back 20 years keeps the lifetime
// a browser would give it from the real date, unless it has its own.
TEST_F(ResponseHeadersTest, MovedLastModifiedYearKeepsTheLifetimeOfTheRealDate) {
  rh.hooks().shiftYear = prefetch::shiftYear;
  rh.hooks().dateSeconds = prefetch::dateSeconds;
  const std::string date = "Date: Sun, 16 Nov 1994 08:49:37 GMT\r\n";      // ten days after
  const std::string modified = "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n";
  const std::string moved = "Last-Modified: Sun, 06 Nov 1974 08:49:37 GMT\r\n";
  const std::string type = "Content-Type: text/css\r\n";
  const std::string day = "Cache-Control: max-age=86400\r\n";  // a tenth of ten days
  struct Case {
    const char* name;
    std::string headers;  // after the status line
    int mode;
    std::string want;     // those header lines as delivered
    std::string added;    // the line added at the end of the block
  } cases[] = {
      {"no lifetime", date + type + modified, HANDLE_WRITER, date + type + moved, day},
      {"a Cache-Control without one", date + "Cache-Control: public\r\n" + type + modified, HANDLE_WRITER,
       date + "Cache-Control: public\r\n" + type + moved, day},
      {"Expires", date + type + modified + "Expires: Sun, 17 Nov 1994 08:49:37 GMT\r\n", HANDLE_WRITER,
       date + type + moved + "Expires: Sun, 17 Nov 1994 08:49:37 GMT\r\n", ""},
      {"max-age", date + "cache-control: private, MAX-AGE=60\r\n" + type + modified, HANDLE_WRITER,
       date + "cache-control: private, MAX-AGE=60\r\n" + type + moved, ""},
      {"s-maxage", date + "Cache-Control: s-maxage = 5\r\n" + type + modified, HANDLE_WRITER,
       date + "Cache-Control: s-maxage = 5\r\n" + type + moved, ""},
      {"no-cache", date + "Cache-Control: no-cache\r\n" + type + modified, HANDLE_WRITER,
       date + "Cache-Control: no-cache\r\n" + type + moved, ""},
      {"no-store", date + "Cache-Control: public,no-store\r\n" + type + modified, HANDLE_WRITER,
       date + "Cache-Control: public,no-store\r\n" + type + moved, ""},
      // Modified after its Date: no freshness at all.
      {"modified after the Date", "Date: Sun, 06 Nov 1994 08:00:00 GMT\r\n" + type + modified, HANDLE_WRITER,
       "Date: Sun, 06 Nov 1994 08:00:00 GMT\r\n" + type + moved, "Cache-Control: max-age=0\r\n"},
      // A year moved in a date that cannot be read whole: no lifetime can be
      // derived, so none is given.
      {"unreadable date", date + type + "Last-Modified: Sun, 06 Nov 1994 08:49 GMT\r\n", HANDLE_WRITER,
       date + type + "Last-Modified: Sun, 06 Nov 1974 08:49 GMT\r\n", "Cache-Control: max-age=0\r\n"},
      // Nothing moved, nothing added.
      {"the header removed", date + type + modified, HANDLE_WRITER_NOLASTMOD,
       date + type + "RemovedHeader: Sun, 06 Nov 1994 08:49:37 GMT\r\n", ""},
      {"a year before 1970", date + type + "Last-Modified: Thu, 01 Jan 1965 00:00:00 GMT\r\n", HANDLE_WRITER,
       date + type + "Last-Modified: Thu, 01 Jan 1965 00:00:00 GMT\r\n", ""},
      {"no content type", date + modified, HANDLE_WRITER, date + modified, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = "a{color:red}";
    const std::string length = "Content-Length: 12\r\n";
    const std::string response = "HTTP/1.0 200 OK\r\n" + c.headers + length + "\r\n" + body;
    const std::string delivered = "HTTP/1.0 200 OK\r\n" + c.want + length + c.added + "\r\n";
    progress.nbytTotal = -1;
    int h = feed({response}, c.mode);
    MEMFILE& m = entryOf();
    EXPECT_EQ(bufOf(), delivered + body);
    EXPECT_EQ(m.hsize, static_cast<int32_t>(delivered.size()));
    EXPECT_EQ(m.dsize, 12);
    EXPECT_EQ(progress.nbytTotal.load(), static_cast<int64_t>(delivered.size()) + 12);
    EXPECT_EQ(readAll(), delivered + body);
    store.closeHandle(h);
  }
}

TEST_F(ResponseHeadersTest, LifetimeOfAMovedYearFromTheClockAndOnlyForHeuristicStatuses) {
  rh.hooks().shiftYear = prefetch::shiftYear;
  rh.hooks().dateSeconds = prefetch::dateSeconds;
  now = 784111777 + 1000;  // 1000 s after Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    std::string response;
    std::string added;  // the line before the empty one, or "" for none
  } cases[] = {
      {"HTTP/1.0 200 OK\r\nContent-Type: text/css\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\nx",
       "\r\nCache-Control: max-age=100\r\n\r\n"},
      // A block ended by bare line feeds gets a bare line feed.
      {"HTTP/1.0 301 Moved\nContent-Type: text/html\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\n\nx",
       "\nCache-Control: max-age=100\n\n"},
      // Statuses a browser does not keep by Last-Modified are not made keepable.
      {"HTTP/1.0 302 Found\r\nContent-Type: text/html\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\nx", ""},
      {"HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\nx",
       ""},
      {"HTTP/1.0 304 Not Modified\r\nContent-Type: text/css\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n\r\n",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.response);
    const int h = feed({c.response});
    const std::string b = bufOf();
    EXPECT_NE(b.find("06 Nov 1974"), std::string::npos);
    if (c.added.empty()) {
      EXPECT_EQ(b.find("Cache-Control"), std::string::npos);
      EXPECT_EQ(b.size(), c.response.size());
    } else {
      EXPECT_EQ(b.size(), c.response.size() + c.added.size() - (c.added[0] == '\r' ? 4 : 2));
      EXPECT_NE(b.find("GMT" + c.added), std::string::npos);
      EXPECT_EQ(entryOf().hsize, static_cast<int32_t>(b.find(c.added) + c.added.size()));
    }
    store.closeHandle(h);
  }
  // With NoCacheControl no year moves, so nothing is added either.
  settings.rec.NoCacheControl = 1;
  const int h = feed({cases[0].response});
  EXPECT_EQ(bufOf(), cases[0].response);
  store.closeHandle(h);
}

// A page gets its lifetime line before its scan, which then starts after it.
TEST_F(ResponseHeadersTest, LifetimeLineOfAPageComesBeforeItsBody) {
  rh.hooks().shiftYear = prefetch::shiftYear;
  rh.hooks().dateSeconds = prefetch::dateSeconds;
  int32_t scannedFrom = -1;
  rh.hooks().startPageScan = [&](int, int, MEMFILE& m) {
    scannedFrom = m.hsize;
    m.H = fakeState();
  };
  feed({"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nDate: Sun, 06 Nov 1994 08:50:37 GMT\r\n"
        "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 16\r\n\r\n<html><body>x",
        "</html>"});
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nDate: Sun, 06 Nov 1994 08:50:37 GMT\r\n"
                           "Last-Modified: Sun, 06 Nov 1974 08:49:37 GMT\r\nRemoved-Header: 16\r\n"
                           "Cache-Control: max-age=6\r\n\r\n";
  EXPECT_EQ(bufOf(), head + "<html><body>x</html>");
  EXPECT_EQ(scannedFrom, static_cast<int32_t>(head.size()));
  EXPECT_EQ(entryOf().html, -1);
  EXPECT_EQ(entryOf().bin_checked, 10);
}

// ---- lengths and the connection ----

struct LengthCase {
  const char* name;
  std::string response;
  int64_t dsize;
  int64_t extraTotal;  // expected total minus hsize; INT32_MIN for "stays -1"
  bool registered;
};

TEST_F(ResponseHeadersTest, BodyLengthExpectedTotalAndKeepAlive) {
  constexpr int32_t kUnknown = INT32_MIN;
  const LengthCase cases[] = {
      {"200 with length", "HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n", 5000, 5000, false},
      {"200 without length", "HTTP/1.0 200 OK\r\nContent-Type: image/gif\r\n\r\n", -2, kUnknown, false},
      {"200 keep-alive without length", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\n\r\n", -2, kUnknown, false},
      {"200 keep-alive with length", "HTTP/1.0 200 OK\r\nConnection:   Keep-Alive\r\nContent-Length: 10\r\n\r\n",
       10, 10, true},
      {"304 keep-alive without length", "HTTP/1.0 304 Not Modified\r\nConnection: keep-alive\r\n\r\n", -2, 0, true},
      {"204 keep-alive with length 0", "HTTP/1.0 204 No Content\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n",
       0, 0, true},
      // An empty body is empty whether or not the connection is kept.
      {"200 length 0 not reusable", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", 0, 0, false},
      {"304 connection close", "HTTP/1.0 304 Not Modified\r\nConnection: close\r\n\r\n", -2, kUnknown, false},
      // A status that may carry a body has none only when it says so.
      {"404 keep-alive without length", "HTTP/1.0 404 Not Found\r\nConnection: keep-alive\r\n\r\n", -2, kUnknown,
       true},
      {"length beyond 32 bits", "HTTP/1.0 200 OK\r\nContent-Length: 99999999999\r\n\r\n", 99999999999,
       99999999999, false},
      {"negative length", "HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\n", -2, kUnknown, false},
      // Far beyond any body: saturated, never overflowing on the way.
      {"length of 24 digits", "HTTP/1.0 200 OK\r\nContent-Length: 999222222222222222222222\r\n\r\n",
       int64_t{1} << 62, int64_t{1} << 62, false},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<proxy::ServerConnection*> registered;
    rh.hooks().registerConnection = [&](proxy::ServerConnection* conn) { registered.push_back(conn); };
    progress.nbytTotal = -1;
    int h = feed({c.response});
    MEMFILE& m = entryOf();
    EXPECT_EQ(m.hsize, static_cast<int32_t>(c.response.size()));
    EXPECT_EQ(m.dsize, c.dsize);
    int64_t want = c.extraTotal == kUnknown ? -1 : m.hsize + c.extraTotal;
    EXPECT_EQ(progress.nbytTotal.load(), want);
    if (c.registered) {
      ASSERT_EQ(registered.size(), 1u);
      EXPECT_EQ(registered[0], store.serverConnection(h));
    } else {
      EXPECT_TRUE(registered.empty());
    }
    store.closeHandle(h);
  }
}

// A writer finds where the lines of its header block are before its hold
// (HeadMakings::facts); the processing takes them only for the very block it
// stores, and the response comes out as it does without them.
TEST_F(ResponseHeadersTest, WhatTheWriterFoundBeforeItsHoldProcessesAsTheBlockItself) {
  const std::string responses[] = {
      "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 3\r\nConnection: keep-alive\r\n\r\nabc",
      std::string("HTTP/1.1 200 OK\r\n") + proxy::kRemovedCodingName + ": chunked\r\nConnection: keep-alive\r\n\r\nab",
      "HTTP/1.0 200 OK\nContent-type: image/gif\nConnection: keep-alive\n\nGIF",
      "HTTP/1.0 200 OK\r\nContent-type: text/html\r\nContent-Length: 4\r\n\r\n<b>x",
  };
  // Facts of a block that begins the same way and is not this one.
  const std::string other = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\n";
  struct Outcome {
    std::string bytes, mime, shown;
    int32_t hsize, dsize, html;
    int64_t total;
    bool registered;
  };
  enum Lent { NONE, OWN, OTHER };
  auto process = [&](const std::string& response, Lent lent) {
    bool called = false;
    rh.hooks().registerConnection = [&](proxy::ServerConnection*) { called = true; };
    progress.nbytTotal = -1;
    const int h = store.openEntry("h:80/f", HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &idx, 0, 0);
    EXPECT_GE(h, 0);
    HeadMakings made;
    const std::string block = lent == OWN ? response.substr(0, proxy::headEnd(response)) : other;
    ResponseHeaders::prepareMakings(made, block);
    const char* shown = made.shown.view().data();
    int32_t n = 0;
    store.lock();
    if (lent != NONE) EXPECT_TRUE(store.lendMakings(h, &made));
    EXPECT_EQ(store.writeData(h, response.data(), static_cast<int32_t>(response.size()), &n, nullptr, &progress), 1);
    if (lent != NONE) store.endLoan(h);
    store.unlock();
    MEMFILE& m = entryOf();
    // The viewer's copy is the writer's own exactly when the block was.
    EXPECT_EQ(m.rsh.view().data() == shown, lent == OWN);
    Outcome o{bufOf(), std::string(textOf(m.mimeType)), std::string(m.rsh.view()), m.hsize, m.dsize, m.html,
              progress.nbytTotal.load(), called || made.registerServer != nullptr};
    store.closeHandle(h);
    return o;
  };
  for (const std::string& response : responses) {
    SCOPED_TRACE(response);
    const Outcome plain = process(response, NONE);
    for (Lent lent : {OWN, OTHER}) {
      const Outcome o = process(response, lent);
      EXPECT_EQ(o.bytes, plain.bytes);
      EXPECT_EQ(o.mime, plain.mime);
      EXPECT_EQ(o.shown, plain.shown);
      EXPECT_EQ(o.hsize, plain.hsize);
      EXPECT_EQ(o.dsize, plain.dsize);
      EXPECT_EQ(o.html, plain.html);
      EXPECT_EQ(o.total, plain.total);
      EXPECT_EQ(o.registered, plain.registered);
    }
  }
}

TEST_F(ResponseHeadersTest, WithoutProgressRecordLengthsAreStillKnown) {
  int32_t n = 0;
  int h = store.openEntry("h:80/b", HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &idx, 0, 0);
  const std::string r = "HTTP/1.0 304 Not Modified\r\nConnection: keep-alive\r\nContent-Length: 7\r\n\r\n";
  ASSERT_EQ(store.writeData(h, r.data(), static_cast<int32_t>(r.size()), &n, nullptr, nullptr), 1);
  EXPECT_EQ(entryOf().dsize, 7);
}

// ---- content types, spooling, text check, scanner ----

TEST_F(ResponseHeadersTest, PlainDataIsStreamedExceptForPrefetches) {
  const std::string r = "HTTP/1.0 200 OK\r\nContent-type: application/zip extra\r\n\r\nPK";
  int h = feed({r});
  EXPECT_STREQ(entryOf().mimeType, "application/zip");
  EXPECT_EQ(entryOf().spool, 0);
  store.closeHandle(h);
  feed({r}, HANDLE_WRITER, "h:80/p", 1);
  EXPECT_EQ(entryOf().html, 0);
  EXPECT_EQ(entryOf().spool, 1);  // a prefetch keeps its data for the browser to come
}

TEST_F(ResponseHeadersTest, TextCheckCountsUpToTenBytes) {
  struct Case {
    std::vector<std::string> pieces;
    int result;        // of the last call
    int32_t checked;   // bin_checked afterwards
  } cases[] = {
      {{"abc"}, 1, 3},
      {{"abcdefghijklmn"}, 1, 10},
      {{"abcd", "efgh", "ijkl"}, 1, 10},
      {{"ab\x80"}, 0, 2},
      {{"abcdefghij", "\xFF"}, 1, 10},  // past the first 10 bytes nothing is checked
      {{"abcde", "\xC8"}, 0, 5},
      {{""}, 1, 0},
  };
  for (const Case& c : cases) {
    MEMFILE m;
    int result = -1;
    for (const std::string& p : c.pieces) result = ResponseHeaders::textCheck(m, p.data(), static_cast<int32_t>(p.size()));
    EXPECT_EQ(result, c.result) << c.pieces.back();
    EXPECT_EQ(m.bin_checked, c.checked) << c.pieces.back();
  }
}

// A UTF-8 page may begin with a byte-order mark: the text check passes it
// by (waiting while it may still be arriving) and checks what follows.
TEST_F(ResponseHeadersTest, TextCheckPassesALeadingByteOrderMark) {
  const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
  struct Case {
    std::vector<std::string> pieces;
    int32_t html;
    int32_t checked;
    int scans;  // scanner starts: once the first body bytes passed so far
  } cases[] = {
      {{head + "\xEF\xBB\xBF<html><body>"}, -1, 10, 1},
      {{head + "\xEF\xBB", "\xBF<p>"}, -1, 3, 1},
      {{head + "\xEF", "\xBB", "\xBF<!DOCTYPE html>"}, -1, 10, 1},
      {{head, "\xEF\xBB\xBF", "<html><body>"}, -1, 10, 1},
      {{head + "\xEF\xBB\xBF\xC8"}, 0, 0, 0},         // a binary byte after it
      {{head + "\xEF\xBBx<html>"}, 0, 0, 0},           // no mark: its first byte is binary
      {{head + "\xEF\xBB", "\x80<html>"}, 0, 0, 1},
      {{head + "<p>\xEF\xBB\xBF"}, 0, 3, 0},          // a mark that does not lead
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pieces.back());
    int scans = 0;
    rh.hooks().startPageScan = [&](int, int, MEMFILE& m) {
      ++scans;
      m.H = fakeState();
    };
    const int h = feed(c.pieces);
    EXPECT_EQ(entryOf().html, c.html);
    EXPECT_EQ(entryOf().bin_checked, c.checked);
    EXPECT_EQ(scans, c.scans);
    store.closeHandle(h);
  }
}

// A body in a content coding is no text the scanner could read: it passes
// as plain data, its length kept.
TEST_F(ResponseHeadersTest, EncodedPageIsPlainData) {
  struct Case {
    const char* coding;  // the Content-Encoding line, or "" for none
    bool scanned;
  } cases[] = {
      {"Content-Encoding: gzip\r\n", false},    {"content-encoding:br\r\n", false},
      {"Content-Encoding: deflate\r\n", false}, {"Content-Encoding: identity, gzip\r\n", false},
      {"Content-Encoding: identity\r\n", true}, {"Content-Encoding:  IDENTITY \r\n", true},
      {"X-Content-Encoding: gzip\r\n", true},   {"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.coding);
    int scans = 0, recorded = 0;
    rh.hooks().startPageScan = [&](int, int, MEMFILE& m) {
      ++scans;
      m.H = fakeState();
    };
    rh.hooks().recordPageFlags = [&](std::string_view, uint32_t, std::string_view) { ++recorded; };
    const std::string body = "<html><body>text</body></html>";
    const std::string response = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n" + std::string(c.coding) +
                                 "Content-Length: 30\r\n\r\n" + body;
    const int h = feed({response});
    EXPECT_EQ(entryOf().html, c.scanned ? -1 : 0);
    EXPECT_EQ(scans, c.scanned ? 1 : 0);
    EXPECT_EQ(recorded, c.scanned ? 1 : 0);
    EXPECT_EQ(bufOf().find("Content-Length: 30") != std::string::npos, !c.scanned);
    if (!c.scanned) {
      EXPECT_EQ(bufOf(), response);
      EXPECT_EQ(entryOf().siz_rdy, entryOf().siz);
    }
    store.closeHandle(h);
  }
}

TEST_F(ResponseHeadersTest, PageWithoutScannerIsRecordedRenamedAndStreamed) {
  std::vector<std::string> recorded;
  rh.hooks().recordPageFlags = [&](std::string_view key, uint32_t flags, std::string_view ua) {
    recorded.push_back(std::string(key) + "|" + std::to_string(flags) + "|" + std::string(ua));
  };
  store.hooks().siteFilter = [](std::string_view) { return 0x41u; };
  ClientHeaders ch;
  ClientHeaders::setField(ch.userAgent, "Agent/2");
  int h = store.openEntry("h:80/page", HANDLE_WRITER, 0, 0, &ch, nullptr, 0, &idx, 0, 0);
  const std::string r = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5000\r\n\r\n<html><p>";
  store.writeData(h, r.data(), static_cast<int32_t>(r.size()), nullptr, nullptr, &progress);
  MEMFILE& m = entryOf();
  EXPECT_EQ(m.html, 0);
  EXPECT_EQ(m.spool, 0);
  EXPECT_EQ(m.bin_checked, 9);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0], "h:80/page|65|Agent/2");
  EXPECT_EQ(readAll(),
            "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nRemoved-Header: 5000\r\n\r\n<html><p>");
}

TEST_F(ResponseHeadersTest, BinaryPageIsPassedOnUnscanned) {
  int scans = 0, recorded = 0;
  rh.hooks().startPageScan = [&](int, int, MEMFILE& m) { ++scans; m.H = fakeState(); };
  rh.hooks().recordPageFlags = [&](std::string_view, uint32_t, std::string_view) { ++recorded; };
  feed({"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nab\xC8" "cd"});
  MEMFILE& m = entryOf();
  EXPECT_EQ(m.html, 0);
  EXPECT_EQ(m.spool, 0);
  EXPECT_EQ(m.H, nullptr);
  EXPECT_EQ(scans, 0);
  EXPECT_EQ(recorded, 0);
  EXPECT_EQ(m.siz_rdy, m.siz);
}

TEST_F(ResponseHeadersTest, PageUnderScannerChecksLaterBytesAndFallsBackOnBinary) {
  int starts = 0, scans = 0, scanned = 0;
  rh.hooks().startPageScan = [&](int, int, MEMFILE& m) {
    ++starts;
    m.H = fakeState();
  };
  // Every scan holds back the whole body, each starting where the ready
  // bytes end: the header block at first.
  std::vector<int32_t> scannedFrom;
  store.hooks().scanPage = [&](MEMFILE& m) {
    ++scans;
    scannedFrom.push_back(m.siz_rdy);
    return m.siz - m.hsize;
  };
  store.hooks().pageScanned = [&](int, MEMFILE& m, int32_t held) {
    ++scanned;
    m.siz_rdy = m.siz - held;
  };
  int h = feed({"HTTP/1.0 200 OK\r\nContent-Type: text/HTML; charset=x\r\n\r\n"});
  MEMFILE& m = entryOf();
  EXPECT_EQ(m.html, -1);
  EXPECT_EQ(m.spool, 1);
  EXPECT_EQ(m.H, fakeState());
  EXPECT_EQ(m.siz_rdy, m.hsize);
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(scans, 1);
  store.writeData(h, "<html>", 6, nullptr, nullptr, &progress);
  EXPECT_EQ(m.html, -1);
  EXPECT_EQ(m.bin_checked, 6);
  EXPECT_EQ(scans, 2);
  EXPECT_EQ(m.siz_rdy, m.hsize);
  store.writeData(h, "<\x90>", 3, nullptr, nullptr, &progress);
  EXPECT_EQ(m.html, 0);
  EXPECT_EQ(m.spool, 0);
  EXPECT_EQ(m.H, nullptr);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(scans, 2);
  EXPECT_EQ(scanned, 2);
  EXPECT_EQ(scannedFrom, (std::vector<int32_t>{0, m.hsize}));
  EXPECT_EQ(m.siz_rdy, m.siz);
}

TEST_F(ResponseHeadersTest, BinaryByteAfterTheFirstTenKeepsThePageScanned) {
  rh.hooks().startPageScan = [&](int, int, MEMFILE& m) { m.H = fakeState(); };
  int h = feed({"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><bo"});
  store.writeData(h, "dy>\xE9t\xE9", 6, nullptr, nullptr, &progress);
  EXPECT_EQ(entryOf().html, -1);
  EXPECT_EQ(entryOf().bin_checked, 10);
  EXPECT_EQ(released, 0);
}

TEST_F(ResponseHeadersTest, PrefetchedPageFallingBackKeepsItsData) {
  feed({"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n\xFF"}, HANDLE_WRITER, "h:80/pp", 2);
  EXPECT_EQ(entryOf().html, 0);
  EXPECT_EQ(entryOf().spool, 1);
}

// ---- the scan runs without the store's lock ----

// A writer scanning its page holds only the entry's scan lock: another
// transfer takes the store's lock meanwhile, and sees nothing of the page
// ready until the scan is over.
TEST_F(ResponseHeadersTest, PageIsScannedWithoutTheStoreLock) {
  rh.hooks().startPageScan = [&](int, int, MEMFILE& m) { m.H = fakeState(); };
  sync::Event inScan, go;
  store.hooks().scanPage = [&](MEMFILE&) {
    inScan.set();
    go.wait(5000);
    return 0;
  };
  store.hooks().pageScanned = [](int, MEMFILE& m, int32_t held) { m.siz_rdy = m.siz - held; };
  const std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>x</body></html>";
  int written = -1;
  std::thread writer;
  const int h = writeUntilScanning(0, page, inScan, written, writer);
  ASSERT_GE(h, 0);
  const bool tookLock = store.csRMD().tryLock();
  const int32_t readyDuringScan = tookLock ? entryOf().siz_rdy : -1;
  if (tookLock) store.csRMD().unlock();
  go.set();
  writer.join();
  EXPECT_TRUE(tookLock);
  EXPECT_EQ(readyDuringScan, 0);
  EXPECT_EQ(written, 1);
  EXPECT_EQ(readAll(), "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>x</body></html>");
  store.closeHandle(h);
}

// A stopping drop that takes a prefetched page while its writer scans it
// waits for the scan before the page state goes; the writer then finds its
// entry gone.
TEST_F(ResponseHeadersTest, StoppingDropWaitsForTheScanOfItsPage) {
  rh.hooks().startPageScan = [&](int, int, MEMFILE& m) { m.H = fakeState(); };
  std::atomic<int> freed{0};
  store.hooks().releasePageState = [&](filter::PAGESTATE*) { freed += 1; };
  sync::Event inScan, go;
  int freedDuringScan = -1;
  store.hooks().scanPage = [&](MEMFILE&) {
    inScan.set();
    go.wait(5000);
    freedDuringScan = freed.load();
    return 0;
  };
  const std::string page = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>";
  int written = -1;
  std::thread writer;
  ASSERT_GE(writeUntilScanning(1, page, inScan, written, writer), 0);
  std::atomic<bool> dropped{false};
  std::thread dropper([&] {
    store.dropPrefetched(true);
    dropped = true;
  });
  // The drop is inside once it holds the store's lock.
  const std::thread::id dropperId = dropper.get_id();
  for (int i = 0; i < 5000 && store.csRMD().owner() != dropperId && !dropped; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const bool droppedBeforeScanEnded = dropped;
  go.set();
  writer.join();
  dropper.join();
  EXPECT_FALSE(droppedBeforeScanEnded);
  EXPECT_EQ(freedDuringScan, 0);
  EXPECT_EQ(freed.load(), 1);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(store.entry(idx), nullptr);
}

// ---- ad test, redirect marker, counters ----

TEST_F(ResponseHeadersTest, AdTestThenRedirectMarkerWithTheLocation) {
  std::vector<std::string> calls;
  int flag = 0;
  rh.hooks().blockAdResponse = [&](int, int, MEMFILE& m, int* blocked) {
    calls.push_back("block html=" + std::to_string(m.html) + " code=" + std::to_string(m.respcode) +
                    (blocked == &flag ? " flag" : ""));
  };
  rh.hooks().markRedirect = [&](int32_t location, MEMFILE& m, int* blocked, proxy::PROGRESS* p) {
    std::string at = location < 0 ? "none" : std::string(m.buf.data() + location, 14);
    calls.push_back("mark " + at + (blocked == &flag ? " flag" : "") + (p == &progress ? " progress" : ""));
  };
  int h = store.openEntry("h:80/r", HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &idx, 0, 0);
  const std::string r = "HTTP/1.0 302 Found\r\nlocation: /next\r\n\r\n";
  store.writeData(h, r.data(), static_cast<int32_t>(r.size()), nullptr, &flag, &progress);
  const std::string r2 = "HTTP/1.0 200 OK\r\n\r\nLocation: in the body";
  int h2 = store.openEntry("h:80/s", HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &idx, 0, 0);
  store.writeData(h2, r2.data(), static_cast<int32_t>(r2.size()), nullptr, nullptr, nullptr);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], "block html=0 code=302 flag");
  EXPECT_EQ(calls[1], "mark location: /nex flag progress");
  EXPECT_EQ(calls[2], "block html=0 code=200");
  EXPECT_EQ(calls[3], "mark none");
}

TEST_F(ResponseHeadersTest, CountersCountStatusCodes) {
  for (const char* r : {"HTTP/1.0 200 OK\r\n\r\n", "HTTP/1.1 304 Not Modified\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n",
                        "HTTP/1.0 404 Not Found\r\n\r\n", "HTTP/1.0 304 x\r\n\r\n", "HTTP/1.0 304 x\r\n\r\n",
                        "garbage 200\r\n\r\n"})
    store.closeHandle(feed({r}));
  EXPECT_EQ(rh.counters.stat200Responses.load(), 2u);
  EXPECT_EQ(rh.counters.stat304Responses.load(), 3u);
}

}  // namespace
}  // namespace qv::store::test
