// Delivery: the read-send loop of one response. The first block that
// carries bytes decides whether the connection may persist; a failed send
// means the browser went away, so the entry is discarded and its fetcher
// stops at its next check.
#include "proxy/delivery.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text_search.h"
#include "platform/sync.h"
#include "proxy/browser_head.h"
#include "proxy/engine.h"
#include "proxy/message_head.h"
#include "proxy/report_error.h"
#include "proxy/request.h"
#include "settings/settings.h"

namespace qv::proxy {
namespace {

// The persistence answer from the first bytes of a response.
int persistenceOf(std::string_view t) {
  return findNoCase(t, "Connection: keep-alive") != npos && findNoCase(t, "Removed-Header:") == npos ? 1 : 0;
}

}  // namespace

Delivery::Delivery(Engine& engine, net::Socket browser, REQUEST& copy, const uint32_t* peer)
    : engine_(engine),
      browser_(browser),
      copy_(copy),
      handle_(copy.handle),
      buffer_(static_cast<char*>(std::malloc(kSendBufferSize))),
      ended_(handle_ < 0 || !buffer_),
      answer_(engine.settings.PersistentCon ? -1 : 0) {
  if (!buffer_) {
    reportError(0, "sendResource", "Can't allocate memory (1,%d bytes)", static_cast<int>(kSendBufferSize));
    // Nothing of the entry can reach the browser: its fetch is told to stop
    // rather than fill an entry nobody reads (on this thread it would wait
    // for room behind a reader that never takes anything).
    if (handle_ >= 0) engine_.store.discard(handle_);
  }
  // The fetcher's progress record is freed when its fetch ends, often while
  // the last bytes are still on their way to the browser; so unless the
  // caller gives a record of its own, the sends watch the entry itself.
  own_.idx = handle_ < 0 ? -1
             : peer     ? engine_.store.setBrowserSocket(handle_, browser_, *peer)
                        : engine_.store.setBrowserSocket(handle_, browser_);
  own_.S = 0;
  progress_ = copy.progress ? copy.progress : &own_;
}

Delivery::~Delivery() {
  if (handle_ >= 0) finish();
  std::free(buffer_);
}

// Sends all of data[0, count); false when the browser went away (the entry
// is then discarded) or the entry was discarded meanwhile.
bool Delivery::sendAll(const char* data, int32_t count) {
  long sent = 0;
  while (count > 0 && sent < count) {
    engine_.origin.sendToSocket(browser_, data + sent, static_cast<size_t>(count - sent), &sent, progress_);
    if (sent == -1) {
      reportError(0, "sendResource", "sendResource() failing due to failed sendToSocket()");
      engine_.store.discard(handle_);
      return false;
    }
    // A browser that stops reading keeps its reader until the transfer is
    // discarded; a send that gave up after its wait is simply made again.
    if (sent < count && engine_.store.isDiscarded(handle_) != 0) return false;
  }
  if (count > 0) anySent_ = true;
  return true;
}

Delivery::Step Delivery::step() {
  store::ResourceStore& store = engine_.store;
  const int h = handle_;
  // A plain download is sent straight from the store; anything else is
  // copied out first. Each step takes one hold of the store mutex to find
  // its piece, and one more after an in-place send.
  int32_t count = 0;
  const char* data = nullptr;
  store::ReadStep piece;
  {
    std::lock_guard<sync::RecursiveMutex> g(store.csRMD());
    if (!headPending_) {
      if (store.isDiscarded(h) != 0) return Step::Ended;  // discarded, or the entry is gone
      data = store.peekData(h, kSendInPlaceMax, &count);
    }
    if (!data) piece = store.readStep(h, buffer_, kSendChunk);
  }
  if (data) {
    const bool sent = sendAll(data, count);
    std::lock_guard<sync::RecursiveMutex> g(store.csRMD());
    if (!store.releaseData(h, count)) return Step::Ended;  // the entry went meanwhile
    if (!sent || store.readerDone(h)) return Step::Ended;
    return Step::Sent;
  }
  if (piece.discarded != 0) return Step::Ended;
  if (piece.count > 0 && headPending_) {
    if (piece.header != 1) {
      // No HTTP response: its bytes pass as they are, and only the close
      // can tell the browser where they end.
      headPending_ = false;
      answer_ = 0;
      if (!sendAll(buffer_, piece.count)) return Step::Ended;
    } else {
      head_.append(buffer_, static_cast<size_t>(piece.count));
      const size_t end = headEnd(head_);
      if (end != npos) {
        const std::string_view block = std::string_view(head_).substr(0, end);
        if (answer_ == -1) answer_ = persistenceOf(block);
        const bool keep = answer_ == 1 && piece.framedLength >= 0;
        std::string out = browserHead(block, keep);
        out.append(head_, end, std::string::npos);
        headPending_ = false;
        head_.clear();
        if (!sendAll(out.data(), static_cast<int32_t>(out.size()))) return Step::Ended;
      }
    }
  } else if (piece.count > 0 && !sendAll(buffer_, piece.count)) {
    return Step::Ended;
  }
  if (piece.done) {
    // A header block that never ended still reaches the browser as it came.
    if (headPending_ && !head_.empty()) sendAll(head_.data(), static_cast<int32_t>(head_.size()));
    return Step::Ended;
  }
  // Only what did not fit is worth another look before the next wait.
  return piece.count > 0 && piece.more ? Step::Sent : Step::Nothing;
}

bool Delivery::pump(bool wait) {
  if (ended_) return false;
  if (wait) engine_.store.waitForData(handle_);
  for (;;) {
    switch (step()) {
      case Step::Sent: continue;
      case Step::Nothing: return true;
      case Step::Ended: ended_ = true; return false;
    }
  }
}

int Delivery::finish() {
  ended_ = true;
  if (handle_ < 0) return 0;
  // The browser's connection may stay only when it can tell where this
  // response ended: nothing at all sent, or a body whose end only a close
  // shows, or one cut short, leaves it waiting for more.
  std::lock_guard<sync::RecursiveMutex> g(engine_.store.csRMD());
  if (!anySent_ || answer_ != 1 || !engine_.store.endKnownToBrowser(handle_)) answer_ = 0;
  engine_.store.closeHandle(handle_);
  handle_ = -1;
  copy_.handle = -1;
  return answer_;
}

int sendResource(Engine& engine, net::Socket browser, REQUEST& copy) {
  Delivery delivery(engine, browser, copy);
  while (delivery.pump(true)) {
  }
  return delivery.finish();
}

}  // namespace qv::proxy
