// The resource store's operations: creating and opening entries, appending
// and streaming their data, the wake-ups of waiting readers, discarding,
// closing and deleting, the prefetched-entry lookup and its limits, and the
// shutdown sweep. Every table and field is touched only under `csRMD`.
#include "store/resource_store.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>

#include "platform/clock.h"
#include "platform/ui.h"
#include "proxy/request.h"
#include "settings/settings.h"
#include "common/credential_hiding.h"
#include "common/text_search.h"
#include "store/url_equivalence.h"

namespace qv::store {

// Scoped hold of `csRMD` taken through the message-dispatching wait.
class ResourceStore::Hold {
 public:
  explicit Hold(ResourceStore& s) : s_(s) { s_.lock(); }
  ~Hold() { s_.unlock(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  ResourceStore& s_;
};

namespace {

uint32_t nowSeconds() { return static_cast<uint32_t>(clock::now()); }

int copyOut(std::string_view text, ByteBuffer& out, size_t* length) {
  if (!out.tryGrow(text.size() + 1)) return 0;
  if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());
  out.data()[text.size()] = '\0';
  if (length) *length = text.size();
  return 1;
}

// The header viewer's copy, when the block is short enough to be kept.
bool keepForViewer(HeaderCopy& copy, const ViewerHeaders& v) {
  if (!v.fits) {
    copy.clear();
    return false;
  }
  return copy.assign(v.shown, std::max(kHeaderCopyMax, v.shown.size()));
}

// A record with its first buffer and its key: the allocations and the
// clearing of kilobytes that a new entry costs, done before any hold.
std::unique_ptr<MEMFILE> newEntry(std::string_view key) {
  std::unique_ptr<MEMFILE> m(new (std::nothrow) MEMFILE);
  if (!m || !m->buf.tryGrow(kBufStep) || !m->tag.assign(key)) return nullptr;
  m->buf.data()[0] = '\0';
  m->allcd = kBufStep;
  m->taglen = static_cast<int32_t>(key.size());
  return m;
}

// A handle with its wake-up event, created signalled, on the entry `tag`.
std::unique_ptr<MEMHANDLE> newHandle(std::string_view tag) {
  std::unique_ptr<MEMHANDLE> mh(new (std::nothrow) MEMHANDLE);
  if (!mh) return nullptr;
  try {
    mh->eid = std::make_shared<sync::Event>(true, true);
  } catch (...) {
    return nullptr;
  }
  if (!mh->tag.assign(tag)) return nullptr;
  return mh;
}

// End of the header block ("\r\n\r\n", "\r\r" or "\n\n"), npos when absent.
// Each search looks only where it could still come first.
size_t headerEnd(std::string_view r) {
  size_t best = std::string_view::npos;
  for (std::string_view sep : {std::string_view("\r\n\r\n"), std::string_view("\r\r"), std::string_view("\n\n")}) {
    size_t p = r.substr(0, best == std::string_view::npos ? r.size() : best + sep.size() - 1).find(sep);
    if (p != std::string_view::npos && (best == std::string_view::npos || p < best)) best = p;
  }
  return best;
}

}  // namespace

ResourceStore::ResourceStore(settings::Settings& settings, StoreHooks hooks)
    : settings_(settings), hooks_(std::move(hooks)) {
  std::fill(std::begin(handleEntry_), std::end(handleEntry_), int16_t{-1});
  std::fill(std::begin(handleNext_), std::end(handleNext_), int16_t{-1});
}

ResourceStore::~ResourceStore() {
  for (auto*& h : handles_) {
    delete h;
    h = nullptr;
  }
  for (int i = 0; i < kStoreEntries; ++i) {
    if (!entries_[i]) continue;
    if (entries_[i]->H && hooks_.releasePageState) hooks_.releasePageState(entries_[i]->H);
    delete entries_[i];
    entries_[i] = nullptr;
  }
}

void ResourceStore::lock() {
  // Only the user interface's thread has messages to pump while it waits;
  // every transfer takes the lock the short way, many times a request.
  if (!ui::isUiThread()) {
    csRMD_.lock();
    return;
  }
  ui::waitFor([this](uint32_t slice) { return csRMD_.lock(slice); }, sync::kInfinite);
}

void ResourceStore::unlock() { csRMD_.unlock(); }

MEMFILE* ResourceStore::entry(int index) {
  if (index < 0 || index >= kStoreEntries) return nullptr;
  return entries_[index];
}

MEMHANDLE* ResourceStore::handle(int h) {
  if (h < 0 || h >= kStoreHandles) return nullptr;
  return handles_[h];
}

MEMFILE* ResourceStore::entryOfHandle(int h) {
  MEMHANDLE* mh = handle(h);
  if (!mh) return nullptr;
  MEMFILE* m = entry(mh->idx);
  if (!m || m->serial != mh->serial) return nullptr;
  return m;
}

void ResourceStore::setDone(int index, int32_t v) {
  if (MEMFILE* m = entry(index)) m->done = v;
  if (index >= 0 && index < kStoreEntries) doneFlags_[index] = v;
}

void ResourceStore::wakeAll(int index) {
  if (MEMFILE* m = entry(index)) {
    forEachHandleOf(index, m->serial, [](int, MEMHANDLE& mh) { mh.eid->set(); });
    return;
  }
  for (int h = 0; h < kStoreHandles; ++h)
    if (handleEntry_[h] == index) handles_[h]->eid->set();
}

void ResourceStore::unlinkHandle(int h) {
  const int index = handleEntry_[h];
  MEMFILE* m = index >= 0 ? entries_[index] : nullptr;
  if (!m || m->serial != handles_[h]->serial) return;  // its entry, and its list, are gone
  for (int16_t* link = &m->firstHandle; *link >= 0; link = &handleNext_[*link]) {
    if (*link == h) {
      *link = handleNext_[h];
      return;
    }
  }
}

void ResourceStore::freeHandle(int h) {
  if (h < 0 || h >= kStoreHandles || !handles_[h]) return;
  unlinkHandle(h);
  delete handles_[h];
  handles_[h] = nullptr;
  handleEntry_[h] = -1;
  handleCount_ -= 1;
}

int ResourceStore::entriesInUse() {
  Hold hold(*this);
  return static_cast<int>(std::count_if(std::begin(entries_), std::end(entries_), [](auto* p) { return p; }));
}

int ResourceStore::handlesInUse() {
  Hold hold(*this);
  return handleCount_;
}

// ---- lookup and creation -------------------------------------------------

void ResourceStore::noteKind(int index) {
  const MEMFILE* m = entries_[index];
  const uint8_t kind = !m ? SLOT_EMPTY : m->prefetch != 0 && !m->ferret ? SLOT_PREFETCHED : SLOT_BROWSER;
  kindCount_[kind_[index]] -= 1;
  kindCount_[kind] += 1;
  kind_[index] = kind;
}

int ResourceStore::findPrefetched(std::string_view key) {
  lock();
  for (int i = 0; i < kStoreEntries; ++i) {
    if (kind_[i] != SLOT_PREFETCHED) continue;
    MEMFILE* m = entries_[i];
    if (m->tag.view() != key && !equivalentUrls(m->tag.view(), key)) continue;
    if (m->cankill != CANKILL_DISCARD) {
      unlock();
      return i;
    }
  }
  return -1;  // still held once: the caller creates the entry inside this hold
}

int ResourceStore::openHandle(int index, int32_t typ, EntryMakings* made) {
  Hold hold(*this);
  MEMFILE* m = entry(index);
  if (!m) return -1;
  for (int h = 0; h < kStoreHandles; ++h) {
    if (handleEntry_[h] >= 0) continue;  // taken (the small array, not the table itself)
    std::unique_ptr<MEMHANDLE> mh = made ? made->takeHandle() : nullptr;
    if (!mh) {
      mh = newHandle(m->tag.view());
    } else if (mh->tag.view() != m->tag.view() && !mh->tag.assign(m->tag.view())) {
      return -1;  // made for the request's key, opened on an equivalent one
    }
    if (!mh) return -1;
    mh->idx = index;
    mh->typ = typ;
    mh->siz = 0;
    mh->serial = m->serial;
    handles_[h] = mh.release();
    handleEntry_[h] = static_cast<int16_t>(index);
    handleNext_[h] = m->firstHandle;
    m->firstHandle = static_cast<int16_t>(h);
    handleCount_ += 1;
    m->uc += 1;
    return h;
  }
  return -1;
}

bool ResourceStore::prepareEntry(EntryMakings& made, std::string_view key, const ClientHeaders* ch,
                                 const ViewerHeaders* request, int handles) {
  made.entry = newEntry(key);
  if (!made.entry) return false;
  MEMFILE& m = *made.entry;
  if (ch) m.clientHeaders.copyFrom(*ch);
  m.Options = hooks_.siteFilter ? hooks_.siteFilter(key) : 0;
  if (request) keepForViewer(m.rqh, *request);
  for (int i = 0; i < handles && i < 2; ++i)
    if (!(made.handles[i] = newHandle(key))) return false;
  return true;
}

int ResourceStore::openEntry(std::string_view key, int mode, uint32_t prefetch, uint32_t hw, const ClientHeaders* ch,
                             int32_t* fnump, net::Socket browserSocket, int* index, uint8_t optionFlags,
                             uint32_t hops, EntryMakings* made) {
  Hold hold(*this);
  if (mode == HANDLE_READER) {
    int found = -1;
    if (index && *index >= 0) {
      MEMFILE* m = entry(*index);
      if (m && m->tag.view() == key) found = *index;
    } else {
      for (int i = 0; i < kStoreEntries && found < 0; ++i)
        if (entries_[i] && entries_[i]->tag.view() == key) found = i;
    }
    if (found < 0) return -1;
    int h = openHandle(found, HANDLE_READER, made);
    if (h < 0) return -1;
    MEMFILE* m = entries_[found];
    if (m->prefetch != 0 && !m->ferret) {
      if (hooks_.removePrefetchEntry) hooks_.removePrefetchEntry(found, m->tag.view());
      m->prefetch = 0;
      noteKind(found);
    }
    recountStore();
    return h;
  }
  if (mode != HANDLE_WRITER && mode != HANDLE_WRITER_NOLASTMOD) return -1;

  int slot = -1;
  for (int i = 0; i < kStoreEntries; ++i)
    if (kind_[i] == SLOT_EMPTY) {  // the small array, not the table itself
      slot = i;
      break;
    }
  if (slot < 0) return -1;
  if (hooks_.mayGrow && !hooks_.mayGrow(kBufStep)) return -1;
  EntryMakings local;
  if (!made || !made->entry) {
    if (!prepareEntry(local, key, ch, nullptr, 0)) return -1;
    made = &local;
  } else if (made->entry->tag.view() != key) {
    return -1;  // made for another key: a caller's mistake, nothing is opened
  }
  std::unique_ptr<MEMFILE> owned = std::move(made->entry);
  MEMFILE* m = owned.get();
  if (index) *index = slot;
  m->prefetch = prefetch;
  m->hw = hw;
  m->fnump = 0;
  if (fnump) *fnump = -1;
  m->rsock = browserSocket;
  m->hops = hops;
  if (optionFlags & proxy::OPT_T) m->Options |= 0x80;
  if (optionFlags & proxy::OPT_N) m->Options |= 0x400;
  m->noLastModified = mode == HANDLE_WRITER_NOLASTMOD ? 1 : 0;
  m->rtime = nowSeconds();
  m->serverConn.slot = -1;
  m->serial = nextSerial_++;
  entries_[slot] = owned.release();
  doneFlags_[slot] = 0;
  usable_[slot] = 1;
  noteKind(slot);

  int h = openHandle(slot, mode, made);
  if (h < 0) {
    entries_[slot] = nullptr;
    usable_[slot] = 0;
    noteKind(slot);
    made->entry.reset(m);  // freed with the makings, after the hold
    return -1;
  }
  recountStore();
  if (prefetch == 0) browserIdle_.reset();
  return h;
}

void ResourceStore::claimPrefetched(int index, net::Socket browserSocket) {
  Hold hold(*this);
  MEMFILE* m = entry(index);
  if (!m) return;
  if (m->prefetch != 0) {
    int64_t secs = m->done ? static_cast<int64_t>(m->rtime)
                           : static_cast<int64_t>(nowSeconds()) - static_cast<int64_t>(m->rtime);
    secs = std::clamp<int64_t>(secs, 1, 60);
    settings_.rec.SavedSeconds += static_cast<int32_t>(secs);
    settings_.saveSoon();
    if (hooks_.statisticsChanged) hooks_.statisticsChanged();
  }
  m->rsock = browserSocket;
  bool wasListed = m->prefetch != 0 && !m->ferret;
  m->prefetch = 0;
  noteKind(index);
  if (wasListed && hooks_.removePrefetchEntry) hooks_.removePrefetchEntry(index, m->tag.view());
  if (hooks_.siteMapAdd) hooks_.siteMapAdd(m->H, m->tag.view(), m->respcode);
  recountStore();
}

// ---- data -----------------------------------------------------------------

bool ResourceStore::growBuffer(MEMFILE& m, size_t need) {
  if (hooks_.mayGrow && !hooks_.mayGrow(need)) return false;
  if (m.rpinned >= 0 && !m.pinnedOld) {
    // Its reader is sending from the current storage: that stays until the
    // reader releases it, and nothing is written into it meanwhile.
    if (!m.buf.moveInto(need, static_cast<size_t>(m.siz) + 1, m.pinnedOld)) return false;
    m.pinGuard = -1;
  } else if (!m.buf.tryGrow(need)) {
    return false;
  }
  m.allcd = static_cast<int32_t>(m.buf.capacity());
  return true;
}

// Removes n ready bytes from the front of buf, keeping every handle's offset
// on the same data.
void ResourceStore::dropFront(MEMFILE& m, int index, int32_t n) {
  if (n <= 0) return;
  std::memmove(m.buf.data(), m.buf.data() + n, static_cast<size_t>(m.siz - n) + 1);
  m.siz -= n;
  m.siz_rdy -= n;
  forEachHandleOf(index, m.serial, [n](int, MEMHANDLE& h) {
    if (h.typ == HANDLE_READER) h.siz = std::max(0, h.siz - n);
  });
}

bool ResourceStore::makeRoom(int h, MEMFILE& m, int32_t count, bool dropOnFailure, int64_t atLeast) {
  int64_t need = static_cast<int64_t>(m.siz) + count + 1;
  if (need <= (m.pinGuard >= 0 ? m.pinGuard : m.allcd)) return true;
  int64_t want = std::max(static_cast<int64_t>(m.siz) + count + kBufStep, atLeast);
  if (want <= INT32_MAX && growBuffer(m, static_cast<size_t>(want))) return true;
  if (dropOnFailure) {
    // Out of memory: the entry goes, readers see it gone and stop.
    deleteEntry(handles_[h]->idx);
    freeHandle(h);
    recountStore();
  }
  return false;
}

int ResourceStore::writeData(int h, const char* bytes, int32_t count, int32_t* outCount, int* blocked,
                             proxy::PROGRESS* progress) {
  return appendData(h, bytes, count, outCount, blocked, progress) ? scanAppended(h) : 0;
}

int ResourceStore::appendData(int h, const char* bytes, int32_t count, int32_t* outCount, int* blocked,
                              proxy::PROGRESS* progress) {
  Hold hold(*this);
  if (outCount) *outCount = 0;
  MEMFILE* m = entryOfHandle(h);
  if (!m || count < 0 || (count > 0 && !bytes)) return 0;
  if (handles_[h]->typ == HANDLE_READER || m->wresv >= 0) return 0;
  if (!makeRoom(h, *m, count, true)) return 0;
  if (count) std::memcpy(m->buf.data() + m->siz, bytes, static_cast<size_t>(count));
  return appended(h, count, outCount, blocked, progress);
}

bool ResourceStore::scanPending(int h) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  return m && m->scanPending;
}

int ResourceStore::scanAppended(int h) {
  MEMFILE* m = nullptr;
  uint64_t serial = 0;
  std::unique_lock<std::mutex> scanning;
  {
    Hold hold(*this);
    m = entryOfHandle(h);
    if (!m) return 0;
    if (!m->scanPending) return 1;
    m->scanPending = 0;
    if (!m->H || !hooks_.scanPage) return 1;
    serial = m->serial;
    scanning = std::unique_lock<std::mutex>(m->scanLock);  // under csRMD: deleteEntry waits for it there
  }
  const int32_t held = hooks_.scanPage(*m);
  scanning.unlock();
  Hold hold(*this);
  // A stopping drop may have taken the entry (and the handle) meanwhile.
  m = entryOfHandle(h);
  if (!m || m->serial != serial) return 0;
  const int index = handles_[h]->idx;
  if (hooks_.pageScanned) hooks_.pageScanned(index, *m, held);
  wakeAll(index);
  return 1;
}

char* ResourceStore::reserveWrite(int h, int32_t capacity) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  if (!m || capacity <= 0 || handles_[h]->typ == HANDLE_READER || m->wresv >= 0) return nullptr;
  // Only the writer ever resizes such an entry's buffer or deletes it while
  // its handle is open; pages (rewritten in place), prefetches and crawl
  // entries (dropped by others) keep to writeData.
  if (m->header == 0 || m->html != 0 || m->H || m->prefetch != 0 || m->ferret || m->spool != 0 ||
      m->cankill == CANKILL_DISCARD)
    return nullptr;
  if (MEMHANDLE* reader = soleReader(handles_[h]->idx, *m)) compactStream(*m, *reader, capacity);
  // Such a download soon needs its whole span: the buffer doubles on the
  // way there rather than growing by steps, since every growth copies it.
  if (!makeRoom(h, *m, capacity, false, std::min<int64_t>(2 * static_cast<int64_t>(m->allcd), kStreamSpan)))
    return nullptr;
  m->wresv = m->siz;
  m->wroom = capacity;
  return m->buf.data() + m->siz;
}

