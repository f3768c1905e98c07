// The limit on what a response may hold back from its readers before its
// header block is processed: an endless header block and an endless answer
// that is not HTTP are given up past it; anything that becomes readable in
// time, however large, is not.
#include <gtest/gtest.h>

#include <string>

#include "store/response_headers.h"
#include "store/store_fixture.h"

namespace qv::store::test {
namespace {

class HeldBack : public StoreFixture {
 protected:
  HeldBack() { rh.attach(); }
  ~HeldBack() override { store.hooks().processHeaders = nullptr; }

  // Appends `start`, then `total` bytes of 'x' in blocks of 100 kB, as a
  // fetcher would; returns isDiscarded after the appends.
  int feed(const std::string& start, int32_t total, const std::string& end = "") {
    int idx = -1;
    w = store.openEntry("h:80/held", HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &idx, 0, 0);
    EXPECT_GE(w, 0);
    EXPECT_EQ(write(w, start), 1);
    const std::string block(102400, 'x');
    for (int32_t done = 0; done < total; done += static_cast<int32_t>(block.size()))
      EXPECT_EQ(write(w, std::string_view(block).substr(0, static_cast<size_t>(std::min<int32_t>(total - done, 102400)))),
                1);
    if (!end.empty()) {
      EXPECT_EQ(write(w, end), 1);
    }
    return store.isDiscarded(w);
  }

  ResponseHeaders rh{settings, store};
  int w = -1;
};

TEST_F(HeldBack, UnreadableResponsesAreGivenUpPastTheLimitOnly) {
  struct Case {
    const char* name;
    std::string start;
    int32_t filler;
    std::string end;
    int discarded;
  } cases[] = {
      {"header line past the limit", "HTTP/1.0 200 OK\r\nX-Endless: ", kHeldBackMax + 1, "", 1},
      // Bytes that are no HTTP response pass on as they come: nothing is held.
      {"not HTTP past the limit", "ICY 200 OK\r\n", kHeldBackMax + 1, "", 0},
      {"long header block that ends in time", "HTTP/1.0 200 OK\r\nX-Long: ", kHeldBackMax - 1000, "\r\n\r\n", 0},
      {"not HTTP within the limit", "garbage ", kHeldBackMax - 1000, "", 0},
      {"readable download far past the limit", "HTTP/1.0 200 OK\r\nContent-Type: application/zip\r\n\r\n",
       8 * kHeldBackMax, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(feed(c.start, c.filler, c.end), c.discarded);
    // The senders' look, which takes no lock, sees the same.
    EXPECT_EQ(store.isDiscardedIndex(store.entryIndex(w)), c.discarded);
    store.closeHandle(w);
    EXPECT_EQ(store.entriesInUse(), 0);
  }
}

}  // namespace
}  // namespace qv::store::test
