// The in-memory resource store: 200 MEMFILE entries and 200 MEMHANDLEs under
// the recursive mutex `csRMD`. Writers append responses, readers stream them
// out at their own pace, prefetched entries wait to be claimed, and the store
// decides when an entry's data may be consumed, when it is discarded and
// when it is deleted. Calls into other subsystems go through StoreHooks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/relaxed.h"
#include "platform/net.h"
#include "platform/sync.h"
#include "proxy/progress.h"
#include "store/memfile.h"

namespace qv::settings {
class Settings;
}

namespace qv::store {

inline constexpr uint32_t kWaitForDataMs = 500;
// How far a fetcher may run ahead of the one browser a download streams to.
// A streamed download's fetcher waits while its browser is more than this
// behind: enough that neither side waits for the other to be woken while
// both keep up, small enough that one download holds a few megabytes at
// most, whatever the size of the file.
inline constexpr int32_t kStreamAheadMax = 1024 * 1024;
// How far a streamed entry's buffer may reach before what its reader has
// taken is moved out of the way even when that means copying much of it.
inline constexpr int32_t kStreamSpan = 4 * 1024 * 1024;
// The most a response may hold back from its readers before its header
// block is processed (a header block that does not end, bytes that are not
// an HTTP response): past it the response is given up, so that a server
// cannot make the store hold without bound what no browser will ever see.
inline constexpr int32_t kHeldBackMax = 1024 * 1024;
inline constexpr uint32_t kShutdownStepMs = 250;
inline constexpr int kShutdownSteps = 20;  // 20 x 250 ms = 5 s
inline constexpr size_t kRedirectMax = 4096;
inline constexpr char kRemovedTag[] = "(removed)";

// Calls into the subsystems around the store. Each empty member does nothing
// (or gives the neutral answer named). They run with `csRMD` held.
struct StoreHooks {
  // Per-site filter bits for a key (empty: 0).
  std::function<uint32_t(std::string_view key)> siteFilter;
  // The entry leaves the Web Tools window's prefetch list.
  std::function<void(int index, std::string_view key)> removePrefetchEntry;
  // A claimed entry enters the site map with its page state, key and status.
  std::function<void(filter::PAGESTATE* H, std::string_view key, int32_t respcode)> siteMapAdd;
  // An entry with a page state goes away: tell the site map and free the
  // state (the store cannot free a record it does not know).
  std::function<void(filter::PAGESTATE* H)> releasePageState;
  // SavedSeconds changed: refresh the statistics and the tray tip.
  std::function<void()> statisticsChanged;
  // The number of prefetched pages differs from the one the tray tip shows.
  std::function<void(int32_t prefetches)> trayTip;
  // Response header processing and page scanning after each append; it may
  // set `header`, `html`, `respcode`, `rsh`, `siz_rdy`, `dsize` ... and *blocked.
  std::function<void(int handle, int index, MEMFILE& m, proxy::PROGRESS* progress, int* blocked)>
      processHeaders;
  // The page scanner over the bytes a writer appended to a page (html -1
  // with `H`): `scanPage` runs on the writer's thread without `csRMD`,
  // holding the entry's `scanLock`, and may change only `H` and the bytes
  // from `siz_rdy` on; it returns how many bytes at the end to hold back.
  // `pageScanned` follows with `csRMD` held again, to release what was
  // scanned and insert what the scan asked for. Both empty: the page's
  // bytes stay held back until the writer finishes.
  std::function<int32_t(MEMFILE& m)> scanPage;
  std::function<void(int index, MEMFILE& m, int32_t held)> pageScanned;
  // The closing script to append when the writer finishes (empty: none).
  std::function<std::string(const MEMFILE& m)> closingScript;
  // A redirect of a prefetched page: fetch `url` (host:port/path form, to be
  // parsed with parseURL) in the background with `hops` redirects left; the
  // new entry takes the redirected entry's prefetch `level`.
  std::function<void(std::string_view url, const ClientHeaders& ch, std::string_view referrer, uint32_t hops,
                     uint32_t level)>
      backgroundFetch;
  // The crawl's visited test and its queue, for redirects of crawl entries.
  std::function<bool(void* ferret, std::string_view url)> ferretIsNew;
  std::function<void(void* ferret, std::string_view url, const ClientHeaders& ch, uint32_t depth, uint32_t hops)>
      ferretEnqueue;
  // One fetch of the crawl has ended.
  std::function<void(void* ferret)> ferretFetchEnded;
  // The message-board redirect may rewrite a prefetched response.
  std::function<void(int index, MEMFILE& m)> boardRedirect;
  // Live connection and fetcher threads (empty: 0), for storeShutdown.
  std::function<int()> workerThreads;
  // IPv4 address (network order) of a connected socket's peer (empty: 0).
  std::function<uint32_t(net::Socket s)> peerAddress;
  // Memory policy for `buf` growth (empty: allowed); false makes tryGrow fail.
  std::function<bool(size_t bytes)> mayGrow;
};

// What one step of a reader found, all in one hold of `csRMD`: a reader's
// loop takes the store mutex once per piece instead of once per question.
struct ReadStep {
  int discarded = -1;         // as isDiscarded; nothing else is filled unless 0
  int32_t count = 0;          // bytes copied, as readData
  int32_t header = 0;         // as headerState
  int64_t framedLength = -1;  // as framedLength
  bool done = true;           // as readerDone, once the bytes are taken
  bool more = false;          // ready bytes are left that did not fit
};

// A header block as the header viewer is to keep it, its credentials hidden
// (the copy exists only to be shown). Made without the store's lock, since
// the hiding reads the whole block; `fits` is false for a block too long to
// keep.
struct ViewerHeaders {
  bool fits = false;
  std::string shown;
  static ViewerHeaders of(std::string_view text);
};

// A new entry and the handles a request opens on it, made before the store's
// lock is taken (`prepareEntry`): the hold that then publishes them
// (`openEntry`, `openHandle`) allocates and clears nothing, and that hold is
// what every other transfer waits on. What the hold does not use is freed
// with the makings, after it.
struct EntryMakings {
  std::unique_ptr<MEMFILE> entry;
  std::unique_ptr<MEMHANDLE> handles[2];
  std::unique_ptr<MEMHANDLE> takeHandle() {
    for (auto& h : handles)
      if (h) return std::move(h);
    return nullptr;
  }
};

class ResourceStore {
 public:
  explicit ResourceStore(settings::Settings& settings, StoreHooks hooks = {});
  ~ResourceStore();  // frees whatever is left
  ResourceStore(const ResourceStore&) = delete;
  ResourceStore& operator=(const ResourceStore&) = delete;

