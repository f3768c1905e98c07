// The fetcher thread: sends a request to the server (or upstream proxy),
// retries silently on a fresh connection while nothing has arrived, streams
// the answer into the store and ends the entry; and the background fetches
// that prefetch links, limited by the fetch slots and, while no browser has
// claimed their entry, by the size a prefetch may bring into memory.
#include "proxy/fetcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "common/html_entities.h"
#include "common/text_search.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "proxy/engine.h"
#include "proxy/network.h"
#include "proxy/report_error.h"
#include "proxy/request.h"
#include "proxy/message_head.h"
#include "proxy/request_builder.h"
#include "proxy/request_framing.h"
#include "proxy/response_framing.h"
#include "proxy/url_parser.h"
#include "settings/settings.h"
#include "store/response_headers.h"

namespace qv::proxy {
namespace {

constexpr size_t kReceiveBufferSize = 102401;
constexpr size_t kReceiveMax = 102400;
// Received straight into the store, a piece costs no copy, so it may be
// larger: fewer receives and fewer wake-ups of the delivery per byte.
constexpr size_t kReceiveInPlaceMax = 512 * 1024;
constexpr uint32_t kReceiveWaitMs = 250;
constexpr uint32_t kSlotWaitMs = 250;
constexpr uint32_t kIdleWaitMs = 100;
constexpr uint32_t kRoomWaitMs = 100;  // slice of a streamed download's wait for its browser
constexpr int kSendAttempts = 4;
constexpr int kDefaultPrefetchThreads = 5;
constexpr time_t kDaySeconds = 86400;
constexpr int kDailyCounterMax = 1000;
constexpr size_t kKeyInlineMax = 4096;
constexpr std::string_view kRevealSuffix = "/adokay/";
constexpr size_t kBodyPiece = 65536;  // a streamed request body goes to the server in pieces this large

// At most this many background fetches run at once.
int backgroundSlotLimit(Engine& engine) {
  const int limit = engine.settings.PrefetchThreads.load();
  return limit < 1 ? kDefaultPrefetchThreads : limit;
}

// Gives a background slot back and lets whoever waits for one know.
void giveSlotBack(FetchHooks& hooks) {
  {
    std::lock_guard<sync::CriticalSection> g(hooks.slots.cs);
    hooks.slots.running -= 1;
  }
  if (hooks.backgroundSlotFreed) hooks.backgroundSlotFreed();
}

// One fetch's state, so that every ending can release exactly what it holds.
class Fetch {
 public:
  // `inSlot`: the starter has already counted the fetch into a background slot.
  // `deliver`, when given, passes newly stored bytes on to the browser from
  // this same thread (see fetchAndDeliver).
  Fetch(Engine& engine, REQUEST* request, bool inSlot, const std::function<void()>* deliver = nullptr)
      : e_(engine), hooks_(engine.fetchHooks), received_(request), inSlot_(inSlot), deliver_(deliver) {}
  ~Fetch() {
    leaveSlot();  // every ending leaves it before; this only guards a forgotten one
    std::free(buffer_);
  }
  void run();

 private:
  void log(int event) {
    if (hooks_.logTransfer) hooks_.logTransfer(handle_, event);
  }
  void delivered() {
    if (deliver_) (*deliver_)();
  }
  void releaseReceived() {
    delete received_;
    received_ = nullptr;
  }
  void freeProgress() {
    if (progress_ != &local_) e_.progress.release(progress_);
    progress_ = &local_;
  }
  // The writer handle is closed only while it is still this fetch's: the
  // store may have freed it (out of memory, a stopping drop) and given the
  // slot to someone else.
  bool ownsHandle() {
    std::lock_guard<sync::RecursiveMutex> g(e_.store.csRMD());
    store::MEMHANDLE* mh = e_.store.handle(handle_);
    return mh && mh->typ != store::HANDLE_READER && mh->serial == serial_;
  }
  // A prefetch that ends, however it ends, may leave one more prefetched
  // entry (an error page too): the oldest beyond the limit go, so that
  // failed prefetches cannot fill the store and shut the browsers out.
  void closeWriter() {
    std::lock_guard<sync::RecursiveMutex> g(e_.store.csRMD());
    if (handle_ >= 0 && ownsHandle()) e_.store.closeHandle(handle_);
    handle_ = -1;
    if (background_) e_.store.trimPrefetched();
  }
  void discardEntry() {
    std::lock_guard<sync::RecursiveMutex> g(e_.store.csRMD());
    if (ownsHandle()) e_.store.discard(handle_);
  }
  // Back to the pool (reusable when registered) or closed, as the fetch's
  // record of the connection says; the pool's own lock is all this takes.
  void endConnection(bool reuse) {
    if (socket_ == net::kInvalidSocket) return;
    if (reuse)
      e_.origin.pool().release(socket_, &conn_);
    else
      e_.origin.pool().close(socket_, &conn_);
    socket_ = net::kInvalidSocket;
  }
  bool takeSlot();
  void leaveSlot();
  // The response is larger than a prefetch may bring into memory.
  bool pastPrefetchLimit() const;
  // Discards the entry when it is still an unclaimed prefetch (no browser
  // reads it, no crawl owns it); false when it is not, and then it goes on.
  bool discardOversizedPrefetch();
  void waitForIdleBrowser();
  bool waitForRoom();

