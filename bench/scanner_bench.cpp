// The page scanner's throughput on real HTML: the Python documentation that
// Debian's python3-doc installs, driven through the real store, its response
// header processing, URL blocking, the scanner and the ad rewriter, in the
// pieces a server's packets (1460 bytes) or a larger socket read (16 KB)
// deliver, with the filter settings of a first installation. Reported as
// MB/s of page text on one core, and as seconds per MB for one page of
// growing size (the corpus joined 1, 2, 4 and 8 times), which stays flat
// when the cost is linear.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "common/fixed_text.h"
#include "filter/ad_filter.h"
#include "filter/ad_rewriter.h"
#include "filter/page_scanner.h"
#include "filter/page_scripts.h"
#include "filter/site_filters.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "settings/settings_record.h"
#include "store/resource_store.h"
#include "store/response_headers.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// Where the documentation packages put their HTML (several names link to
// one tree; each real folder is read once).
constexpr char kDocRoot[] = "/usr/share/doc";
constexpr char kDocPrefix[] = "python3";
// The joined page of the linearity run starts from this much of the corpus.
constexpr size_t kJoinedUnit = 8u << 20;
constexpr char kPageKeyPrefix[] = "docs.python.example:80/";

struct Corpus {
  std::vector<std::string> pages;  // the HTML files' bytes
  std::vector<std::string> keys;   // a storage key for each
  size_t bytes = 0;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus out;
    std::set<fs::path> roots;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(kDocRoot, ec)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(kDocPrefix, 0) != 0) continue;
      const fs::path html = fs::canonical(e.path() / "html", ec);
      if (!ec && fs::is_directory(html)) roots.insert(html);
    }
    std::vector<fs::path> files;
    for (const fs::path& root : roots)
      for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec))
        if (it->is_regular_file() && it->path().extension() == ".html") files.push_back(it->path());
    std::sort(files.begin(), files.end());
    files.erase(std::unique(files.begin(), files.end()), files.end());
    for (const fs::path& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (bytes.empty()) continue;
      out.bytes += bytes.size();
      out.keys.push_back(kPageKeyPrefix + f.filename().string());
      out.pages.push_back(std::move(bytes));
    }
    return out;
  }();
  return c;
}

// The corpus joined `times` times over from its first kJoinedUnit bytes of
// whole pages, as one page.
std::string joinedPage(int times) {
  std::string unit;
  for (const std::string& p : corpus().pages) {
    if (unit.size() >= kJoinedUnit) break;
    unit += p;
  }
  std::string all;
  all.reserve(unit.size() * static_cast<size_t>(times));
  for (int i = 0; i < times; ++i) all += unit;
  return all;
}

std::string pageHeaders(size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(length) +
         "\r\n\r\n";
}