int ResourceStore::commitWrite(int h, int32_t count, int32_t* outCount, int* blocked, proxy::PROGRESS* progress) {
  Hold hold(*this);
  if (outCount) *outCount = 0;
  MEMFILE* m = entryOfHandle(h);
  if (!m || m->wresv < 0 || handles_[h]->typ == HANDLE_READER) return 0;
  const int32_t at = m->wresv;
  m->wresv = -1;
  if (count < 0 || at != m->siz || count > m->wroom) return 0;
  if (count == 0) return 1;
  return appended(h, count, outCount, blocked, progress);
}

int ResourceStore::appended(int h, int32_t count, int32_t* outCount, int* blocked, proxy::PROGRESS* progress) {
  MEMFILE* m = entryOfHandle(h);
  int index = handles_[h]->idx;
  m->siz += count;
  m->buf.data()[m->siz] = '\0';
  m->bytesXfrd += count;
  if (hooks_.processHeaders) hooks_.processHeaders(h, index, *m, progress, blocked);
  // The hook may have discarded or deleted the entry.
  m = entryOfHandle(h);
  if (!m) return 0;
  if (m->html == 0) m->siz_rdy = m->siz;
  if (m->html == 1 && m->siz - m->siz_rdy > kHeldBackMax && m->cankill != CANKILL_DISCARD) {
    markDiscarded(index, *m);  // its writer stops at its next pass, its readers at once
  }
  if (outCount) *outCount = count;
  if (m->ferret && m->spool == 0 && m->respcode == 200 && m->headersDone() && m->uc < 3) {
    // A crawl keeps only what is still unread: at most 1 MB of ready data
    // that every reader has already taken goes from the front.
    int32_t n = std::min(m->siz_rdy, kCrawlDropMax);
    forEachHandleOf(index, m->serial, [&n](int, MEMHANDLE& mh) {
      if (mh.typ == HANDLE_READER) n = std::min(n, mh.siz);
    });
    dropFront(*m, index, n);
  }
  wakeAll(index);
  return 1;
}

