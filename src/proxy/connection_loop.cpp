// serveBrowser: one browser connection, one request at a time. Each request
// is answered from a prefetched entry, through a tunnel, by the command
// interface or by a new fetch, all decided inside one hold of the store mutex
// so that the fetcher cannot write before the reader is open; then the
// response is streamed and the connection is kept or closed. A new fetch
// runs on this thread, its bytes sent on as they are stored: a request then
// costs no thread hand-over and no wake-up between the fetch and the send.
#include "proxy/connection_loop.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/text_search.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "proxy/delivery.h"
#include "proxy/engine.h"
#include "proxy/fetcher.h"
#include "proxy/request.h"
#include "settings/settings.h"

namespace qv::proxy {
namespace {

constexpr char kUserAgent[] = "User-Agent: ";
// The answer to a request whose framing may not be forwarded.
constexpr char kBadRequestAnswer[] =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
    "Bad Request\n";
constexpr char kProxyAuthorization[] = "Proxy-authorization: ";
constexpr char kCookie[] = "Cookie: ";

void copyHeaderValue(std::string_view text, std::string_view name, char (&out)[store::kClientHeaderSize]) {
  size_t at = findNoCase(text, name);
  if (at == npos) {
    out[0] = '\0';
    return;
  }
  std::string_view v = text.substr(at + name.size());
  v = v.substr(0, std::min(v.find_first_of("\r\n"), v.size()));
  store::ClientHeaders::setField(out, v);
}

}  // namespace

// ---- storage keys -----------------------------------------------------------

bool StorageKey::build(std::string_view host, uint32_t port, std::string_view path) {
  reset();
  size_t need = host.size() + path.size() + 32;
  if (need > kKeyBuffer) {
    heap_ = static_cast<char*>(std::malloc(need));
    if (!heap_) return false;
    data_ = heap_;
  }
  int n = std::snprintf(data_, need > kKeyBuffer ? need : kKeyBuffer, "%.*s:%u/%.*s", static_cast<int>(host.size()),
                        host.data(), static_cast<unsigned>(port), static_cast<int>(path.size()), path.data());
  length_ = n > 0 ? std::strlen(data_) : 0;  // as C text: a NUL in host or path ends it
  return true;
}

void StorageKey::reset() {
  std::free(heap_);
  heap_ = nullptr;
  data_ = inline_;
  inline_[0] = '\0';
  length_ = 0;
}

void fillClientHeaders(std::string_view requestText, store::ClientHeaders& out) {
  copyHeaderValue(requestText, kUserAgent, out.userAgent);
  copyHeaderValue(requestText, kProxyAuthorization, out.proxyAuthorization);
  copyHeaderValue(requestText, kCookie, out.cookie);
}

// ---- the connection loop ----------------------------------------------------

BrowserService::BrowserService(Engine& e, ConnectionHooks h)
    : engine(e), hooks(std::move(h)), tunnels(e, hooks.browserActivity) {
  Network* network = &engine.network;
  engine.store.hooks().workerThreads = [network] { return network->gWorkerThreads.load(); };
  // A connection waiting for its next request lets go once the program stops.
  if (!hooks.request.stopping) hooks.request.stopping = [network] { return network->shuttingDown.load(); };
}

void BrowserService::serveBrowser(net::Socket s) {
  store::ResourceStore& store = engine.store;
  BrowserInput input;  // what the browser sent beyond the request being served
  // The browser's address, asked of the system once for the connection.
  uint32_t peer = 0;
  bool peerKnown = false;
  for (;;) {
    // 2. A fresh record for this request.
    REQUEST* request = new (std::nothrow) REQUEST;
    if (!request) {
      closeBrowser(engine, s, 0);
      return;
    }
    // 3. One request; a failed read ends the connection gracefully.
    uint8_t optionFlags = 0;
    uint32_t optionNumber = 0;
    char* text = nullptr;
    uint32_t length = 0;
    {
      // While it waits for a request the connection is idle: a shutdown ends
      // the wait at once.
      RequestWait waiting(engine.network, s);
      length = getBrowserTarget(s, *request, &text, &optionFlags, &optionNumber, hooks.request, &input);
    }
    if (length == 0 || !text) {
      delete request;
      if (input.badRequest) {
        // Framing that two parties could read differently goes nowhere.
        engine.origin.sendToSocket(s, kBadRequestAnswer, sizeof kBadRequestAnswer - 1, nullptr, nullptr);
      }
      closeBrowser(engine, s, 1);
      return;
    }
    // The rest of the body, when it streams: the connection can serve a next
    // request only once all of it has been read.
    std::shared_ptr<BodyStream> body = request->body;
    request->length = length;
    const std::string_view requestText(text, length);

    // 4-6. Activity, the persistence wish, the browser's header values.
    if (hooks.browserActivity) hooks.browserActivity();
    const bool wantsPersistent =
        engine.settings.PersistentCon && findNoCase(requestText, "Proxy-connection: keep-alive") != npos;
    store::ClientHeaders clientHeaders;
    fillClientHeaders(requestText, clientHeaders);

    // 7-8. A browser's request, its copy for this thread and its key.
    request->depth = 0;
    REQUEST* copy = new (std::nothrow) REQUEST;
    REQUEST* fetch = nullptr;  // a new fetch, run below on this thread
    StorageKey key;
    if (!copy || !copy->copyFrom(*request) ||
        !key.build(request->host.view(), request->port, request->path.view())) {
      delete copy;
      delete request;
      closeBrowser(engine, s, 0);
      return;
    }
    copy->handle = -1;
    copy->progress = nullptr;  // the fetcher's record is the fetcher's, see sendResource

    // The header viewer's copy of the request, made before the hold below.
    const store::ViewerHeaders shownRequest = store::ViewerHeaders::of(requestText);

    // The new entry and its writer and reader, made before the hold: a
    // request that a prefetched entry answers frees them unused.
    store::EntryMakings made;
    store.prepareEntry(made, key.view(), &clientHeaders, &shownRequest, 2);
    // A new fetch's progress record, taken before the hold as well (the
    // table has its own lock); released below when no fetch needs it.
    PROGRESS* progress = engine.progress.take(request->host.c_str());

    // 9-10. Under the store mutex: a prefetched entry with this key? Without
    // a lookup (a key too long to match) the second hold is taken here, so
    // that every path below releases the same two holds.
    store.lock();
    bool released = false;  // both holds let go by the branch taken
    int found = -1;
    if (key.size() < kKeyBuffer) found = store.findPrefetched(key.view());
    else store.lock();

    if (found >= 0) {
      store.claimPrefetched(found, s);
      store.setRequestHeaders(found, shownRequest);
      if (store.doneByIndex(found) && hooks.prefetchLinks) hooks.prefetchLinks(found);
      copy->handle = store.openHandle(found, store::HANDLE_READER, &made);
      delete request;
      request = nullptr;
    } else if (!body && tunnels.start(text, s, input.carry)) {
      // 11. The tunnel owns the socket now; this thread ends without closing it.
      delete copy;
      delete request;
      debug::out("Browser --> Proxy : Secure\n");
      store.unlock();
      store.unlock();
      engine.progress.release(progress);
      return;
    } else if (hooks.handleCommand &&
               hooks.handleCommand(request, key.view(), s, *copy, clientHeaders, optionFlags, optionNumber)) {
      // 12. Answered by the command interface, which released one hold.
    } else {
      // 13. A new fetch under this key. Its reader is opened with the
      // writer, so the fetch cannot write before the reader is open.
      int index = -1;
      int writer = -1;
      if (progress) {
        const int mode = request->adMark ? store::HANDLE_WRITER_NOLASTMOD : store::HANDLE_WRITER;
        writer = store.openEntry(key.view(), mode, 0, 0, &clientHeaders, nullptr, s, &index, optionFlags, 0, &made);
        progress->status = PROGRESS_STARTED;
        progress->S = s;
        progress->cookie = static_cast<unsigned char>(clientHeaders.cookie[0]);
        progress->terminate = 0;  // a browser waits on this transfer
      }
      if (writer >= 0) {
        progress->idx = index;
        copy->handle = store.openEntry(key.view(), store::HANDLE_READER, 0, 0, nullptr, nullptr, 0, &index, 0, 0, &made);
      }
      store.unlock();
      store.unlock();
      released = true;
      if (writer >= 0) {
        request->progress = progress;
        request->handle = writer;
        // Without a reader (no handle left) nobody would see the answer.
        if (copy->handle >= 0) {
          fetch = request;  // the fetch's from now on
          request = nullptr;
        } else {
          // No reader for the fetch: its entry goes again.
          request->progress = nullptr;
          request->handle = -1;
          store.discard(writer);
          if (copy->handle >= 0) store.closeHandle(copy->handle);
          copy->handle = -1;
          store.closeHandle(writer);
          engine.progress.release(progress);
        }
      } else if (progress) {
        engine.progress.release(progress);
      }
      progress = nullptr;
      delete request;
      request = nullptr;
    }

    // 14. The reader, inside the last hold: the fetcher cannot have written
    // or closed the entry before it is open.
    if (!released) {
      if (copy->handle < 0)
        copy->handle = store.openEntry(key.view(), store::HANDLE_READER, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0);
      store.unlock();
    }
    made = {};  // what the holds did not use
    engine.progress.release(progress);  // no new fetch took it
    delete request;  // a command that did not take it

    // 15. The response, and whether the connection stays. A fetch of our
    // own hands each piece to the delivery as it is stored; what is left
    // when it ends (its last bytes, or an error page) goes after it.
    bool keep = false;
    if (copy->handle >= 0) {
      if (!peerKnown) {
        peer = store.browserAddress(s);
        peerKnown = true;
      }
      Delivery delivery(engine, s, *copy, &peer);
      if (fetch) fetchAndDeliver(engine, fetch, [&delivery] { delivery.pump(false); });
      while (delivery.pump(true)) {
      }
      keep = delivery.finish() != 0 && wantsPersistent;
    }
    if (body) {
      // A body not read to its end (the answer came from elsewhere, or
      // before the upload was done) leaves the connection unreadable: the
      // fetcher lets go of the socket and the connection closes.
      if (body->complete()) {
        input.carry.insert(0, body->takeSurplus());
      } else {
        body->abandon();
        keep = false;
      }
    }

    // 16.
    delete copy;
    key.reset();
    if (keep) {
      debug::out("Browser --> Proxy : Persistant\n");
      continue;
    }
    debug::out("Browser --> Proxy : Closing\n");
    closeBrowser(engine, s, 1);
    return;
  }
}

EngineParts BrowserService::networkParts() {
  EngineParts parts;
  parts.serveBrowser = [this](int s) { serveBrowser(s); };
  // Every transfer is told to stop and the store waits for it; prefetched
  // and crawler entries are dropped; tunnels are cancelled alongside.
  parts.stopTransfers = [this] {
    tunnels.stopAll();
    engine.store.storeShutdown();
  };
  parts.closeRemaining = [this] {
    tunnels.stopAll();
    engine.store.dropPrefetched(true);
    engine.store.dropFerretEntries(true);
  };
  // What is left of the shutdown's time goes to the tunnels and lookups.
  parts.releaseEngine = [this] {
    tunnels.waitAll(clock::scaledMs(engine.network.shutdownMsLeft()));
    engine.origin.pool().closeAll();
    engine.origin.dnsCache().flush(false);
    engine.origin.resolver().waitForLookups(engine.network.shutdownMsLeft());
  };
  return parts;
}

}  // namespace qv::proxy
