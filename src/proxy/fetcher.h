// The fetcher: the thread that fills one store entry from the network (or
// the upstream proxy), and the background fetches started for links found
// in pages, at most PrefetchThreads of them at once. Each fetcher owns its
// REQUEST and releases it when it ends.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/net.h"
#include "store/memfile.h"

namespace qv::proxy {
struct Engine; struct REQUEST; class BodyStream;
// The fetcher thread's body: fills the request's entry from the network and
// finishes or discards it. Owns `request` (a heap REQUEST, released here).
void fetchResource(Engine& engine, REQUEST* request);
// fetchResource for a browser's own request on the browser connection's
// thread: `deliver` is called each time the entry has new bytes for its
// reader (after each stored piece, and once the entry is finished), so that
// the thread passes them on itself, with no hand-over to another thread and
// back. `deliver` must take every byte that is ready: the fetch never waits
// for room behind a reader on its own thread.
void fetchAndDeliver(Engine& engine, REQUEST* request, const std::function<void()>& deliver);
// Starts a fetcher thread for `request`, counted in gWorkerThreads before it
// starts. On false no thread runs and the caller still owns the request.
bool startFetcher(Engine& engine, REQUEST* request);
// Starts a background fetch for a parsed link (a prefetch or crawler entry
// with its own fetcher thread); releases `url`. Returns 1 when a fetch was
// started, 0 when none was needed (the page is stored: the linked-again hook
// ran) or possible. When every background slot is taken the fetch is
// started all the same and its thread waits for a slot.
int startBackgroundFetch(Engine& engine, REQUEST* url, const store::ClientHeaders* headers, int32_t* fnump,
                         const char* referrerKey, uint32_t hops);

// What tryBackgroundFetch did with a link.
enum class BackgroundStart {
  Started,     // a fetch runs for it, in a slot of its own
  NotStarted,  // none was needed or possible, as with startBackgroundFetch
  NoSlot,      // every slot is taken: nothing was done; try again when one frees
};
// startBackgroundFetch for a caller that keeps its links waiting itself
// instead of a thread each: starts the fetch only when a background slot is
// free now (and no thread waits for one), counting it into that slot.
// Releases `url` in every case.
BackgroundStart tryBackgroundFetch(Engine& engine, REQUEST* url, const store::ClientHeaders* headers,
                                   int32_t* fnump, const char* referrerKey, uint32_t hops);

// Connects for `copy` (attempts 0 and 1 may reuse a pooled connection, 2 and
// 3 never do, nor does a request that must not be sent twice) and sends the
// request built from the browser's `text`, then the rest of its body from
// `body` when there is one. Returns the connected socket with the bytes of
// the text sent in *sentLength and, in *bodyCut, whether the server answered
// before it had the whole body; or net::kInvalidSocket: attempt 4 and later,
// no connection, or a failed send.
net::Socket sendWebRequest(Engine& engine, REQUEST& copy, const char* text, uint32_t textLength, long* sentLength,
                           int attempt, BodyStream* body = nullptr, bool* bodyCut = nullptr);
// The first-data hook: once more than a day has passed since the last daily
// reset the DNS cache is flushed; the first fetch after a reset clears the
// day's transfer counters; the clock adjuster is started when asked for.
void dailyCheck(Engine& engine);
}  // namespace qv::proxy
