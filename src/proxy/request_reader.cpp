// The browser request reader. It owns the receive and request buffers while a
// request arrives and hands the request buffer to the REQUEST once the request
// is whole and parsed; every path that fails releases both.
#include "proxy/request_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text_search.h"
#include "proxy/report_error.h"
#include "proxy/url_parser.h"

namespace qv::proxy {
namespace {

constexpr std::string_view kContentLengthHeader = "Content-length:";
constexpr std::string_view kTransferEncodingHeader = "Transfer-encoding:";
constexpr std::string_view kRefererHeader = "referer: ";
constexpr uint8_t kInheritedOptions = OPT_T | OPT_M | OPT_N;

std::string_view cText(std::string_view t) {
  const size_t z = t.find('\0');
  return z == std::string_view::npos ? t : t.substr(0, z);
}

// The request buffer while it fills: released on every path that does not
// hand it to the REQUEST.
struct Buffers {
  char* receive = nullptr;
  char* request = nullptr;
  size_t capacity = 0;
  size_t used = 0;
  ~Buffers() {
    std::free(receive);
    std::free(request);
  }
};

}  // namespace

long long contentLength(std::string_view headerAtName) {
  const size_t colon = headerAtName.find(':');
  if (colon == std::string_view::npos) return 0;
  return leadingNumber(headerAtName.substr(colon + 1));
}

bool isRequestComplete(std::string_view received) {
  constexpr size_t npos = std::string_view::npos;
  const std::string_view t = cText(received);
  const size_t lengthAt = findNoCase(t, kContentLengthHeader);
  const bool chunked = findNoCase(t, kTransferEncodingHeader) != npos;
  if (lengthAt == npos && !chunked) return t.find("\r\n\r\n") != npos || t.find("\n\n") != npos;

  size_t body = t.find("\r\n\r\n");
  if (body == npos) body = t.find("\n\n");
  if (body == npos) return false;
  while (body < t.size() && (t[body] == '\r' || t[body] == '\n')) ++body;

  if (lengthAt != npos)
    return static_cast<long long>(received.size() - body) >= contentLength(t.substr(lengthAt));
  return t.find_first_of("\r\n", body) != npos;
}

namespace {

// The first match of `pattern` in `t` that may start at or after `from`, when
// none was known before (`known` is npos); a known match stays the first.
size_t firstFrom(std::string_view t, std::string_view pattern, size_t from, size_t known, bool noCase) {
  if (known != std::string_view::npos || t.size() < from) return known;
  const size_t at = noCase ? findNoCase(t.substr(from), pattern) : t.substr(from).find(pattern);
  return at == std::string_view::npos ? at : from + at;
}

}  // namespace

bool RequestCompleteness::update(std::string_view received) {
  if (!textEnded_) {
    // The C text grows with the received bytes until a NUL ends it.
    const size_t z = received.find('\0', textEnd_);
    textEnded_ = z != npos;
    const std::string_view t = received.substr(0, textEnded_ ? z : received.size());
    auto from = [this](std::string_view pattern) { return textEnd_ < pattern.size() ? 0 : textEnd_ - pattern.size() + 1; };
    lengthAt_ = firstFrom(t, kContentLengthHeader, from(kContentLengthHeader), lengthAt_, true);
    chunkedAt_ = firstFrom(t, kTransferEncodingHeader, from(kTransferEncodingHeader), chunkedAt_, true);
    crlfEnd_ = firstFrom(t, "\r\n\r\n", from("\r\n\r\n"), crlfEnd_, false);
    lfEnd_ = firstFrom(t, "\n\n", from("\n\n"), lfEnd_, false);
    textEnd_ = t.size();
  }
  const std::string_view t = received.substr(0, textEnd_);
  headersEnd_ = crlfEnd_ != npos ? crlfEnd_ : lfEnd_;
  if (lengthAt_ == npos && chunkedAt_ == npos) return headersEnd_ != npos;
  if (headersEnd_ == npos) return false;
  // The body starts after the run of CR and LF that ends the headers; the
  // run may still be growing.
  if (bodyBase_ != headersEnd_) {
    // A CR LF blank line found after an LF one moves the body's start.
    bodyBase_ = headersEnd_;
    body_ = npos;
    bodyEol_ = false;
  }
  if (body_ == npos || bodyOpen_) {
    size_t at = body_ == npos ? headersEnd_ : body_;
    while (at < t.size() && (t[at] == '\r' || t[at] == '\n')) ++at;
    body_ = at;
    bodyOpen_ = at == t.size();  // more line ends may follow
    bodyEolSearched_ = at;
  }
  if (lengthAt_ != npos)
    return static_cast<long long>(received.size() - body_) >= contentLength(t.substr(lengthAt_));
  if (!bodyEol_ && bodyEolSearched_ < t.size()) {
    bodyEol_ = t.find_first_of("\r\n", bodyEolSearched_) != npos;
    bodyEolSearched_ = t.size();
  }
  return bodyEol_;
}

void displayUrl(const REQUEST& request, char (&out)[kDisplayUrlMax]) {
  static constexpr char kDisplayFormat[] = "%s:%d/%s";
  static constexpr char kTooBigFormat[] = "URL_too_big_to_display_MAX=%d";
  const long long need = static_cast<long long>(request.hostLength) + request.pathLength + 10;
  if (need < static_cast<long long>(kDisplayUrlMax)) {
    const int n = std::snprintf(out, sizeof out, kDisplayFormat, request.host.c_str(),
                                static_cast<int>(request.port), request.path.c_str());
    // The test above leaves room for a port of up to eight digits; a longer
    // one may cut the end of the path, never more.
    if (n >= static_cast<int>(sizeof out)) out[sizeof out - 1] = '\0';
  } else {
    std::snprintf(out, sizeof out, kTooBigFormat, static_cast<int>(kDisplayUrlMax));
  }
}

void inheritRefererOptions(std::string_view text, uint8_t* flags) {
  const std::string_view t = cText(text);
  const size_t at = findNoCase(t, kRefererHeader);
  if (at == std::string_view::npos || !flags) return;
  REQUEST referer;
  if (!parseURL(t.substr(at + kRefererHeader.size()), referer)) return;
  uint8_t refererFlags = 0;
  uint32_t refererNumber = 0;
  extractOptionMarker(referer, &refererFlags, &refererNumber);
  *flags |= refererFlags & kInheritedOptions;
}

uint32_t getBrowserTarget(net::Socket s, REQUEST& request, char** text, uint8_t* flags, uint32_t* number,
                          const RequestHooks& hooks) {
  static constexpr char kFunction[] = "getBrowserTarget";
  static constexpr char kNoReceiveBuffer[] = "Can't allocate memory (0,%d bytes)";
  static constexpr char kNoRequestBuffer[] = "Can't allocate memory (1,%d bytes)";
  static constexpr char kNoGrowth[] = "Can't allocate memory (2,%d bytes)";
  static constexpr char kRecvFailed[] = "Network error on recv(): %d";

  Buffers b;
  b.receive = static_cast<char*>(std::malloc(kReceiveBlock + 1));
  if (!b.receive) {
    reportError(0, kFunction, kNoReceiveBuffer, static_cast<int>(kReceiveBlock + 1));
    return 0;
  }
  b.request = static_cast<char*>(std::malloc(kRequestGrowth));
  if (!b.request) {
    reportError(0, kFunction, kNoRequestBuffer, static_cast<int>(kRequestGrowth));
    return 0;
  }
  b.capacity = kRequestGrowth;
  b.request[0] = '\0';

  // Waits that pass without data count against the request, however much
  // arrives between them, so a browser that trickles bytes is dropped too.
  int timeouts = 0;
  RequestCompleteness completeness;
  for (;;) {
    const net::Wait readable = net::waitReadable(s, kReceiveWaitMs);
    if (readable == net::Wait::Failed) return 0;
    const net::Wait exception = net::waitException(s, 0);
    if (exception != net::Wait::TimedOut) return 0;  // signalled, or the look itself failed
    if (readable == net::Wait::Ready) {
      const long n = net::recv(s, b.receive, kReceiveBlock);
      if (n == 0) return 0;  // the browser closed
      if (n < 0) {
        reportError(0, kFunction, kRecvFailed, net::lastError());
        return 0;
      }
      const size_t got = static_cast<size_t>(n);
      if (b.used + got + 1 > b.capacity) {
        const size_t grown = b.capacity + kRequestGrowth;  // one step holds a block
        char* bigger = static_cast<char*>(std::realloc(b.request, grown));
        if (!bigger) {
          reportError(0, kFunction, kNoGrowth, static_cast<int>(grown));
          return 0;
        }
        b.request = bigger;
        b.capacity = grown;
      }
      std::memcpy(b.request + b.used, b.receive, got);
      b.used += got;
      b.request[b.used] = '\0';
      if (completeness.update(std::string_view(b.request, b.used))) break;
      continue;
    }
    if (++timeouts > kMaxReceiveTimeouts) return 0;
  }

  // The caller's values change only when the request is given out.
  uint8_t ownFlags = flags ? *flags : 0;
  uint32_t ownNumber = number ? *number : 0;
  if (!stripTarget(std::string_view(b.request, b.used), request, &ownFlags, &ownNumber)) return 0;

  char display[kDisplayUrlMax];
  displayUrl(request, display);

  uint32_t length = b.used > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(b.used);
  if (hooks.filterRequest) {
    try {
      length = hooks.filterRequest(request, b.request, length);
    } catch (...) {
      length = 0;
    }
    if (length > b.used) length = static_cast<uint32_t>(b.used);  // the filter only shortens
  }
  if (length == 0) {
    request.initialise();
    return 0;
  }
  b.request[length] = '\0';  // readers of the text take it as C text

  inheritRefererOptions(std::string_view(b.request, length), &ownFlags);

  if (hooks.logRequestHeaders) {
    try {
      hooks.logRequestHeaders(b.request, display);
    } catch (...) {
      // The log is a bystander: its failure does not cost the request.
    }
  }

  if (flags) *flags = ownFlags;
  if (number) *number = ownNumber;
  std::free(request.text);
  request.text = b.request;
  b.request = nullptr;
  request.length = length;
  request.optionFlags = ownFlags;
  request.optionNumber = ownNumber;
  if (text) *text = request.text;
  return length;
}

}  // namespace qv::proxy