  StoreHooks& hooks() { return hooks_; }

  // ---- the store mutex ----
  // Takes `csRMD` without time limit; on the UI thread messages are pumped
  // while waiting.
  void lock();
  void unlock();
  sync::RecursiveMutex& csRMD() { return csRMD_; }
  // The periodic maintenance of the UI thread's tick: the counts made anew,
  // only when the mutex is free at once (the tick never waits for it).
  // false when it was not.
  bool tryPeriodicMaintenance();

  // ---- operations ----
  // The browser lookup. Found: the index, `csRMD` not held by the call. -1:
  // `csRMD` stays held once more; the caller releases it.
  int findPrefetched(std::string_view key);
  // Mode 1 opens a reader on an entry with exactly this key (index hint in
  // *index when >= 0); modes 2 and 3 create an entry and return its writer,
  // its index through `index`. -1 when there is no such entry or no room.
  // With `made`, the entry and handles come from there (made for this key
  // and these client headers); without, they are made in the hold.
  int openEntry(std::string_view key, int mode, uint32_t prefetch, uint32_t hw, const ClientHeaders* ch,
                int32_t* fnump, net::Socket browserSocket, int* index, uint8_t optionFlags, uint32_t hops,
                EntryMakings* made = nullptr);
  int openHandle(int index, int32_t typ, EntryMakings* made = nullptr);
  // Makes, without the lock, an entry for `key` with the client headers, its
  // site's filter bits and the request's copy for the header viewer, and
  // `handles` (at most 2) handles on it. false when memory ran out.
  bool prepareEntry(EntryMakings& made, std::string_view key, const ClientHeaders* ch, const ViewerHeaders* request,
                    int handles);
  int closeHandle(int handle);
  void deleteEntry(int index);
  // Appends and processes the bytes, then scans what a page got new
  // (scanAppended).
  int writeData(int handle, const char* bytes, int32_t count, int32_t* outCount, int* blocked,
                proxy::PROGRESS* progress);
  // writeData without the scan: for a writer that holds `csRMD` around the
  // append and calls scanAppended once it has let go, so that the scan of
  // a page, the one long step of a write, keeps no other transfer waiting.
  int appendData(int handle, const char* bytes, int32_t count, int32_t* outCount, int* blocked,
                 proxy::PROGRESS* progress);
  // Scans the bytes last appended to the writer's page, if any wait for it,
  // then releases them to the readers. Runs the scan without `csRMD` unless
  // the caller holds it. 0 when the handle or its entry is gone meanwhile.
  int scanAppended(int handle);
  // Bytes of the writer's page wait for scanAppended.
  bool scanPending(int handle);
  // Receiving straight into the buffer, which saves copying every byte of a
  // large download once more: room for `capacity` bytes after the stored
  // ones, for a writer whose entry is a plain response streamed to its
  // browser (not a page under the scanner, a prefetch or a crawl entry).
  // nullptr when the entry does not qualify or the room cannot be had: the
  // writer then uses writeData. Until commitWrite the room is the writer's:
  // the buffer is not resized and nothing is moved into it.
  char* reserveWrite(int handle, int32_t capacity);
  // Takes `count` bytes received into the reserved room as writeData takes
  // its bytes (same results); 0 just gives the room back.
  int commitWrite(int handle, int32_t count, int32_t* outCount, int* blocked, proxy::PROGRESS* progress);
  int readData(int handle, char* buffer, int32_t capacity, int32_t* count);
  // isDiscarded, then readData, headerState, framedLength and readerDone.
  ReadStep readStep(int handle, char* buffer, int32_t capacity);
  // Sending straight from the buffer, for the sole reader of the same kind of
  // entry reserveWrite serves: up to `capacity` ready bytes in place, which
  // stay where they are, unchanged, until releaseData (a growing buffer keeps
  // its old storage for them, a deleted entry leaves it with the handle).
  // nullptr when the entry does not qualify or nothing is ready: readData
  // then does the same work by copying.
  const char* peekData(int handle, int32_t capacity, int32_t* count);
  // The reader has sent the `count` bytes peekData gave: they are taken as
  // readData takes them. 0 when the entry is gone.
  int releaseData(int handle, int32_t count);
  void finishEntry(int handle, proxy::PROGRESS* progress);
  void waitForData(int handle);
  // Backpressure for a writer whose entry is streamed (spool 0) to exactly one
  // reader and not a crawl's: while that reader has more than `limit` bytes
  // still to take, waits up to `ms` for it to take some and returns 1 (the
  // caller checks its transfer and asks again). 0 at once when there is room,
  // when the entry is not streamed so, is discarded or gone: a prefetch
  // without a reader, a spooled entry and a crawl entry are never held back.
  int waitForRoom(int handle, int32_t limit, uint32_t ms);
  int readerDone(int handle);
  int isDiscarded(int handle);
  int isDiscardedIndex(int index);  // without taking the lock
  int discard(int handle);
  int discardIndex(int index);
  int browserPresent(int handle);
  void claimPrefetched(int index, net::Socket browserSocket);
  // Returns the entry's index, -1 when the handle has no entry.
  int setBrowserSocket(int handle, net::Socket s);
  // The same with the browser's address already known (browserAddress):
  // a connection asks the system once, not for every response.
  int setBrowserSocket(int handle, net::Socket s, uint32_t peer);
  uint32_t browserAddress(net::Socket s) const { return hooks_.peerAddress ? hooks_.peerAddress(s) : 0; }
  void setServerSocket(int handle, net::Socket s, net::SockAddr server);
  void recountStore();
  void trimPrefetched();
  void dropPrefetched(bool stop);
  void dropFerretEntries(bool stop);
  int storeShutdown();

