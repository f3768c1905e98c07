// Response header processing: every append to a stored resource passes
// through here, so the status line is checked (and shown to the browser as
// HTTP/1.0), the header block is classified once it is complete (page to
// scan, streamed download, length known or not, connection reusable or not)
// and a few headers are renamed in place, each by a name of the same length.
// A response whose Last-Modified year is moved back and that has no lifetime
// of its own gets one header more: the lifetime the real date gives.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string_view>

#include "common/relaxed.h"
#include "proxy/connection_pool.h"
#include "proxy/progress.h"
#include "store/memfile.h"

namespace qv::settings {
class Settings;
}

namespace qv::store {

class ResourceStore;

inline constexpr int32_t kStatusLineMax = 64;  // a status line must end within this many bytes
inline constexpr int32_t kTextCheckBytes = 10; // leading body bytes that must be below 128 (a UTF-8
                                               // byte-order mark before them aside)

// Header names and the same-length names that replace them.
inline constexpr char kConnectionName[] = "Connection:";
inline constexpr char kConnectionRemoved[] = "RemovedHdr:";
inline constexpr char kContentLengthName[] = "Content-Length";
inline constexpr char kContentLengthRemoved[] = "Removed-Header";
inline constexpr char kLastModifiedName[] = "Last-Modified";
inline constexpr char kLastModifiedRemoved[] = "RemovedHeader";
static_assert(sizeof kConnectionName == sizeof kConnectionRemoved);
static_assert(sizeof kContentLengthName == sizeof kContentLengthRemoved);
static_assert(sizeof kLastModifiedName == sizeof kLastModifiedRemoved);

// "Browser Cache Hits" of the statistics panel: responses by status code.
struct ResponseCounters {
  Relaxed<uint32_t> stat304Responses;
  Relaxed<uint32_t> stat200Responses;
};

// Calls into the subsystems around the header processing. Each empty member
// does nothing. All run with `csRMD` held, on the fetcher's thread.
struct ResponseHeaderHooks {
  // The response said keep-alive: give its server connection a pool slot
  // (bind to ConnectionPool::registerConnection, see registerWithPool).
  std::function<void(proxy::ServerConnection* conn)> registerConnection;
  // The header block (status line and header lines, without the blank line)
  // and the entry's key, before any header is renamed.
  std::function<void(std::string_view headers, std::string_view url)> logResponseHeaders;
  // An HTML page's headers are complete: record it in the page-flags store.
  std::function<void(std::string_view key, uint32_t flags, std::string_view userAgent)> recordPageFlags;
  // Moves the year of the date text (right after "Last-Modified:", ending at
  // its line end) in place; forward 0 moves it back 20 years.
  std::function<void(char* dateText, int forward)> shiftYear;
  // Reads the HTTP date of a header's value (the text after its name, ending
  // at its line end): seconds since 1970-01-01 UTC, or -1 when it is no date.
  // Without it no lifetime is added for a moved Last-Modified year.
  std::function<int64_t(const char* dateText)> dateSeconds;
  // The page scanner's start: creates `H` for a page whose headers are
  // complete. The scans themselves follow through the store's scan hooks,
  // the first from the buffer's start, each after the bytes that passed the
  // text check were marked `scanPending`.
  std::function<void(int handle, int index, MEMFILE& m)> startPageScan;
  // The ad test: may replace the response by a redirect to a placeholder and
  // set *blocked (blocked is null for a reveal fetch).
  std::function<void(int handle, int index, MEMFILE& m, int* blocked)> blockAdResponse;
  // May append a marker to the redirect target; `location` is the offset of
  // "Location:" in `buf`, -1 when the response has none.
  std::function<void(int32_t location, MEMFILE& m, int* blocked, proxy::PROGRESS* progress)> markRedirect;
};

// The pool registration hook for a real pool.
inline std::function<void(proxy::ServerConnection*)> registerWithPool(proxy::ConnectionPool& pool) {
  return [&pool](proxy::ServerConnection* conn) { pool.registerConnection(conn); };
}

class ResponseHeaders {
 public:
  // `now` gives the present time where a response carries no Date (empty:
  // the system clock).
  ResponseHeaders(settings::Settings& settings, ResourceStore& store, ResponseHeaderHooks hooks = {},
                  std::function<time_t()> now = {});

  ResponseHeaderHooks& hooks() { return hooks_; }
  ResponseCounters counters;

  // Binds the store's processHeaders hook to onAppend (the store must not
  // outlive this object while bound).
  void attach();

  // What the store runs after every append (caller holds `csRMD`): the
  // status-line check while `header` is 0, the header processing once the
  // block is complete, the text check of a page's later bytes, which are
  // then left to the scanner (`scanPending`).
  void onAppend(int handle, int index, MEMFILE& m, proxy::PROGRESS* progress, int* blocked);

  // Where the lines that processHeaders reads lie in the header block that
  // `stored` begins with (end.at npos when the block has not ended there).
  static HeadFacts findFacts(std::string_view stored);
  // What a writer makes before its hold of the header block that `stored`
  // (what it stores, from the response's first byte) begins with: the
  // block, its facts and the viewer's copy of it as the browser gets it.
  // processHeaders takes them when the entry's bytes begin with that same
  // block, else makes them itself.
  static void prepareMakings(HeadMakings& made, std::string_view stored);

  // Status-line check; nothing once `header` is not 0.
  void checkStatusLine(MEMFILE& m);
  // Header processing; 1 when the header block was complete and processed,
  // 0 when it has not arrived yet (or the entry is not waiting for it).
  int processHeaders(int handle, int index, MEMFILE& m, int* blocked, proxy::PROGRESS* progress);
  // Text check: 0 when one of the first 10 body bytes seen so far is 128 or
  // more; `bin_checked` counts the bytes checked.
  static int textCheck(MEMFILE& m, const char* bytes, int32_t count);
  // The text check over the body present so far (`body` from its first
  // byte): a leading UTF-8 byte-order mark is passed by (nothing is checked
  // while one may still be arriving), then the bytes not checked yet go to
  // textCheck.
  static int checkBody(MEMFILE& m, std::string_view body);
  // Whether the body has passed the text check: no byte of it may be
  // rewritten before.
  static bool bodyChecked(const MEMFILE& m) { return m.bin_checked >= kTextCheckBytes; }
  // Back to plain data: ends page scanning for an entry.
  void backToPlainData(MEMFILE& m);
  // The response is not HTTP (or its status line is too long): its bytes
  // go to the readers as they arrive, as plain data.
  void notHttp(MEMFILE& m);

 private:
  // Checks the body bytes present that the text check has not seen yet.
  static int checkNewBodyBytes(MEMFILE& m);
  // The Last-Modified step: the header renamed, or its year moved back and,
  // when the response has no lifetime of its own, the lifetime of the real
  // date added as a header line before `headEnd` (the header block's end,
  // moved along). `head` is the header block.
  void lastModifiedStep(MEMFILE& m, size_t lastModified, std::string_view head, size_t& headEnd, size_t sepLen);
  // Adds a header line (its line ending first) at `at`, the end of the
  // header block, before anything of the entry is released or scanned.
  bool addHeaderLine(MEMFILE& m, size_t at, std::string_view line);

  settings::Settings& settings_;
  ResourceStore& store_;
  ResponseHeaderHooks hooks_;
  std::function<time_t()> now_;
};

}  // namespace qv::store
