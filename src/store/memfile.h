// The records of the in-memory resource store: MEMFILE, one stored resource
// (the raw response in one growable buffer plus what the proxy learns about
// it), MEMHANDLE, a reader's or writer's position on one, and ClientHeaders,
// the browser values an entry keeps for the background fetches of its links.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "common/inline_text.h"
#include "common/relaxed.h"
#include "platform/sync.h"
#include "proxy/connection_pool.h"
#include "proxy/message_head.h"

namespace qv::filter {
struct PAGESTATE;  // the page scanner's per-page record; hangs on its entry
}

namespace qv::store {

inline constexpr int kStoreEntries = 200;
inline constexpr int kStoreHandles = 200;
inline constexpr int32_t kBufStep = 10240;       // initial size and growth step of `buf`
inline constexpr size_t kTagInline = 4096;       // keys up to 4095 characters stay in the record
inline constexpr size_t kClientHeaderSize = 1024;
inline constexpr size_t kHeaderCopyMax = 2048;   // longer request/response header copies are not kept
inline constexpr int32_t kCrawlDropMax = 1048576;

// Handle types (`typ`): the creation mode of a writer, or a reader.
enum : int32_t { HANDLE_READER = 1, HANDLE_WRITER = 2, HANDLE_WRITER_NOLASTMOD = 3 };

// `cankill` values.
enum : int32_t { CANKILL_NONE = 0, CANKILL_READ = 1, CANKILL_DISCARD = -3 };

// User-Agent, Proxy-authorization and Cookie values of a browser's request,
// each at most 1023 characters.
struct ClientHeaders {
  char userAgent[kClientHeaderSize] = {};
  char proxyAuthorization[kClientHeaderSize] = {};
  char cookie[kClientHeaderSize] = {};

  void clear() {
    userAgent[0] = proxyAuthorization[0] = cookie[0] = '\0';
  }
  // Copies a value, cut to 1023 characters.
  static void setField(char (&dst)[kClientHeaderSize], std::string_view v) {
    size_t n = v.size() < kClientHeaderSize - 1 ? v.size() : kClientHeaderSize - 1;
    if (n) std::memcpy(dst, v.data(), n);
    dst[n] = '\0';
  }
  // Copies another record, each field cut to 1023 characters even when the
  // source was not terminated in time.
  void copyFrom(const ClientHeaders& o) {
    setField(userAgent, std::string_view(o.userAgent, strnlen(o.userAgent, kClientHeaderSize - 1)));
    setField(proxyAuthorization,
             std::string_view(o.proxyAuthorization, strnlen(o.proxyAuthorization, kClientHeaderSize - 1)));
    setField(cookie, std::string_view(o.cookie, strnlen(o.cookie, kClientHeaderSize - 1)));
  }
};

// A malloc'd byte buffer whose growth may fail: tryGrow reports it instead of
// throwing, and the old contents stay valid when it does.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer() { reset(); }
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // At least `n` bytes of capacity (n above INT32_MAX always fails).
  bool tryGrow(size_t n) {
    if (n <= cap_) return true;
    if (n > static_cast<size_t>(INT32_MAX)) return false;
    void* p = std::realloc(data_, n);
    if (!p) return false;
    data_ = static_cast<char*>(p);
    cap_ = n;
    return true;
  }
  // At least `n` bytes (and never less than now) in new storage holding the
  // first `used` bytes, while the old storage goes to `old` (emptied first)
  // and stays readable there: for moving a buffer that another thread is
  // still reading outside the lock.
  bool moveInto(size_t n, size_t used, ByteBuffer& old) {
    n = std::max(n, cap_);
    if (n > static_cast<size_t>(INT32_MAX) || used > cap_) return false;
    char* p = static_cast<char*>(std::malloc(n));
    if (!p) return false;
    if (used) std::memcpy(p, data_, used);
    moveTo(old);
    data_ = p;
    cap_ = n;
    return true;
  }
  // Hands the storage to `to` (emptied first), leaving this buffer empty.
  void moveTo(ByteBuffer& to) {
    to.reset();
    to.data_ = data_;
    to.cap_ = cap_;
    data_ = nullptr;
    cap_ = 0;
  }
  void reset() {
    std::free(data_);
    data_ = nullptr;
    cap_ = 0;
  }
  char* data() { return data_; }
  const char* data() const { return data_; }
  size_t capacity() const { return cap_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  char* data_ = nullptr;
  size_t cap_ = 0;
};

// An owned copy of a header block for the header viewer; absent when none
// was given or it was longer than 2048 characters.
class HeaderCopy {
 public:
  HeaderCopy() = default;
  ~HeaderCopy() { clear(); }
  HeaderCopy(const HeaderCopy&) = delete;
  HeaderCopy& operator=(const HeaderCopy&) = delete;

