// The HTML page scanner: every HTML page passing through the store is read
// chunk by chunk, in its own buffer, as it arrives. The scanner blanks what
// the site's filters remove (scripts, blinking text, background sounds and
// images, cut regions, ad frames), hands image, frame and layer tags to the
// ad rewriter, records the rewrite points whose texts are inserted after
// each chunk, collects the title, links and next-page form, and holds back
// an unfinished tag so the browser never gets a tag that may still change.
// What it holds back stays bounded, so every page streams.
// PageScanner owns the calls into the parts around it (PageScannerHooks);
// its members bind directly to the store's scanner hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "filter/page_state.h"
#include "filter/rewrite_points.h"
#include "store/memfile.h"

namespace qv::settings {
class Settings;
}
namespace qv::store {
struct ResponseHeaderHooks;
struct StoreHooks;
}  // namespace qv::store

namespace qv::filter {

// Pages whose key is this long or longer are not scanned.
inline constexpr size_t kScanKeyMax = 4064;
// A tag or comment still unfinished this many bytes after its "<" is held
// back no longer: it passes on unjudged, so that no page stalls behind a
// "<" whose end never comes.
inline constexpr int32_t kHeldTagMax = 65536;
inline constexpr std::string_view kPageUrlPrefix = "http://";

// Calls into the parts around the scanner. Each empty member does nothing or
// gives the neutral answer named. Those called while a chunk is scanned
// (`rewriteAdTag`, `ignoreLinkUser`, `ferretMatchChar`, `mayGrow`) run on
// the writer's thread without `csRMD`, holding the entry's `scanLock`:
// they must not take `csRMD`. The others run with `csRMD` held.
struct PageScannerHooks {
  // The site's ad keyword list for a page URL, read once per page (empty:
  // the global `AdList`).
  std::function<std::string(std::string_view url)> siteAdWords;
  // The ad rewriter, given an "img", "iframe" or "layer" tag in the page's
  // buffer while ADS or `block_images` is on. `mode` is the number of open
  // links for an "img" (0 or 1) and 1 for the others; `slots` the page's
  // rewrite points for an "img", null otherwise; `tagOffset` the tag's
  // offset in the buffer (the offset an ad slot records). 1 when the tag was
  // removed (empty: 0). The byte after the tag lies in the buffer (the
  // page's terminator at the latest) and may be changed while it is examined
  // if it is restored.
  std::function<int(PAGESTATE& st, char* tag, int32_t length, int mode, RewritePoints* slots, int32_t tagOffset)>
      rewriteAdTag;
  // The texts of the rewrite points; an empty text (or hook) inserts nothing
  // and the point counts as used all the same. They are asked during the
  // scan, without the store's lock: they may read only what stays put while
  // the entry is written (its key, its options, its page state).
  std::function<std::string(const store::MEMFILE& m, const AdSlot& slot)> adMarkup;
  std::function<std::string(const store::MEMFILE& m)> popupScriptText;
  std::function<std::string(const store::MEMFILE& m)> pageScriptsText;
  std::function<std::string(const store::MEMFILE& m)> bodyTagText;
  std::function<std::string(const store::MEMFILE& m)> onloadAttributeText;
  std::function<std::string(const store::MEMFILE& m)> onloadCallText;
  std::function<std::string(const store::MEMFILE& m)> ignoreLinkText;
  // The message-board rule at the end tag of a link: the ignore-list user
  // when the closed link (its URL as written) is the author's profile link of
  // the board page `key`, else empty (empty hook: never).
  std::function<std::string(std::string_view key, std::string_view linkUrl)> ignoreLinkUser;
  // The crawler's word matcher: every body character of a page a crawl
  // fetched (`crawl` is the entry's `ferret`), `tag` 1 for tag text.
  std::function<void(PAGESTATE& st, store::MEMFILE& m, char c, int tag, void* crawl)> ferretMatchChar;
  // The SiteMapper: a page was scanned (after every scan of a page fetched
  // for a browser or a crawl); a page's record goes away; the tick to stamp
  // on a new record while the SiteMapper records (empty: 0).
  std::function<void(store::MEMFILE& m, PAGESTATE& st, std::string_view url)> mapPage;
  std::function<void(PAGESTATE& st, std::string_view url)> pageGone;
  std::function<uint32_t()> creationTick;
  // The store's memory policy for growing the page and text buffers (empty:
  // allowed); false makes the growth fail.
  std::function<bool(size_t bytes)> mayGrow;
};

class PageScanner {
 public:
  explicit PageScanner(settings::Settings& settings, PageScannerHooks hooks = {});
  PageScanner(const PageScanner&) = delete;
  PageScanner& operator=(const PageScanner&) = delete;