int ResourceStore::readData(int h, char* buffer, int32_t capacity, int32_t* count) {
  Hold hold(*this);
  if (count) *count = 0;
  MEMHANDLE* mh = handle(h);
  if (!mh || mh->typ != HANDLE_READER) return 0;
  MEMFILE* m = entryOfHandle(h);
  if (!m) return 0;
  if (m->header == 0 || m->siz_rdy <= mh->siz || capacity <= 0 || !buffer) return 1;
  int32_t n = std::min(capacity, m->siz_rdy - mh->siz);
  std::memcpy(buffer, m->buf.data() + mh->siz, static_cast<size_t>(n));
  if (count) *count = n;
  taken(*m, *mh, n);
  return 1;
}

ReadStep ResourceStore::readStep(int h, char* buffer, int32_t capacity) {
  Hold hold(*this);
  ReadStep step;
  step.discarded = isDiscarded(h);
  if (step.discarded != 0) return step;
  if (!readData(h, buffer, capacity, &step.count)) {
    step.discarded = -1;  // not a reader's handle
    return step;
  }
  step.header = headerState(h);
  step.framedLength = framedLength(h);
  step.done = readerDone(h) != 0;
  const MEMFILE* m = entryOfHandle(h);
  step.more = m && m->header != 0 && m->siz_rdy > handles_[h]->siz;
  return step;
}

