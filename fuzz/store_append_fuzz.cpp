// Fuzz target for a response as it is appended to a store entry: the store's
// append, read and close paths together with the response header processing
// (status line, header block, same-length renames, text check) and, on the
// close of a prefetched page, the redirect it may start.
//
// Input: a control byte, a count byte, that many chunk sizes, then the bytes
// the server sent. The response is appended in chunks of the given sizes, in
// turn; a browser's reader takes every ready byte after each append.
//   count byte bits 0-2: the number of chunk sizes less one
//   count byte bit 3: pages stay under a stand-in of the page scanner
//   control bit 0: persistent connections on
//   control bit 1: the entry is created in mode 3 (its Last-Modified goes)
//   control bit 2: a prefetch, claimed by the browser only when it is finished
//   control bit 3: an entry of a crawl (its reader streams it as it arrives)
//   control bit 4: NoCacheControl on
//   control bit 5: the key is under "/oc_" (never scanned)
//   control bits 6-7: the reader's buffer size (1, 7, 512 or 4096 bytes)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_search.h"
#include "fuzz_support.h"
#include "platform/registry.h"
#include "proxy/url_parser.h"
#include "settings/settings.h"
#include "store/resource_store.h"
#include "store/response_headers.h"

namespace {

using qv::store::MEMFILE;

constexpr int32_t kReaderSizes[] = {1, 7, 512, 4096};

// Settings in a registry of the scratch folder, made once for the process.
struct Environment {
  qv::registry::Registry reg{qv::fuzz::freshFolder("store") / "registry"};
  qv::settings::Settings settings{reg};
};

Environment& environment() {
  static Environment env;
  return env;
}

// What the hooks that later subsystems fill in receive, checked the way
// those subsystems will use it.
void attachStandIns(qv::store::ResourceStore& store, qv::store::ResponseHeaders& rh) {
  rh.hooks().logResponseHeaders = [](std::string_view headers, std::string_view url) {
    qv::fuzz::consume(headers);
    qv::fuzz::consume(url);
  };
  rh.hooks().shiftYear = [](char* dateText, int) {
    // The date text runs to its line end inside the NUL-terminated buffer.
    qv::fuzz::consume(std::string_view(dateText, std::strcspn(dateText, "\r\n")));
  };
  rh.hooks().markRedirect = [](int32_t location, MEMFILE& m, int*, qv::proxy::PROGRESS*) {
    if (location < 0) return;
    QV_FUZZ_CHECK(location < m.siz);
    QV_FUZZ_CHECK(qv::startsWithNoCase(std::string_view(m.buf.data() + location, m.siz - location), "Location:"));
  };
  auto parseTarget = [](std::string_view url) {
    QV_FUZZ_CHECK(url.size() < qv::store::kRedirectMax);
    qv::proxy::REQUEST r;
    qv::proxy::parseURL(url, r);
  };
  store.hooks().backgroundFetch = [parseTarget](std::string_view url, const qv::store::ClientHeaders&,
                                                std::string_view referrer, uint32_t, uint32_t) {
    parseTarget(url);
    qv::fuzz::consume(referrer);
  };
  store.hooks().ferretIsNew = [](void*, std::string_view) { return true; };
  store.hooks().ferretEnqueue = [parseTarget](void*, std::string_view url, const qv::store::ClientHeaders&, uint32_t,
                                              uint32_t) { parseTarget(url); };
}

// ---- the page scanner ------------------------------------------------------
// THE PAGE SCANNER ATTACHES HERE: its start and continue calls and the
// rewrite points go on rh.hooks() (startPageScan, continuePageScan,
// applyRewritePoints), the release of its page state on
// store.hooks().releasePageState. Until then, when the input asks for it, a
// stand-in keeps a page under scanning without rewriting anything and
// releases every byte as it arrives, so the page path of the header
// processing (the text check of later appends, the fall-back to plain data)
// is driven too; otherwise a page falls back to plain data as soon as its
// headers are processed, because no page state is made.
void attachPageScanner(qv::store::ResourceStore& store, qv::store::ResponseHeaders& rh, bool standIn) {
  if (!standIn) return;
  static char standInState;
  auto* state = reinterpret_cast<qv::filter::PAGESTATE*>(&standInState);
  rh.hooks().startPageScan = [state](int, int, MEMFILE& m) {
    m.H = state;
    m.siz_rdy = m.siz;
  };
  rh.hooks().continuePageScan = [](int, int, MEMFILE& m) { m.siz_rdy = m.siz; };
  store.hooks().releasePageState = [state](qv::filter::PAGESTATE* H) { QV_FUZZ_CHECK(H == state); };
}

// Invariants of an entry after any append or read.
void checkEntry(const MEMFILE& m) {
  QV_FUZZ_CHECK(m.buf && m.siz >= 0 && m.siz < m.allcd);
  QV_FUZZ_CHECK(static_cast<size_t>(m.allcd) <= m.buf.capacity());
  QV_FUZZ_CHECK(m.buf.data()[m.siz] == '\0');
  QV_FUZZ_CHECK(m.siz_rdy >= 0 && m.siz_rdy <= m.siz);
  QV_FUZZ_CHECK(m.header >= -1 && m.header <= 1 && m.html >= -1 && m.html <= 1);
  QV_FUZZ_CHECK(m.hsize >= 0);
  QV_FUZZ_CHECK(strnlen(m.mimeType, sizeof m.mimeType) < sizeof m.mimeType);
  QV_FUZZ_CHECK(m.rshlen() >= 0 && m.rshlen() <= static_cast<int32_t>(qv::store::kHeaderCopyMax));
}

// Every byte the reader may take now.
void readReady(qv::store::ResourceStore& store, int reader, int32_t capacity, std::string& out) {
  std::vector<char> chunk(static_cast<size_t>(capacity));
  for (;;) {
    int32_t n = -1;
    QV_FUZZ_CHECK(store.readData(reader, chunk.data(), capacity, &n) == 1);
    QV_FUZZ_CHECK(n >= 0 && n <= capacity);
    if (n == 0) return;
    out.append(chunk.data(), static_cast<size_t>(n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Environment& env = environment();
  qv::fuzz::ByteReader in(data, size);
  const uint8_t control = in.byte();
  const bool prefetch = control & 4;
  const bool crawl = control & 8;
  const int32_t readerSize = kReaderSizes[control >> 6];
  const uint8_t count = in.byte();
  std::vector<int32_t> chunkSizes(count % 8 + 1);
  for (int32_t& c : chunkSizes) c = in.byte() + 1;
  const std::string_view response = in.rest();

  env.settings.PersistentCon = (control & 1) ? 1 : 0;
  env.settings.rec.NoCacheControl = (control & 16) ? 1 : 0;
  const std::string key = (control & 32) ? "host:80/oc_page.html" : "host:80/dir/page.html";

  qv::store::ResourceStore store(env.settings);
  qv::store::ResponseHeaders rh(env.settings, store);
  attachStandIns(store, rh);
  attachPageScanner(store, rh, count & 8);
  rh.attach();

  int index = -1;
  const int mode = (control & 2) ? qv::store::HANDLE_WRITER_NOLASTMOD : qv::store::HANDLE_WRITER;
  const int writer = store.openEntry(key, mode, prefetch || crawl ? 1 : 0, 0, nullptr, nullptr, 0, &index, 0, 1);
  QV_FUZZ_CHECK(writer >= 0 && index >= 0);
  char crawlDummy = 0;
  if (crawl) store.setFerret(writer, &crawlDummy, 0);

  // A browser's entry and a crawl's are read while they arrive; a prefetch
  // waits for the browser until it is finished.
  int reader = -1;
  std::string delivered;
  if (!prefetch || crawl) {
    int hint = index;
    reader = store.openEntry(key, qv::store::HANDLE_READER, 0, 0, nullptr, nullptr, 0, &hint, 0, 0);
    QV_FUZZ_CHECK(reader >= 0);
  }

  qv::proxy::PROGRESS progress;
  size_t at = 0;
  for (size_t turn = 0; at < response.size(); ++turn) {
    const size_t n = std::min<size_t>(chunkSizes[turn % chunkSizes.size()], response.size() - at);
    int32_t written = -1;
    int blocked = 0;
    QV_FUZZ_CHECK(store.writeData(writer, response.data() + at, static_cast<int32_t>(n), &written, &blocked,
                                  &progress) == 1);
    QV_FUZZ_CHECK(written == static_cast<int32_t>(n));
    at += n;
    store.lock();
    checkEntry(*store.entry(index));
    store.unlock();
    if (reader >= 0) readReady(store, reader, readerSize, delivered);
    store.waitForRoom(writer, 64, 0);
  }
  store.finishEntry(writer, &progress);
  store.closeHandle(writer);

  if (reader < 0) {
    // The browser asks for the finished prefetch.
    const int found = store.findPrefetched(key);
    if (found < 0) {
      store.unlock();  // findPrefetched keeps the lock when it finds nothing
    } else {
      QV_FUZZ_CHECK(found == index);
      store.claimPrefetched(found, 0);
      int hint = found;
      reader = store.openEntry(key, qv::store::HANDLE_READER, 0, 0, nullptr, nullptr, 0, &hint, 0, 0);
      QV_FUZZ_CHECK(reader >= 0);
    }
  }

  if (reader >= 0) {
    readReady(store, reader, readerSize, delivered);
    QV_FUZZ_CHECK(store.readerDone(reader) == 1);
    store.lock();
    const MEMFILE* m = store.entryOfHandle(reader);
    QV_FUZZ_CHECK(m != nullptr);
    checkEntry(*m);
    const int32_t header = m->header;
    const bool processed = m->header == 1 && m->html != 1;
    const size_t hsize = static_cast<size_t>(m->hsize);
    store.unlock();

    if (header == 0) {
      // An unexamined status line is never released.
      QV_FUZZ_CHECK(delivered.empty());
    } else {
      // Nothing is lost or added: the renames keep the length, they touch
      // the header block only once it is processed, and the only other
      // change is the protocol version in the status line.
      QV_FUZZ_CHECK(delivered.size() == response.size());
      QV_FUZZ_CHECK(!processed || hsize <= response.size());
      const size_t unchangedFrom = processed ? hsize : 0;
      for (size_t i = unchangedFrom; i < delivered.size(); ++i)
        if (i < 5 || i >= 8) QV_FUZZ_CHECK(delivered[i] == response[i]);
    }
    store.closeHandle(reader);
  }
  QV_FUZZ_CHECK(store.handlesInUse() == 0);
  return 0;
}
