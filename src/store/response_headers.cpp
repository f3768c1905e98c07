// The processing of a response as its bytes are appended to the store: the
// status line, the one-time classification of the header block with its
// same-length renames, the lifetime that stands in for a moved Last-Modified
// date, the expected total of the transfer, the pool registration of
// kept-alive connections and the text check of pages.
#include "store/response_headers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "common/fixed_text.h"
#include "common/split.h"
#include "common/text_search.h"
#include "platform/clock.h"
#include "proxy/message_head.h"
#include "proxy/response_framing.h"
#include "settings/settings.h"
#include "store/resource_store.h"

namespace qv::store {

namespace {

constexpr std::string_view kHttpPrefix = "HTTP/";
constexpr std::string_view kVersion11 = "1.1";
constexpr std::string_view kVersion10 = "1.0";
constexpr std::string_view kCrlfSeparator = "\r\n\r\n";
constexpr std::string_view kContentTypeMatch = "Content-type: ";
constexpr std::string_view kContentLengthMatch = "Content-Length: ";
constexpr std::string_view kLastModifiedMatch = "Last-Modified:";
constexpr std::string_view kLocationMatch = "Location:";
constexpr std::string_view kConnectionMatch = "\nConnection:";
constexpr std::string_view kKeepAlive = "keep-alive";
constexpr std::string_view kHtmlType = "text/htm";
// Keys under these paths are never scanned even when they are HTML.
constexpr std::string_view kNoScanPath1 = "/oc_";
constexpr std::string_view kNoScanPath2 = "/ocd_";
// A body in any coding but this one is no text the scanner could read.
constexpr std::string_view kContentEncodingName = "Content-Encoding";
constexpr std::string_view kIdentityCoding = "identity";
// Leads a UTF-8 page without making it binary.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The lifetime a browser derives from Last-Modified when the origin gives
// none: a tenth of the time since the modification, for these statuses only
// (the cacheable ones every browser applies it to).
constexpr std::string_view kDateName = "Date";
constexpr std::string_view kExpiresName = "Expires";
constexpr std::string_view kCacheControlName = "Cache-Control";
constexpr std::string_view kLifetimeDirectives[] = {"max-age", "s-maxage", "no-cache", "no-store"};
constexpr std::string_view kMaxAgeLine = "Cache-Control: max-age=";
constexpr int64_t kHeuristicFraction = 10;
constexpr int32_t kHeuristicStatuses[] = {200, 203, 206, 300, 301, 308, 410};

// Decimal value at p as atoi reads it (blanks, sign, digits), saturated at
// `max` instead of overflowing.
int64_t readDecimal(const char* p, const char* end, int64_t max = std::numeric_limits<int32_t>::max()) {
  while (p < end && (*p == ' ' || *p == '\t')) ++p;
  bool neg = false;
  if (p < end && (*p == '+' || *p == '-')) neg = *p++ == '-';
  int64_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') {
    const int digit = *p++ - '0';
    v = v > (max - digit) / 10 ? max : v * 10 + digit;
  }
  return neg ? -v : v;
}

// A body length saturates far below where adding inserted text to it could
// overflow.
constexpr int64_t kLengthMax = int64_t{1} << 62;

// Statuses whose responses never carry a body, whatever their headers say.
bool bodiless(int32_t code) { return (code >= 100 && code < 200) || code == 204 || code == 304; }

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Calls f(offset, value) for every header line of `head` whose name is
// `name` followed by a colon, letter case aside: the offset of the line, and
// its value without the blanks around it (and without the CR of its end).
template <typename F>
void eachHeader(std::string_view head, std::string_view name, F f) {
  for (size_t at = 0; at < head.size();) {
    size_t eol = head.find('\n', at);
    size_t lineEnd = eol == npos ? head.size() : eol;
    std::string_view line = head.substr(at, lineEnd - at);
    if (line.size() > name.size() && line[name.size()] == ':' && startsWithNoCase(line, name)) {
      std::string_view v = line.substr(name.size() + 1);
      while (!v.empty() && isBlank(v.front())) v.remove_prefix(1);
      while (!v.empty() && (isBlank(v.back()) || v.back() == '\r')) v.remove_suffix(1);
      f(at, v);
    }
    if (eol == npos) break;
    at = eol + 1;
  }
}

// Renames every header line of `head` (in place in `b`) whose name is
// `name` followed by a colon, letter case aside.
void renameAll(char* b, std::string_view head, std::string_view name, std::string_view replacement) {
  eachHeader(head, name,
             [&](size_t at, std::string_view) { std::memcpy(b + at, replacement.data(), replacement.size()); });
}

// The body is in a content coding (gzip, br, deflate, ...): its bytes are
// no page text, whatever its type.
bool encodedBody(std::string_view head) {
  bool encoded = false;
  eachHeader(head, kContentEncodingName, [&](size_t, std::string_view v) {
    if (!v.empty() && !equalsNoCase(v, kIdentityCoding)) encoded = true;
  });
  return encoded;
}

// The origin said itself how long the response stays fresh (or that it
// must not be kept): an Expires header, or a lifetime directive.
bool ownLifetime(std::string_view head) {
  bool own = false;
  eachHeader(head, kExpiresName, [&](size_t, std::string_view) { own = true; });
  eachHeader(head, kCacheControlName, [&](size_t, std::string_view v) {
    for (const std::string& part : splitNonEmpty(v, ',')) {
      std::string_view d = part;
      d = d.substr(0, d.find('='));
      while (!d.empty() && isBlank(d.front())) d.remove_prefix(1);
      while (!d.empty() && isBlank(d.back())) d.remove_suffix(1);
      for (std::string_view name : kLifetimeDirectives)
        if (equalsNoCase(d, name)) own = true;
    }
  });
  return own;
}

bool heuristicStatus(int32_t code) {
  return std::find(std::begin(kHeuristicStatuses), std::end(kHeuristicStatuses), code) != std::end(kHeuristicStatuses);
}

// The body bytes the text check reads: those after a leading byte-order
// mark, none while the body so far could be the start of one.
std::string_view checkedPart(std::string_view body) {
  const size_t lead = std::min(body.size(), kByteOrderMark.size());
  if (lead == 0 || body.substr(0, lead) != kByteOrderMark.substr(0, lead)) return body;
  return lead < kByteOrderMark.size() ? std::string_view() : body.substr(lead);
}

void rename(char* at, std::string_view replacement) { std::memcpy(at, replacement.data(), replacement.size()); }

// The browser always sees an HTTP/1.0 response: the version of a status
// line at b (its first 9 bytes present) as it is stored.
void asHttp10(char* b) {
  if (std::string_view(b + kHttpPrefix.size(), kVersion11.size()) == kVersion11)
    std::memcpy(b + kHttpPrefix.size(), kVersion10.data(), kVersion10.size());
}

// The entry's bytes b[0, size) begin with the block and blank line its
// writer made things for, the version its status line is stored with aside.
bool madeFor(const HeadMakings& made, const char* b, int32_t size) {
  const std::string_view s = made.stored;
  const size_t version = kHttpPrefix.size();
  if (made.facts.end.at == npos || made.facts.end.at + made.facts.end.sepLen != s.size() ||
      static_cast<size_t>(size) < s.size() || s.size() < version + kVersion11.size())
    return false;
  const std::string_view stored(b, s.size());
  const std::string_view v = stored.substr(version, kVersion11.size());
  const std::string_view w = s.substr(version, kVersion11.size());
  return stored.substr(0, version) == s.substr(0, version) && (v == w || (v == kVersion10 && w == kVersion11)) &&
         stored.substr(version + kVersion11.size()) == s.substr(version + kVersion11.size());
}

}  // namespace