const char* ResourceStore::peekData(int h, int32_t capacity, int32_t* count) {
  Hold hold(*this);
  *count = 0;
  MEMHANDLE* mh = handle(h);
  if (!mh || mh->typ != HANDLE_READER) return nullptr;
  MEMFILE* m = entryOfHandle(h);
  if (!m || m->rpinned >= 0 || capacity <= 0) return nullptr;
  if (m->header == 0 || m->html != 0 || m->H || m->prefetch != 0 || m->ferret || m->spool != 0) return nullptr;
  if (m->siz_rdy <= mh->siz || soleReader(mh->idx, *m) != mh) return nullptr;
  *count = std::min(capacity, m->siz_rdy - mh->siz);
  m->rpinned = h;
  return m->buf.data() + mh->siz;
}

int ResourceStore::releaseData(int h, int32_t count) {
  Hold hold(*this);
  MEMHANDLE* mh = handle(h);
  if (!mh) return 0;
  mh->orphan.reset();
  MEMFILE* m = entryOfHandle(h);
  if (!m || m->rpinned != h) return 0;
  unpin(*m);
  taken(*m, *mh, std::clamp(count, 0, m->siz_rdy - mh->siz));
  return 1;
}

void ResourceStore::taken(MEMFILE& m, MEMHANDLE& mh, int32_t n) {
  mh.siz += n;
  if (m.spool != 0 || soleReader(mh.idx, m) != &mh) return;
  // Room for a writer held back in waitForRoom: its own event is free for
  // that, since a writer never waits for data.
  forEachHandleOf(mh.idx, m.serial, [](int, MEMHANDLE& o) {
    if (o.typ != HANDLE_READER) o.eid->set();
  });
  // A writer receiving into the buffer compacts it itself, before it
  // reserves room again.
  if (m.wresv < 0) compactStream(m, mh, 0);
}

