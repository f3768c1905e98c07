// PAGESTATE, the page scanner's record of one HTML page: where the scan
// stands (state, held-back tag, script or style, passing comment, cut
// region, blocked frame), what it
// has collected (title, link records and their texts, the next-page form,
// the base URL) and the page's rewrite points. It hangs on the page's
// MEMFILE (`H`) from the first scan until the entry goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "common/inline_text.h"
#include "filter/rewrite_points.h"

namespace qv::filter {

// Scan states.
enum : int32_t { SCAN_TEXT = 1, SCAN_TAG = 2, SCAN_COMMENT = 3, SCAN_ANCHOR = 4 };

// A comment or declaration ("<!...>", "<?...>") too long to hold back passes
// on as it arrives, across chunks, until its end: what is passing.
enum : uint8_t { PASS_NONE = 0, PASS_COMMENT = 1, PASS_DECLARATION = 2 };

inline constexpr size_t kBaseSize = 4096;      // base host, base path
inline constexpr size_t kMapNameSize = 34;     // up to 33 characters
inline constexpr size_t kLinkUrlSize = 4096;   // the open link's URL
inline constexpr int32_t kMaxLinks = 512;
inline constexpr size_t kTitleSize = 128;      // up to 127 characters
inline constexpr size_t kSiteAdWordsSize = 4096;
inline constexpr size_t kIgnoreUserSize = 64;  // up to 63 characters
inline constexpr size_t kFormUrlSize = 512;
inline constexpr size_t kFormFieldNameSize = 64;
inline constexpr size_t kFormValueSize = 512;
inline constexpr char kImageMarker = 3;        // starts an image's text inside a link's text

// The growable buffer of extracted texts (link URLs and link texts). Records
// refer to its texts by offset, so they survive a reallocation. Growth goes
// through `mayGrow` (the store's memory policy) when one is set.
class TextBuffer {
 public:
  TextBuffer() = default;
  ~TextBuffer() { reset(); }
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;

  void setPolicy(const std::function<bool(size_t)>* mayGrow) { mayGrow_ = mayGrow; }
  // Room for `extra` more bytes behind the write position; new space is
  // zeroed. false when the buffer cannot grow.
  bool reserve(size_t extra);
  // Appends bytes (no terminator); false, with nothing written, when there
  // is no room and the buffer cannot grow.
  bool append(std::string_view s);
  bool put(char c) { return append(std::string_view(&c, 1)); }
  // Appends the text and a terminator; its offset, or -1.
  int32_t appendString(std::string_view s);
  // Room for `n` bytes at the write position, to be filled and then taken
  // with commit(); nullptr when the buffer cannot grow.
  char* claim(size_t n) { return reserve(n) ? data_ + pos_ : nullptr; }
  void commit(size_t n) { pos_ += static_cast<int32_t>(n); }

  int32_t pos() const { return pos_; }
  void rewind(int32_t p) {
    if (p >= 0 && p <= pos_) pos_ = p;
  }
  bool empty() const { return data_ == nullptr; }
  size_t capacity() const { return cap_; }
  // The NUL-terminated text at `offset` (empty for an offset outside).
  std::string_view string(int32_t offset) const;
  // The bytes from `offset` to the write position.
  std::string_view since(int32_t offset) const;
  void reset();

 private:
  char* data_ = nullptr;
  size_t cap_ = 0;
  int32_t pos_ = 0;
  const std::function<bool(size_t)>* mayGrow_ = nullptr;
};

// One extracted link: offsets of its text and of its URL as written in the
// page; `flag` is 0 when recorded and belongs to the readers.
struct LinkRecord {
  int32_t text = 0;
  int32_t url = 0;
  uint8_t flag = 0;
};

// The next-page form being built from the page's first complete GET form.
struct FormBuilder {
  int32_t formState = 0;  // 0 none, 1 action taken, 2 field appended, 3 "next" seen, 4 complete
  char formUrl[kFormUrlSize] = {};
  bool fieldAppended = false;  // the query has begun: later fields follow "&"
  bool textareaCollecting = false;
  bool inSelect = false;
  char selectName[kFormFieldNameSize] = {};
  char optionValue[kFormValueSize] = {};
  bool imageSubmit = false;
  char imageSubmitName[kFormFieldNameSize] = {};
};

// Fields the SiteMapper keeps per page; zero at creation.
struct SiteMapFields {
  int32_t linksMapped = 0;
  int32_t pageNode = 0;
  uint8_t nodesAdded = 0;
  uint8_t visitedNoted = 0;
};

struct PAGESTATE {
  // ---- the scan ----
  TextBuffer text;               // extracted texts
  int32_t linkTextStart = -1;    // where the open link's text begins, -1 none
  int32_t state = SCAN_TEXT;
  int32_t headerLines = 0;       // line feeds in a row while skipping the headers; 2 in the body
  int32_t tagScanned = 0;        // bytes of a held-back tag already searched for its end
  uint8_t passing = PASS_NONE;   // a comment or declaration passing on until its end
  uint8_t passDashes = 0;        // "-" in a row (up to 2) at the end of what of it has passed
  bool bodyBegun = false;        // a body byte has been scanned (a byte-order mark can only lead)
  bool textSinceTag = false;     // a link text character was appended since the last tag

  // ---- base URL and links ----
  char baseHost[kBaseSize] = {};  // "http://" and the host, no port
  char basePath[kBaseSize] = {};  // from the port separator to the last "/", e.g. ":80/dir/"
  char mapName[kMapNameSize] = {};
  int32_t areaCount = 0;
  char linkUrl[kLinkUrlSize] = {};  // URL of the open link (the last one after it closed)
  uint8_t linkDepth = 0;            // 1 while a link is open
  int32_t linkCount = 0;
  LinkRecord links[kMaxLinks];
  FormBuilder form;

  // ---- page facts ----
  char title[kTitleSize] = {};
  bool titleCollecting = false;
  bool titleTaken = false;
  int32_t titleLength = 0;
  char siteAdWords[kSiteAdWordsSize] = {};
  uint8_t scriptDepth = 0;   // "script" start tags since the last end tag (its text is no markup)
  uint8_t style = 0;         // inside a "style" element (its text is no markup)
  uint8_t cut = 0;           // inside a cut region
  uint8_t blockedFrame = 0;  // inside an "iframe" judged to be an ad
  char ignoreUser[kIgnoreUserSize] = {};
  uint32_t createdAt = 0;    // tick of creation while the SiteMapper records, else 0
  SiteMapFields siteMap;
  InlineText<256> url;       // the page URL, "http://" and the key

  RewritePoints points;
  // The texts of the points the last scan found, built by the scan (outside
  // the store's lock) and inserted once the scan is done (pageScanned).
  std::vector<Insertion> pendingTexts;

  // The text and URL of link record i (0 <= i < linkCount).
  std::string_view linkText(int i) const { return text.string(links[i].text); }
  std::string_view linkURL(int i) const { return text.string(links[i].url); }
  bool linkOpen() const { return linkDepth != 0; }
  bool inBody() const { return headerLines >= 2; }
};

// Fills a fresh record from the page URL ("http://" and the key): the base
// host and base path, the URL itself and the site's ad words. 0 when the URL
// could not be kept.
int initPageState(PAGESTATE& state, std::string_view url, std::string_view siteAdWords);

}  // namespace qv::filter