// A temporary home for the registry, removed at the end.
class ScratchDir {
 public:
  ScratchDir() {
    std::string templ = (fs::temp_directory_path() / "qvbenchXXXXXX").string();
    if (::mkdtemp(templ.data())) dir_ = templ;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// The content path of the program: the store, its header processing, URL
// blocking, the scanner with the ad rewriter and the page scripts, bound as
// the program binds them, and a reader that takes every byte as soon as it
// is ready (the browser).
class ContentPath {
 public:
  ContentPath() {
    // A first installation's features dialog leaves ads and blinking text
    // filtered, nothing else; the ad list is the default one.
    settings.rec.FILTER = settings::FILTER_ADS | settings::FILTER_BLINK;
    adFilter.initAdCache();
    responseHeaders.attach();
    store.hooks().siteFilter = [this](std::string_view key) { return sites.getSiteFilter(key, filter::FLAG_ALL); };
    adFilter.attach(responseHeaders.hooks());
    scanner.attach(responseHeaders.hooks(), store.hooks());
    scanner.hooks().siteAdWords = [this](std::string_view url) {
      char words[filter::kListSize] = {};
      sites.getSiteFilter(url, filter::FLAG_ADS, nullptr, words);
      return std::string(words);
    };
    adRewriter.attach(scanner.hooks());
    pageScripts.attach(scanner.hooks(), store.hooks());
  }
  ~ContentPath() { adFilter.endAdCache(); }

  // One page through the store in `chunk`-byte pieces; false on a failure.
  bool feed(std::string_view key, const std::string& head, const std::string& page, size_t chunk) {
    received_ = 0;
    int index = -1;
    const int w = store.openEntry(key, store::HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &index, 0, 0);
    if (w < 0) return false;
    int at = index;
    const int r = store.openEntry(key, store::HANDLE_READER, 0, 0, nullptr, nullptr, 0, &at, 0, 0);
    bool ok = r >= 0 && write(w, r, head.data(), head.size(), chunk);
    ok = ok && write(w, r, page.data(), page.size(), chunk);
    store.finishEntry(w, nullptr);
    if (r >= 0) {
      drain(r);
      store.closeHandle(r);
    }
    store.closeHandle(w);
    return ok && received_ >= page.size();
  }

 private:
  bool write(int w, int r, const char* data, size_t size, size_t chunk) {
    for (size_t at = 0; at < size; at += chunk) {
      const int32_t n = static_cast<int32_t>(std::min(chunk, size - at));
      int32_t taken = 0;
      int blocked = 0;
      if (store.writeData(w, data + at, n, &taken, &blocked, nullptr) != 1) return false;
      drain(r);
    }
    return true;
  }
  void drain(int r) {
    for (;;) {
      int32_t n = 0;
      if (!store.readData(r, out_, sizeof out_, &n) || n == 0) return;
      received_ += static_cast<size_t>(n);
    }
  }

  ScratchDir home_;
  registry::Registry reg_{home_.dir() / "registry"};

 public:
  settings::Settings settings{reg_};
  filter::SiteFilters sites{settings};
  filter::AdFilter adFilter{sites};
  filter::PageScanner scanner{settings};  // before the store, which frees page states through it
  filter::PageScripts pageScripts;
  filter::AdRewriter adRewriter{settings, adFilter};
  store::ResourceStore store{settings};
  store::ResponseHeaders responseHeaders{settings, store};

 private:
  char out_[65536];
  size_t received_ = 0;
};

// Every page of the corpus, each its own entry.
void BM_ScanCorpus(benchmark::State& state) {
  const Corpus& c = corpus();
  if (c.pages.empty()) {
    state.SkipWithError("no HTML under /usr/share/doc/python3*/html (bench/scanner.sh installs python3-doc)");
    return;
  }
  std::vector<std::string> heads;
  for (const std::string& p : c.pages) heads.push_back(pageHeaders(p.size()));
  const size_t chunk = static_cast<size_t>(state.range(0));
  ContentPath path;
  for (auto _ : state) {
    for (size_t i = 0; i < c.pages.size(); ++i) {
      if (!path.feed(c.keys[i], heads[i], c.pages[i], chunk)) {
        state.SkipWithError("a page did not pass through the store");
        return;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.bytes));
  state.counters["pages"] = static_cast<double>(c.pages.size());
  state.counters["corpus_MB"] = static_cast<double>(c.bytes) / 1e6;
}
BENCHMARK(BM_ScanCorpus)->Arg(1460)->Arg(16384)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// One page made of the corpus joined 1, 2, 4 and 8 times: the seconds per MB
// must not grow with the page.
void BM_ScanJoinedPage(benchmark::State& state) {
  if (corpus().pages.empty()) {
    state.SkipWithError("no HTML under /usr/share/doc/python3*/html (bench/scanner.sh installs python3-doc)");
    return;
  }
  const std::string page = joinedPage(static_cast<int>(state.range(0)));
  const std::string head = pageHeaders(page.size());
  const size_t chunk = static_cast<size_t>(state.range(1));
  ContentPath path;
  int n = 0;
  for (auto _ : state) {
    // A key of its own each time: a finished entry with the same key would
    // otherwise still be in the store.
    if (!path.feed(kPageKeyPrefix + std::string("joined") + std::to_string(n++) + ".html", head, page, chunk)) {
      state.SkipWithError("the page did not pass through the store");
      return;
    }
  }
  const double mb = static_cast<double>(page.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(page.size()));
  state.counters["page_MB"] = mb;
  state.counters["s_per_MB"] = benchmark::Counter(mb, benchmark::Counter::kIsIterationInvariantRate |
                                                          benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScanJoinedPage)
    ->ArgsProduct({{1, 2, 4, 8}, {1460, 16384}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