void ResourceStore::unpin(MEMFILE& m) {
  m.rpinned = -1;
  m.pinnedOld.reset();
  m.pinGuard = -1;
}

MEMHANDLE* ResourceStore::soleReader(int index, const MEMFILE& m) {
  MEMHANDLE* reader = nullptr;
  int readers = 0;
  forEachHandleOf(index, m.serial, [&](int, MEMHANDLE& o) {
    if (o.typ != HANDLE_READER) return;
    reader = &o;
    ++readers;
  });
  return readers == 1 ? reader : nullptr;
}

void ResourceStore::compactStream(MEMFILE& m, MEMHANDLE& reader, int32_t room) {
  if (m.spool != 0 || m.uc >= 3 || !m.headersDone()) return;
  // Moving the unread rest down to the front costs a copy of it. That is
  // cheap once the reader has nearly caught up; otherwise it waits until
  // the buffer would have to grow past kStreamSpan, by when the reader has
  // taken several times what is moved. Either way the moves stay a small
  // part of what passes through, and the buffer about the span, however
  // long the download and however far the server runs ahead.
  const int32_t consumed = reader.siz;
  const int32_t unread = m.siz - consumed;
  if (consumed <= 0) return;
  const bool cheap = unread <= consumed / 8;
  const bool full = consumed >= unread && static_cast<int64_t>(m.siz) + room + 1 > kStreamSpan;
  if (!cheap && !full) return;
  // A reader sending straight from this storage sends from `consumed` on.
  // The move then must not overlap those bytes, which stay where they are,
  // and what is appended until the reader lets go stays below them.
  const bool pinnedHere = m.rpinned >= 0 && !m.pinnedOld;
  if (pinnedHere && static_cast<int64_t>(unread) + room + 1 > consumed) return;
  std::memmove(m.buf.data(), m.buf.data() + consumed, static_cast<size_t>(unread) + 1);
  if (pinnedHere) m.pinGuard = consumed;
  m.siz -= consumed;
  m.siz_rdy -= consumed;
  reader.siz = 0;
}

void ResourceStore::finishEntry(int h, proxy::PROGRESS* progress) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  if (!m || m->done) return;
  if (m->scanPending) {
    // Whatever the writer appended last is scanned before it all becomes
    // ready (under the hold: a writer that scans as it goes has nothing
    // left for here).
    if (!scanAppended(h)) return;
    m = entryOfHandle(h);
  }
  if (hooks_.closingScript) {
    std::string script = hooks_.closingScript(*m);
    if (!script.empty()) {
      int32_t written = 0;
      if (!writeData(h, script.data(), static_cast<int32_t>(script.size()), &written, nullptr, progress)) return;
      m = entryOfHandle(h);
      if (!m) return;
    }
  }
  int index = handles_[h]->idx;
  setDone(index, 1);
  m->rtime = nowSeconds() - m->rtime;
  m->siz_rdy = m->siz;
  wakeAll(index);
}

void ResourceStore::waitForData(int h) {
  std::shared_ptr<sync::Event> ev;
  {
    Hold hold(*this);
    MEMHANDLE* mh = handle(h);
    MEMFILE* m = entryOfHandle(h);
    if (!mh || !m) return;
    bool nothingReady = m->siz_rdy <= mh->siz || m->header == 0;
    if (!nothingReady || m->cankill == CANKILL_DISCARD || m->done) return;
    mh->eid->reset();
    ev = mh->eid;  // a copy: the handle may be freed while we wait
  }
  ev->wait(kWaitForDataMs);
}

int ResourceStore::waitForRoom(int h, int32_t limit, uint32_t ms) {
  std::shared_ptr<sync::Event> ev;
  {
    Hold hold(*this);
    MEMHANDLE* mh = handle(h);
    MEMFILE* m = entryOfHandle(h);
    if (!mh || !m || mh->typ == HANDLE_READER) return 0;
    if (m->spool != 0 || m->ferret || m->cankill == CANKILL_DISCARD || m->header == 0) return 0;
    MEMHANDLE* reader = soleReader(mh->idx, *m);
    if (!reader) return 0;
    // Only bytes the reader can take are worth waiting for: when the page
    // processing still holds back the rest (siz_rdy behind siz), the writer
    // goes on, or neither side would move.
    if (m->siz - reader->siz <= limit || m->siz_rdy <= reader->siz) return 0;
    mh->eid->reset();
    ev = mh->eid;  // a copy: a stopping drop may free the handle meanwhile
  }
  ev->wait(ms);
  return 1;
}