ResponseHeaders::ResponseHeaders(settings::Settings& settings, ResourceStore& store, ResponseHeaderHooks hooks,
                                 std::function<time_t()> now)
    : settings_(settings), store_(store), hooks_(std::move(hooks)), now_(std::move(now)) {}

void ResponseHeaders::attach() {
  store_.hooks().processHeaders = [this](int handle, int index, MEMFILE& m, proxy::PROGRESS* progress, int* blocked) {
    onAppend(handle, index, m, progress, blocked);
  };
}

void ResponseHeaders::onAppend(int handle, int index, MEMFILE& m, proxy::PROGRESS* progress, int* blocked) {
  if (!m.buf) return;
  if (m.header == 0) checkStatusLine(m);
  if (m.header == 1 && m.html == 1) {
    processHeaders(handle, index, m, blocked, progress);
  } else if (m.html == -1 && m.H) {
    // Later appends of a page: the leading body bytes must still pass the
    // text check before the scanner goes on over the new bytes.
    if (m.bin_checked < kTextCheckBytes && !checkNewBodyBytes(m)) {
      backToPlainData(m);
    } else {
      m.scanPending = 1;
    }
  }
  if (m.html == 0) m.siz_rdy = m.siz;
}

void ResponseHeaders::checkStatusLine(MEMFILE& m) {
  if (m.header != 0 || !m.buf || m.siz <= 0) return;
  char* b = m.buf.data();
  size_t n = static_cast<size_t>(m.siz);
  std::string_view lead(b, std::min(n, kHttpPrefix.size()));
  if (!startsWithNoCase(kHttpPrefix, lead)) {
    notHttp(m);
    return;
  }
  if (n < 9) return;
  size_t window = std::min(n, static_cast<size_t>(kStatusLineMax));
  if (!std::memchr(b, '\n', window)) {
    if (n >= static_cast<size_t>(kStatusLineMax)) notHttp(m);
    return;
  }
  asHttp10(b);
  const char* blank = static_cast<const char*>(std::memchr(b, ' ', window));
  if (!blank) {
    notHttp(m);
    return;
  }
  m.respcode = static_cast<int32_t>(readDecimal(blank + 1, b + n));
  m.header = 1;
  if (m.respcode == 304) counters.stat304Responses += 1;
  if (m.respcode == 200) counters.stat200Responses += 1;
}