  enum class Pass { Data, Closed, SelectError, RecvError };
  Pass receivePass(int32_t* count);

  // What a pass received (`count` bytes in the buffer or the reserved room)
  // comes to once the response's framing has had it: worked out by the
  // fetch's own framing before the store's hold is taken.
  struct Framed {
    const char* bytes = nullptr;  // nullptr: the bytes are in the reserved room already
    int32_t received = 0;         // what the pass received
    int32_t want = 0;             // what of it is stored
    bool headJustDone = false;  // the header block ended in this piece
    std::string_view head;      // ... this piece's part of it, up to its blank line
    bool html = false;          // ... and it says the body is HTML
  };
  Framed frame(int32_t count);
  // Stores a framed piece; false when the store refused it, with what to
  // report in *failure. It runs under the store mutex, so the report (which
  // may wait for the user) is made by the caller after it, as is the scan of
  // a page's new bytes (scanAppended).
  bool store(const Framed& piece, std::string* failure);
  // The server connection may serve another request: its response ended
  // exactly at its known end and nothing more has arrived on it.
  bool reusable();
  // The request cannot be sent again after it reached the server.
  bool mayResend() const { return frame_.idempotent && !(body_ && body_->started()); }

  // `event`, when given, is logged first, in the same hold as the end.
  void normalEnd(int event = -1);
  void connectionFailed();
  void noMemory();
  void recvError(int error);