int ResourceStore::readerDone(int h) {
  Hold hold(*this);
  MEMHANDLE* mh = handle(h);
  MEMFILE* m = entryOfHandle(h);
  if (!mh || !m) return 1;
  return m->done && (m->header == 0 || mh->siz >= m->siz_rdy) ? 1 : 0;
}

// ---- discarding -----------------------------------------------------------

int ResourceStore::isDiscarded(int h) {
  Hold hold(*this);
  if (!handle(h)) return -1;
  MEMFILE* m = entryOfHandle(h);
  if (!m) return -2;
  return m->cankill < 0 ? 1 : 0;
}

int ResourceStore::isDiscardedIndex(int index) {
  if (index < 0 || index >= kStoreEntries) return 1;
  return usable_[index] ? 0 : 1;
}

void ResourceStore::markDiscarded(int index, MEMFILE& m) {
  m.cankill = CANKILL_DISCARD;
  usable_[index] = 0;
}

int ResourceStore::discard(int h) {
  Hold hold(*this);
  if (!handle(h)) return -1;
  MEMFILE* m = entryOfHandle(h);
  if (!m) return -2;
  markDiscarded(handles_[h]->idx, *m);
  wakeAll(handles_[h]->idx);
  return 0;
}

int ResourceStore::discardIndex(int index) {
  Hold hold(*this);
  MEMFILE* m = entry(index);
  if (!m) return 0;
  markDiscarded(index, *m);
  wakeAll(index);
  return 1;
}

int ResourceStore::browserPresent(int h) {
  net::Socket browser = 0;
  {
    Hold hold(*this);
    MEMFILE* m = entryOfHandle(h);
    if (!m) return 0;
    if (m->cankill == CANKILL_DISCARD) return 0;
    if (m->prefetch != 0 || m->uc >= 3 || m->rsock <= 0) return 1;
    browser = m->rsock;
  }
  // The browser's close shows even behind bytes it sent and nobody read
  // yet (a pipelined request, the rest of an upload), and the look never
  // blocks nor takes anything. It is made without the hold, so nobody waits
  // on the system call; a reader that let go of the socket meanwhile took
  // it out of the entry, and then the answer is not the entry's.
  if (!net::peerHungUp(browser)) return 1;
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  if (!m) return 0;
  if (m->rsock != browser) return m->cankill == CANKILL_DISCARD ? 0 : 1;
  markDiscarded(handles_[h]->idx, *m);
  wakeAll(handles_[h]->idx);
  return 0;
}

// ---- closing and deleting -------------------------------------------------

void ResourceStore::redirectOfPrefetch(int index, MEMFILE& m) {
  std::string_view r(m.buf.data(), static_cast<size_t>(m.siz));
  std::string_view status = r.substr(0, std::min(r.find_first_of("\r\n"), r.size()));
  if (status.find("Unauthorized") != std::string_view::npos) {
    markDiscarded(index, m);
    return;
  }
  size_t end = headerEnd(r);
  if (end == std::string_view::npos) return;
  std::string_view block = r.substr(0, end);
  if (block.find("Moved") == std::string_view::npos && block.find("Found") == std::string_view::npos) return;
  size_t loc = findNoCase(block, "Location: ");
  if (loc == npos) return;
  std::string_view v = block.substr(loc + 10);
  v = v.substr(0, std::min(v.find_first_of("\r\n"), v.size()));
  auto skipBlanks = [&v] {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  };
  skipBlanks();
  if (startsWithNoCase(v, "http://")) v.remove_prefix(7);
  skipBlanks();
  if (v.empty()) {
    m.tag.assign(kRemovedTag);
    m.taglen = static_cast<int32_t>(m.tag.size());
    markDiscarded(index, m);
    return;
  }
  std::string url;
  if (!std::isalnum(static_cast<unsigned char>(v.front()))) {
    std::string_view key = m.tag.view();
    url.assign(key.substr(0, std::min(key.find('/'), key.size())));
  }
  url.append(v);
  if (url.size() < kRedirectMax && m.hops != 0) {
    if (m.ferret) {
      if (hooks_.ferretIsNew && hooks_.ferretIsNew(m.ferret, url) && hooks_.ferretEnqueue)
        hooks_.ferretEnqueue(m.ferret, url, m.clientHeaders, m.ferretIndex, m.hops - 1);
    } else if (hooks_.backgroundFetch) {
      hooks_.backgroundFetch(url, m.clientHeaders, m.tag.view(), m.hops - 1, m.prefetch);
    }
  }
  if (hooks_.boardRedirect) hooks_.boardRedirect(index, m);
}

int ResourceStore::closeHandle(int h) {
  Hold hold(*this);
  MEMHANDLE* mh = handle(h);
  if (!mh) return 0;
  MEMFILE* m = entryOfHandle(h);
  if (!m) {
    freeHandle(h);
    recountStore();
    return 0;
  }
  int index = mh->idx;
  if (m->prefetch != 0 && m->uc == 1) {
    try {
      redirectOfPrefetch(index, *m);
    } catch (...) {
      // Out of memory building the redirect target: the redirect is not followed.
    }
  }
  if (m->ferret && hooks_.ferretFetchEnded) hooks_.ferretFetchEnded(m->ferret);
  m->uc -= 1;
  if (m->rpinned == h) unpin(*m);
  if (mh->typ == HANDLE_READER) {
    m->rsock = 0;
    if (m->cankill == CANKILL_NONE) m->cankill = CANKILL_READ;
  } else {
    m->wsock = 0;
  }
  freeHandle(h);
  bool remove = (m->uc <= 0 && (m->cankill > 0 || m->cankill == CANKILL_DISCARD)) ||
                (m->uc == 0 && (m->prefetch == 0 || m->ferret));
  if (remove) deleteEntry(index);
  recountStore();
  return 1;
}