void ResponseHeaders::notHttp(MEMFILE& m) {
  // Passed on unprocessed, as it arrives: there is no header block to wait
  // for, so holding the bytes back would only stall the browser.
  m.header = -1;
  m.html = 0;
  if (m.prefetch == 0 || m.ownedByCrawl()) m.spool = 0;
  m.siz_rdy = m.siz;
}

int ResponseHeaders::textCheck(MEMFILE& m, const char* bytes, int32_t count) {
  for (int32_t i = 0; i < count && m.bin_checked < kTextCheckBytes; ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 128) return 0;
    ++m.bin_checked;
  }
  return 1;
}

int ResponseHeaders::checkBody(MEMFILE& m, std::string_view body) {
  if (m.bin_checked >= kTextCheckBytes) return 1;
  const std::string_view rest = checkedPart(body);
  const size_t done = static_cast<size_t>(m.bin_checked);
  if (done >= rest.size()) return 1;
  return textCheck(m, rest.data() + done, static_cast<int32_t>(rest.size() - done));
}

int ResponseHeaders::checkNewBodyBytes(MEMFILE& m) {
  if (m.bin_checked >= kTextCheckBytes) return 1;
  // The body start is looked up again: a marker inserted into the header
  // block after it was processed moves the body without changing `hsize`.
  std::string_view r(m.buf.data(), static_cast<size_t>(m.siz));
  proxy::HeadEnd e = proxy::findHeadEnd(r);
  if (e.at == npos) return 1;
  return checkBody(m, r.substr(e.at + e.sepLen));
}

bool ResponseHeaders::addHeaderLine(MEMFILE& m, size_t at, std::string_view line) {
  const size_t n = line.size();
  const size_t need = static_cast<size_t>(m.siz) + n + 1;
  if (need > static_cast<size_t>(std::numeric_limits<int32_t>::max() - kBufStep)) return false;
  if (need > m.buf.capacity()) {
    const size_t want = need + static_cast<size_t>(kBufStep);
    if ((store_.hooks().mayGrow && !store_.hooks().mayGrow(want)) || !m.buf.tryGrow(want)) return false;
    m.allcd = static_cast<int32_t>(m.buf.capacity());
  }
  char* b = m.buf.data();
  std::memmove(b + at + n, b + at, static_cast<size_t>(m.siz) - at + 1);  // the terminator moves along
  std::memcpy(b + at, line.data(), n);
  m.siz += static_cast<int32_t>(n);
  if (m.siz_rdy > static_cast<int32_t>(at)) m.siz_rdy += static_cast<int32_t>(n);
  return true;
}

