// A resource store in a temporary home for the store's tests, with a stand-in
// for the response header processing: once the header block of an "HTTP/"
// response is complete it records the status code and the headers and makes
// the data readable, as the real processing does for a non-page response.
#pragma once

#include "support/bytes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/registry.h"
#include "settings/settings.h"
#include "store/resource_store.h"
#include "support/temp_home.h"

namespace qv::store::test {

inline void fakeHeaderProcessing(MEMFILE& m) {
  if (m.header != 0) return;
  std::string_view r(m.buf.data(), static_cast<size_t>(m.siz));
  if (r.size() < 5) return;
  if (r.substr(0, 5) != "HTTP/") {
    m.header = -1;
    m.html = 0;
    return;
  }
  size_t end = r.find("\r\n\r\n");
  if (end == std::string_view::npos) return;
  m.header = 1;
  m.html = 0;
  m.hsize = static_cast<int32_t>(end + 4);
  size_t sp = r.find(' ');
  m.respcode = sp != std::string_view::npos ? std::atoi(r.data() + sp + 1) : -1;
  m.rsh.assign(r.substr(0, end + 4));
}

class StoreFixture : public ::testing::Test {
 protected:
  StoreFixture() {
    store.hooks().processHeaders = [](int, int, MEMFILE& m, proxy::PROGRESS*, int*) { fakeHeaderProcessing(m); };
  }

  // Creates a browser (prefetch 0) or prefetched entry; returns the writer.
  int create(std::string_view key, uint32_t prefetch = 0, int* index = nullptr, uint32_t hops = 0) {
    int idx = -1;
    int h = store.openEntry(key, HANDLE_WRITER, prefetch, 0, nullptr, nullptr, 0, &idx, 0, hops);
    if (index) *index = idx;
    return h;
  }
  // A browser's entry streamed (spool 0) to `count` readers: the writer, with
  // the index and the readers' handles.
  int createStreamed(std::string_view key, int* index, int* readers, int count = 1) {
    int w = create(key, 0, index);
    for (int i = 0; i < count; ++i) readers[i] = store.openHandle(*index, HANDLE_READER);
    store.lock();
    store.entry(*index)->spool = 0;
    store.unlock();
    return w;
  }
  int write(int h, std::string_view bytes) {
    int32_t n = 0;
    return store.writeData(h, bytes.data(), static_cast<int32_t>(bytes.size()), &n, nullptr, nullptr);
  }
  // Reads everything ready now.
  std::string readReady(int h, int32_t capacity = 4096) {
    std::string out, chunk(static_cast<size_t>(capacity), '\0');
    for (;;) {
      int32_t n = 0;
      if (!store.readData(h, chunk.data(), capacity, &n) || n == 0) return out;
      out.append(chunk.data(), static_cast<size_t>(n));
    }
  }

  qv::test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  ResourceStore store{settings};
};

inline const std::string kHead = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";

using qv::test::bodyBytes;

}  // namespace qv::store::test
