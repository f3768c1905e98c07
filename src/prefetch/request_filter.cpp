// The request filter: what every browser request passes through before it
// goes on. It keeps cookies from sites whose cookies are filtered, makes the
// server send a page in full when the page's filter flags changed since it
// was delivered (or its If-Modified-Since date is not one the proxy moved),
// and moves a moved If-Modified-Since year forward again.
#include "prefetch/page_flags_store.h"

#include <cstring>

#include "common/fixed_text.h"
#include "common/text_search.h"
#include "filter/site_filters.h"
#include "prefetch/date_years.h"
#include "prefetch/header_lines.h"
#include "prefetch/page_names.h"
#include "proxy/request.h"
#include "settings/settings.h"

namespace qv::prefetch {

namespace {

constexpr std::string_view kCookieHeader = "cookie: ";
constexpr std::string_view kIfModifiedSinceHeader = "if-modified-since: ";
constexpr std::string_view kConditionalPrefix = "if-";
constexpr std::string_view kIfModifiedSinceName = "if-modified-since:";

// The request text being edited: its length and the end of its header block
// follow every removal.
struct EditedRequest {
  char* text;
  size_t length;
  size_t headEnd;

  std::string_view view() const { return std::string_view(text, length); }
  size_t find(std::string_view name) const { return findHeaderLine(view(), headEnd, name); }
  // Only the header block takes part in the removal, so a line end is never
  // paired with the blank line's CR; the body then moves up behind it. The
  // end of the block is carried along rather than searched again: with the
  // lines gone, a body line could otherwise pass for a header.
  void remove(size_t at) {
    const size_t removed = removeHeaderLine(text, headEnd, at);
    std::memmove(text + headEnd - removed, text + headEnd, length - headEnd);
    length -= removed;
    headEnd -= removed;
  }
  // Every header line beginning with `name`.
  void removeAll(std::string_view name) {
    for (size_t at = find(name); at != npos; at = find(name)) remove(at);
  }
};

}  // namespace

uint32_t PageFlagsStore::filterRequest(proxy::REQUEST& request, char* text, uint32_t length) {
  if (!text || length == 0) return length;
  EditedRequest r{text, length, 0};
  r.headEnd = headerBlockEnd(r.view());

  const std::string_view host = request.host.view();
  const uint32_t flags = hooks_.getSiteFilter ? hooks_.getSiteFilter(host) : 0;

  // Every Cookie line goes, so no cookie reaches a site whose cookies are
  // filtered.
  if (flags & filter::FLAG_COOKIES) r.removeAll(kCookieHeader);

  if (!settings_.rec.NoCacheControl) {
    const std::string_view path = request.path.view();
    if (isPagePath(path)) {
      uint32_t stored = 0, time = 0;
      pageFlags(host, &stored, &time, path, textOf(request.userAgent));
      bool full = stored != flags;
      if (!full) {
        // A date from 1989-12-27 on is not one the proxy moved back.
        const size_t since = r.find(kIfModifiedSinceHeader);
        if (since != npos && !isEarlierThanUnmoved(r.text + since + kIfModifiedSinceHeader.size())) {
          r.remove(since);
          full = true;
        }
      }
      if (full) {
        request.adMark = 1;
        r.removeAll(kConditionalPrefix);
        // A removal can make a line start where there was none (a line
        // ended by LF CR loses both), so the two passes go on until neither
        // finds another line.
        while ((flags & filter::FLAG_COOKIES) && r.find(kCookieHeader) != npos) {
          r.removeAll(kCookieHeader);
          r.removeAll(kConditionalPrefix);
        }
      }
    }
    const size_t since = r.find(kIfModifiedSinceName);
    if (since != npos) shiftYear(r.text + since + kIfModifiedSinceName.size(), 1);
  }

  if (r.length < length) r.text[r.length] = '\0';  // the old text was terminated at `length`
  return static_cast<uint32_t>(r.length);
}

}  // namespace qv::prefetch