void ResourceStore::deleteEntry(int index) {
  Hold hold(*this);
  MEMFILE* m = entry(index);
  if (!m) return;
  if (m->prefetch != 0 && !m->ferret && hooks_.removePrefetchEntry) hooks_.removePrefetchEntry(index, m->tag.view());
  wakeAll(index);
  {
    // A writer scanning the page outside csRMD finishes first.
    std::lock_guard<std::mutex> scanning(m->scanLock);
    if (m->H && hooks_.releasePageState) hooks_.releasePageState(m->H);
    m->H = nullptr;
  }
  if (m->rpinned >= 0 && handles_[m->rpinned]) {
    // The reader sending from the buffer keeps that storage until it is done.
    (m->pinnedOld ? m->pinnedOld : m->buf).moveTo(handles_[m->rpinned]->orphan);
  }
  entries_[index] = nullptr;
  doneFlags_[index] = 0;
  usable_[index] = 0;
  noteKind(index);
  delete m;  // buf, rqh, rsh and an allocated tag go with it
}

// ---- counting and limits --------------------------------------------------

void ResourceStore::recountStore() {
  Hold hold(*this);
  const int32_t threads = handleCount_;
  const int32_t memFiles = kindCount_[SLOT_BROWSER], prefetches = kindCount_[SLOT_PREFETCHED];
  gThreads = threads;
  gMemFiles = memFiles;
  gPrefetches = prefetches;
  if (memFiles == 0) browserIdle_.set();
  if (prefetches != DisplayedPrefetchCount) {
    if (hooks_.trayTip) hooks_.trayTip(prefetches);
    DisplayedPrefetchCount = prefetches;
  }
}

bool ResourceStore::tryPeriodicMaintenance() {
  if (!csRMD_.tryLock()) return false;
  recountStore();
  csRMD_.unlock();
  return true;
}

void ResourceStore::trimPrefetched() {
  Hold hold(*this);
  int limit = std::max<int>(settings_.prefetch_max.load(), 10);
  for (;;) {
    int count = 0, oldest = -1;
    for (int i = 0; i < kStoreEntries; ++i) {
      if (kind_[i] != SLOT_PREFETCHED) continue;
      MEMFILE* m = entries_[i];
      if (m->uc != 0) continue;
      ++count;
      if (oldest < 0 || m->ttime < entries_[oldest]->ttime) oldest = i;
    }
    if (count <= limit) return;
    deleteEntry(oldest);
    recountStore();
  }
}

void ResourceStore::dropEntries(bool stop, bool crawl) {
  Hold hold(*this);
  for (int i = 0; i < kStoreEntries; ++i) {
    MEMFILE* m = entries_[i];
    if (!m) continue;
    bool chosen = crawl ? m->ferret != nullptr : (m->prefetch != 0 && !m->ferret);
    if (!chosen) continue;
    if (m->uc > 0) {
      if (!stop) continue;
      forEachHandleOf(i, m->serial, [this](int h, MEMHANDLE&) { freeHandle(h); });
      m->uc = 0;
    }
    deleteEntry(i);
  }
  recountStore();
}

void ResourceStore::dropPrefetched(bool stop) {
  if (stop) noBackgroundFetches_ = true;
  dropEntries(stop, false);
}

void ResourceStore::dropFerretEntries(bool stop) {
  if (stop) noBackgroundFetches_ = true;
  dropEntries(stop, true);
}

void ResourceStore::pump(uint32_t ms) {
  sync::sleep(ms);
  if (ui::isUiThread()) ui::dispatchPending();
}

int ResourceStore::storeShutdown() {
  // Both waits are measured by the clock from one start, so that the time
  // the store's lock takes counts too: the transfers get up to 5 s, the
  // workers up to 5 s more, and the two never more than 10 s together.
  const uint32_t phaseMs = kShutdownSteps * kShutdownStepMs;
  const uint32_t start = clock::tickCount();
  const auto msLeft = [](uint32_t from, uint32_t limit) {
    const uint32_t gone = clock::tickCount() - from;
    return gone >= limit ? 0u : limit - gone;
  };
  for (;;) {
    int left = 0;
    {
      Hold hold(*this);
      for (int i = 0; i < kStoreEntries; ++i) {
        MEMFILE* m = entries_[i];
        if (!m || m->prefetch != 0 || m->ferret) continue;
        ++left;
        if (m->cankill != CANKILL_DISCARD) {
          markDiscarded(i, *m);
          wakeAll(i);
        }
      }
    }
    const uint32_t wait = std::min(kShutdownStepMs, msLeft(start, phaseMs));
    if (left == 0 || wait == 0) break;
    pump(wait);
  }
  dropPrefetched(true);
  dropFerretEntries(true);
  const uint32_t workersFrom = clock::tickCount();
  for (;;) {
    int workers = hooks_.workerThreads ? hooks_.workerThreads() : 0;
    if (workers <= 0) return 1;
    const uint32_t wait = std::min({kShutdownStepMs, msLeft(workersFrom, phaseMs), msLeft(start, 2 * phaseMs)});
    if (wait == 0) return 0;
    pump(wait);
  }
}

// ---- accessors ------------------------------------------------------------

int ResourceStore::setBrowserSocket(int h, net::Socket s) {
  // The address is asked of the system before the hold: nobody waits on it.
  return setBrowserSocket(h, s, browserAddress(s));
}

