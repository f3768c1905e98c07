// The resource store with real threads: one writer and several readers
// streaming while data arrives, a streamed download to one reader, a reader
// woken by a discard, a prefetch claimed while it is still loading, and the
// shutdown sweep leaving nothing behind; and the backpressure that keeps a
// streamed download's buffer small while its reader lags behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "store/store_fixture.h"

namespace qv::store::test {
namespace {

using StoreThreads = StoreFixture;

// Reads through a reader handle until the entry is finished and taken, or
// discarded or gone; returns what it got.
std::string readToEnd(ResourceStore& store, int h) {
  std::string out;
  char chunk[3000];
  for (;;) {
    int32_t n = 0;
    if (!store.readData(h, chunk, sizeof chunk, &n)) break;
    if (n > 0) {
      out.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (store.readerDone(h) || store.isDiscarded(h) != 0) break;
    store.waitForData(h);
  }
  return out;
}

void writeAll(ResourceStore& store, int w, const std::string& data, size_t step) {
  for (size_t off = 0; off < data.size(); off += step) {
    int32_t n = 0;
    std::string_view part = std::string_view(data).substr(off, step);
    if (!store.writeData(w, part.data(), static_cast<int32_t>(part.size()), &n, nullptr, nullptr)) return;
    if (off % (step * 8) == 0) std::this_thread::yield();
  }
}

TEST_F(StoreThreads, OneWriterSeveralReadersStreamWhileDataArrives) {
  int idx = -1;
  int w = create("h:80/shared", 0, &idx);
  const std::string expected = kHead + bodyBytes(400000, 11);
  constexpr int kReaders = 4;
  std::vector<int> readers;
  for (int i = 0; i < kReaders; ++i) readers.push_back(store.openHandle(idx, HANDLE_READER));
  std::vector<std::string> got(kReaders);
  std::vector<std::thread> threads;
  for (int i = 0; i < kReaders; ++i) threads.emplace_back([&, i] { got[i] = readToEnd(store, readers[i]); });
  std::thread writer([&] {
    writeAll(store, w, expected, 1500);
    store.finishEntry(w, nullptr);
    store.closeHandle(w);
  });
  writer.join();
  for (auto& t : threads) t.join();
  for (int i = 0; i < kReaders; ++i) EXPECT_TRUE(got[i] == expected) << "reader " << i << " got " << got[i].size();
  for (int r : readers) EXPECT_EQ(store.closeHandle(r), 1);
  EXPECT_EQ(store.entriesInUse(), 0);
  EXPECT_EQ(store.handlesInUse(), 0);
}

TEST_F(StoreThreads, StreamedDownloadReachesItsOneReaderWhole) {
  int idx = -1, r = -1;
  int w = createStreamed("h:80/stream", &idx, &r);
  const std::string expected = kHead + bodyBytes(600000, 5);
  std::string got;
  std::thread reader([&] { got = readToEnd(store, r); });
  writeAll(store, w, expected, 4000);
  store.finishEntry(w, nullptr);
  reader.join();
  EXPECT_TRUE(got == expected) << got.size();
  store.lock();
  EXPECT_EQ(store.entry(idx)->siz, 0);  // everything taken was consumed
  store.unlock();
  store.closeHandle(r);
  store.closeHandle(w);
  EXPECT_EQ(store.entriesInUse(), 0);
}

// The fetcher's and the delivery's way for a plain download: each chunk is
// received straight into the entry and sent straight from it, while the two
// threads compact and grow the buffer between them.
TEST_F(StoreThreads, DownloadReceivedAndSentInPlaceReachesItsReaderWhole) {
  int idx = -1, r = -1;
  int w = createStreamed("h:80/direct", &idx, &r);
  // Several spans long, so that the buffer is compacted while pieces are out.
  const std::string expected = kHead + bodyBytes(3 * kStreamSpan + 12345, 11);
  std::string got;
  int inPlace = 0;
  std::thread reader([&] {
    // As the delivery does: in place where it can, else by copying.
    char chunk[3000];
    for (;;) {
      int32_t n = 0;
      if (const char* p = store.peekData(r, sizeof chunk, &n)) {
        got.append(p, static_cast<size_t>(n));
        ++inPlace;
        if (!store.releaseData(r, n)) break;
        continue;
      }
      if (!store.readData(r, chunk, sizeof chunk, &n)) break;
      if (n > 0) {
        got.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (store.readerDone(r) || store.isDiscarded(r) != 0) break;
      store.waitForData(r);
    }
  });
  ASSERT_EQ(write(w, kHead), 1);
  int direct = 0;
  for (size_t off = kHead.size(), step = 1; off < expected.size(); off += step, step = step % 9000 + 1777) {
    step = std::min(step, expected.size() - off);
    while (store.waitForRoom(w, kStreamAheadMax, 10)) {
    }
    char* room = store.reserveWrite(w, 11000);
    ASSERT_NE(room, nullptr);
    ++direct;
    std::memcpy(room, expected.data() + off, step);
    ASSERT_EQ(store.commitWrite(w, static_cast<int32_t>(step), nullptr, nullptr, nullptr), 1);
  }
  store.finishEntry(w, nullptr);
  reader.join();
  EXPECT_GT(direct, 100);
  EXPECT_GT(inPlace, 100);
  EXPECT_TRUE(got == expected) << got.size();
  store.closeHandle(r);
  store.closeHandle(w);
  EXPECT_EQ(store.entriesInUse(), 0);
}

TEST_F(StoreThreads, DiscardWakesAWaitingReaderWhichStops) {
  int idx = -1;
  int w = create("h:80/wait", 0, &idx);
  int r = store.openHandle(idx, HANDLE_READER);
  write(w, kHead);
  std::atomic<bool> waiting{false};
  int seen = 0;
  std::thread reader([&] {
    std::string out;
    char chunk[100];
    for (;;) {
      int32_t n = 0;
      store.readData(r, chunk, sizeof chunk, &n);
      if (n) continue;
      if (store.isDiscarded(r) != 0) break;
      waiting = true;
      store.waitForData(r);
    }
    seen = store.isDiscarded(r);
    store.closeHandle(r);
  });
  while (!waiting) std::this_thread::yield();
  EXPECT_EQ(store.discard(w), 0);
  reader.join();
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(store.closeHandle(w), 1);
  EXPECT_EQ(store.entriesInUse(), 0);
}

TEST_F(StoreThreads, PrefetchStillLoadingIsFoundClaimedAndStreamed) {
  int idx = -1;
  int w = create("h:80/next?a=1&amp;b=2", 1, &idx);
  const std::string expected = kHead + bodyBytes(200000, 9);
  const size_t early = kHead.size() + 50000;
  write(w, expected.substr(0, early));  // bytes received before the browser asks
  std::atomic<bool> go{false};
  std::thread writer([&] {
    while (!go) std::this_thread::yield();
    writeAll(store, w, expected.substr(early), 2500);
    store.finishEntry(w, nullptr);
    store.closeHandle(w);
  });
  int found = store.findPrefetched("h:80/next?a=1&b=2");
  ASSERT_EQ(found, idx);
  int32_t before = settings.rec.SavedSeconds;
  store.claimPrefetched(found, 0);
  EXPECT_GE(settings.rec.SavedSeconds - before, 1);
  EXPECT_LE(settings.rec.SavedSeconds - before, 60);
  int hint = found;
  int r = store.openEntry("h:80/next?a=1&amp;b=2", HANDLE_READER, 0, 0, nullptr, nullptr, 0, &hint, 0, 0);
  ASSERT_GE(r, 0);
  go = true;
  std::string got = readToEnd(store, r);
  writer.join();
  EXPECT_TRUE(got == expected) << got.size();
  // No longer a prefetch: a second lookup misses and leaves csRMD held.
  EXPECT_EQ(store.findPrefetched("h:80/next?a=1&b=2"), -1);
  store.unlock();
  EXPECT_EQ(store.closeHandle(r), 1);
  EXPECT_EQ(store.entriesInUse(), 0);
}

TEST_F(StoreThreads, ShutdownLeavesNoEntryAndNoHandle) {
  std::atomic<int> workers{0};
  store.hooks().workerThreads = [&] { return workers.load(); };
  int crawl = 0;
  // A browser transfer: writer and reader threads that stop when discarded.
  int idx = -1;
  int w = create("h:80/browser", 0, &idx);
  int r = store.openHandle(idx, HANDLE_READER);
  write(w, kHead);
  workers = 3;
  std::thread writer([&] {
    std::string chunk(1000, 'w');
    while (store.isDiscarded(w) == 0) {
      int32_t n = 0;
      store.writeData(w, chunk.data(), 1000, &n, nullptr, nullptr);
      std::this_thread::yield();
    }
    store.closeHandle(w);
    --workers;
  });
  std::thread reader([&] {
    readToEnd(store, r);
    store.closeHandle(r);
    --workers;
  });
  // A prefetch still loading whose writer is stopped by the drop.
  int pw = create("h:80/loading", 1);
  std::thread prefetcher([&] {
    std::string chunk(500, 'p');
    int32_t n = 0;
    while (store.writeData(pw, chunk.data(), 500, &n, nullptr, nullptr))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    store.closeHandle(pw);
    --workers;
  });
  // Finished prefetches and a crawl entry with an open writer.
  for (int i = 0; i < 3; ++i) {
    int h = create("h:80/done" + std::to_string(i), 1);
    store.finishEntry(h, nullptr);
    store.closeHandle(h);
  }
  int cw = create("h:80/crawl", 1);
  store.setFerret(cw, &crawl, 0);

  EXPECT_EQ(store.storeShutdown(), 1);
  writer.join();
  reader.join();
  prefetcher.join();
  EXPECT_EQ(store.entriesInUse(), 0);
  EXPECT_EQ(store.handlesInUse(), 0);
  EXPECT_TRUE(store.backgroundFetchesForbidden());
  EXPECT_TRUE(store.browserIdle().isSet());
}


// Byte i of the large streamed body: a pattern that is easy to check in place.
char patternByte(size_t i) { return static_cast<char>('a' + (i * 7 + i / 251) % 26); }

// Opens a reader on a browser entry and makes it streamed (spool 0).
int streamedReader(ResourceStore& store, int idx) {
  int r = store.openHandle(idx, HANDLE_READER);
  store.lock();
  store.entry(idx)->spool = 0;
  store.unlock();
  return r;
}

TEST_F(StoreThreads, StreamedEntryStaysSmallWhileItsReaderLags) {
  int idx = -1;
  int w = create("h:80/big", 0, &idx);
  ASSERT_TRUE(write(w, kHead));
  int r = streamedReader(store, idx);
  constexpr size_t kBody = 50u * 1024 * 1024;
  constexpr size_t kStep = 102400;  // what one receive of the fetcher can bring
  int32_t peakSiz = 0, peakAllocated = 0;
  std::thread writer([&] {
    std::string chunk(kStep, '\0');
    for (size_t off = 0; off < kBody; off += kStep) {
      while (store.waitForRoom(w, kStreamAheadMax, 50)) {
      }
      size_t n = std::min(kStep, kBody - off);
      for (size_t i = 0; i < n; ++i) chunk[i] = patternByte(off + i);
      int32_t put = 0;
      if (!store.writeData(w, chunk.data(), static_cast<int32_t>(n), &put, nullptr, nullptr)) return;
      store.lock();
      peakSiz = std::max(peakSiz, store.entry(idx)->siz);
      peakAllocated = std::max(peakAllocated, store.entry(idx)->allcd);
      store.unlock();
    }
    store.finishEntry(w, nullptr);
  });
  // A slow browser: small reads with a pause after each.
  size_t got = 0, wrong = 0;
  bool headOk = true;
  std::vector<char> chunk(32768);
  for (;;) {
    int32_t n = 0;
    if (!store.readData(r, chunk.data(), static_cast<int32_t>(chunk.size()), &n)) break;
    for (int32_t i = 0; i < n; ++i, ++got) {
      if (got < kHead.size())
        headOk = headOk && chunk[i] == kHead[got];
      else if (chunk[i] != patternByte(got - kHead.size()))
        ++wrong;
    }
    if (n > 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      continue;
    }
    if (store.readerDone(r) || store.isDiscarded(r) != 0) break;
    store.waitForData(r);
  }
  writer.join();
  EXPECT_TRUE(headOk);
  EXPECT_EQ(got, kHead.size() + kBody);
  EXPECT_EQ(wrong, 0u);
  // However long the download, the buffer stays within the span a stream
  // may reach before it is compacted, plus what the writer may add before
  // the reader next takes something.
  constexpr int32_t kBound = kStreamSpan + kStreamAheadMax + static_cast<int32_t>(kStep);
  EXPECT_LE(peakSiz, kBound);
  EXPECT_LE(peakAllocated, kBound + kBufStep + 1);
  EXPECT_EQ(store.closeHandle(r), 1);
  EXPECT_EQ(store.closeHandle(w), 1);
  EXPECT_EQ(store.entriesInUse(), 0);
}

TEST_F(StoreThreads, EntriesNotStreamedToOneReaderAreNeverHeldBack) {
  const std::string body = bodyBytes(3 * kStreamAheadMax, 3);
  // A prefetch still without a reader completes on its own.
  int pidx = -1;
  int pw = create("h:80/prefetched", 1, &pidx);
  store.lock();
  store.entry(pidx)->spool = 0;
  store.unlock();
  ASSERT_TRUE(write(pw, kHead));
  ASSERT_TRUE(write(pw, body));
  EXPECT_EQ(store.waitForRoom(pw, kStreamAheadMax, 60000), 0);
  // A spooled entry whose one reader has taken nothing.
  int sidx = -1;
  int sw = create("h:80/spooled", 0, &sidx);
  int sr = store.openHandle(sidx, HANDLE_READER);
  ASSERT_TRUE(write(sw, kHead));
  ASSERT_TRUE(write(sw, body));
  EXPECT_EQ(store.waitForRoom(sw, kStreamAheadMax, 60000), 0);
  // A streamed entry with two readers.
  int tidx = -1;
  int tw = create("h:80/two", 0, &tidx);
  int t1 = streamedReader(store, tidx);
  int t2 = store.openHandle(tidx, HANDLE_READER);
  ASSERT_TRUE(write(tw, kHead));
  ASSERT_TRUE(write(tw, body));
  EXPECT_EQ(store.waitForRoom(tw, kStreamAheadMax, 60000), 0);
  // A crawl entry with one streamed reader.
  int crawl = 0;
  int cidx = -1;
  int cw = create("h:80/crawl", 1, &cidx);
  store.setFerret(cw, &crawl, 0);
  int cr = streamedReader(store, cidx);
  ASSERT_TRUE(write(cw, kHead));
  ASSERT_TRUE(write(cw, body));
  EXPECT_EQ(store.waitForRoom(cw, kStreamAheadMax, 60000), 0);
  // The same streamed entry with one reader is held back, so the cases above
  // were free for their own reasons.
  int oidx = -1;
  int ow = create("h:80/one", 0, &oidx);
  int orr = streamedReader(store, oidx);
  ASSERT_TRUE(write(ow, kHead));
  ASSERT_TRUE(write(ow, body));
  EXPECT_EQ(store.waitForRoom(ow, kStreamAheadMax, 0), 1);

  store.finishEntry(pw, nullptr);
  store.closeHandle(pw);
  store.lock();
  ASSERT_NE(store.entry(pidx), nullptr);
  EXPECT_EQ(store.entry(pidx)->siz, static_cast<int32_t>(kHead.size() + body.size()));
  store.unlock();
  for (int h : {sr, sw, t1, t2, tw, cr, cw, orr, ow}) store.closeHandle(h);
  store.deleteEntry(pidx);
  EXPECT_EQ(store.entriesInUse(), 0);
}

// A writer waiting for room with a wait far longer than the test; what ends
// it is returned after it has ended.
struct RoomWaiter {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  int result = -1;
  std::chrono::steady_clock::duration took{};
  std::thread thread;
  RoomWaiter(ResourceStore& store, int w) {
    thread = std::thread([this, &store, w] {
      started = true;
      auto t0 = std::chrono::steady_clock::now();
      result = store.waitForRoom(w, kStreamAheadMax, 120000);
      took = std::chrono::steady_clock::now() - t0;
      finished = true;
    });
  }
};

TEST_F(StoreThreads, DiscardEndsAWriterWaitingForRoom) {
  int idx = -1;
  int w = create("h:80/cancel", 0, &idx);
  int r = streamedReader(store, idx);
  ASSERT_TRUE(write(w, kHead));
  ASSERT_TRUE(write(w, bodyBytes(2 * kStreamAheadMax, 4)));
  ASSERT_EQ(store.waitForRoom(w, kStreamAheadMax, 0), 1);
  RoomWaiter waiter(store, w);
  while (!waiter.started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(store.discard(w), 0);
  waiter.thread.join();
  EXPECT_TRUE(waiter.finished);
  EXPECT_LT(waiter.took, std::chrono::seconds(60));  // woken, not timed out
  EXPECT_EQ(store.waitForRoom(w, kStreamAheadMax, 120000), 0);  // discarded: no more waiting
  EXPECT_EQ(store.isDiscarded(w), 1);
  store.closeHandle(r);
  store.closeHandle(w);
  EXPECT_EQ(store.entriesInUse(), 0);
}

TEST_F(StoreThreads, ReaderTakingBytesWakesAWriterWaitingForRoom) {
  int idx = -1;
  int w = create("h:80/wake", 0, &idx);
  int r = streamedReader(store, idx);
  ASSERT_TRUE(write(w, kHead));
  ASSERT_TRUE(write(w, bodyBytes(2 * kStreamAheadMax, 6)));
  ASSERT_EQ(store.waitForRoom(w, kStreamAheadMax, 0), 1);
  RoomWaiter waiter(store, w);
  while (!waiter.started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string taken = readReady(r, 65536);
  waiter.thread.join();
  EXPECT_TRUE(waiter.finished);
  EXPECT_LT(waiter.took, std::chrono::seconds(60));  // woken, not timed out
  EXPECT_EQ(taken.size(), kHead.size() + 2 * kStreamAheadMax);
  EXPECT_EQ(store.waitForRoom(w, kStreamAheadMax, 120000), 0);  // all taken: room
  store.closeHandle(r);
  store.closeHandle(w);
  EXPECT_EQ(store.entriesInUse(), 0);
}

}  // namespace
}  // namespace qv::store::test
