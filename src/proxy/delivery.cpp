// sendResource: the read-send loop of one response. The first block that
// carries bytes decides whether the connection may persist; a failed send
// means the browser went away, so the entry is discarded and its fetcher
// stops at its next check.
#include "proxy/delivery.h"

#include <cstdlib>
#include <string_view>

#include "common/text_search.h"
#include "proxy/engine.h"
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

  for (;;) {
    store.waitForData(h);
    if (store.isDiscarded(h) != 0) break;  // discarded, or the entry is gone
    // A plain download is sent straight from the store; anything else is
    // copied out first.
    int32_t count = 0;
    const char* data = store.peekData(h, kSendInPlaceMax, &count);
    const bool inPlace = data != nullptr;
    if (!inPlace) {
      if (!store.readData(h, buffer, kSendChunk, &count)) break;
      data = buffer;
    }
    if (answer == -1 && count > 0) answer = persistenceOf(std::string_view(data, static_cast<size_t>(count)));
    bool sendFailed = false;
    long sent = 0;
    while (count > 0 && sent < count) {
      engine.origin.sendToSocket(browser, data + sent, static_cast<size_t>(count - sent), &sent, progress);
      if (sent == -1) {
        sendFailed = true;
        break;
      }
      // A browser that stops reading keeps its reader until the transfer is
      // discarded; a send that gave up after its wait is simply made again.
      if (sent < count && store.isDiscarded(h) != 0) break;
    }
    if (inPlace && !store.releaseData(h, count)) break;  // the entry went meanwhile
    if (sendFailed) {
      reportError(0, "sendResource", "sendResource() failing due to failed sendToSocket()");
      store.discard(h);
      break;
    }
    if (store.readerDone(h)) break;
  }

  std::free(buffer);
  store.closeHandle(h);
  copy.handle = -1;
  return answer;
}

}  // namespace qv::proxy