  Engine& e_;
  FetchHooks& hooks_;
  REQUEST* received_;
  REQUEST copy_;
  PROGRESS local_;                 // stands in when a starter gave no record
  PROGRESS* progress_ = &local_;
  bool inSlot_;
  const std::function<void()>* deliver_;
  int handle_ = -1;
  uint64_t serial_ = 0;
  int entryIndex_ = -1;
  bool reveal_ = false;
  bool background_ = false;
  bool reserved_ = false;  // the last receive went straight into the entry (commitWrite takes it)
  int blocked_ = 0;
  int64_t total_ = -1;             // bytes received; -1 before the first
  RequestFrame frame_;             // the request's method and body framing
  std::shared_ptr<BodyStream> body_;  // the rest of the request's body, read as it is sent
  bool bodyCut_ = false;           // the server answered before the whole body was sent
  std::unique_ptr<ResponseFraming> framing_;  // of the response of the current attempt
  std::string stored_;             // what a pass stores, when the framing changes it
  std::string key_;                // the entry's key
  net::Socket socket_ = net::kInvalidSocket;
  // The server connection as the pool knows it: registered by this fetch
  // when a response lets it serve another request.
  ServerConnection conn_;
  bool answered_ = false;          // the response's header block has been processed
  char* buffer_ = nullptr;
};

// false when the entry stopped being wanted while it waited (discarded or
// dropped, or background fetches were stopped): it then goes unsent instead
// of holding up the shutdown behind the running fetches.
bool Fetch::takeSlot() {
  FetchSlots& slots = hooks_.slots;
  const int limit = backgroundSlotLimit(e_);
  slots.cs.enter();
  slots.waiting += 1;
  bool wanted = true;
  while (slots.running >= limit) {
    slots.cs.leave();
    wanted = e_.store.isDiscarded(handle_) == 0 && !e_.store.backgroundFetchesForbidden();
    if (wanted) sync::sleep(kSlotWaitMs);
    slots.cs.enter();
    if (!wanted) break;
  }
  slots.waiting -= 1;
  if (wanted) {
    slots.running += 1;
    if (slots.running > slots.peak) slots.peak = slots.running;
  }
  slots.cs.leave();
  inSlot_ = wanted;
  // One waiter less: a link kept for a free slot may now have one.
  if (!wanted && hooks_.backgroundSlotFreed) hooks_.backgroundSlotFreed();
  return wanted;
}

void Fetch::leaveSlot() {
  if (!inSlot_) return;
  inSlot_ = false;
  giveSlotBack(hooks_);
}

bool Fetch::pastPrefetchLimit() const {
  const uint64_t limit = e_.settings.PrefetchMaxBytes.load();
  // A declared length governs: the response ends there, and never stores
  // more. Without one (chunked, or until the server closes), what arrived.
  const int64_t declared = framing_->headDone() ? framing_->browserLength() : -1;
  if (declared >= 0) return static_cast<uint64_t>(declared) > limit;
  return total_ > 0 && static_cast<uint64_t>(total_) > limit;
}

bool Fetch::discardOversizedPrefetch() {
  // Under one hold with the test, so that a browser claiming the entry just
  // now keeps it whole.
  std::lock_guard<sync::RecursiveMutex> g(e_.store.csRMD());
  store::MEMFILE* m = ownsHandle() ? e_.store.entryOfHandle(handle_) : nullptr;
  if (!m || m->prefetch == 0 || m->ferret) return false;
  e_.store.discard(handle_);
  return true;
}

// A site that wants its prefetching delayed waits until no browser request
// is in the store, as long as the entry may go on at all.
void Fetch::waitForIdleBrowser() {
  if (!background_) return;  // only a prefetch is ever delayed
  while (e_.store.waitsForBrowser(entryIndex_)) {
    if (e_.store.browserIdle().wait(kIdleWaitMs)) return;
    if (!e_.store.browserPresent(handle_)) return;
  }
}

// A streamed download does not read from the server while its browser is
// more than kStreamAheadMax behind: the entry then holds about that much
// however large the file and however slow the browser. The wait goes in
// short slices that watch the transfer, so a cancelled or abandoned one
// still stops at once; false when it is to stop.
bool Fetch::waitForRoom() {
  while (e_.store.waitForRoom(handle_, store::kStreamAheadMax, kRoomWaitMs)) {
    if (!e_.origin.transferCheck(progress_) || e_.store.isDiscarded(handle_) != 0) return false;
    if (background_ && e_.store.backgroundFetchesForbidden()) return false;
    if (!e_.store.browserPresent(handle_)) return false;
  }
  return true;
}

Fetch::Pass Fetch::receivePass(int32_t* count) {
  *count = 0;
  if (blocked_) return Pass::Closed;
  // The whole response is here: the server may keep the connection open for
  // reuse, so it is not waited for.
  if (framing_->complete()) return Pass::Closed;
  // Before its first piece no browser can be behind the fetch.
  if (total_ >= 0 && !waitForRoom()) {
    discardEntry();  // the fetch loop then ends it as a discarded transfer
    return Pass::Closed;
  }
  // A receive is tried first while the answer streams: there nearly always
  // is something to take, and waiting only when there is not saves a system
  // call or two for every piece. Its first piece is waited for first, since
  // no server has answered a request sent a moment ago; and the look for
  // the browser is not made again after a wait that ended with bytes.
  bool ready = false;
  for (;;) {
    // A delayed prefetch takes nothing while the browser has transfers of
    // its own, however long it has waited for the server already.
    waitForIdleBrowser();
    if (!ready && !e_.store.browserPresent(handle_)) return Pass::Closed;
    if (ready || total_ >= 0) {
      // A plain download is received straight into its entry's buffer, as
      // long as its bytes are stored as they arrive.
      char* into = framing_->passThrough()
                       ? e_.store.reserveWrite(handle_, static_cast<int32_t>(kReceiveInPlaceMax))
                       : nullptr;
      reserved_ = into != nullptr;
      long r = reserved_ ? net::recv(socket_, into, kReceiveInPlaceMax) : net::recv(socket_, buffer_, kReceiveMax);
      if (r <= 0 && reserved_) {
        e_.store.commitWrite(handle_, 0, nullptr, nullptr, progress_);
        reserved_ = false;
      }
      if (r >= 0) {
        *count = static_cast<int32_t>(r);
        return r == 0 ? Pass::Closed : Pass::Data;
      }
      if (net::lastErrorKind() != net::Error::WouldBlock) {
        *count = -1;
        return Pass::RecvError;
      }
    }
    const net::Wait w = net::waitReadable(socket_, kReceiveWaitMs);
    if (w == net::Wait::Failed) return Pass::SelectError;
    ready = w == net::Wait::Ready;
    if (!ready && total_ < 0) e_.statServerWaitMs += kReceiveWaitMs;
  }
}

Fetch::Framed Fetch::frame(int32_t count) {
  Framed f;
  f.received = count;
  if (reserved_) {
    f.want = static_cast<int32_t>(framing_->take(static_cast<size_t>(count)));
  } else if (framing_->passThrough()) {
    f.bytes = buffer_;
    f.want = static_cast<int32_t>(framing_->take(static_cast<size_t>(count)));
  } else {
    const bool headBefore = framing_->headDone();
    stored_.clear();
    framing_->feed(buffer_, static_cast<size_t>(count), stored_);
    f.bytes = stored_.data();
    f.want = static_cast<int32_t>(stored_.size());
    f.headJustDone = !headBefore && framing_->headDone();
    if (f.headJustDone) {
      f.head = std::string_view(stored_).substr(0, findHeadEnd(stored_).at);
      f.html = findNoCase(f.head, "text/html") != npos;
    }
  }
  return f;
}

bool Fetch::store(const Framed& piece, std::string* failure) {
  int* blocked = reveal_ ? nullptr : &blocked_;
  const int32_t want = piece.want;
  int32_t appended = 0;
  int ok = 1;
  // Known before the header block is stored, so that whoever reads it
  // knows how it ends.
  if (piece.headJustDone) e_.store.setFraming(handle_, framing_->browserLength());
  if (reserved_)
    ok = e_.store.commitWrite(handle_, want, &appended, blocked, progress_);
  else if (want > 0)
    ok = e_.store.appendData(handle_, piece.bytes, want, &appended, blocked, progress_);
  reserved_ = false;
  if (!ok) {
    char text[96];
    std::snprintf(text, sizeof text, "WriteMem error (%d,%d,%d,%d)", piece.received, appended, reveal_ ? 1 : 0, blocked_);
    failure->assign(text);
    return false;
  }
  if (appended != want) {
    failure->assign("Error: x not equal bw");
    return false;
  }
  if (framing_->whole()) e_.store.setEndedWhole(handle_);
  return true;
}

bool Fetch::reusable() {
  return !blocked_ && !bodyCut_ && framing_ && framing_->complete() && !framing_->excess() &&
         socket_ != net::kInvalidSocket && net::idleAndOpen(socket_);
}

void Fetch::run() {
  progress_ = received_->progress ? received_->progress : &local_;
  handle_ = received_->handle;
  copy_.initialise();
  if (!copy_.copyFrom(*received_)) {
    // No working copy: the entry cannot be filled, so its readers are told.
    handle_ = received_->handle;
    {
      std::lock_guard<sync::RecursiveMutex> g(e_.store.csRMD());
      store::MEMHANDLE* mh = e_.store.handle(handle_);
      serial_ = mh ? mh->serial : 0;
    }
    discardEntry();
    progress_->qv_status = QV_OUT_OF_MEMORY;
    closeWriter();
    freeProgress();
    leaveSlot();
    releaseReceived();
    return;
  }
  copy_.depth = received_->depth;
  copy_.length = received_->length;
  copy_.progress = received_->progress;
  if (received_->text) {
    const std::string_view text(received_->text, received_->length);
    const size_t head = headEnd(text);
    frame_ = frameRequest(text.substr(0, head == npos ? text.size() : head));
  }
  body_ = received_->body;
  background_ = copy_.depth != 0;
  std::string_view path = copy_.path.view();
  if (path.size() >= kRevealSuffix.size() &&
      equalsNoCase(path.substr(path.size() - kRevealSuffix.size()), kRevealSuffix)) {
    copy_.path.truncate(path.size() - kRevealSuffix.size());
    copy_.pathLength = static_cast<int32_t>(copy_.path.size());
    reveal_ = true;
  }

  {
    std::lock_guard<sync::RecursiveMutex> g(e_.store.csRMD());
    store::MEMHANDLE* mh = handle_ >= 0 ? e_.store.handle(handle_) : nullptr;
    if (mh && mh->typ != store::HANDLE_READER) {
      serial_ = mh->serial;
      entryIndex_ = mh->idx;
      key_.assign(mh->tag.view());
    } else {
      handle_ = -1;
    }
  }
  if (handle_ < 0) {
    progress_->qv_status = QV_NO_WRITER;
    freeProgress();
    leaveSlot();
    releaseReceived();
    log(FETCH_EV_STORE_REFUSED);
    log(FETCH_EV_DONE);
    return;
  }

  if (background_ && !inSlot_ && !takeSlot()) {
    discardEntry();
    progress_->qv_status = QV_DISCARDED;
    log(FETCH_EV_DISCARDED);
    blocked_ = 1;
    return normalEnd();
  }
  waitForIdleBrowser();
  e_.progress.classify(progress_, copy_.path.c_str());

  for (int attempt = 0;; ++attempt) {
    log(FETCH_EV_SENDING);
    long sent = 0;
    framing_ = std::make_unique<ResponseFraming>(frame_.head);
    socket_ = received_ ? sendWebRequest(e_, copy_, received_->text, received_->length, &sent, attempt,
                                         body_.get(), &bodyCut_)
                        : net::kInvalidSocket;
    const bool connected = socket_ != net::kInvalidSocket;
    conn_ = ServerConnection{{progress_->serverIp.load(), progress_->serverPort.load()}, socket_, -1};
    if (connected) {
      e_.statRequestsSent += 1;  // counts requests that went out, not refusals
      if (!buffer_) buffer_ = static_cast<char*>(std::malloc(kReceiveBufferSize));
    }
    {
      // The request's end and the server's socket, in one hold.
      std::lock_guard<sync::RecursiveMutex> g(e_.store.csRMD());
      log(FETCH_EV_SENT);
      if (connected && buffer_) {
        e_.store.setServerSocket(handle_, socket_, {progress_->serverIp.load(), progress_->serverPort.load()});
        log(FETCH_EV_SOCKET);
      }
    }
    if (!connected) return connectionFailed();
    if (!buffer_) return noMemory();

    for (;;) {
      int32_t count = 0;
      Pass pass = receivePass(&count);
      if (pass == Pass::Data) {
        if (total_ < 0) {
          progress_->status = PROGRESS_RECEIVING;
          dailyCheck(e_);
        }
        // One hold of the store mutex for the whole piece: its bytes and
        // the checks on them. Their framing is this fetch's own, done
        // first, and so are the header viewer's copy and a page's scanner
        // state when the headers arrive now (HeadMakings).
        const Framed framed = frame(count);
        store::HeadMakings made;
        if (framed.headJustDone) {
          store::ResponseHeaders::prepareMakings(made, stored_);
          if (framed.html && hooks_.makePageState) made.page = hooks_.makePageState(key_);
          if (!framed.html && hooks_.adVerdict) made.adKey = static_cast<int8_t>(hooks_.adVerdict(key_, copy_.userAgent));
        }
        std::string failure;
        bool stored = false, answered = false, scan = false, finished = false;
        {
          std::lock_guard<sync::RecursiveMutex> piece(e_.store.csRMD());
          // Lent until the header block has been processed, in whichever
          // piece that happens.
          const bool lent = !answered_ && e_.store.lendMakings(handle_, &made);
          stored = store(framed, &failure);
          if (lent) e_.store.endLoan(handle_);
          if (stored) {
            answered = answered_ = e_.store.responseCode(handle_) != -1;
            scan = e_.store.scanPending(handle_);
            // A browser's response that this piece completes, with no page
            // bytes left to scan, is finished in the same hold: its
            // delivery then takes all of it at once.
            finished = !scan && !background_ && framing_->complete() && e_.store.isDiscarded(handle_) == 0;
            if (finished) e_.store.finishEntry(handle_, progress_);
          }
        }
        if (made.page && hooks_.dropPageState) hooks_.dropPageState(made.page);  // no page took it
        if (made.registerServer) (*made.registerServer)(&conn_);
        if (!stored) {
          reportError(1, "fetchResource", "%s", failure.c_str());
          discardEntry();
          progress_->qv_status = QV_STORE_REFUSED;
          log(FETCH_EV_STORE_REFUSED);
          return normalEnd();
        }
        // A page's new bytes are scanned without the hold: no other
        // transfer waits for the scan. An entry a stopping drop took
        // meanwhile is seen gone at the next piece.
        if (scan) e_.store.scanAppended(handle_);
        if (received_ && answered) releaseReceived();
        total_ = (total_ < 0 ? 0 : total_) + count;
        {
          std::lock_guard<sync::CriticalSection> g(e_.bytesCS);
          progress_->nbytSent = total_;
          progress_->qv_status = QV_RECEIVING;
          progress_->uptodate = 0;
          e_.gTotalBytes += static_cast<uint64_t>(count);
          e_.statLastTransferTick = clock::tickCount();
        }
        e_.receivingActivity = 3;
        // A prefetch too large to keep gives way: a later browser request
        // fetches the resource itself (the store no longer offers this one).
        if (background_ && pastPrefetchLimit() && discardOversizedPrefetch()) {
          progress_->qv_status = QV_DISCARDED;
          log(FETCH_EV_DISCARDED);
          blocked_ = 1;
          return normalEnd();
        }
        delivered();
        if (finished) return normalEnd(FETCH_EV_SERVER_CLOSED);
        continue;
      }

      // A cancelled transfer ends here, whether or not anything has arrived:
      // sending the request again would only be refused.
      if (pass != Pass::SelectError && e_.store.isDiscarded(handle_) != 0) {
        progress_->qv_status = QV_DISCARDED;
        log(FETCH_EV_DISCARDED);
        blocked_ = 1;
        return normalEnd();
      }
      if (total_ < 0) {
        // The connection died before answering (a pooled one the server had
        // closed, or a server that went away): try again on another, unless
        // the request may have had its effect already.
        endConnection(false);
        if (!mayResend()) {
          progress_->addReason(REASON_NOT_SENT);
          return connectionFailed();
        }
        break;
      }
      switch (pass) {
        case Pass::SelectError:
          discardEntry();
          progress_->qv_status = QV_SELECT_ERROR;
          log(FETCH_EV_SELECT_ERROR);
          blocked_ = 1;
          return normalEnd();
        case Pass::Closed:
          e_.store.finishEntry(handle_, progress_);
          delivered();  // the browser has its answer before the fetch's own ending
          return normalEnd(FETCH_EV_SERVER_CLOSED);
        case Pass::RecvError:
        default:
          return recvError(net::lastError());
      }
    }
  }
}

void Fetch::normalEnd(int event) {
  releaseReceived();
  {
    std::lock_guard<sync::RecursiveMutex> g(e_.store.csRMD());
    if (event >= 0) log(event);
    log(FETCH_EV_END);
    log(FETCH_EV_DONE);
  }
  if (hooks_.endOfFetch) hooks_.endOfFetch(handle_, copy_.host.c_str());
  endConnection(reusable());
  leaveSlot();  // only now: a slot covers its fetch's whole connection
  closeWriter();
  freeProgress();
}

void Fetch::connectionFailed() {
  if (hooks_.writeErrorPage)
    hooks_.writeErrorPage(handle_, progress_);
  else
    e_.store.finishEntry(handle_, progress_);
  progress_->qv_status = QV_CONNECT_FAILED;
  // Logged while the entry is still there, so the log can name it.
  log(FETCH_EV_CONNECT_FAILED);
  log(FETCH_EV_DONE);
  closeWriter();
  freeProgress();
  leaveSlot();
  releaseReceived();
}

void Fetch::noMemory() {
  reportError(1, "fetchResource", "Can't allocate memory (2,%d bytes)", static_cast<int>(kReceiveBufferSize));
  progress_->qv_status = QV_OUT_OF_MEMORY;
  discardEntry();
  log(FETCH_EV_NO_MEMORY);
  log(FETCH_EV_DONE);
  closeWriter();
  progress_->status = PROGRESS_FREE;
  freeProgress();
  endConnection(false);
  leaveSlot();
  releaseReceived();
}

void Fetch::recvError(int error) {
  reportError(0, "fetchResource", "Network error on recv(): %d", error);
  endConnection(false);
  discardEntry();
  progress_->qv_status = QV_RECEIVE_ERROR;
  log(FETCH_EV_RECV_ERROR);
  log(FETCH_EV_DONE);
  closeWriter();
  freeProgress();
  leaveSlot();
  releaseReceived();
}

// The body of a fetch, without the thread count (its caller keeps that).
// `inSlot`: the fetch was counted into a background slot by its starter.
void runFetch(Engine& engine, REQUEST* request, bool inSlot, const std::function<void()>* deliver = nullptr) {
  if (!request) {
    if (inSlot) giveSlotBack(engine.fetchHooks);
    return;
  }
  Fetch* f = new (std::nothrow) Fetch(engine, request, inSlot, deliver);
  if (!f) {
    if (inSlot) giveSlotBack(engine.fetchHooks);
    // Not even the fetch's own record: the entry is given up.
    if (request->handle >= 0) {
      engine.store.discard(request->handle);
      engine.store.closeHandle(request->handle);
    }
    if (request->progress) engine.progress.release(request->progress);
    delete request;
    return;
  }
  f->run();
  delete f;
}

}  // namespace

void fetchResource(Engine& engine, REQUEST* request) {
  engine.network.gWorkerThreads.fetch_add(1);
  runFetch(engine, request, false);
  engine.network.gWorkerThreads.fetch_sub(1);
}

void fetchAndDeliver(Engine& engine, REQUEST* request, const std::function<void()>& deliver) {
  engine.network.gWorkerThreads.fetch_add(1);
  runFetch(engine, request, false, &deliver);
  engine.network.gWorkerThreads.fetch_sub(1);
}

namespace {

// The thread of startFetcher; with `inSlot` its background slot is already
// taken and goes with it (on false the caller still holds it).
bool startFetcherThread(Engine& engine, REQUEST* request, bool inSlot) {
  if (!request) return false;
  engine.network.gWorkerThreads.fetch_add(1);
  bool started = sync::Thread::start([&engine, request, inSlot] {
    runFetch(engine, request, inSlot);
    engine.network.gWorkerThreads.fetch_sub(1);
  }, "fetch");
  if (!started) engine.network.gWorkerThreads.fetch_sub(1);
  return started;
}

}  // namespace

bool startFetcher(Engine& engine, REQUEST* request) { return startFetcherThread(engine, request, false); }

namespace {

// Sends the rest of the request's body after its text. false when the body
// could not be read or sent; *cut when the server answered before it had
// all of it (the answer is read, the connection then not reused).
bool sendBody(Engine& engine, net::Socket s, BodyStream& body, PROGRESS* progress, bool* cut) {
  std::unique_ptr<char[]> piece(new (std::nothrow) char[kBodyPiece]);
  if (!piece) return false;
  auto keepGoing = [&engine, progress] { return engine.origin.transferCheck(progress) != 0; };
  for (;;) {
    if (net::waitReadable(s, 0) == net::Wait::Ready) {
      *cut = !body.complete();
      return true;
    }
    const long n = body.next(piece.get(), kBodyPiece, keepGoing);
    if (n == 0) return true;
    if (n < 0 || !engine.origin.sendToSocket(s, piece.get(), static_cast<size_t>(n), nullptr, progress)) return false;
    engine.addBytes(static_cast<uint64_t>(n));
  }
}

}  // namespace

net::Socket sendWebRequest(Engine& engine, REQUEST& copy, const char* text, uint32_t textLength, long* sentLength,
                           int attempt, BodyStream* body, bool* bodyCut) {
  if (sentLength) *sentLength = 0;
  if (bodyCut) *bodyCut = false;
  if (attempt >= kSendAttempts || !text) return net::kInvalidSocket;
  PROGRESS* progress = copy.progress;
  const std::string_view whole(text, textLength);
  const size_t headLength = headEnd(whole);
  const RequestFrame frame = frameRequest(whole.substr(0, headLength == npos ? whole.size() : headLength));
  size_t capacity = size_t{textLength} + 2 * copy.host.size() + copy.path.size() + 32 + kRequestBuildSlack;
  char* out = static_cast<char*>(std::malloc(capacity));
  if (!out) {
    reportError(0, "sendWebRequest", "alloc error");
    return net::kInvalidSocket;
  }
  // A request that must not be sent twice never goes on a pooled
  // connection, which the server may close just as the request arrives.
  const int firstAttempt = attempt < 2 && frame.idempotent ? 0 : -1;
  net::Socket s = engine.origin.connectServer(copy.host.c_str(), copy.port, progress, false, firstAttempt);
  if (s == net::kInvalidSocket) {
    std::free(out);
    return net::kInvalidSocket;
  }
  if (progress) progress->status = PROGRESS_CONNECTED;
  bool absolute =
      engine.settings.UseFirewall.load() != 0 && !engine.settings.text(engine.settings.FirewallHost).empty();
  size_t len = buildRequest(out, capacity, whole, copy, absolute, frame.body == RequestFrame::Body::Chunked);
  if (progress) progress->status = PROGRESS_SENDING;
  bool cut = false;
  // An empty request would leave the server waiting for one: it counts as not sent.
  if (len > 0 && engine.origin.sendToSocket(s, out, len, nullptr, progress) &&
      (!body || sendBody(engine, s, *body, progress, &cut))) {
    engine.addBytes(len);
    if (bodyCut) *bodyCut = cut;
    if (progress) progress->status = PROGRESS_WAITING;
    if (sentLength) *sentLength = static_cast<long>(len);
    std::free(out);
    return s;
  }
  if (progress) progress->addReason(REASON_NOT_SENT);
  reportError(0, "sendWebRequest", "sendWebRequest() failing due to failed sendToSocket()");
  net::close(s);
  std::free(out);
  return net::kInvalidSocket;
}

void dailyCheck(Engine& engine) {
  DailyCheck& d = engine.fetchHooks.daily;
  bool resetCounters = false, startClock = false;
  {
    std::lock_guard<std::mutex> g(d.m);
    time_t now = clock::now();
    if (now - d.lastReset > kDaySeconds) {
      d.counter = 0;
      d.lastReset = now;
      engine.origin.dnsCache().flush(true);
    }
    int32_t setClock = engine.settings.rec.SetClock.load();
    if (d.counter == 0) {
      resetCounters = true;
      startClock = setClock != 0;
    }
    if (setClock >= 2) startClock = true;
    if (d.counter < kDailyCounterMax) d.counter += 1;
  }
  if (resetCounters) {
    {
      std::lock_guard<sync::CriticalSection> g(engine.bytesCS);
      engine.gTotalBytes = 0;
    }
    if (engine.fetchHooks.resetRateWindow) engine.fetchHooks.resetRateWindow();
  }
  if (startClock && engine.fetchHooks.startClockAdjuster) engine.fetchHooks.startClockAdjuster();
}

namespace {

// A background slot taken for a fetch that is not running yet: given back
// when the start fails, handed to the fetcher thread when it runs.
class SlotClaim {
 public:
  explicit SlotClaim(FetchHooks& hooks) : hooks_(hooks) {}
  ~SlotClaim() {
    if (held_) giveSlotBack(hooks_);
  }
  SlotClaim(const SlotClaim&) = delete;
  SlotClaim& operator=(const SlotClaim&) = delete;
  bool take(int limit) { return held_ = hooks_.slots.tryTake(limit); }
  bool held() const { return held_; }
  void handOver() { held_ = false; }