void ResponseHeaders::lastModifiedStep(MEMFILE& m, size_t lastModified, std::string_view head, size_t& headEnd,
                                       size_t sepLen) {
  char* b = m.buf.data();
  if (m.noLastModified) {
    rename(b + lastModified, kLastModifiedRemoved);
    return;
  }
  if (settings_.rec.NoCacheControl || !hooks_.shiftYear) return;
  char* date = b + lastModified + kLastModifiedMatch.size();
  size_t dateLength = 0;
  while (date + dateLength < b + headEnd && date[dateLength] != '\r' && date[dateLength] != '\n') ++dateLength;
  const std::string before(date, dateLength);
  const int64_t modified = hooks_.dateSeconds ? hooks_.dateSeconds(date) : -1;
  hooks_.shiftYear(date, 0);
  if (std::string_view(date, dateLength) == before) return;  // no year was moved

  // A browser gives a response without a lifetime of its own a tenth of its
  // age since Last-Modified; the moved year would make that years. So it is
  // given the lifetime the real date gives (no freshness at all when that
  // date cannot be read).
  if (!hooks_.dateSeconds || ownLifetime(head) || !heuristicStatus(m.respcode)) return;
  int64_t lifetime = 0;
  if (modified >= 0) {
    int64_t now = -1;
    eachHeader(head, kDateName, [&](size_t, std::string_view v) {
      if (now < 0) now = hooks_.dateSeconds(v.data());
    });
    if (now < 0) now = static_cast<int64_t>(now_ ? now_() : clock::now());
    lifetime = std::max<int64_t>(0, (now - modified) / kHeuristicFraction);
  }
  std::string line(sepLen == kCrlfSeparator.size() ? "\r\n" : "\n");
  line += kMaxAgeLine;
  line += std::to_string(lifetime);
  if (addHeaderLine(m, headEnd, line)) headEnd += line.size();
}

void ResponseHeaders::backToPlainData(MEMFILE& m) {
  m.html = 0;
  if (m.prefetch == 0) m.spool = 0;
  m.siz_rdy = m.siz;
  if (m.H) {
    if (store_.hooks().releasePageState) store_.hooks().releasePageState(m.H);
    m.H = nullptr;
  }
}

HeadFacts ResponseHeaders::findFacts(std::string_view stored) {
  HeadFacts f;
  f.end = proxy::findHeadEnd(stored);
  if (f.end.at == npos) return f;
  const std::string_view head = stored.substr(0, f.end.at);
  f.contentType = findNoCase(head, kContentTypeMatch);
  f.contentLength = findNoCase(head, kContentLengthMatch);
  f.lastModified = findNoCase(head, kLastModifiedMatch);
  f.connection = findNoCase(head, kConnectionMatch);
  f.chunked = findNoCase(head, proxy::kRemovedCodingName) != npos;
  return f;
}

void ResponseHeaders::prepareMakings(HeadMakings& made, std::string_view stored) {
  made.facts = findFacts(stored);
  const proxy::HeadEnd end = made.facts.end;
  if (end.at == npos) return;
  made.stored = stored.substr(0, end.at + end.sepLen);
  std::string block(stored.substr(0, end.at));
  if (block.size() >= kHttpPrefix.size() + kVersion11.size() && startsWithNoCase(block, kHttpPrefix))
    asHttp10(block.data());
  ResourceStore::makeViewerCopy(block, made.shown);
}

