// The URL-level ad filter: the nine tests a response must pass before it is
// replaced by the placeholder redirect, the replacement itself, and the
// redirect markers with the shift of everything recorded after them.
#include "filter/ad_filter.h"

#include <cstdint>
#include <cstring>

#include "common/fixed_text.h"
#include "common/text_search.h"
#include "filter/default_ad_list.h"
#include "filter/site_filters.h"
#include "settings/settings.h"
#include "store/response_headers.h"

namespace qv::filter {
namespace {

constexpr std::string_view kRedirectStatus = "HTTP/1.0 302 Moved Temporarily";
constexpr std::string_view kNoContent = "Content-Length: 0";
constexpr std::string_view kLocationPrefix = "Location: http://";
constexpr std::string_view kStaticAdPath = "/AD=StaticAd!X!-1!Y!-1";
constexpr std::string_view kNoCache = "Pragma: no-cache";
constexpr std::string_view kCrlf = "\r\n";

// Only these browsers are URL-blocked: they show the placeholder redirect.
constexpr std::string_view kBlockedBrowser = "Mozilla/4";
constexpr std::string_view kScriptType = "javascript";
constexpr int32_t kFoundStatus = 302;
constexpr int32_t kNotModifiedStatus = 304;

// Redirect markers.
constexpr std::string_view kNotifyMarker = "?_qvopt_0_n_";
constexpr std::string_view kRevealMarker = "/adokay/";
// The `Options` bit of a request that carried option letter 'n'.
constexpr uint32_t kOptionNotify = 0x400;

// An extension this long or shorter (dot included) must be an image's.
constexpr size_t kShortExtension = 5;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

AdFilter::AdFilter(SiteFilters& sites, AdFilterHooks hooks, std::function<time_t()> now)
    : sites_(sites), hooks_(std::move(hooks)), cache_(sites.settings(), std::move(now)) {}

const std::string& AdFilter::placeholderRedirect() {
  static const std::string text = std::string(kRedirectStatus) + std::string(kCrlf) + std::string(kNoContent) +
                                  std::string(kCrlf) + std::string(kLocationPrefix) + kVendorHost +
                                  std::string(kStaticAdPath) + std::string(kCrlf) + std::string(kNoCache) +
                                  std::string(kCrlf) + std::string(kCrlf);
  return text;
}

int AdFilter::extensionCandidate(std::string_view key) {
  size_t at = key.find_last_of("/?.");
  if (at == std::string_view::npos || key[at] != '.') return 1;
  std::string_view ext = key.substr(at);
  if (ext.size() > kShortExtension) return 1;
  // ".gif", ".jpg", ".jpeg", ".jpe" and their like.
  if (ext.size() < 3) return 0;
  char first = lower(ext[1]), second = lower(ext[2]);
  return (first == 'g' || first == 'j') && (second == 'e' || second == 'p' || second == 'i') ? 1 : 0;
}

bool AdFilter::isAdKey(std::string_view key) {
  int cached = cache_.adCacheLookup(key);
  if (cached != -1) return cached == 0;
  char words[kListSize];
  words[0] = '\0';
  sites_.getSiteFilter(key, FLAG_ADS, nullptr, words);
  int verdict = classifyAdURL(key, textOf(words), -1, -1);
  cache_.adCacheStore(key, verdict != AD_KEYWORD ? 1 : 0);
  return verdict == AD_KEYWORD;
}

bool AdFilter::keyMayBeAd(std::string_view key, std::string_view userAgent) {
  return startsWithNoCase(userAgent, kBlockedBrowser) && extensionCandidate(key) && !startsWithNoCase(key, kVendorHost);
}

int AdFilter::adVerdictBefore(std::string_view key, std::string_view userAgent) {
  if (!keyMayBeAd(key, userAgent)) return -1;
  return isAdKey(key) ? 1 : 0;
}

void AdFilter::blockAdResponse(int /*handle*/, int /*index*/, store::MEMFILE& m, int* blocked) {
  if (!blocked || !m.buf) return;
  std::string_view key = m.tag.view();
  if (!keyMayBeAd(key, textOf(m.clientHeaders.userAgent))) return;
  if (!(m.Options & FLAG_ADS)) return;
  if (m.html == -1) return;
  if (m.respcode == kFoundStatus || m.respcode == kNotModifiedStatus) return;
  if (findNoCase(textOf(m.mimeType), kScriptType) != npos) return;
  // The verdict its writer asked for before the hold, else asked now.
  const bool ad = m.made && m.made->adKey >= 0 ? m.made->adKey == 1 : isAdKey(key);
  if (!ad) return;

  const std::string& text = placeholderRedirect();
  size_t need = text.size() + 1;
  if (m.buf.capacity() < need) {
    if ((hooks_.mayGrow && !hooks_.mayGrow(need)) || !m.buf.tryGrow(need)) return;
    m.allcd = static_cast<int32_t>(m.buf.capacity());
  }
  std::memcpy(m.buf.data(), text.data(), text.size());
  m.buf.data()[text.size()] = '\0';
  m.siz = m.siz_rdy = m.hsize = static_cast<int32_t>(text.size());
  m.dsize = -2;
  *blocked = 1;
}

bool AdFilter::insertAt(store::MEMFILE& m, int32_t at, std::string_view text) {
  int32_t n = static_cast<int32_t>(text.size());
  int64_t need = int64_t{m.siz} + n + 1;
  if (need > static_cast<int64_t>(m.buf.capacity())) {
    int64_t want = int64_t{m.siz} + n + store::kBufStep;
    if (want > INT32_MAX || (hooks_.mayGrow && !hooks_.mayGrow(static_cast<size_t>(want))) ||
        !m.buf.tryGrow(static_cast<size_t>(want)))
      return false;
    m.allcd = static_cast<int32_t>(m.buf.capacity());
  }
  char* b = m.buf.data();
  std::memmove(b + at + n, b + at, static_cast<size_t>(m.siz - at) + 1);
  std::memcpy(b + at, text.data(), text.size());
  m.siz += n;
  // Only bytes already released to readers move the ready mark.
  if (m.siz_rdy > at) m.siz_rdy += n;
  if (m.H && hooks_.shiftRewritePoints) hooks_.shiftRewritePoints(m.H, at, n);
  return true;
}

void AdFilter::markRedirect(int32_t location, store::MEMFILE& m, int* blocked, proxy::PROGRESS* progress) {
  if (location < 0 || !m.buf || location >= m.siz) return;
  std::string_view marker;
  if (m.Options & kOptionNotify) {
    marker = kNotifyMarker;
  } else if (!blocked && progress) {
    marker = kRevealMarker;
  } else {
    return;
  }
  const char* b = m.buf.data();
  int32_t at = location;
  while (at < m.siz && b[at] != '\r' && b[at] != '\n') ++at;
  if (at >= m.siz) return;  // the line is not complete
  // After the URL itself, not after blanks that trail it.
  while (at > location && (b[at - 1] == ' ' || b[at - 1] == '\t')) --at;
  insertAt(m, at, marker);
}

void AdFilter::attach(store::ResponseHeaderHooks& hooks) {
  hooks.blockAdResponse = [this](int handle, int index, store::MEMFILE& m, int* blocked) {
    blockAdResponse(handle, index, m, blocked);
  };
  hooks.markRedirect = [this](int32_t location, store::MEMFILE& m, int* blocked, proxy::PROGRESS* progress) {
    markRedirect(location, m, blocked, progress);
  };
}

}  // namespace qv::filter
