// A real resource store with its response header processing and the page
// scanner bound to them, in a temporary home, for the scanner's tests. A
// page goes in through the store's write routine in the pieces a test
// chooses, and comes out through a reader handle, so what a test sees is
// what a browser would receive.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "filter/page_scanner.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "store/resource_store.h"
#include "store/response_headers.h"
#include "support/temp_home.h"

namespace qv::filter::test {

inline const std::string kPageHead = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";

// One page fed through the store: what the reader got after each write and
// in all, and the entry (still open, so its page state can be examined).
struct FedPage {
  std::vector<std::string> readyAfter;  // reader's new bytes after each piece
  std::string out;                      // everything the reader got, headers included
  int index = -1;
  int writer = -1;
  int reader = -1;
  std::string body() const {
    size_t e = out.find("\r\n\r\n");
    return e == std::string::npos ? std::string() : out.substr(e + 4);
  }
};

class PageScanFixture : public ::testing::Test {
 protected:
  PageScanFixture() {
    rh.attach();
    scanner.attach(rh.hooks(), store.hooks());
    store.hooks().siteFilter = [this](std::string_view) { return options; };
  }
  ~PageScanFixture() override {
    // The test's own hooks may refer to what it has already dropped.
    scanner.hooks() = PageScannerHooks{};
    for (FedPage& p : open_) closePage(p);
  }

  // Feeds the pieces, reading after each; finishes the entry unless told not to.
  FedPage& feed(const std::vector<std::string>& pieces, bool finish = true, std::string_view key = "h:80/dir/page.html") {
    FedPage& p = open_.emplace_back();
    p.writer = store.openEntry(key, store::HANDLE_WRITER, prefetch, 0, nullptr, nullptr, 0, &p.index, 0, 0);
    EXPECT_GE(p.writer, 0);
    if (crawl) store.setFerret(p.writer, crawl, 1);
    int i = p.index;
    // (Opening a reader claims a prefetched entry, so prefetch tests go without.)
    if (withReader) {
      p.reader = store.openEntry(key, store::HANDLE_READER, 0, 0, nullptr, nullptr, 0, &i, 0, 0);
      EXPECT_GE(p.reader, 0);
    }
    for (const std::string& piece : pieces) {
      int32_t n = 0;
      EXPECT_EQ(store.writeData(p.writer, piece.data(), static_cast<int32_t>(piece.size()), &n, nullptr, nullptr), 1);
      p.readyAfter.push_back(p.reader >= 0 ? readReady(p.reader) : std::string());
      p.out += p.readyAfter.back();
    }
    if (finish) {
      store.finishEntry(p.writer, nullptr);
      if (p.reader >= 0) p.out += readReady(p.reader);
    }
    return p;
  }
  // A page whose body arrives in the given pieces after complete headers.
  FedPage& feedBody(const std::vector<std::string>& pieces, bool finish = true) {
    std::vector<std::string> all{kPageHead};
    all.insert(all.end(), pieces.begin(), pieces.end());
    return feed(all, finish);
  }
  std::string scanned(const std::string& body) { return feedBody({body}).body(); }

  PAGESTATE* stateOf(const FedPage& p) { return store.pageStateByIndex(p.index); }
  store::MEMFILE* entryOf(const FedPage& p) { return store.entry(p.index); }
  void closePage(FedPage& p) {
    if (p.reader >= 0) store.closeHandle(p.reader);
    if (p.writer >= 0) store.closeHandle(p.writer);
    p.reader = p.writer = -1;
  }

  std::string readReady(int h) {
    std::string out;
    char chunk[4096];
    for (;;) {
      int32_t n = 0;
      if (!store.readData(h, chunk, sizeof chunk, &n) || n == 0) return out;
      out.append(chunk, static_cast<size_t>(n));
    }
  }

  // The links of a page as "text|url" lines.
  std::vector<std::string> links(const FedPage& p) {
    std::vector<std::string> v;
    PAGESTATE* st = stateOf(p);
    if (!st) return v;
    for (int i = 0; i < st->linkCount; ++i) v.push_back(std::string(st->linkText(i)) + "|" + std::string(st->linkURL(i)));
    return v;
  }

  uint32_t options = 0;       // the entries' filter flags
  uint32_t prefetch = 0;      // the entries' prefetch level
  void* crawl = nullptr;      // the crawl that owns the entries
  bool withReader = true;     // read each entry through a reader handle
  qv::test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  // Declared before the store: the store frees its entries' page states
  // through the scanner when it goes.
  PageScanner scanner{settings};
  store::ResourceStore store{settings};
  store::ResponseHeaders rh{settings, store};

 private:
  std::deque<FedPage> open_;  // references stay valid as pages are added
};

}  // namespace qv::filter::test
