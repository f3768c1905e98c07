// sendResource: the read-send loop of one response. The first block that
// carries bytes decides whether the connection may persist; a failed send
// means the browser went away, so the entry is discarded and its fetcher
// stops at its next check.
#include "proxy/delivery.h"

#include <cstdlib>
#include <string>
#include <string_view>

#include "common/text_search.h"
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

int sendResource(Engine& engine, net::Socket browser, REQUEST& copy) {
  store::ResourceStore& store = engine.store;
  int answer = engine.settings.PersistentCon ? -1 : 0;
  char* buffer = static_cast<char*>(std::malloc(kSendBufferSize));
  if (!buffer) {
    reportError(0, "sendResource", "Can't allocate memory (1,%d bytes)", static_cast<int>(kSendBufferSize));
    return 0;
  }
  const int h = copy.handle;
  if (h < 0) {
    std::free(buffer);
    return 0;
  }
  store.setBrowserSocket(h, browser);

  // The fetcher's progress record is freed when its fetch ends, often while
  // the last bytes are still on their way to the browser; so unless the
  // caller gives a record of its own, the sends watch the entry itself.
  PROGRESS own;
  own.idx = store.entryIndex(h);
  own.S = 0;
  PROGRESS* progress = copy.progress ? copy.progress : &own;

  // An HTTP response's header block goes out whole, as the browser is to
  // see it; it is gathered from the store's first blocks.
  bool headPending = true;
  std::string head;
  bool anySent = false;
  // Sends all of data[0, count); false when the browser went away (the
  // entry is then discarded) or the entry was discarded meanwhile.
  auto sendAll = [&](const char* data, int32_t count) -> bool {
    long sent = 0;
    while (count > 0 && sent < count) {
      engine.origin.sendToSocket(browser, data + sent, static_cast<size_t>(count - sent), &sent, progress);
      if (sent == -1) {
        reportError(0, "sendResource", "sendResource() failing due to failed sendToSocket()");
        store.discard(h);
        return false;
      }
      // A browser that stops reading keeps its reader until the transfer is
      // discarded; a send that gave up after its wait is simply made again.
      if (sent < count && store.isDiscarded(h) != 0) return false;
    }
    if (count > 0) anySent = true;
    return true;
  };

  for (;;) {
    store.waitForData(h);
    // A plain download is sent straight from the store; anything else is
    // copied out first, one hold of the store mutex per piece.
    int32_t count = 0;
    const char* data = nullptr;
    if (!headPending) {
      if (store.isDiscarded(h) != 0) break;  // discarded, or the entry is gone
      data = store.peekData(h, kSendInPlaceMax, &count);
    }
    if (data) {
      const bool sent = sendAll(data, count);
      if (!store.releaseData(h, count)) break;  // the entry went meanwhile
      if (!sent) break;
      if (store.readerDone(h)) break;
      continue;
    }
    const store::ReadStep step = store.readStep(h, buffer, kSendChunk);
    if (step.discarded != 0) break;
    if (step.count > 0 && headPending) {
      if (step.header != 1) {
        // No HTTP response: its bytes pass as they are, and only the close
        // can tell the browser where they end.
        headPending = false;
        answer = 0;
        if (!sendAll(buffer, step.count)) break;
      } else {
        head.append(buffer, static_cast<size_t>(step.count));
        const size_t end = headEnd(head);
        if (end != npos) {
          const std::string_view block = std::string_view(head).substr(0, end);
          if (answer == -1) answer = persistenceOf(block);
          const bool keep = answer == 1 && step.framedLength >= 0;
          std::string out = browserHead(block, keep);
          out.append(head, end, std::string::npos);
          headPending = false;
          head.clear();
          if (!sendAll(out.data(), static_cast<int32_t>(out.size()))) break;
        }
      }
    } else if (step.count > 0 && !sendAll(buffer, step.count)) {
      break;
    }
    if (step.done) {
      // A header block that never ended still reaches the browser as it came.
      if (headPending && !head.empty()) sendAll(head.data(), static_cast<int32_t>(head.size()));
      break;
    }
  }

  // The browser's connection may stay only when it can tell where this
  // response ended: nothing at all sent, or a body whose end only a close
  // shows, or one cut short, leaves it waiting for more.
  if (!anySent || answer != 1 || !store.endKnownToBrowser(h)) answer = 0;
  std::free(buffer);
  store.closeHandle(h);
  copy.handle = -1;
  return answer;
}

}  // namespace qv::proxy