int ResourceStore::setBrowserSocket(int h, net::Socket s, uint32_t peer) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  if (!m) return -1;
  m->rsock = s;
  m->peerAddr = peer;
  return handles_[h]->idx;
}

void ResourceStore::setServerSocket(int h, net::Socket s, net::SockAddr server) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  if (!m) return;
  m->wsock = s;
  m->serverConn.socket = s;
  m->serverConn.server = server;
  m->serverConn.slot = -1;  // a new connection has no pool slot until it is registered
}

int32_t ResourceStore::responseCode(int h) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  return m ? m->respcode : -1;
}

bool ResourceStore::lendMakings(int h, HeadMakings* made) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  if (!m) return false;
  m->made = made;
  return true;
}

void ResourceStore::endLoan(int h) {
  Hold hold(*this);
  if (MEMFILE* m = entryOfHandle(h)) m->made = nullptr;
}

void ResourceStore::makeViewerCopy(std::string_view block, HeaderCopy& out) {
  keepForViewer(out, ViewerHeaders::of(block));
}

void ResourceStore::setFerret(int h, void* ferret, uint32_t ferretIndex) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  if (!m) return;
  m->ferret = ferret;
  m->ferretIndex = ferretIndex;
  noteKind(handles_[h]->idx);
  recountStore();
}

void* ResourceStore::ferretOf(int h) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  return m ? m->ferret : nullptr;
}

int32_t ResourceStore::doneByIndex(int index) const {
  if (index < 0 || index >= kStoreEntries) return 0;
  return doneFlags_[index];
}

int ResourceStore::isScannedPage(int h) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  return m && m->html == -1 ? 1 : 0;
}

int ResourceStore::clientHeaders(int h, ClientHeaders& out) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  if (!m) {
    out.clear();
    return 0;
  }
  out.copyFrom(m->clientHeaders);
  return 1;
}

int ResourceStore::clientHeadersByIndex(int index, ClientHeaders& out) {
  Hold hold(*this);
  MEMFILE* m = entry(index);
  if (!m) {
    out.clear();
    return 0;
  }
  out.copyFrom(m->clientHeaders);
  return 1;
}

uint32_t ResourceStore::prefetchOf(int h) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  return m ? m->prefetch : 0;
}

filter::PAGESTATE* ResourceStore::pageState(int h) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  return m ? m->H : nullptr;
}

filter::PAGESTATE* ResourceStore::pageStateByIndex(int index) {
  Hold hold(*this);
  MEMFILE* m = entry(index);
  return m ? m->H : nullptr;
}

int ResourceStore::entryIndex(int h) {
  if (h == -1) return -1;
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  return m ? handles_[h]->idx : -1;
}

int ResourceStore::copyTag(int h, ByteBuffer& out, size_t* length) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  return m ? copyOut(m->tag.view(), out, length) : 0;
}

int ResourceStore::copyTagByIndex(int index, ByteBuffer& out, size_t* length) {
  Hold hold(*this);
  MEMFILE* m = entry(index);
  return m ? copyOut(m->tag.view(), out, length) : 0;
}

// The length limit holds for the text as it came (hiding may lengthen it a
// little).
ViewerHeaders ViewerHeaders::of(std::string_view text) {
  ViewerHeaders v;
  if (text.size() > kHeaderCopyMax) return v;
  try {
    v.shown = hideCredentials(text);
    v.fits = true;
  } catch (...) {
    v.shown.clear();
  }
  return v;
}

int ResourceStore::setRequestHeaders(int index, const ViewerHeaders& v) {
  Hold hold(*this);
  MEMFILE* m = entry(index);
  return m && keepForViewer(m->rqh, v) ? 1 : 0;
}

int ResourceStore::setResponseHeaders(int index, const ViewerHeaders& v) {
  Hold hold(*this);
  MEMFILE* m = entry(index);
  return m && keepForViewer(m->rsh, v) ? 1 : 0;
}

int ResourceStore::copyRequestHeaders(int index, ByteBuffer& out, size_t* length) {
  Hold hold(*this);
  MEMFILE* m = entry(index);
  return m && m->rqh.present() ? copyOut(m->rqh.view(), out, length) : 0;
}

int ResourceStore::copyResponseHeaders(int index, ByteBuffer& out, size_t* length) {
  Hold hold(*this);
  MEMFILE* m = entry(index);
  return m && m->rsh.present() ? copyOut(m->rsh.view(), out, length) : 0;
}

int ResourceStore::waitsForBrowser(int index) {
  Hold hold(*this);
  MEMFILE* m = entry(index);
  return m && m->prefetch != 0 && !m->ferret && (m->Options & 1) ? 1 : 0;
}

void ResourceStore::setFraming(int h, int64_t browserLength) {
  Hold hold(*this);
  if (MEMFILE* m = entryOfHandle(h)) m->framedLength = browserLength;
}

void ResourceStore::setEndedWhole(int h) {
  Hold hold(*this);
  if (MEMFILE* m = entryOfHandle(h)) m->endedWhole = 1;
}

int ResourceStore::endKnownToBrowser(int h) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  return m && m->done && m->framedLength >= 0 && m->endedWhole ? 1 : 0;
}

int64_t ResourceStore::framedLength(int h) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  return m ? m->framedLength : -1;
}

int32_t ResourceStore::headerState(int h) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  return m ? m->header : 0;
}

proxy::ServerConnection* ResourceStore::serverConnection(int h) {
  Hold hold(*this);
  MEMFILE* m = entryOfHandle(h);
  return m ? &m->serverConn : nullptr;
}

}  // namespace qv::store