 private:
  FetchHooks& hooks_;
  bool held_ = false;
};

// What startBackgroundFetch and tryBackgroundFetch share. The slot is taken
// here, before the entry is made, so that a started fetch never waits for
// one; with `waitForSlot` a fetch that finds every slot taken is started
// all the same and waits in its thread, without it nothing is done.
BackgroundStart beginBackgroundFetch(Engine& engine, REQUEST* url, const store::ClientHeaders* headers,
                                     int32_t* fnump, const char* referrerKey, uint32_t hops, bool waitForSlot) {
  if (!url) return BackgroundStart::NotStarted;
  std::unique_ptr<REQUEST> record(url);
  FetchHooks& hooks = engine.fetchHooks;
  store::ResourceStore& st = engine.store;

  uint8_t flags = 0;
  uint32_t number = 0;
  extractOptionMarker(*record, &flags, &number);
  size_t pathLen = decodeEntities(record->path.data(), record->path.size() + 1);
  record->path.truncate(pathLen);
  record->pathLength = static_cast<int32_t>(record->path.size());

  std::string key;
  try {
    key = std::string(record->host.view()) + ":" + std::to_string(record->port) + "/" +
          std::string(record->path.view());
  } catch (...) {
    return BackgroundStart::NotStarted;
  }
  if (engine.settings.PrefetchDepth.load() < 1) engine.settings.PrefetchDepth = 1;

  if (key.size() < kKeyInlineMax) {
    int found = st.findPrefetched(key);
    if (found >= 0) {
      if (hooks.linkedAgain) hooks.linkedAgain(found, record->depth);
      return BackgroundStart::NotStarted;
    }
  } else {
    st.lock();
  }
  // The store mutex is held from here to the entry's creation.
  if (st.backgroundFetchesForbidden()) {
    st.unlock();
    return BackgroundStart::NotStarted;
  }
  SlotClaim slot(hooks);
  if (!slot.take(backgroundSlotLimit(engine)) && !waitForSlot) {
    st.unlock();
    return BackgroundStart::NoSlot;
  }
  REQUEST* request = new (std::nothrow) REQUEST;
  if (!request) {
    st.unlock();
    return BackgroundStart::NotStarted;
  }
  request->initialise();

  auto value = [](const char* v) { return std::string_view(v, strnlen(v, store::kClientHeaderSize - 1)); };
  bool withHeaders = headers && referrerKey;
  bool withCookie = withHeaders && sameHost(referrerKey, key) && !value(headers->cookie).empty();
  size_t size = record->host.size() * 2 + record->path.size() + 633 + 8;
  if (withHeaders) {
    for (const char* v : {headers->userAgent, headers->proxyAuthorization, headers->cookie})
      if (!value(v).empty()) size += value(v).size() + 31;
  }
  char* text = static_cast<char*>(std::malloc(size));
  if (!text) {
    st.unlock();
    delete request;
    return BackgroundStart::NotStarted;
  }
  // The Host line names the port when it is not the default one.
  std::string hostLine(record->host.view());
  if (record->port != 80) hostLine += ":" + std::to_string(record->port);
  int n = std::snprintf(text, size, "GET http://%s:%u/%s HTTP/1.0\r\nAccept: */*\r\nHost: %s\r\n",
                        record->host.c_str(), record->port, record->path.c_str(), hostLine.c_str());
  auto add = [&](const char* name, std::string_view v) {
    if (v.empty() || n < 0 || static_cast<size_t>(n) >= size) return;
    n += std::snprintf(text + n, size - static_cast<size_t>(n), "%s: %.*s\r\n", name, static_cast<int>(v.size()),
                       v.data());
  };
  if (withHeaders) {
    add("User-Agent", value(headers->userAgent));
    add("Proxy-authorization", value(headers->proxyAuthorization));
    if (withCookie) add("Cookie", value(headers->cookie));
  }
  if (n >= 0 && static_cast<size_t>(n) < size) n += std::snprintf(text + n, size - static_cast<size_t>(n), "\r\n");
  size_t textLen = strnlen(text, size);

  uint32_t referrerLevel = record->depth;
  bool copied = request->copyFrom(*record);
  record.reset();
  PROGRESS* progress = copied ? engine.progress.take(request->host.c_str()) : nullptr;
  if (!progress) {
    st.unlock();
    std::free(text);
    delete request;
    return BackgroundStart::NotStarted;
  }
  progress->terminate = 1;
  progress->S = 0;
  request->text = text;
  request->depth = 1;
  request->length = static_cast<uint32_t>(textLen);
  request->progress = progress;
  request->optionFlags = flags;
  request->optionNumber = number;

  int index = -1;
  int h = st.openEntry(key, store::HANDLE_WRITER, referrerLevel + 1, 0, headers, fnump, 0, &index, flags, hops);
  request->handle = h;
  progress->idx = h >= 0 ? index : IDX_NONE;
  if (h >= 0) st.setRequestHeaders(index, std::string_view(text, textLen));
  st.unlock();

  if (h < 0) {
    engine.progress.release(progress);
    delete request;  // the text goes with it
    return BackgroundStart::NotStarted;
  }
  if (!startFetcherThread(engine, request, slot.held())) {
    // No thread: the entry would wait for a writer that never comes.
    st.discard(h);
    st.closeHandle(h);
    engine.progress.release(progress);
    delete request;
    return BackgroundStart::NotStarted;
  }
  slot.handOver();
  if (hooks.markPrefetched) hooks.markPrefetched(key);
  if (hooks.addPrefetchEntry) hooks.addPrefetchEntry(key, index);
  if (hooks.prefetchSent) hooks.prefetchSent();
  return BackgroundStart::Started;
}

}  // namespace

int startBackgroundFetch(Engine& engine, REQUEST* url, const store::ClientHeaders* headers, int32_t* fnump,
                         const char* referrerKey, uint32_t hops) {
  return beginBackgroundFetch(engine, url, headers, fnump, referrerKey, hops, true) == BackgroundStart::Started ? 1
                                                                                                               : 0;
}

BackgroundStart tryBackgroundFetch(Engine& engine, REQUEST* url, const store::ClientHeaders* headers, int32_t* fnump,
                                   const char* referrerKey, uint32_t hops) {
  return beginBackgroundFetch(engine, url, headers, fnump, referrerKey, hops, false);
}

}  // namespace qv::proxy
