// The processing of a response as its bytes are appended to the store: the
// status line, the one-time classification of the header block with its
// same-length renames, the expected total of the transfer, the pool
// registration of kept-alive connections and the text check of pages.
#include "store/response_headers.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "common/fixed_text.h"
#include "common/text_search.h"
#include "proxy/response_framing.h"
#include "settings/settings.h"
#include "store/resource_store.h"

namespace qv::store {

namespace {

constexpr std::string_view kHttpPrefix = "HTTP/";
constexpr std::string_view kVersion11 = "1.1";
constexpr std::string_view kVersion10 = "1.0";
constexpr std::string_view kCrlfSeparator = "\r\n\r\n";
constexpr std::string_view kLfSeparator = "\n\n";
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

struct HeaderEnd {
  size_t at = npos;  // offset of the separator
  size_t sepLen = 0;
};

// The end of the header block: the earlier of "\r\n\r\n" and "\n\n", so a
// block ended by bare line feeds is not taken to run on to a CR LF pair that
// happens to appear in the body.
HeaderEnd findHeaderEnd(std::string_view r) {
  HeaderEnd e;
  size_t crlf = r.find(kCrlfSeparator);
  size_t lf = r.find(kLfSeparator);
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf <= lf)) {
    e.at = crlf;
    e.sepLen = kCrlfSeparator.size();
  } else if (lf != std::string_view::npos) {
    e.at = lf;
    e.sepLen = kLfSeparator.size();
  }
  return e;
}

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

// Renames every header line of `head` (in place in `b`) whose name is
// `name` followed by a colon, letter case aside.
void renameAll(char* b, std::string_view head, std::string_view name, std::string_view replacement) {
  for (size_t at = 0; at < head.size();) {
    size_t eol = head.find('\n', at);
    size_t lineEnd = eol == npos ? head.size() : eol;
    std::string_view line = head.substr(at, lineEnd - at);
    if (line.size() > name.size() && line[name.size()] == ':' && startsWithNoCase(line, name))
      std::memcpy(b + at, replacement.data(), replacement.size());
    if (eol == npos) break;
    at = eol + 1;
  }
}

void rename(char* at, std::string_view replacement) { std::memcpy(at, replacement.data(), replacement.size()); }

}  // namespace

ResponseHeaders::ResponseHeaders(settings::Settings& settings, ResourceStore& store, ResponseHeaderHooks hooks)
    : settings_(settings), store_(store), hooks_(std::move(hooks)) {}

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
    } else if (hooks_.continuePageScan) {
      hooks_.continuePageScan(handle, index, m);
    }
  }
  if (m.html == 0) {
    m.siz_rdy = m.siz;
  } else if (m.html == -1 && hooks_.applyRewritePoints) {
    hooks_.applyRewritePoints(index, m);
  }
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
  // The browser always sees an HTTP/1.0 response.
  if (std::string_view(b + kHttpPrefix.size(), kVersion11.size()) == kVersion11)
    std::memcpy(b + kHttpPrefix.size(), kVersion10.data(), kVersion10.size());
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