  PageScannerHooks& hooks() { return hooks_; }

  // Binds startPageScan, scanNewBytes, pageScanned and freePageState to the
  // store's hooks (this object must outlive the store's use of them, and
  // every page state it made).
  void attach(store::ResponseHeaderHooks& headerHooks, store::StoreHooks& storeHooks);

  // The headers of an HTML page are complete: creates `H` (unless the key is
  // 4064 characters or longer), or takes the one its writer made before the
  // hold (`HeadMakings`). The first scan then reads the whole buffer.
  void startPageScan(int handle, int index, store::MEMFILE& m);
  // A page state for the page stored under `key`, made without the store's
  // lock: a writer whose response says HTML makes it before the hold that
  // processes the headers, since making it (some 20 KB cleared, the site's
  // ad words looked up) is the longest part of that hold. nullptr for a key
  // too long to scan or without memory. One that no page took goes with
  // dropPageState.
  PAGESTATE* makePageState(std::string_view key);
  static void dropPageState(PAGESTATE* H);
  // Scans from `siz_rdy` (the bytes held back last time and the new ones)
  // to the end, changing only those bytes and `H`, and builds the texts of
  // the rewrite points it found: the entry's writer runs it without `csRMD`.
  // Returns how many bytes at the end to hold back.
  int32_t scanNewBytes(store::MEMFILE& m);
  // After a scan, with `csRMD` held: everything but the `held` bytes at the
  // end becomes ready, the SiteMapper hears of the page, and the texts of
  // the rewrite points go in.
  void pageScanned(int index, store::MEMFILE& m, int32_t held);
  // The scanner proper over `length` bytes at `data`, which lie at `offset`
  // in the entry's buffer. Points are recorded at their offsets in the
  // buffer. Returns the number of bytes at the end of `data` to hold back:
  // an unfinished tag (up to kHeldTagMax bytes), or the whole body while it
  // has not passed the store's text check.
  int32_t scanPage(PAGESTATE& st, char* data, int32_t length, uint32_t flags, RewritePoints& points, int32_t offset,
                   void* crawl, store::MEMFILE& m);
  // The texts of every pending rewrite point, into `H->pendingTexts`.
  void buildPointTexts(store::MEMFILE& m);
  // Inserts the pending texts, highest offset first.
  void applyRewritePoints(int index, store::MEMFILE& m);
  // The entry's page state goes away: tells the SiteMapper, frees it.
  void freePageState(PAGESTATE* H);

  // Adds `delta` to every recorded rewrite point of the entry (0 or more).
  static void shiftRewritePoints(store::MEMFILE& m, int32_t delta);
  // The same for the points at or after `from` (a text of `delta` bytes went
  // in at `from`).
  static void shiftRewritePoints(PAGESTATE* H, int32_t from, int32_t delta);

 private:
  class Pass;
  void notifySiteMap(store::MEMFILE& m);
  std::string pointText(const PendingPoint& p, const store::MEMFILE& m, const PAGESTATE& st) const;

  settings::Settings& settings_;
  PageScannerHooks hooks_;
};

}  // namespace qv::filter
