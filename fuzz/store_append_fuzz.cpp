// Fuzz target for a response as it is appended to a store entry: the store's
// append, read and close paths together with the response header processing
// (status line, header block, same-length renames, text check), the URL
// blocking of ads and the redirect markers, and for HTML pages the page
// scanner with its blanking, link and form extraction and rewrite points;
// on the close of a prefetched page, the redirect it may start.
//
// Input: a control byte, a count byte, a filter byte, that many chunk sizes,
// then the bytes the server sent. The response is received in chunks of the
// given sizes, in turn, passes the response framing as a fetcher's does (so
// the store gets what the fetcher stores: no bytes past the response's end,
// chunked bodies de-chunked, interim answers dropped) and is appended; a
// browser's reader takes every ready byte after each append.
//   control bit 0: persistent connections on
//   control bit 1: the entry is created in mode 3 (its Last-Modified goes)
//   control bit 2: a prefetch, claimed by the browser only when it is finished
//   control bit 3: an entry of a crawl (its reader streams it as it arrives)
//   control bit 4: NoCacheControl on
//   control bit 5: the key is under "/oc_" (never scanned)
//   control bits 6-7: the reader's buffer size (1, 7, 512 or 4096 bytes)
//   count byte bits 0-2: the number of chunk sizes less one
//   count byte bit 3: the key names an image on an ad server, not a page
//   count byte bit 4: the request carried option letter n (notify marker)
//   count byte bit 5: `block_images` on
//   count byte bit 6: the store's memory policy refuses growth past 64 KB
//   count byte bit 7: the browser is not one that URL blocking serves
//   filter byte bits 0-5: the filter flags scripts, blink, sounds, images,
//     ads and popup
//   filter byte bit 6: the rewrite points insert texts
//   filter byte bit 7: the ad rewriter removes the tags the ad list names
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/fixed_text.h"
#include "common/text_search.h"
#include "filter/ad_filter.h"
#include "filter/ad_rewriter.h"
#include "filter/ad_keywords.h"
#include "filter/page_scanner.h"
#include "filter/site_filters.h"
#include "filter/tag_attributes.h"
#include "fuzz_settings.h"
#include "fuzz_support.h"
#include "page_state_checks.h"
#include "proxy/request.h"
#include "proxy/response_framing.h"
#include "proxy/url_parser.h"
#include "settings/settings.h"
#include "settings/settings_record.h"
#include "store/resource_store.h"
#include "store/response_headers.h"

namespace {

using qv::store::MEMFILE;

constexpr int32_t kReaderSizes[] = {1, 7, 512, 4096};
constexpr std::string_view kPageKey = "host:80/dir/page.html";
constexpr std::string_view kUnscannedKey = "host:80/oc_page.html";
constexpr std::string_view kAdImageKey = "ads.example.com:80/banner/468x60.gif";
constexpr std::string_view kBlockedAgent = "Mozilla/4.0 (compatible; MSIE 5.0)";
constexpr std::string_view kOtherAgent = "Lynx/2.8";
// Ad words, a cut rule and the banner-size switch, so every path of the ad
// test and the cut regions can be reached.
constexpr std::string_view kAdWords = "banner /ads/ adserver cp:begin+ad|end+ad <size>";
// The growth the refusing memory policy allows.
constexpr size_t kGrowthLimit = 2048;
constexpr uint32_t kFilterBits[] = {qv::settings::FILTER_SCRIPT, qv::settings::FILTER_BLINK,
                                    qv::settings::FILTER_SOUND,  qv::settings::FILTER_IMAGES,
                                    qv::settings::FILTER_ADS,    qv::settings::FILTER_POPUP};

// Settings in a registry of the scratch folder, made once for the process;
// the site filters keep nothing between calls but the registry.
struct Environment : qv::fuzz::SettingsEnvironment {
  qv::filter::SiteFilters sites{settings};
  Environment() : SettingsEnvironment("store") { qv::copyText(settings.AdList, kAdWords); }
};

Environment& environment() {
  static Environment env;
  return env;
}

// What one input chose.
struct Choice {
  bool markers = false;     // the rewrite points insert texts
  bool removeAds = false;   // the ad rewriter removes ad tags
  bool limitGrowth = false;
};

// Everything past the terminator is out of bounds while a scan runs: the
// scanner may look at the terminator (the byte after a tag), never beyond.
class TailPoison {
 public:
  explicit TailPoison(MEMFILE& m) {
    if (!m.buf) return;
    const size_t used = static_cast<size_t>(m.siz) + 1;
    if (m.buf.capacity() <= used) return;
    from_ = m.buf.data() + used;
    n_ = m.buf.capacity() - used;
    ASAN_POISON_MEMORY_REGION(from_, n_);
  }
  ~TailPoison() {
    if (n_) ASAN_UNPOISON_MEMORY_REGION(from_, n_);
  }
  TailPoison(const TailPoison&) = delete;
  TailPoison& operator=(const TailPoison&) = delete;

