// The browser connection loop: the thread body that serves one browser
// connection, request after request, answering each from a stored entry, the
// command interface, a tunnel or a new fetch, and deciding whether the
// connection stays open. BrowserService bundles it with its tunnels and hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/net.h"
#include "proxy/network.h"
#include "proxy/request_reader.h"
#include "proxy/tunnel.h"
#include "store/memfile.h"

namespace qv::proxy {

struct Engine;
struct REQUEST;

inline constexpr size_t kKeyBuffer = 4096;  // keys longer than this (with slack) are allocated

// "%s:%d/%s" of host, port and path (the path without its leading slash),
// built in place, or in an allocated buffer when host length plus path length
// plus 32 exceeds 4096.
class StorageKey {
 public:
  StorageKey() = default;
  ~StorageKey() { reset(); }
  StorageKey(const StorageKey&) = delete;
  StorageKey& operator=(const StorageKey&) = delete;

  // false when the buffer could not be allocated (the key is then empty).
  bool build(std::string_view host, uint32_t port, std::string_view path);
  void reset();
  std::string_view view() const { return {data_, length_}; }
  size_t size() const { return length_; }
  bool allocated() const { return heap_ != nullptr; }

 private:
  char inline_[kKeyBuffer] = {};
  char* heap_ = nullptr;
  char* data_ = inline_;
  size_t length_ = 0;
};

// The User-Agent, Proxy-authorization and Cookie values of a request text:
// each runs from after its name (found letter case aside) to the first CR,
// LF or the end, at most 1023 characters; empty when the header is absent.
void fillClientHeaders(std::string_view requestText, store::ClientHeaders& out);

// Calls into later parts of the engine. Each empty member answers nothing.
struct ConnectionHooks {
  // The request filter and request-header log, given to getBrowserTarget.
  RequestHooks request;
  // The resource bars' browser activity mark (connection and tunnel threads).
  std::function<void()> browserActivity;
  // The pseudo-host command interface, called with `csRMD` held twice. It
  // returns 1 when it answered the request itself: it has then placed a
  // reader MEMHANDLE in copy.handle or left a stored entry under `key`, and
  // released one hold of `csRMD`. It may take the REQUEST (setting the
  // pointer to null); otherwise the loop releases it. 0: not a command,
  // nothing changed.
  std::function<int(REQUEST*& request, std::string_view key, net::Socket s, REQUEST& copy,
                    const store::ClientHeaders& clientHeaders, uint8_t optionFlags, uint32_t optionNumber)>
      handleCommand;
  // A browser claimed a finished prefetched entry: prefetch its links.
  std::function<void(int index)> prefetchLinks;
};

// Serves the browser connections of one engine.
class BrowserService {
 public:
  explicit BrowserService(Engine& engine, ConnectionHooks hooks = {});
  BrowserService(const BrowserService&) = delete;
  BrowserService& operator=(const BrowserService&) = delete;

  // The connection thread for an accepted, non-blocking browser socket; it
  // returns when the connection has ended (closed, or handed to a tunnel).
  // It does not count itself in gWorkerThreads: the thread's starter
  // (Network::serveBrowser) counts it before the thread starts and uncounts
  // it when this returns, so that shutdown can never miss a thread that is
  // about to start.
  void serveBrowser(net::Socket s);

  // The network's calls for this engine: serveBrowser, the store's shutdown
  // steps (with the tunnels), and the release of the pool, the DNS cache and
  // the name lookups.
  EngineParts networkParts();

  Engine& engine;
  ConnectionHooks hooks;
  Tunnels tunnels;
};

}  // namespace qv::proxy