  // ---- accessors (neutral values for an invalid handle or index) ----
  int32_t responseCode(int handle);                          // -1
  void setFerret(int handle, void* ferret, uint32_t ferretIndex);
  void* ferretOf(int handle);                                // nullptr
  int32_t doneByIndex(int index) const;                      // without the lock; 0
  int isScannedPage(int handle);                             // `html` is -1
  int clientHeaders(int handle, ClientHeaders& out);         // 1/0
  int clientHeadersByIndex(int index, ClientHeaders& out);   // 1/0
  uint32_t prefetchOf(int handle);                           // 0
  filter::PAGESTATE* pageState(int handle);                  // nullptr
  filter::PAGESTATE* pageStateByIndex(int index);            // nullptr
  // What the writer `handle` made before this hold, lent to the processing
  // of its headers until endLoan, in the same hold (false, and not lent,
  // when the entry is gone). What the processing takes leaves `made`.
  bool lendMakings(int handle, HeadMakings* made);
  void endLoan(int handle);
  // The header viewer's copy of a header block, as setResponseHeaders keeps
  // it; made without the lock.
  static void makeViewerCopy(std::string_view block, HeaderCopy& out);
  int entryIndex(int handle);                                // -1 passes through
  int copyTag(int handle, ByteBuffer& out, size_t* length);  // 1/0, NUL-terminated
  int copyTagByIndex(int index, ByteBuffer& out, size_t* length);
  // The header viewer's copies; the credentials are hidden before the hold.
  int setRequestHeaders(int index, const ViewerHeaders& v);  // 1 kept, 0 cleared or invalid
  int setResponseHeaders(int index, const ViewerHeaders& v);
  int setRequestHeaders(int index, std::string_view text) { return setRequestHeaders(index, ViewerHeaders::of(text)); }
  int setResponseHeaders(int index, std::string_view text) { return setResponseHeaders(index, ViewerHeaders::of(text)); }
  int copyRequestHeaders(int index, ByteBuffer& out, size_t* length);
  int copyResponseHeaders(int index, ByteBuffer& out, size_t* length);
  int waitsForBrowser(int index);                            // prefetched, no crawl, Options bit 1
  // The response's framing as the fetcher found it (see MEMFILE::framedLength).
  void setFraming(int handle, int64_t browserLength);
  void setEndedWhole(int handle);
  // 1 when the browser can tell where the finished response ended: its
  // headers give the length and the body had exactly that length.
  int endKnownToBrowser(int handle);
  int64_t framedLength(int handle);                          // -1
  int32_t headerState(int handle);                           // `header`; 0
  proxy::ServerConnection* serverConnection(int handle);     // nullptr

