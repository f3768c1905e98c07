// The link rules of the page scanner. Texts go to the page's text buffer as
// NUL-terminated strings; a record holds their offsets. When the buffer
// cannot grow, the record is not made and nothing half-written stays.
#include "filter/link_records.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "common/fixed_text.h"
#include "common/text_search.h"
#include "filter/tag_attributes.h"
#include "filter/tag_table.h"

namespace qv::filter {
namespace {

constexpr std::string_view kHttp = "http://";
constexpr std::string_view kMailto = "mailto:";

inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Copies a value by the plain rule into the text buffer as a string; its
// offset or -1.
int32_t storePlainValue(PAGESTATE& st, std::string_view tag, size_t pos) {
  char* out = st.text.claim(tag.size() + 1);
  if (!out) return -1;
  const int32_t at = st.text.pos();
  const size_t n = plainValue(tag, pos, out, tag.size() + 1);
  st.text.commit(n + 1);
  return at;
}

void addRecord(PAGESTATE& st, int32_t text, int32_t url) {
  if (st.linkCount < kMaxLinks) st.links[st.linkCount++] = {text, url, 0};
}

// Records a link whose URL string went to the text buffer at `url` (-1 when
// it could not), adding its text; on failure the buffer goes back to `mark`.
void recordLink(PAGESTATE& st, int32_t mark, int32_t url, std::string_view text) {
  const int32_t at = url < 0 ? -1 : st.text.appendString(text);
  if (at < 0) {
    st.text.rewind(mark);
    return;
  }
  addRecord(st, at, url);
}

// Where the buffer goes back to when the open link that began at `start`
// cannot be recorded: its start, or past the texts of the records made while
// it was open (a frame or an image-map area inside the link), which stay.
int32_t rewindPoint(const PAGESTATE& st, int32_t start) {
  int32_t at = start;
  for (int i = 0; i < st.linkCount; ++i)
    for (const int32_t offset : {st.links[i].text, st.links[i].url})
      if (offset >= start) at = std::max(at, offset + static_cast<int32_t>(st.text.string(offset).size()) + 1);
  return at;
}

// Index just past the `count`-th double quote from `from`; the end when
// there are fewer.
size_t pastQuotes(std::string_view t, size_t from, int count) {
  for (int i = 0; i < count; ++i) {
    size_t q = from < t.size() ? t.find('"', from) : std::string_view::npos;
    if (q == std::string_view::npos) return t.size();
    from = q + 1;
  }
  return from;
}

}  // namespace

void openLink(PAGESTATE& st, std::string_view tag) {
  const std::string_view t = tagInner(tag);
  size_t h = findNoCase(t, "href");
  if (h == npos) return;
  size_t eq = t.find('=', h + 4);
  if (eq == std::string_view::npos) return;
  size_t p = skipTagSpace(t, eq + 1);
  char quote = 0;
  if (p < t.size() && isQuote(t[p])) quote = t[p++];
  std::string_view value = t.substr(p);
  if (quote) {
    size_t close = value.find(quote);
    if (close != std::string_view::npos) value = value.substr(0, close);
  }
  // A fragment or mail address is no link; an open link stays open.
  if (!value.empty() && value[0] == '#') return;
  if (startsWithNoCase(value, kMailto)) return;
  // Kept aside while the open link is closed (its URL is still needed).
  char url[kLinkUrlSize];
  copyText(url, value);
  closeLink(st);
  std::memcpy(st.linkUrl, url, sizeof url);
  st.linkDepth = 1;
  st.linkTextStart = st.text.pos();
}

int closeLink(PAGESTATE& st) {
  if (!st.linkOpen()) return 0;
  st.linkDepth = 0;
  const int32_t start = st.linkTextStart;
  st.linkTextStart = -1;
  if (st.linkCount >= kMaxLinks || !st.text.put('\0')) {
    st.text.rewind(rewindPoint(st, start));
    return 1;
  }
  // The text the record shows: the link's own text; for a link that begins
  // with an image, the text after the image's string or else the image's.
  const std::string_view all = st.text.since(start);  // ends with the terminator just put
  int32_t textAt = start;
  if (!all.empty() && all[0] == kImageMarker) {
    const size_t imageEnd = all.find('\0', 1);
    const size_t following = imageEnd + 1;
    textAt = start + 1;
    if (following + 1 < all.size() && all[following] != '\0') textAt = start + static_cast<int32_t>(following);
  }
  const int32_t url = st.text.appendString(textOf(st.linkUrl));
  if (url < 0) {
    st.text.rewind(rewindPoint(st, start));
    return 1;
  }
  addRecord(st, textAt, url);
  return 1;
}

void appendLinkChar(PAGESTATE& st, char c) {
  if (!st.linkOpen()) return;
  if (static_cast<unsigned char>(c) <= 32 && !st.textSinceTag) return;
  if (st.text.put(c)) st.textSinceTag = true;
}

void imageLinkText(PAGESTATE& st, std::string_view tag) {
  if (!st.linkOpen()) return;
  const std::string_view t = tagInner(tag);
  size_t v = assignedValue(t, "alt");
  if (v == npos) v = assignedValue(t, "src");
  const int32_t mark = st.text.pos();
  if (!st.text.put(kImageMarker) || storePlainValue(st, t, v) < 0) st.text.rewind(mark);
}

void frameLink(PAGESTATE& st, std::string_view tag) {
  const std::string_view t = tagInner(tag);
  const size_t src = findNoCase(t, "src=");
  if (src == npos || st.linkCount >= kMaxLinks) return;
  const int32_t mark = st.text.pos();
  recordLink(st, mark, storePlainValue(st, t, src + 4), kFrameLinkText);
}

void mapStart(PAGESTATE& st, std::string_view tag) {
  const std::string_view t = tagInner(tag);
  const size_t v = attributeValue(t, "name");
  if (v == npos) return;
  limitedValue(t, v, st.mapName, kMapNameSize);
  st.areaCount = 0;
}

void areaLink(PAGESTATE& st, std::string_view tag) {
  if (st.mapName[0] == '\0' || st.linkCount >= kMaxLinks) return;
  const std::string_view t = tagInner(tag);
  const std::string_view name = tagName(t);
  size_t p = static_cast<size_t>(name.data() - t.data()) + 4;  // past "area"
  std::string_view href, status;
  size_t altAt = npos;
  bool haveHref = false;
  while (p < t.size()) {
    const char c = upper(t[p]);
    if (isTagSpace(c)) {
      ++p;
      continue;
    }
    const std::string_view after = t.substr(p + 1);
    size_t eq = t.find('=', p);
    if (c == 'A' && startsWithNoCase(after, "LT")) {
      if (eq == std::string_view::npos) break;
      altAt = skipTagSpace(t, eq + 1);
      if (haveHref) break;
      p = pastQuotes(t, altAt, 2);
    } else if (c == 'H' && startsWithNoCase(after, "REF")) {
      size_t open = eq == std::string_view::npos ? eq : t.find('"', eq);
      if (open == std::string_view::npos) break;
      size_t close = t.find('"', open + 1);
      if (close == std::string_view::npos) close = t.size();
      href = t.substr(open + 1, close - open - 1);
      haveHref = true;
      p = close + 1;
    } else if (c == 'O' && startsWithNoCase(after, "NMOUSEOVER")) {
      // window.status='...' inside the handler gives the status text.
      size_t open = eq == std::string_view::npos ? eq : t.find('"', eq);
      if (open == std::string_view::npos) break;
      size_t mark = t.find_first_of(".\"", open + 1);
      if (mark == std::string_view::npos) break;
      size_t resume = mark;
      if (t.substr(mark + 1) != "status") {
        size_t eq2 = t.find('=', mark);
        size_t q = eq2 == std::string_view::npos ? eq2 : t.find('\'', eq2);
        if (q != std::string_view::npos) {
          size_t qe = t.find('\'', q + 1);
          if (qe == std::string_view::npos) qe = t.size();
          status = t.substr(q + 1, qe - q - 1);
          resume = qe;
        }
      }
      if (haveHref) break;
      // On behind the handler's closing double quote.
      size_t close = t.find('"', resume == mark ? mark : resume + 1);
      p = close == std::string_view::npos ? t.size() : close + 1;
    } else {
      if (eq == std::string_view::npos) break;
      p = pastQuotes(t, eq + 1, 2);
    }
  }
  if (!haveHref) return;

  char alt[kLinkUrlSize] = {};
  if (altAt != npos) plainValue(t, altAt, alt, sizeof alt);
  std::string text;
  if (alt[0]) {
    text = alt;
  } else if (!status.empty()) {
    text = status;
  } else {
    text = std::string(kImagemapText) + " \"" + st.mapName + "\" " + std::string(kSelectionText) +
           std::to_string(++st.areaCount);
  }
  const int32_t mark = st.text.pos();
  recordLink(st, mark, st.text.appendString(href), text);
}

void setBase(PAGESTATE& st, std::string_view tag) {
  const std::string_view t = tagInner(tag);
  const size_t h = findNoCase(t, "href=");
  if (h == npos) return;
  char value[kBaseSize];
  plainValue(t, h + 5, value, sizeof value);
  std::string_view v = textOf(value);
  if (startsWithNoCase(v, kHttp)) v.remove_prefix(kHttp.size());
  const size_t slash = v.find('/');
  const std::string_view host = v.substr(0, slash);
  // A base without a host (a bare path) would leave every link without one.
  if (host.empty()) return;
  copyText(st.baseHost, kHttp);
  appendText(st.baseHost, host);
  if (slash == std::string_view::npos) return;
  std::string_view path = v.substr(slash);
  path = path.substr(0, path.find_first_of("'\" \n>"));
  const size_t last = path.substr(0, path.find('?')).rfind('/');
  copyText(st.basePath, path.substr(0, last + 1));
}

}  // namespace qv::filter
