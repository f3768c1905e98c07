// The resource store with real threads: one writer and several readers
// streaming while data arrives, a streamed download to one reader, a reader
// woken by a discard, a prefetch claimed while it is still loading, and the
// shutdown sweep leaving nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  int idx = -1;
  int w = create("h:80/stream", 0, &idx);
  int r = store.openHandle(idx, HANDLE_READER);
  store.lock();
  store.entry(idx)->spool = 0;
  store.unlock();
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

}  // namespace
}  // namespace qv::store::test