int ResponseHeaders::processHeaders(int handle, int index, MEMFILE& m, int* blocked, proxy::PROGRESS* progress) {
  if (m.header != 1 || m.html != 1 || !m.buf) return 0;
  char* b = m.buf.data();

  // 1. The end of the header block, and where its lines are: found by the
  // writer before its hold when it stored this very block.
  const bool made = m.made && madeFor(*m.made, b, m.siz);
  const HeadFacts facts = made ? m.made->facts : findFacts(std::string_view(b, static_cast<size_t>(m.siz)));
  proxy::HeadEnd end = facts.end;
  if (end.at == npos) return 0;

  // 2. The header text, kept and logged before anything is renamed; the
  // searches below look at it only, never at the body.
  std::string_view head(b, end.at);
  if (made)
    m.rsh.swap(m.made->shown);  // the copy its writer made of this very block
  else
    store_.setResponseHeaders(index, head);
  if (hooks_.logResponseHeaders) hooks_.logResponseHeaders(head, m.tag.view());
  const size_t contentType = facts.contentType;
  const size_t contentLength = facts.contentLength;
  const size_t lastModified = facts.lastModified;
  size_t connection = facts.connection;
  if (connection != npos) connection += 1;  // the name starts after the LF

  // The Last-Modified step of a typed response comes first: the header line
  // it may add lengthens the block, so everything below sees it whole. The
  // offsets found above all lie before the block's end and stay valid.
  if (contentType != npos && lastModified != npos) {
    lastModifiedStep(m, lastModified, head, end.at, end.sepLen);
    b = m.buf.data();
    head = std::string_view(b, end.at);
  }

  // 3. The header length.
  m.hsize = static_cast<int32_t>(end.at + end.sepLen);

  // 4. The connection: renamed when persistent connections are off; a
  // keep-alive response other than a 200 without a length is reusable.
  if (connection != npos) {
    if (!settings_.PersistentCon) rename(b + connection, kConnectionRemoved);
    const char* v = b + connection + std::strlen(kConnectionName);
    const char* headEnd = b + end.at;
    while (v < headEnd && (*v == ' ' || *v == '\t')) ++v;
    if (startsWithNoCase(std::string_view(v, static_cast<size_t>(headEnd - v)), kKeepAlive)) {
      // A chunked body (stored de-chunked, its coding renamed) ends at its
      // last chunk, so its connection can be reused like one with a length.
      // (A line the Last-Modified step added names no coding.)
      if (!(m.respcode == 200 && contentLength == npos && !facts.chunked)) {
        if (m.made && hooks_.registerConnection)
          m.made->registerServer = &hooks_.registerConnection;  // its writer registers it after the hold
        else if (hooks_.registerConnection)
          hooks_.registerConnection(&m.serverConn);
        // A status that carries no body ends with its headers; any other
        // response without a length runs until the server closes.
        if (contentLength == npos && progress && bodiless(m.respcode)) progress->nbytTotal = m.hsize;
      }
    }
  }

  // 5. The body length; without one (or a negative one) the body runs until
  // the server closes. A length of 0 is an empty body, whatever the
  // connection.
  if (contentLength != npos) {
    int64_t len = readDecimal(b + contentLength + kContentLengthMatch.size(), b + end.at, kLengthMax);
    if (len < 0) {
      m.dsize = -2;
    } else {
      m.dsize = len;
      if (progress) progress->nbytTotal = int64_t{m.hsize} + m.dsize;
    }
  } else {
    m.dsize = -2;
  }

  // 6./7. The content type decides between a page to scan and plain data.
  bool page = false;
  if (contentType != npos) {
    size_t v = contentType + kContentTypeMatch.size();
    size_t stop = v;
    while (stop < head.size() && head[stop] != ' ' && head[stop] != '\r' && head[stop] != '\n') ++stop;
    copyText(m.mimeType, head.substr(v, stop - v));

    // (The Last-Modified step came first, above.) A body in a content
    // coding is passed on as it came, never scanned.
    std::string_view key = m.tag.view();
    page = findNoCase(textOf(m.mimeType), kHtmlType) != npos && findNoCase(key, kNoScanPath1) == npos &&
           findNoCase(key, kNoScanPath2) == npos && !encodedBody(head);
  }
  if (page) {
    m.html = -1;
    if (m.siz > m.hsize &&
        !checkBody(m, std::string_view(b + m.hsize, static_cast<size_t>(m.siz - m.hsize)))) {
      backToPlainData(m);
    } else {
      if (hooks_.recordPageFlags)
        hooks_.recordPageFlags(m.tag.view(), m.Options,
                               textOf(m.clientHeaders.userAgent));
      // The scanner rewrites the page, so its length no longer holds: no
      // Content-Length line of it may reach the browser.
      if (contentLength != npos) renameAll(b, head, kContentLengthName, kContentLengthRemoved);
      if (hooks_.startPageScan) hooks_.startPageScan(handle, index, m);
      // Without a scanner (or when it could not start) the page is streamed
      // as it arrives; else nothing is ready before the first scan, which
      // reads the whole buffer.
      if (!m.H) {
        backToPlainData(m);
      } else {
        m.siz_rdy = 0;
        m.scanPending = 1;
      }
    }
  } else {
    m.html = 0;
    if (m.prefetch == 0 || m.ownedByCrawl()) m.spool = 0;
  }

  // 8. The ad test may replace the whole response; the redirect marker then
  // works on whatever "Location:" the response now carries.
  if (hooks_.blockAdResponse) hooks_.blockAdResponse(handle, index, m, blocked);
  if (hooks_.markRedirect && m.buf) {
    proxy::HeadEnd e = proxy::findHeadEnd(std::string_view(m.buf.data(), static_cast<size_t>(m.siz)));
    std::string_view h(m.buf.data(), e.at == npos ? static_cast<size_t>(m.siz) : e.at);
    size_t location = findNoCase(h, kLocationMatch);
    hooks_.markRedirect(location == npos ? -1 : static_cast<int32_t>(location), m, blocked, progress);
  }
  return 1;
}

}  // namespace qv::store