int ResponseHeaders::checkNewBodyBytes(MEMFILE& m) {
  if (m.bin_checked >= kTextCheckBytes) return 1;
  // The body start is looked up again: a marker inserted into the header
  // block after it was processed moves the body without changing `hsize`.
  std::string_view r(m.buf.data(), static_cast<size_t>(m.siz));
  HeaderEnd e = findHeaderEnd(r);
  if (e.at == npos) return 1;
  size_t from = e.at + e.sepLen + static_cast<size_t>(m.bin_checked);
  if (from >= r.size()) return 1;
  return textCheck(m, r.data() + from, static_cast<int32_t>(r.size() - from));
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

int ResponseHeaders::processHeaders(int handle, int index, MEMFILE& m, int* blocked, proxy::PROGRESS* progress) {
  if (m.header != 1 || m.html != 1 || !m.buf) return 0;
  char* b = m.buf.data();

  // 1. The end of the header block.
  HeaderEnd end = findHeaderEnd(std::string_view(b, static_cast<size_t>(m.siz)));
  if (end.at == npos) return 0;

  // 2. The header text, kept and logged before anything is renamed; the
  // searches below look at it only, never at the body.
  std::string_view head(b, end.at);
  store_.setResponseHeaders(index, head);
  if (hooks_.logResponseHeaders) hooks_.logResponseHeaders(head, m.tag.view());
  size_t contentType = findNoCase(head, kContentTypeMatch);
  size_t contentLength = findNoCase(head, kContentLengthMatch);
  size_t lastModified = findNoCase(head, kLastModifiedMatch);
  size_t connection = findNoCase(head, kConnectionMatch);
  if (connection != npos) connection += 1;  // the name starts after the LF

  // 3. The header length.
  m.hsize = static_cast<int32_t>(end.at + end.sepLen);

  // 4. The connection: renamed when persistent connections are off; a
  // keep-alive response other than a 200 without a length is reusable.
  bool reusable = false;
  if (connection != npos) {
    if (!settings_.PersistentCon) rename(b + connection, kConnectionRemoved);
    const char* v = b + connection + std::strlen(kConnectionName);
    const char* headEnd = b + end.at;
    while (v < headEnd && (*v == ' ' || *v == '\t')) ++v;
    if (startsWithNoCase(std::string_view(v, static_cast<size_t>(headEnd - v)), kKeepAlive)) {
      // A chunked body (stored de-chunked, its coding renamed) ends at its
      // last chunk, so its connection can be reused like one with a length.
      const bool chunked = findNoCase(head, proxy::kRemovedCodingName) != npos;
      if (!(m.respcode == 200 && contentLength == npos && !chunked)) {
        reusable = true;
        if (hooks_.registerConnection) hooks_.registerConnection(&m.serverConn);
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

    if (lastModified != npos) {
      if (m.noLastModified) {
        rename(b + lastModified, kLastModifiedRemoved);
      } else if (!settings_.rec.NoCacheControl && hooks_.shiftYear) {
        hooks_.shiftYear(b + lastModified + kLastModifiedMatch.size(), 0);
      }
    }

    std::string_view key = m.tag.view();
    page = findNoCase(textOf(m.mimeType), kHtmlType) != npos && findNoCase(key, kNoScanPath1) == npos &&
           findNoCase(key, kNoScanPath2) == npos;
  }
  if (page) {
    m.html = -1;
    if (m.bin_checked < kTextCheckBytes && m.siz > m.hsize &&
        !textCheck(m, b + m.hsize, m.siz - m.hsize)) {
      backToPlainData(m);
    } else {
      if (hooks_.recordPageFlags)
        hooks_.recordPageFlags(m.tag.view(), m.Options,
                               textOf(m.clientHeaders.userAgent));
      // The scanner rewrites the page, so its length no longer holds: no
      // Content-Length line of it may reach the browser.
      if (contentLength != npos) renameAll(b, head, kContentLengthName, kContentLengthRemoved);
      m.siz_rdy = m.siz;
      if (hooks_.startPageScan) hooks_.startPageScan(handle, index, m);
      // Without a scanner (or when it could not start) the page is streamed
      // as it arrives.
      if (!m.H) backToPlainData(m);
    }
  } else {
    m.html = 0;
    if (m.prefetch == 0 || m.ownedByCrawl()) m.spool = 0;
  }

  // 8. The ad test may replace the whole response; the redirect marker then
  // works on whatever "Location:" the response now carries.
  if (hooks_.blockAdResponse) hooks_.blockAdResponse(handle, index, m, blocked);
  if (hooks_.markRedirect && m.buf) {
    HeaderEnd e = findHeaderEnd(std::string_view(m.buf.data(), static_cast<size_t>(m.siz)));
    std::string_view h(m.buf.data(), e.at == npos ? static_cast<size_t>(m.siz) : e.at);
    size_t location = findNoCase(h, kLocationMatch);
    hooks_.markRedirect(location == npos ? -1 : static_cast<int32_t>(location), m, blocked, progress);
  }
  return 1;
}

}  // namespace qv::store