  // false (and cleared) when the text is longer than `max` or memory ran out.
  bool assign(std::string_view s, size_t max = kHeaderCopyMax) {
    clear();
    if (s.size() > max) return false;
    text_ = static_cast<char*>(std::malloc(s.size() + 1));
    if (!text_) return false;
    if (!s.empty()) std::memcpy(text_, s.data(), s.size());
    text_[s.size()] = '\0';
    len_ = static_cast<int32_t>(s.size());
    return true;
  }
  void clear() {
    std::free(text_);
    text_ = nullptr;
    len_ = 0;
  }
  void swap(HeaderCopy& o) {
    std::swap(text_, o.text_);
    std::swap(len_, o.len_);
  }
  bool present() const { return text_ != nullptr; }
  int32_t length() const { return len_; }
  std::string_view view() const { return text_ ? std::string_view(text_, len_) : std::string_view(); }

 private:
  char* text_ = nullptr;
  int32_t len_ = 0;
};

// What the writer of a response makes before the hold in which its header
// block is processed, and lends to that hold (ResourceStore::lendMakings):
// the processing takes what it can use, and what it leaves stays the
// writer's. Making these is the longest part of that hold, which every
// other transfer waits on.
// Where the processing of a header block finds the lines it reads: offsets
// into the block (npos for a line it lacks), found by ResponseHeaders::
// findFacts in the same text it then stores.
struct HeadFacts {
  proxy::HeadEnd end;  // the block's end and the blank line there
  size_t contentType = std::string_view::npos;
  size_t contentLength = std::string_view::npos;
  size_t lastModified = std::string_view::npos;
  size_t connection = std::string_view::npos;  // the LF before the Connection line
  bool chunked = false;                        // its chunked coding was renamed (a de-chunked body)
};

struct HeadMakings {
  filter::PAGESTATE* page = nullptr;  // the page's scanner state (PageScanner::makePageState)
  HeaderCopy shown;                   // the header viewer's copy of the block
  // The header block and its blank line as the writer stores them at the
  // start of the response, and where its lines are. All three are made by
  // ResponseHeaders::prepareMakings.
  std::string_view stored;
  HeadFacts facts;
  int8_t adKey = -1;  // the key's ad verdict, asked before the hold: 1 an ad, 0 not, -1 not asked
  // Set by the processing when the response lets its server connection
  // serve another request: what the writer registers the connection with,
  // after the hold (the pool's lock is not taken inside the store's).
  const std::function<void(proxy::ServerConnection*)>* registerServer = nullptr;
};

// One stored resource. Every field is guarded by the store's `csRMD`, with
// one exception: while the writer scans the page's newest bytes it holds
// `scanLock` instead, and then the page state `H` and the bytes from
// `siz_rdy` on are its own. Whoever reads `H` of an entry that may still be
// written takes `scanLock` after `csRMD` (never the other way round), and
// only the writer grows, moves or frees `buf` of a page under the scanner.
struct MEMFILE {
  InlineText<kTagInline> tag;     // storage key host:port/path
  int32_t taglen = 0;
  ClientHeaders clientHeaders;    // `ClientHeaders`
  int32_t siz = 0;                // bytes held in buf
  int32_t siz_rdy = 0;            // bytes readers may take
  ByteBuffer buf;                 // the response, NUL-terminated at siz
  int32_t wresv = -1;             // where the writer is receiving straight into buf; -1 none
  int32_t wroom = 0;              // how many bytes it may receive there
  int32_t rpinned = -1;           // handle of the sole reader sending straight from buf; -1 none
  ByteBuffer pinnedOld;           // storage that reader still sends from after buf grew
  int32_t pinGuard = -1;          // buf was compacted under that reader: appends stay below this; -1 none
  int32_t uc = 0;                 // open handles
  int16_t firstHandle = -1;       // the first of them in the store's list of this entry's handles
  int32_t allcd = 0;              // allocated size of buf
  int32_t cankill = 0;            // 0, 1 (a reader finished) or -3 (discard)
  Relaxed<int32_t> done;          // 1 once the writer has finished
  int32_t spool = 1;              // 1 readers leave data in place, 0 they consume it
  uint32_t prefetch = 0;          // 0 browser's entry, else the prefetch level
  int32_t html = 1;               // 1 headers pending, -1 page under the scanner, 0 other
  int64_t dsize = -1;             // Content-Length; -1 unknown; -2 until close
  int32_t hsize = 0;              // header block length
  net::Socket wsock = 0;          // server socket while a writer has it
  net::Socket rsock = 0;          // browser socket of the reader
  filter::PAGESTATE* H = nullptr; // page parse state, owned
  // What the writer made before the hold in which the headers are
  // processed, lent for that hold only (`HeadMakings`).
  HeadMakings* made = nullptr;
  uint32_t rtime = 0;             // creation time; the duration once finished
  uint32_t ttime = 0;             // when receiving began; 0 before
  int64_t bytesXfrd = 0;          // `bytes Xfrd`
  uint32_t fp = 0, hw = 0, fnump = 0;
  uint8_t scanPending = 0;        // appended page bytes wait for the scanner
  std::mutex scanLock;            // held by the writer while it scans
  int32_t header = 0;             // 0 not examined, 1 "HTTP/" found, -1 not HTTP
  int32_t respcode = -1;
  HeaderCopy rqh;                 // request headers (rqhlen = rqh.length())
  HeaderCopy rsh;                 // response headers (rshlen = rsh.length())
  int32_t FileHandle = -1;
  uint32_t Options = 0;           // site filter bits plus the option bits
  int32_t bin_checked = 0;
  char mimeType[64] = "unknown/unknown";
  uint32_t reqTick = 0, connTick = 0, xferTick = 0, endTick = 0;
  uint32_t peerAddr = 0;
  uint32_t completion = 0;
  uint8_t noLastModified = 0;
  void* ferret = nullptr;         // the crawl that owns the entry (opaque here)
  uint32_t ferretIndex = 0;
  uint32_t hops = 0;
  proxy::ServerConnection serverConn;
  // How the browser learns where the response ends: the body length its
  // headers give as stored (0 for none), or -1 when only a close tells. Set
  // by the fetcher once the header block is in, with whether the response
  // then ended exactly there (a server that closed early leaves it 0).
  int64_t framedLength = -1;
  uint8_t endedWhole = 0;

  // Which occupant of its slot this is: a handle opened on an earlier
  // occupant never reaches a later one.
  uint64_t serial = 0;

  int32_t rqhlen() const { return rqh.length(); }
  int32_t rshlen() const { return rsh.length(); }
  bool ownedByCrawl() const { return ferret != nullptr; }
  // The header block has been dealt with (processed, or there is none): what
  // follows is body, which a streamed entry may drop once it is read. The
  // copy kept for the header viewer is no sign of it: a long block is not
  // copied at all.
  bool headersDone() const { return header == -1 || (header == 1 && html != 1); }
};

// A reader's or writer's handle on one entry.
struct MEMHANDLE {
  InlineText<kTagInline> tag;     // the entry's key when the handle was opened
  int32_t idx = -1;               // entry index
  int32_t typ = 0;                // 1 reader, 2 or 3 writer
  int32_t siz = 0;                // reader's offset in buf
  // Manual reset, created signalled. Shared so that a reader waiting on it
  // outlives a stopping drop that frees the handle meanwhile.
  std::shared_ptr<sync::Event> eid;
  uint64_t serial = 0;            // serial of the entry it was opened on
  ByteBuffer orphan;              // a deleted entry's storage this reader still sends from
};

}  // namespace qv::store