 private:
  char* from_ = nullptr;
  size_t n_ = 0;
};

// The filters of one input: the ad filter (its verdict cache starts empty
// for every input, so a run does not depend on the ones before it) and the
// page scanner.
struct Filters {
  qv::filter::AdFilter ads;
  qv::filter::AdRewriter rewriter;
  qv::filter::PageScanner scanner;
  bool scanned = false;  // some page state was made
  bool blocked = false;  // the ad test replaced the response
  MEMFILE* page = nullptr;  // the entry being scanned, for the ad rewriter's checks
  char crawl = 0;           // stands for the crawl that owns a crawl entry
  // Tags the ad rewriter took out (offset, length): their bytes become
  // blanks, a closing line feed and perhaps a label.
  std::vector<std::pair<int32_t, int32_t>> removedTags;
  bool insideRemovedTag(size_t i) const {
    for (const auto& [at, n] : removedTags)
      if (i >= static_cast<size_t>(at) && i < static_cast<size_t>(at) + static_cast<size_t>(n)) return true;
    return false;
  }

  explicit Filters(Environment& env) : ads(env.sites), rewriter(env.settings, ads), scanner(env.settings) {
    ads.initAdCache();
  }
  ~Filters() { ads.endAdCache(); }
};

void checkScan(const MEMFILE& m) {
  QV_FUZZ_CHECK(m.siz_rdy >= 0 && m.siz_rdy <= m.siz);
  if (m.H) qv::fuzz::checkPageState(*m.H);
}

// Every tag the scanner hands the ad rewriter is whole and where the scanner
// says; with removeAds the real rewriter then judges it (an ad is blanked
// and an image gets an ad slot, whose markup the rewrite point inserts).
void checkAdTag(const MEMFILE* page, const char* tag, int32_t length, int mode, int32_t tagOffset) {
  QV_FUZZ_CHECK(page != nullptr && tag != nullptr && length >= 2);
  const MEMFILE& m = *page;
  QV_FUZZ_CHECK(tag == m.buf.data() + tagOffset);
  QV_FUZZ_CHECK(tagOffset >= 0 && tagOffset + length <= m.siz);
  QV_FUZZ_CHECK(tag[0] == '<' && tag[length - 1] == '>');
  QV_FUZZ_CHECK(mode == 0 || mode == 1);
}

// Binds the scanner and the ad filter the way the program does, with the
// checks of every call around them.
void attachFilters(qv::store::ResourceStore& store, qv::store::ResponseHeaders& rh, Environment& env, Filters& f,
                   const Choice& c) {
  auto& sh = f.scanner.hooks();
  auto policy = [limit = c.limitGrowth](size_t bytes) { return !limit || bytes <= kGrowthLimit; };
  sh.mayGrow = policy;
  f.ads.hooks().mayGrow = policy;
  f.ads.hooks().shiftRewritePoints = [](qv::filter::PAGESTATE* H, int32_t offset, int32_t delta) {
    qv::filter::PageScanner::shiftRewritePoints(H, offset, delta);
  };
  sh.siteAdWords = [&env](std::string_view url) {
    char words[qv::filter::kListSize] = {};
    env.sites.getSiteFilter(url, qv::filter::FLAG_ADS, nullptr, words);
    return std::string(words);
  };
  f.rewriter.attach(sh);
  sh.rewriteAdTag = [c, &f, real = sh.rewriteAdTag](qv::filter::PAGESTATE& st, char* tag, int32_t length, int mode,
                                                   qv::filter::RewritePoints* slots, int32_t tagOffset) {
    checkAdTag(f.page, tag, length, mode, tagOffset);
    if (!c.removeAds) return 0;
    const int removed = real(st, tag, length, mode, slots, tagOffset);
    if (removed) f.removedTags.emplace_back(tagOffset, length);
    return removed;
  };
  if (!c.markers) sh.adMarkup = nullptr;  // nothing is inserted: lengths must stay
  if (c.markers) {
    sh.adMarkup = [real = sh.adMarkup](const MEMFILE& m, const qv::filter::AdSlot& slot) {
      QV_FUZZ_CHECK(slot.offset >= 0);
      return real(m, slot);
    };
    sh.popupScriptText = [](const MEMFILE&) { return std::string("<!--qv:popup-->"); };
    sh.pageScriptsText = [](const MEMFILE&) { return std::string("<!--qv:scripts-->"); };
    sh.bodyTagText = [](const MEMFILE&) { return std::string("<body>"); };
    sh.onloadAttributeText = [](const MEMFILE&) { return std::string(" onload=\"qv()\""); };
    sh.onloadCallText = [](const MEMFILE&) { return std::string("qv();"); };
    sh.ignoreLinkText = [](const MEMFILE&) { return std::string("<!--qv:ignore-->"); };
  }
  sh.ignoreLinkUser = [](std::string_view key, std::string_view linkUrl) {
    QV_FUZZ_CHECK(key == kPageKey || key == kAdImageKey);
    qv::fuzz::consume(linkUrl);
    return linkUrl.find("profile") != std::string_view::npos ? std::string("member") : std::string();
  };
  sh.ferretMatchChar = [&f](qv::filter::PAGESTATE&, MEMFILE& m, char, int tag, void* crawl) {
    QV_FUZZ_CHECK(crawl == &f.crawl && m.ferret == crawl && (tag == 0 || tag == 1));
  };
  sh.mapPage = [](MEMFILE& m, qv::filter::PAGESTATE& st, std::string_view url) {
    QV_FUZZ_CHECK(m.H == &st && url == m.tag.view());
  };
  sh.creationTick = [] { return 1u; };

  f.scanner.attach(rh.hooks(), store.hooks());
  auto start = rh.hooks().startPageScan;
  rh.hooks().startPageScan = [start, &f](int handle, int index, MEMFILE& m) {
    f.page = &m;
    start(handle, index, m);
    if (m.H) f.scanned = true;
    checkScan(m);
  };
  auto scan = store.hooks().scanPage;
  store.hooks().scanPage = [scan, &f](MEMFILE& m) {
    f.page = &m;
    int32_t held = 0;
    {
      TailPoison guard(m);
      held = scan(m);
    }
    QV_FUZZ_CHECK(held >= 0 && held <= m.siz - m.siz_rdy);
    checkScan(m);
    return held;
  };
  auto scanned = store.hooks().pageScanned;
  store.hooks().pageScanned = [scanned](int index, MEMFILE& m, int32_t held) {
    scanned(index, m, held);
    QV_FUZZ_CHECK(m.buf.data()[m.siz] == '\0');
    checkScan(m);
  };

  rh.hooks().blockAdResponse = [&f](int handle, int index, MEMFILE& m, int* blocked) {
    f.ads.blockAdResponse(handle, index, m, blocked);
    if (blocked && *blocked) f.blocked = true;
  };
  rh.hooks().markRedirect = [&f](int32_t location, MEMFILE& m, int* blocked, qv::proxy::PROGRESS* progress) {
    if (location >= 0) {
      QV_FUZZ_CHECK(location < m.siz);
      QV_FUZZ_CHECK(qv::startsWithNoCase(std::string_view(m.buf.data() + location, m.siz - location), "Location:"));
    }
    f.ads.markRedirect(location, m, blocked, progress);
    QV_FUZZ_CHECK(m.siz_rdy <= m.siz && m.buf.data()[m.siz] == '\0');
  };
  store.hooks().siteFilter = [&env](std::string_view key) {
    return env.sites.getSiteFilter(key, qv::filter::FLAG_ALL);
  };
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
  QV_FUZZ_CHECK((m.H != nullptr) == (m.html == -1) || m.html == 1);
}

// The bytes the reader took that are still in the buffer (before its
// position; the store may have dropped older ones from the front) are the
// last bytes it was given: nothing already sent changes afterwards.
void checkDelivered(qv::store::ResourceStore& store, int reader, const std::string& delivered) {
  store.lock();
  const MEMFILE* m = store.entryOfHandle(reader);
  const qv::store::MEMHANDLE* mh = store.handle(reader);
  QV_FUZZ_CHECK(m != nullptr && mh != nullptr);
  QV_FUZZ_CHECK(mh->siz >= 0 && mh->siz <= m->siz);
  const size_t k = std::min(static_cast<size_t>(mh->siz), delivered.size());
  QV_FUZZ_CHECK(std::memcmp(m->buf.data() + mh->siz - k, delivered.data() + delivered.size() - k, k) == 0);
  store.unlock();
}

// Every byte the reader may take now.
void readReady(qv::store::ResourceStore& store, int reader, int32_t capacity, std::string& out) {
  std::vector<char> chunk(static_cast<size_t>(capacity));
  for (;;) {
    int32_t n = -1;
    QV_FUZZ_CHECK(store.readData(reader, chunk.data(), capacity, &n) == 1);
    QV_FUZZ_CHECK(n >= 0 && n <= capacity);
    if (n == 0) break;
    out.append(chunk.data(), static_cast<size_t>(n));
  }
  checkDelivered(store, reader, out);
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
  const uint8_t filterByte = in.byte();
  std::vector<int32_t> chunkSizes(count % 8 + 1);
  for (int32_t& c : chunkSizes) c = in.byte() + 1;
  const std::string_view response = in.rest();

  Choice choice;
  choice.markers = filterByte & 64;
  choice.removeAds = filterByte & 128;
  choice.limitGrowth = count & 64;
  const bool notify = count & 16;
  uint32_t filter = 0;
  for (size_t i = 0; i < std::size(kFilterBits); ++i)
    if (filterByte & (1u << i)) filter |= kFilterBits[i];
  env.settings.PersistentCon = (control & 1) ? 1 : 0;
  env.settings.rec.NoCacheControl = (control & 16) ? 1 : 0;
  env.settings.rec.FILTER = filter;
  env.settings.rec.block_images = (count & 32) ? 1 : 0;
  const std::string_view key = (count & 8) ? kAdImageKey : (control & 32) ? kUnscannedKey : kPageKey;
  qv::store::ClientHeaders client;
  qv::store::ClientHeaders::setField(client.userAgent, (count & 128) ? kOtherAgent : kBlockedAgent);

  // The store frees the page states it still holds through the scanner, so
  // the filters outlive it.
  Filters filters(env);
  qv::store::ResourceStore store(env.settings);
  qv::store::ResponseHeaders rh(env.settings, store);
  attachStandIns(store, rh);
  attachFilters(store, rh, env, filters, choice);
  rh.attach();

  int index = -1;
  const int mode = (control & 2) ? qv::store::HANDLE_WRITER_NOLASTMOD : qv::store::HANDLE_WRITER;
  const uint8_t options = notify ? qv::proxy::OPT_N : 0;
  const int writer =
      store.openEntry(key, mode, prefetch || crawl ? 1 : 0, 0, &client, nullptr, 0, &index, options, 1);
  QV_FUZZ_CHECK(writer >= 0 && index >= 0);
  if (crawl) store.setFerret(writer, &filters.crawl, 0);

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
  qv::proxy::ResponseFraming framing(false);
  std::string framed;  // every byte the framing gave the store
  size_t at = 0;
  for (size_t turn = 0; at < response.size() && !framing.complete(); ++turn) {
    const size_t n = std::min<size_t>(chunkSizes[turn % chunkSizes.size()], response.size() - at);
    std::string piece;
    const bool headBefore = framing.headDone();
    if (framing.passThrough()) {
      piece.assign(response.data() + at, framing.take(n));
    } else {
      QV_FUZZ_CHECK(framing.feed(response.data() + at, n, piece) <= n);
    }
    if (!headBefore && framing.headDone()) store.setFraming(writer, framing.browserLength());
    at += n;
    framed += piece;
    if (piece.empty()) continue;
    int32_t written = -1;
    int blocked = 0;
    QV_FUZZ_CHECK(store.writeData(writer, piece.data(), static_cast<int32_t>(piece.size()), &written, &blocked,
                                  &progress) == 1);
    QV_FUZZ_CHECK(written == static_cast<int32_t>(piece.size()));
    store.lock();
    checkEntry(*store.entry(index));
    store.unlock();
    if (reader >= 0) {
      checkDelivered(store, reader, delivered);
      readReady(store, reader, readerSize, delivered);
    }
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
    // The reader has every byte the entry holds, and each one as it stands.
    if (header != 0) QV_FUZZ_CHECK(m->siz_rdy == m->siz && store.handle(reader)->siz == m->siz);
    store.unlock();

    // Texts go in only at rewrite points, as redirect markers and as the
    // redirect that replaces an ad.
    const bool lengthKept = !choice.markers && !notify && !filters.blocked;
    if (header == 0) {
      // An unexamined status line is never released.
      QV_FUZZ_CHECK(delivered.empty());
    } else if (lengthKept) {
      // Nothing is lost or added: the renames keep the length, they touch
      // the header block only once it is processed, and the only other
      // changes are the protocol version in the status line, blanks where
      // the scanner removed something and the tags the ad rewriter took out.
      QV_FUZZ_CHECK(delivered.size() == framed.size());
      QV_FUZZ_CHECK(!processed || hsize <= framed.size());
      const size_t unchangedFrom = processed ? hsize : 0;
      for (size_t i = unchangedFrom; i < delivered.size(); ++i)
        if (i < 5 || i >= 8)
          QV_FUZZ_CHECK(delivered[i] == framed[i] || (filters.scanned && i >= hsize && delivered[i] == ' ') ||
                        filters.insideRemovedTag(i));
    }
    store.closeHandle(reader);
  }
  QV_FUZZ_CHECK(store.handlesInUse() == 0);
  return 0;
}