  // ---- counters and state ----
  Relaxed<int32_t> gThreads;      // open handles
  Relaxed<int32_t> gMemFiles;     // entries not prefetched, or of a crawl
  Relaxed<int32_t> gPrefetches;   // prefetched entries of no crawl
  Relaxed<int32_t> DisplayedPrefetchCount;
  // Set when no browser entry is in the store; reset when one is created.
  sync::Event& browserIdle() { return browserIdle_; }
  // Set by a stopping drop: no new background fetches from then on.
  bool backgroundFetchesForbidden() const { return noBackgroundFetches_.load(); }

  // Occupied slots (each takes `csRMD`).
  int entriesInUse();
  int handlesInUse();
  // Direct access for the header processing and diagnostics; the caller holds
  // `csRMD`. nullptr for a free slot or an out-of-range index.
  MEMFILE* entry(int index);
  MEMHANDLE* handle(int handle);
  // The entry a handle is on (nullptr when the handle is invalid or its entry
  // is gone); the caller holds `csRMD`.
  MEMFILE* entryOfHandle(int handle);

 private:
  class Hold;
  void wakeAll(int index);
  void freeHandle(int handle);
  void redirectOfPrefetch(int index, MEMFILE& m);
  bool growBuffer(MEMFILE& m, size_t need);
  // Room in buf for `count` more bytes and the terminator, growing it to at
  // least `atLeast` when it must grow. Failing, the entry goes (its readers
  // see it gone and stop) when `dropOnFailure`.
  bool makeRoom(int h, MEMFILE& m, int32_t count, bool dropOnFailure, int64_t atLeast = 0);
  // What every append does once its bytes are in place after `siz`.
  // The bytes a reader has just taken: a writer held back for room is woken
  // and a streamed buffer compacted.
  void taken(MEMFILE& m, MEMHANDLE& mh, int32_t n);
  // The sole reader no longer sends straight from the entry's storage.
  void unpin(MEMFILE& m);
  // The one reader of an entry, or nullptr when it has none or several.
  MEMHANDLE* soleReader(int index, const MEMFILE& m);
  // Drops what the sole reader of a streamed entry has taken, when moving
  // the rest costs little for what it took; `room` is what the writer is
  // about to append.
  void compactStream(MEMFILE& m, MEMHANDLE& reader, int32_t room);
  int appended(int h, int32_t count, int32_t* outCount, int* blocked, proxy::PROGRESS* progress);
  void dropFront(MEMFILE& m, int index, int32_t n);
  void dropEntries(bool stop, bool crawl);
  void pump(uint32_t ms);
  void setDone(int index, int32_t v);
  // `cankill` becomes CANKILL_DISCARD (the one way an entry is discarded).
  void markDiscarded(int index, MEMFILE& m);

