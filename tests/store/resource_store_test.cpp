// Single-threaded behaviour of the resource store: creation, the full tables,
// appending and reading (spooled and streamed), growth and its failure, the
// closing rules and redirects of prefetched entries, the prefetched lookup
// and claim, the trim limit, the counters and the discard codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "proxy/request.h"
#include "store/store_fixture.h"

namespace qv::store::test {
namespace {

using Store = StoreFixture;

TEST_F(Store, CreationFillsTheEntry) {
  store.hooks().siteFilter = [](std::string_view key) { return key == "h:80/a" ? 0x41u : 0u; };
  ClientHeaders ch;
  ClientHeaders::setField(ch.userAgent, "Agent/1");
  ClientHeaders::setField(ch.cookie, std::string(2000, 'c'));
  int32_t fnump = 7;
  int idx = -1;
  int h = store.openEntry("h:80/a", HANDLE_WRITER_NOLASTMOD, 0, 0, &ch, &fnump, 42, &idx,
                          proxy::OPT_T | proxy::OPT_N | proxy::OPT_M, 3);
  ASSERT_EQ(h, 0);
  ASSERT_EQ(idx, 0);
  EXPECT_EQ(fnump, -1);
  store.lock();
  MEMFILE* m = store.entry(idx);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->tag.view(), "h:80/a");
  EXPECT_EQ(m->taglen, 6);
  EXPECT_EQ(m->allcd, kBufStep);
  EXPECT_EQ(m->siz, 0);
  EXPECT_EQ(m->uc, 1);
  EXPECT_EQ(m->spool, 1);
  EXPECT_EQ(m->html, 1);
  EXPECT_EQ(m->dsize, -1);
  EXPECT_EQ(m->respcode, -1);
  EXPECT_EQ(m->FileHandle, -1);
  EXPECT_EQ(m->Options, 0x41u | 0x80u | 0x400u);
  EXPECT_EQ(m->noLastModified, 1);
  EXPECT_EQ(m->rsock, 42);
  EXPECT_EQ(m->hops, 3u);
  EXPECT_STREQ(m->mimeType, "unknown/unknown");
  EXPECT_STREQ(m->clientHeaders.userAgent, "Agent/1");
  EXPECT_EQ(std::strlen(m->clientHeaders.cookie), 1023u);
  EXPECT_EQ(m->serverConn.slot, -1);
  EXPECT_EQ(store.handle(h)->typ, HANDLE_WRITER_NOLASTMOD);
  store.unlock();
  EXPECT_FALSE(store.browserIdle().isSet());
  EXPECT_EQ(store.gMemFiles.load(), 1);
  EXPECT_EQ(store.gThreads.load(), 1);
}

// A browser's request makes its entry and both handles before the store's
// lock is taken; the hold then opens exactly those, and what it does not use
// stays with the makings.
TEST_F(Store, AnEntryMadeBeforeTheHoldIsTheOneOpened) {
  store.hooks().siteFilter = [](std::string_view key) { return key == "h:80/a" ? 0x41u : 0u; };
  ClientHeaders ch;
  ClientHeaders::setField(ch.userAgent, "Agent/1");
  const ViewerHeaders shown = ViewerHeaders::of("GET http://h/a HTTP/1.1\r\nHost: h\r\n\r\n");
  EntryMakings made;
  ASSERT_TRUE(store.prepareEntry(made, "h:80/a", &ch, &shown, 2));
  const MEMFILE* entry = made.entry.get();
  const MEMHANDLE* writerRecord = made.handles[0].get();
  const MEMHANDLE* readerRecord = made.handles[1].get();

  int idx = -1;
  int w = store.openEntry("h:80/a", HANDLE_WRITER, 0, 0, &ch, nullptr, 42, &idx, proxy::OPT_T, 0, &made);
  ASSERT_GE(w, 0);
  int r = store.openEntry("h:80/a", HANDLE_READER, 0, 0, nullptr, nullptr, 0, &idx, 0, 0, &made);
  ASSERT_GE(r, 0);
  EXPECT_EQ(made.entry, nullptr);
  EXPECT_EQ(made.takeHandle(), nullptr);
  store.lock();
  MEMFILE* m = store.entry(idx);
  EXPECT_EQ(m, entry);
  EXPECT_EQ(store.handle(w), writerRecord);
  EXPECT_EQ(store.handle(r), readerRecord);
  EXPECT_EQ(m->Options, 0x41u | 0x80u);
  EXPECT_STREQ(m->clientHeaders.userAgent, "Agent/1");
  EXPECT_EQ(m->rqh.view(), shown.shown);
  EXPECT_EQ(m->rsock, 42);
  EXPECT_EQ(m->uc, 2);
  EXPECT_EQ(store.handle(r)->serial, m->serial);
  store.unlock();

  // Made for another key, nothing is opened and the makings stay whole.
  EntryMakings other;
  ASSERT_TRUE(store.prepareEntry(other, "h:80/b", nullptr, nullptr, 1));
  EXPECT_EQ(store.openEntry("h:80/c", HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0, &other), -1);
  EXPECT_NE(other.entry, nullptr);
  EXPECT_EQ(store.entriesInUse(), 1);
}

// A prefetched entry found by an equivalent URL is opened with a handle made
// for the request's own key: the handle names the entry's key.
TEST_F(Store, AHandleMadeForAnEquivalentKeyNamesTheEntrysKey) {
  int idx = -1;
  create("h:80/q?a=1&amp;b=2", 1, &idx);
  EntryMakings made;
  ASSERT_TRUE(store.prepareEntry(made, "h:80/q?a=1&b=2", nullptr, nullptr, 2));
  ASSERT_EQ(store.findPrefetched("h:80/q?a=1&b=2"), idx);
  int r = store.openHandle(idx, HANDLE_READER, &made);
  ASSERT_GE(r, 0);
  store.lock();
  EXPECT_EQ(store.handle(r)->tag.view(), "h:80/q?a=1&amp;b=2");
  EXPECT_EQ(store.handle(r)->idx, idx);
  store.unlock();
  EXPECT_NE(made.takeHandle(), nullptr);  // the second one was not needed
}

TEST_F(Store, FullEntryTableRefusesThe201stEntry) {
  for (int i = 0; i < kStoreEntries; ++i) {
    int idx = -1;
    int w = create("h:80/" + std::to_string(i), 1, &idx);
    ASSERT_EQ(idx, i);
    ASSERT_EQ(store.closeHandle(w), 1);  // prefetched entries stay without handles
  }
  int idx = 99;
  EXPECT_EQ(store.openEntry("h:80/more", HANDLE_WRITER, 1, 0, nullptr, nullptr, 0, &idx, 0, 0), -1);
  EXPECT_EQ(idx, 99);
  EXPECT_EQ(store.entriesInUse(), kStoreEntries);
  EXPECT_EQ(store.handlesInUse(), 0);
}

TEST_F(Store, FullHandleTableRefusesThe201stHandle) {
  int idx = -1;
  ASSERT_EQ(create("h:80/a", 0, &idx), 0);
  for (int i = 1; i < kStoreHandles; ++i) ASSERT_EQ(store.openHandle(idx, HANDLE_READER), i);
  EXPECT_EQ(store.openHandle(idx, HANDLE_READER), -1);
  EXPECT_EQ(store.openEntry("h:80/a", HANDLE_READER, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0), -1);
  // A creation that finds no handle leaves no entry behind.
  EXPECT_EQ(create("h:80/b"), -1);
  EXPECT_EQ(store.entriesInUse(), 1);
  EXPECT_EQ(store.handlesInUse(), kStoreHandles);
}

TEST_F(Store, SpooledReaderGetsEverythingAndFinishes) {
  int idx = -1;
  int w = create("h:80/f", 0, &idx);
  int r = store.openEntry("h:80/f", HANDLE_READER, 0, 0, nullptr, nullptr, 0, &idx, 0, 0);
  ASSERT_GE(r, 0);
  std::string body = bodyBytes(50000);
  std::string got;
  // Headers split across appends: nothing is readable until they are complete.
  ASSERT_EQ(write(w, kHead.substr(0, 10)), 1);
  EXPECT_EQ(readReady(r), "");
  ASSERT_EQ(write(w, kHead.substr(10)), 1);
  for (size_t off = 0; off < body.size(); off += 7000) {
    ASSERT_EQ(write(w, body.substr(off, 7000)), 1);
    got += readReady(r, 3000);
  }
  EXPECT_EQ(store.readerDone(r), 0);
  store.finishEntry(w, nullptr);
  got += readReady(r);
  EXPECT_EQ(got, kHead + body);
  EXPECT_EQ(store.readerDone(r), 1);
  EXPECT_EQ(store.doneByIndex(idx), 1);
  EXPECT_EQ(store.responseCode(r), 200);
  store.lock();
  EXPECT_EQ(store.entry(idx)->siz, static_cast<int32_t>(kHead.size() + body.size()));
  EXPECT_EQ(store.entry(idx)->bytesXfrd, static_cast<int32_t>(kHead.size() + body.size()));
  store.unlock();
  // A writer cannot read and a reader cannot write.
  int32_t n = 0;
  char c;
  EXPECT_EQ(store.readData(w, &c, 1, &n), 0);
  EXPECT_EQ(store.writeData(r, "x", 1, &n, nullptr, nullptr), 0);
}

TEST_F(Store, BufferGrowsInStepsBeyondTheNeed) {
  int w = create("h:80/g");
  std::string chunk(kBufStep, 'x');
  ASSERT_EQ(write(w, chunk), 1);  // 0 + 10240 + 1 > 10240
  store.lock();
  MEMFILE* m = store.entryOfHandle(w);
  EXPECT_EQ(m->allcd, kBufStep + kBufStep);
  EXPECT_EQ(m->buf.data()[m->siz], '\0');
  store.unlock();
  ASSERT_EQ(write(w, std::string(kBufStep - 1, 'y')), 1);  // exactly fills to allcd - 1
  store.lock();
  EXPECT_EQ(store.entryOfHandle(w)->allcd, 2 * kBufStep);
  store.unlock();
}

TEST_F(Store, FailedGrowthDeletesTheEntryAndFreesTheWriter) {
  int idx = -1;
  int w = create("h:80/big", 0, &idx);
  int r = store.openHandle(idx, HANDLE_READER);
  store.hooks().mayGrow = [](size_t n) { return n <= static_cast<size_t>(kBufStep); };
  EXPECT_EQ(write(w, std::string(kBufStep, 'x')), 0);
  EXPECT_EQ(store.entriesInUse(), 0);
  EXPECT_EQ(store.handle(w), nullptr);
  // The reader sees the entry gone and stops.
  EXPECT_EQ(store.isDiscarded(r), -2);
  EXPECT_EQ(store.readerDone(r), 1);
  EXPECT_EQ(store.closeHandle(r), 0);
  EXPECT_EQ(store.handlesInUse(), 0);
}

TEST_F(Store, StreamingSingleReaderKeepsTheBufferSmall) {
  int idx = -1, r = -1;
  int w = createStreamed("h:80/dl", &idx, &r);
  std::string body = bodyBytes(300000, 7);
  std::string got;
  ASSERT_EQ(write(w, kHead), 1);
  got += readReady(r);
  int32_t largest = 0;
  for (size_t off = 0; off < body.size(); off += 5000) {
    ASSERT_EQ(write(w, body.substr(off, 5000)), 1);
    store.lock();
    largest = std::max(largest, store.entry(idx)->allcd);
    store.unlock();
    got += readReady(r, 2000);
    store.lock();
    EXPECT_EQ(store.entry(idx)->siz, 0);
    store.unlock();
  }
  EXPECT_EQ(got, kHead + body);
  EXPECT_LE(largest, 5000 + kBufStep);
}

// Which entries a writer may receive straight into: a plain response
// streamed to its browser only.
TEST_F(Store, ReceivingIntoTheBufferOnlyForPlainStreamedResponses) {
  struct Case {
    const char* name;
    uint32_t prefetch;
    bool headersDone, page, spooled, discarded;
    bool qualifies;
  };
  const Case cases[] = {
      {"plain streamed", 0, true, false, false, false, true},
      {"headers pending", 0, false, false, false, false, false},
      {"page under the scanner", 0, true, true, false, false, false},
      {"prefetch", 1, true, false, false, false, false},
      {"spooled", 0, true, false, true, false, false},
      {"discarded", 0, true, false, false, true, false},
  };
  for (const Case& c : cases) {
    int idx = -1;
    int w = create("h:80/kind", c.prefetch, &idx);
    ASSERT_GE(w, 0) << c.name;
    if (c.headersDone) { ASSERT_EQ(write(w, kHead), 1); }
    store.lock();
    MEMFILE* m = store.entry(idx);
    m->spool = c.spooled ? 1 : 0;
    if (c.page) m->html = -1;
    if (c.discarded) m->cankill = CANKILL_DISCARD;
    store.unlock();
    char* room = store.reserveWrite(w, 1000);
    EXPECT_EQ(room != nullptr, c.qualifies) << c.name;
    if (room) { EXPECT_EQ(store.commitWrite(w, 0, nullptr, nullptr, nullptr), 1) << c.name; }
    store.discard(w);
    store.closeHandle(w);
  }
  EXPECT_EQ(store.entriesInUse(), 0);
}

TEST_F(Store, ReservedRoomIsTheWritersUntilCommitted) {
  int idx = -1, r = -1;
  int w = createStreamed("h:80/dl", &idx, &r);
  ASSERT_EQ(write(w, kHead), 1);
  const std::string body = bodyBytes(30000, 9);
  std::string got;

  char* room = store.reserveWrite(w, 20000);
  ASSERT_NE(room, nullptr);
  // While the room is out: no second room, no ordinary append, a read that
  // takes everything stored leaves the room where it is.
  EXPECT_EQ(store.reserveWrite(w, 10), nullptr);
  EXPECT_EQ(write(w, "x"), 0);
  std::memcpy(room, body.data(), 20000);
  got += readReady(r);
  store.lock();
  EXPECT_EQ(store.entry(idx)->buf.data() + store.entry(idx)->siz, room);
  store.unlock();
  // More than was reserved is refused and gives the room back.
  EXPECT_EQ(store.commitWrite(w, 20001, nullptr, nullptr, nullptr), 0);
  room = store.reserveWrite(w, 20000);
  ASSERT_NE(room, nullptr);
  std::memcpy(room, body.data(), 20000);
  int32_t taken = 0;
  EXPECT_EQ(store.commitWrite(w, 20000, &taken, nullptr, nullptr), 1);
  EXPECT_EQ(taken, 20000);
  EXPECT_EQ(store.commitWrite(w, 1, nullptr, nullptr, nullptr), 0);  // nothing reserved now
  got += readReady(r);
  // The next room starts after compacting what the reader has taken.
  room = store.reserveWrite(w, 10000);
  ASSERT_NE(room, nullptr);
  store.lock();
  EXPECT_EQ(store.entry(idx)->siz, 0);
  store.unlock();
  std::memcpy(room, body.data() + 20000, 10000);
  ASSERT_EQ(store.commitWrite(w, 10000, nullptr, nullptr, nullptr), 1);
  got += readReady(r);
  EXPECT_TRUE(got == kHead + body) << got.size();
  store.closeHandle(r);
  store.closeHandle(w);
  EXPECT_EQ(store.entriesInUse(), 0);
}

// Bytes handed out in place stay readable and unchanged until released,
// even when the buffer grows or the entry goes meanwhile.
TEST_F(Store, BytesSentInPlaceOutliveGrowthAndDeletion) {
  int idx = -1, r = -1;
  int w = createStreamed("h:80/dl", &idx, &r);
  ASSERT_EQ(write(w, kHead), 1);
  int32_t n = 0;
  const char* head = store.peekData(r, 100000, &n);
  ASSERT_NE(head, nullptr);
  ASSERT_EQ(std::string(head, static_cast<size_t>(n)), kHead);
  EXPECT_EQ(store.peekData(r, 10, &n), nullptr);  // one piece at a time
  // The writer grows the buffer well past its first storage.
  const std::string body = bodyBytes(200000, 4);
  ASSERT_EQ(write(w, body), 1);
  EXPECT_EQ(std::string(head, kHead.size()), kHead);
  ASSERT_EQ(store.releaseData(r, static_cast<int32_t>(kHead.size())), 1);
  EXPECT_EQ(store.releaseData(r, 1), 0);  // nothing is out now

  const char* part = store.peekData(r, 5000, &n);
  ASSERT_NE(part, nullptr);
  ASSERT_EQ(n, 5000);
  // The entry goes (as when memory runs out) while the piece is being sent.
  store.deleteEntry(idx);
  EXPECT_EQ(std::string(part, 5000), body.substr(0, 5000));
  EXPECT_EQ(store.releaseData(r, n), 0);
  store.closeHandle(r);
  store.closeHandle(w);
  EXPECT_EQ(store.entriesInUse(), 0);
  EXPECT_EQ(store.handlesInUse(), 0);
}

// Every growth copies the buffer, so a download received in place doubles
// its buffer on the way to its span instead of growing it piece by piece.
TEST_F(Store, BufferOfADownloadInPlaceDoublesAsItGrows) {
  int idx = -1, r = -1;
  int w = createStreamed("h:80/dl", &idx, &r);
  ASSERT_EQ(write(w, kHead), 1);
  const std::string piece = bodyBytes(100000, 5);
  int growths = 0;
  int32_t allocated = 0;
  for (int i = 0; i < 30; ++i) {  // 3 MB, nothing read meanwhile
    char* room = store.reserveWrite(w, static_cast<int32_t>(piece.size()));
    ASSERT_NE(room, nullptr);
    std::memcpy(room, piece.data(), piece.size());
    ASSERT_EQ(store.commitWrite(w, static_cast<int32_t>(piece.size()), nullptr, nullptr, nullptr), 1);
    store.lock();
    if (store.entry(idx)->allcd != allocated) ++growths;
    allocated = store.entry(idx)->allcd;
    store.unlock();
  }
  EXPECT_LE(growths, 10);  // 100 KB pieces one by one would be 30
  EXPECT_GE(allocated, 3000000);
  EXPECT_LE(allocated, kStreamSpan + 200000);
  EXPECT_EQ(readReady(r, 65536).size(), kHead.size() + 30 * piece.size());
  store.closeHandle(r);
  store.closeHandle(w);
  EXPECT_EQ(store.entriesInUse(), 0);
}

// The writer compacts the buffer while its reader sends a piece straight
// from it: the piece stays where it was, appends stay clear of it, and one
// that would reach it goes into new storage instead.
TEST_F(Store, CompactingUnderAPieceInPlaceLeavesThePieceAlone) {
  int idx = -1, r = -1;
  int w = createStreamed("h:80/dl", &idx, &r);
  const std::string body = bodyBytes(400000, 9);
  const std::string expected = kHead + body;
  const int32_t firstPart = 200000;
  ASSERT_EQ(write(w, std::string_view(expected).substr(0, firstPart)), 1);
  // The reader takes all but 10000 bytes while the writer holds a room, so
  // the buffer is not compacted yet.
  char* room = store.reserveWrite(w, 1000);
  ASSERT_NE(room, nullptr);
  int32_t n = 0;
  std::string got(store.peekData(r, firstPart - 10000, &n), static_cast<size_t>(firstPart - 10000));
  ASSERT_EQ(store.releaseData(r, n), 1);
  ASSERT_EQ(store.commitWrite(w, 0, nullptr, nullptr, nullptr), 1);
  const char* piece = store.peekData(r, 4000, &n);
  ASSERT_NE(piece, nullptr);
  ASSERT_EQ(n, 4000);
  const std::string pieceWas(piece, 4000);

  // Compacted with the piece out: the room starts right after the 10000
  // unread bytes, in the same storage.
  store.lock();
  const char* storage = store.entry(idx)->buf.data();
  store.unlock();
  room = store.reserveWrite(w, 20000);
  ASSERT_NE(room, nullptr);
  store.lock();
  EXPECT_EQ(store.entry(idx)->siz, 10000);
  EXPECT_EQ(store.entry(idx)->buf.data(), storage);
  EXPECT_EQ(room, storage + 10000);
  store.unlock();
  size_t off = static_cast<size_t>(firstPart);
  std::memcpy(room, expected.data() + off, 20000);
  ASSERT_EQ(store.commitWrite(w, 20000, nullptr, nullptr, nullptr), 1);
  off += 20000;
  EXPECT_EQ(std::string(piece, 4000), pieceWas);

  // This one would reach the piece's bytes: it is made in new storage.
  const int32_t rest = static_cast<int32_t>(expected.size() - off);
  room = store.reserveWrite(w, rest);
  ASSERT_NE(room, nullptr);
  store.lock();
  EXPECT_NE(store.entry(idx)->buf.data(), storage);
  store.unlock();
  std::memcpy(room, expected.data() + off, static_cast<size_t>(rest));
  ASSERT_EQ(store.commitWrite(w, rest, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(std::string(piece, 4000), pieceWas);

  got += pieceWas;
  ASSERT_EQ(store.releaseData(r, 4000), 1);
  store.finishEntry(w, nullptr);
  got += readReady(r);
  EXPECT_TRUE(got == expected) << got.size();
  store.closeHandle(r);
  store.closeHandle(w);
  EXPECT_EQ(store.entriesInUse(), 0);
}

TEST_F(Store, BytesInPlaceOnlyForTheSoleReaderOfAPlainStream) {
  int idx = -1, r[2];
  int w = createStreamed("h:80/dl", &idx, r, 2);
  const int r1 = r[0], r2 = r[1];
  ASSERT_EQ(write(w, kHead + "body"), 1);
  int32_t n = 0;
  EXPECT_EQ(store.peekData(r1, 100, &n), nullptr);  // two readers share the bytes
  EXPECT_EQ(store.peekData(w, 100, &n), nullptr);   // a writer reads nothing
  store.closeHandle(r2);
  const char* p = store.peekData(r1, 100, &n);
  ASSERT_NE(p, nullptr);
  // A reader that closes with a piece out gives it back.
  store.closeHandle(r1);
  int r3 = store.openHandle(idx, HANDLE_READER);
  EXPECT_NE(store.peekData(r3, 100, &n), nullptr);
  EXPECT_EQ(store.releaseData(r3, n), 1);
  store.closeHandle(r3);
  store.closeHandle(w);
  EXPECT_EQ(store.entriesInUse(), 0);
}

TEST_F(Store, StreamingWithTwoReadersKeepsTheWholeBuffer) {
  int idx = -1, r[2];
  int w = createStreamed("h:80/dl", &idx, r, 2);
  const int r1 = r[0], r2 = r[1];
  std::string body = bodyBytes(40000, 3);
  std::string got1, got2;
  ASSERT_EQ(write(w, kHead), 1);
  for (size_t off = 0; off < body.size(); off += 4000) {
    ASSERT_EQ(write(w, body.substr(off, 4000)), 1);
    got1 += readReady(r1);
    if (off % 8000 == 0) got2 += readReady(r2);
  }
  // Once the writer is gone two readers remain: still neither consumes.
  store.finishEntry(w, nullptr);
  ASSERT_EQ(store.closeHandle(w), 1);
  got1 += readReady(r1);
  got2 += readReady(r2);
  EXPECT_EQ(got1, kHead + body);
  EXPECT_EQ(got2, kHead + body);
  store.lock();
  EXPECT_EQ(store.entry(idx)->siz, static_cast<int32_t>(kHead.size() + body.size()));
  store.unlock();
}

struct CloseCase {
  const char* name;
  uint32_t prefetch;
  bool crawl;
  bool readerFirst;  // a reader opens, reads to the end and closes
  bool discard;
  bool stays;
};

TEST_F(Store, LastHandleClosingDeletesOrKeepsTheEntry) {
  const CloseCase cases[] = {
      {"browser entry", 0, false, false, false, false},
      {"prefetched entry waits to be claimed", 1, false, false, false, true},
      {"prefetched entry of a crawl", 1, true, false, false, false},
      {"prefetched entry a reader finished", 1, false, true, false, false},
      {"discarded prefetched entry", 1, false, false, true, false},
  };
  int crawl = 0;
  for (const CloseCase& c : cases) {
    int idx = -1;
    int w = create("h:80/c", c.prefetch, &idx);
    ASSERT_GE(w, 0) << c.name;
    if (c.crawl) store.setFerret(w, &crawl, 1);
    write(w, kHead + "body");
    store.finishEntry(w, nullptr);
    if (c.readerFirst) {
      int r = store.openHandle(idx, HANDLE_READER);
      readReady(r);
      EXPECT_EQ(store.closeHandle(r), 1);
    }
    if (c.discard) {
      EXPECT_EQ(store.discard(w), 0);
    }
    EXPECT_EQ(store.closeHandle(w), 1) << c.name;
    EXPECT_EQ(store.entriesInUse(), c.stays ? 1 : 0) << c.name;
    EXPECT_EQ(store.handlesInUse(), 0) << c.name;
    if (c.stays) store.deleteEntry(idx);
  }
}

struct RedirectCase {
  const char* name;
  std::string response;
  uint32_t hops;
  std::string fetched;  // empty: no background fetch
  bool deleted;
};

TEST_F(Store, RedirectOfAPrefetchedPageStartsABackgroundFetch) {
  const RedirectCase cases[] = {
      {"relative location", "HTTP/1.0 302 Found\r\nLocation: /next\r\n\r\n", 1, "h:80/next", false},
      {"no hops left", "HTTP/1.0 302 Found\r\nLocation: /next\r\n\r\n", 0, "", false},
      {"absolute location", "HTTP/1.0 301 Moved\r\nLocation: \t http://other:81/x\r\n\r\n", 2, "other:81/x", false},
      {"header block incomplete", "HTTP/1.0 302 Found\r\nLocation: /next\r\n", 1, "", false},
      {"not a redirect", "HTTP/1.0 200 OK\r\nLocation: /next\r\n\r\n", 1, "", false},
      {"empty location", "HTTP/1.0 302 Found\r\nLocation:  \r\n\r\n", 1, "", true},
      {"unauthorized", "HTTP/1.0 401 Unauthorized\r\n\r\n", 1, "", true},
  };
  for (const RedirectCase& c : cases) {
    std::vector<std::string> fetched;
    uint32_t hopsLeft = 99;
    std::string referrer;
    store.hooks().backgroundFetch = [&](std::string_view url, const ClientHeaders&, std::string_view ref,
                                        uint32_t hops, uint32_t) {
      fetched.emplace_back(url);
      referrer = std::string(ref);
      hopsLeft = hops;
    };
    int idx = -1;
    int w = create("h:80/start", 1, &idx, c.hops);
    write(w, c.response);
    store.finishEntry(w, nullptr);
    ASSERT_EQ(store.closeHandle(w), 1);
    if (c.fetched.empty()) {
      EXPECT_TRUE(fetched.empty()) << c.name;
    } else {
      ASSERT_EQ(fetched.size(), 1u) << c.name;
      EXPECT_EQ(fetched[0], c.fetched) << c.name;
      EXPECT_EQ(referrer, "h:80/start") << c.name;
      EXPECT_EQ(hopsLeft, c.hops - 1) << c.name;
    }
    EXPECT_EQ(store.entriesInUse(), c.deleted ? 0 : 1) << c.name;
    if (!c.deleted) store.deleteEntry(idx);
  }
}

TEST_F(Store, RedirectOfACrawlEntryGoesToTheCrawlWhenNew) {
  int crawl = 0;
  std::vector<std::string> queued;
  bool isNew = true;
  int ended = 0;
  store.hooks().ferretIsNew = [&](void* f, std::string_view) { return f == &crawl && isNew; };
  store.hooks().ferretEnqueue = [&](void*, std::string_view url, const ClientHeaders&, uint32_t depth, uint32_t) {
    queued.emplace_back(std::string(url) + "@" + std::to_string(depth));
  };
  store.hooks().ferretFetchEnded = [&](void*) { ++ended; };
  bool fetched = false;
  store.hooks().backgroundFetch = [&](auto, auto&, auto, auto, auto) { fetched = true; };
  for (bool fresh : {true, false}) {
    isNew = fresh;
    int w = create("h:80/s", 1, nullptr, 1);
    store.setFerret(w, &crawl, 2);
    write(w, "HTTP/1.0 302 Found\r\nLocation: /t\r\n\r\n");
    ASSERT_EQ(store.closeHandle(w), 1);
  }
  EXPECT_EQ(queued, std::vector<std::string>{"h:80/t@2"});
  EXPECT_FALSE(fetched);
  EXPECT_EQ(ended, 2);
  EXPECT_EQ(store.entriesInUse(), 0);
}

TEST_F(Store, FindPrefetchedAnswersOnlyClaimablePrefetches) {
  int crawl = 0;
  int idxBrowser = -1, idxPre = -1, idxGone = -1, idxCrawl = -1, idxQuery = -1;
  create("h:80/browser", 0, &idxBrowser);
  create("h:80/pre", 1, &idxPre);
  int g = create("h:80/gone", 1, &idxGone);
  store.discard(g);
  int c = create("h:80/crawl", 1, &idxCrawl);
  store.setFerret(c, &crawl, 0);
  create("h:80/q?a=1&amp;b=2", 2, &idxQuery);

  struct {
    const char* key;
    int expected;
  } cases[] = {
      {"h:80/pre", idxPre},  {"h:80/q?a=1&b=2", idxQuery}, {"h:80/browser", -1},
      {"h:80/gone", -1},     {"h:80/crawl", -1},           {"h:80/none", -1},
  };
  for (auto& k : cases) {
    int got = store.findPrefetched(k.key);
    EXPECT_EQ(got, k.expected) << k.key;
    if (got < 0) {
      // Not found: the lookup leaves csRMD held by this thread.
      EXPECT_EQ(store.csRMD().owner(), std::this_thread::get_id()) << k.key;
      store.unlock();
    }
    EXPECT_EQ(store.csRMD().owner(), std::thread::id()) << k.key;
  }
  std::string longKey = "h:80/" + std::string(5000, 'p');
  int lw = create(longKey, 1);
  ASSERT_GE(lw, 0);
  EXPECT_GE(store.findPrefetched(longKey), 0);
}

struct ClaimCase {
  const char* name;
  bool finished;
  int32_t age;       // seconds since creation (loading) or duration (finished)
  int32_t credited;
};

TEST_F(Store, ClaimingCreditsTheSecondsSaved) {
  const ClaimCase cases[] = {
      {"still loading", false, 30, 30}, {"just started", false, 0, 1}, {"loading long", false, 500, 60},
      {"finished", true, 12, 12},       {"finished slow", true, 90, 60},
  };
  for (const ClaimCase& c : cases) {
    std::vector<int> unlisted;
    std::string mapped;
    store.hooks().removePrefetchEntry = [&](int i, std::string_view) { unlisted.push_back(i); };
    store.hooks().siteMapAdd = [&](filter::PAGESTATE*, std::string_view key, int32_t) { mapped = key; };
    int idx = -1;
    int w = create("h:80/p", 1, &idx);
    store.lock();
    MEMFILE* m = store.entry(idx);
    if (c.finished) {
      m->done = 1;
      m->rtime = static_cast<uint32_t>(c.age);
    } else {
      m->rtime = static_cast<uint32_t>(clock::now()) - static_cast<uint32_t>(c.age);
    }
    store.unlock();
    int32_t before = settings.rec.SavedSeconds;
    store.claimPrefetched(idx, 55);
    int32_t credited = settings.rec.SavedSeconds - before;
    EXPECT_GE(credited, c.credited) << c.name;
    EXPECT_LE(credited, c.finished ? c.credited : std::min(c.credited + 1, 60)) << c.name;
    store.lock();
    EXPECT_EQ(store.entry(idx)->prefetch, 0u) << c.name;
    EXPECT_EQ(store.entry(idx)->rsock, 55) << c.name;
    store.unlock();
    EXPECT_EQ(unlisted, std::vector<int>{idx}) << c.name;
    EXPECT_EQ(mapped, "h:80/p") << c.name;
    EXPECT_EQ(store.gPrefetches.load(), 0) << c.name;
    // Claimed twice: nothing more is credited.
    before = settings.rec.SavedSeconds;
    store.claimPrefetched(idx, 55);
    EXPECT_EQ(settings.rec.SavedSeconds - before, 0) << c.name;
    ASSERT_EQ(store.closeHandle(w), 1);
    EXPECT_EQ(store.entriesInUse(), 0) << c.name;
  }
}

TEST_F(Store, OpenByKeyHonoursTheHintAndEndsThePrefetch) {
  int idxA = -1, idxB = -1;
  create("h:80/a", 1, &idxA);
  create("h:80/b", 0, &idxB);
  int hint = idxB;
  EXPECT_EQ(store.openEntry("h:80/a", HANDLE_READER, 0, 0, nullptr, nullptr, 0, &hint, 0, 0), -1);
  hint = idxA;
  int r = store.openEntry("h:80/a", HANDLE_READER, 0, 0, nullptr, nullptr, 0, &hint, 0, 0);
  ASSERT_GE(r, 0);
  EXPECT_EQ(store.prefetchOf(r), 0u);
  EXPECT_EQ(store.entryIndex(r), idxA);
  EXPECT_EQ(store.entryIndex(-1), -1);
  EXPECT_EQ(store.openEntry("h:80/none", HANDLE_READER, 0, 0, nullptr, nullptr, 0, nullptr, 0, 0), -1);
}

TEST_F(Store, TrimKeepsThePrefetchLimit) {
  struct {
    int8_t prefetchMax;
    int kept;
  } cases[] = {{10, 10}, {5, 10}, {11, 11}};
  for (auto& c : cases) {
    settings.prefetch_max = c.prefetchMax;
    std::vector<int> idx(12);
    // ttime 0 has not started receiving yet and goes first.
    const uint32_t ttimes[12] = {500, 0, 300, 900, 100, 700, 800, 600, 1000, 1100, 1200, 400};
    for (int i = 0; i < 12; ++i) {
      int w = create("h:80/p" + std::to_string(i), 1, &idx[i]);
      store.lock();
      store.entry(idx[i])->ttime = ttimes[i];
      store.unlock();
      store.finishEntry(w, nullptr);
      store.closeHandle(w);
    }
    int busy = create("h:80/busy", 1);  // has a handle: never trimmed
    store.trimPrefetched();
    EXPECT_EQ(store.gPrefetches.load(), c.kept + 1);
    store.lock();
    for (int i = 0; i < 12; ++i) {
      bool oldest = ttimes[i] == 0 || (c.kept == 10 && ttimes[i] == 100);
      EXPECT_EQ(store.entry(idx[i]) == nullptr, oldest) << "ttime " << ttimes[i];
    }
    store.unlock();
    store.closeHandle(busy);
    store.dropPrefetched(false);
    EXPECT_EQ(store.entriesInUse(), 0);
  }
}

TEST_F(Store, RecountAndTheBrowserIdleEvent) {
  std::vector<int32_t> tips;
  store.hooks().trayTip = [&](int32_t n) { tips.push_back(n); };
  int crawl = 0;
  int p = create("h:80/p", 1);
  EXPECT_TRUE(store.browserIdle().isSet());
  int b = create("h:80/b", 0);
  EXPECT_FALSE(store.browserIdle().isSet());
  int c = create("h:80/c", 1);
  store.setFerret(c, &crawl, 0);
  EXPECT_EQ(store.gThreads.load(), 3);
  EXPECT_EQ(store.gMemFiles.load(), 2);
  EXPECT_EQ(store.gPrefetches.load(), 1);
  store.closeHandle(b);
  store.closeHandle(c);
  EXPECT_TRUE(store.browserIdle().isSet());
  store.closeHandle(p);
  EXPECT_EQ(store.gThreads.load(), 0);
  EXPECT_EQ(tips, (std::vector<int32_t>{1, 2, 1}));  // p, then c until it joined its crawl
}

TEST_F(Store, DiscardCodes) {
  int idx = -1;
  int w = create("h:80/d", 0, &idx);
  int r = store.openHandle(idx, HANDLE_READER);
  EXPECT_EQ(store.isDiscarded(r), 0);
  EXPECT_EQ(store.isDiscardedIndex(idx), 0);
  EXPECT_EQ(store.discardIndex(idx), 1);
  EXPECT_EQ(store.isDiscarded(r), 1);
  EXPECT_EQ(store.isDiscarded(w), 1);
  EXPECT_EQ(store.isDiscardedIndex(idx), 1);
  EXPECT_EQ(store.isDiscarded(150), -1);
  EXPECT_EQ(store.discard(150), -1);
  EXPECT_EQ(store.discardIndex(150), 0);
  EXPECT_EQ(store.isDiscardedIndex(150), 1);
  EXPECT_EQ(store.closeHandle(r), 1);
  EXPECT_EQ(store.entriesInUse(), 1);  // the writer still has it
  EXPECT_EQ(store.closeHandle(w), 1);
  EXPECT_EQ(store.entriesInUse(), 0);
  EXPECT_EQ(store.closeHandle(w), 0);
  // A slot's next occupant starts undiscarded; once it is gone, the slot
  // reads as discarded again.
  int again = -1;
  w = create("h:80/e", 0, &again);
  ASSERT_EQ(again, idx);
  EXPECT_EQ(store.isDiscardedIndex(idx), 0);
  EXPECT_EQ(store.discard(w), 0);
  EXPECT_EQ(store.isDiscardedIndex(idx), 1);
  store.closeHandle(w);
  w = create("h:80/f", 0, &again);
  EXPECT_EQ(store.isDiscardedIndex(idx), 0);
  store.closeHandle(w);
  EXPECT_EQ(store.isDiscardedIndex(idx), 1);
}

TEST_F(Store, AHandleNeverReachesTheNextOccupantOfItsSlot) {
  int idx = -1;
  int w = create("h:80/old", 0, &idx);
  int r = store.openHandle(idx, HANDLE_READER);
  store.deleteEntry(idx);
  int idx2 = -1;
  int w2 = create("h:80/new", 0, &idx2);
  ASSERT_EQ(idx2, idx);
  write(w2, kHead + "new data");
  EXPECT_EQ(store.isDiscarded(r), -2);
  EXPECT_EQ(readReady(r), "");
  EXPECT_EQ(write(w, "x"), 0);
  EXPECT_EQ(store.closeHandle(r), 0);
  EXPECT_EQ(store.closeHandle(w), 0);
  store.lock();
  EXPECT_EQ(store.entry(idx2)->uc, 1);
  store.unlock();
}

// An entry's handles are reached through a list of its own: whichever of
// them closes first, and whatever its slot's earlier occupant leaves open,
// every walk over the handles still reaches each one that is left.
TEST_F(Store, EveryHandleLeftIsReachedWhicheverClosedBefore) {
  for (int closed = 0; closed < 4; ++closed) {
    SCOPED_TRACE(closed);
    int idx = -1;
    const int orphanWriter = create("h:80/old", 1, &idx);
    const int orphan = store.openHandle(idx, HANDLE_READER);
    store.deleteEntry(idx);  // leaves both handles open on a slot now empty
    int idx2 = -1;
    int handles[4] = {create("h:80/new", 1, &idx2)};
    ASSERT_EQ(idx2, idx);
    for (int i = 1; i < 4; ++i) handles[i] = store.openHandle(idx2, HANDLE_READER);
    EXPECT_EQ(store.closeHandle(orphan), 0);
    EXPECT_EQ(store.closeHandle(handles[closed]), 1);
    EXPECT_EQ(store.handlesInUse(), 4);  // the three left and the old writer
    // A stopping drop frees every handle it reaches on the entry.
    store.dropPrefetched(true);
    EXPECT_EQ(store.handlesInUse(), 1);
    EXPECT_EQ(store.closeHandle(orphanWriter), 0);
    EXPECT_EQ(store.handlesInUse(), 0);
    EXPECT_EQ(store.entriesInUse(), 0);
  }
}

TEST_F(Store, HeaderCopiesAndAccessors) {
  int idx = -1;
  int w = create("h:80/acc", 0, &idx);
  EXPECT_EQ(store.setRequestHeaders(idx, "GET / HTTP/1.0\r\n\r\n"), 1);
  ByteBuffer out;
  size_t len = 0;
  ASSERT_EQ(store.copyRequestHeaders(idx, out, &len), 1);
  EXPECT_EQ(std::string(out.data(), len), "GET / HTTP/1.0\r\n\r\n");
  EXPECT_EQ(store.setRequestHeaders(idx, std::string(kHeaderCopyMax + 1, 'x')), 0);
  EXPECT_EQ(store.copyRequestHeaders(idx, out, &len), 0);
  ASSERT_EQ(store.copyTag(w, out, &len), 1);
  EXPECT_STREQ(out.data(), "h:80/acc");
  EXPECT_EQ(store.responseCode(w), -1);
  EXPECT_EQ(store.responseCode(-5), -1);
  EXPECT_EQ(store.waitsForBrowser(idx), 0);
  EXPECT_NE(store.serverConnection(w), nullptr);
  store.setServerSocket(w, 9, net::SockAddr{1, 80});
  EXPECT_EQ(store.serverConnection(w)->socket, 9);
  EXPECT_EQ(store.serverConnection(77), nullptr);
  ClientHeaders ch;
  EXPECT_EQ(store.clientHeadersByIndex(idx, ch), 1);
  EXPECT_EQ(store.clientHeaders(77, ch), 0);
}

// The header viewer's copies never hold a credential: what the logs hide is
// hidden there too, and a text the limit admits is kept whole even when
// hiding makes it a little longer.
TEST_F(Store, HeaderViewerCopiesHideCredentials) {
  int idx = -1;
  int w = store.openEntry("h:80/a", HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &idx, 0, 0);
  ASSERT_GE(w, 0);
  ByteBuffer out;
  size_t n = 0;
  const std::string request = "GET http://u:pw@h/a HTTP/1.0\r\nCookie: id=1\r\nAuthorization: Basic x\r\n\r\n";
  ASSERT_EQ(store.setRequestHeaders(idx, request), 1);
  ASSERT_EQ(store.copyRequestHeaders(idx, out, &n), 1);
  EXPECT_EQ(std::string(out.data(), n),
            "GET http://u:(hidden)@h/a HTTP/1.0\r\nCookie: (hidden)\r\nAuthorization: (hidden)\r\n\r\n");
  const std::string response = "HTTP/1.0 200 OK\r\nSet-Cookie: s=" + std::string(kHeaderCopyMax - 40, 'v') + "\r\n";
  // At the limit exactly, a short value makes the copy longer than the limit.
  std::string padded = "HTTP/1.0 200 OK\r\nSet-Cookie: s\r\nX-Pad: ";
  padded += std::string(kHeaderCopyMax - padded.size() - 2, 'p') + "\r\n";
  ASSERT_EQ(padded.size(), kHeaderCopyMax);
  ASSERT_EQ(store.setResponseHeaders(idx, padded), 1);
  ASSERT_EQ(store.copyResponseHeaders(idx, out, &n), 1);
  EXPECT_EQ(n, kHeaderCopyMax + 7);
  EXPECT_EQ(std::string(out.data(), n).find("Set-Cookie: (hidden)\r\nX-Pad: ppp"), 17u);
  ASSERT_EQ(store.setResponseHeaders(idx, response), 1);
  ASSERT_EQ(store.copyResponseHeaders(idx, out, &n), 1);
  EXPECT_EQ(std::string(out.data(), n), "HTTP/1.0 200 OK\r\nSet-Cookie: (hidden)\r\n");
  store.closeHandle(w);
}

}  // namespace
}  // namespace qv::store::test