  settings::Settings& settings_;
  StoreHooks hooks_;
  sync::RecursiveMutex csRMD_;
  MEMFILE* entries_[kStoreEntries] = {};
  MEMHANDLE* handles_[kStoreHandles] = {};
  int32_t handleCount_ = 0;  // open handles, kept so that nothing counts them
  Relaxed<int32_t> doneFlags_[kStoreEntries];  // `done` by index, readable without the lock
  // 1 while the slot holds an entry that is not discarded, readable without
  // the lock: a transfer asks it between every two pieces it sends.
  Relaxed<uint8_t> usable_[kStoreEntries];
  // What each slot holds, kept beside the table so that the walks over every
  // slot (the prefetched-entry lookup, the counts, the trimming) read this
  // one small array, not every entry's record, which other transfers are
  // writing. noteKind updates a slot after its entry or its prefetch level or
  // crawl changed, and keeps the number of slots of each kind with it, so
  // that the counts after every open and close cost nothing.
  enum SlotKind : uint8_t { SLOT_EMPTY, SLOT_BROWSER, SLOT_PREFETCHED, SLOT_KINDS };
  uint8_t kind_[kStoreEntries] = {};
  int32_t kindCount_[SLOT_KINDS] = {kStoreEntries, 0, 0};
  void noteKind(int index);
  // The entry index of each open handle (-1 for a free slot), beside the
  // handle table for the same reason: the walks that look for an entry's
  // handles (its wake-ups, its sole reader, its readers' offsets) read this
  // array and touch only the handles that are the entry's.
  int16_t handleEntry_[kStoreHandles];
  // Each entry's open handles are also a list (from MEMFILE::firstHandle
  // on, linked here), so that the walks over one entry's handles, several
  // in every transfer, touch only that entry and its handles, not the
  // arrays that every other transfer writes. The handles of a deleted
  // entry leave its list with it.
  int16_t handleNext_[kStoreHandles];
  void unlinkHandle(int h);
  // Calls f(h, handle) for every open handle on the occupant `serial` of
  // entry slot `index`; f may free the handle it is given.
  template <typename F>
  void forEachHandleOf(int index, uint64_t serial, F&& f) {
    const MEMFILE* m = entries_[index];
    if (m && m->serial == serial) {
      for (int h = m->firstHandle, next; h >= 0; h = next) {
        next = handleNext_[h];
        f(h, *handles_[h]);
      }
      return;
    }
    // A former occupant's handles, which no list holds any longer.
    for (int h = 0; h < kStoreHandles; ++h)
      if (handleEntry_[h] == index && handles_[h]->serial == serial) f(h, *handles_[h]);
  }
  uint64_t nextSerial_ = 1;
  sync::Event browserIdle_{true, true};
  Relaxed<bool> noBackgroundFetches_;
};

}  // namespace qv::store
