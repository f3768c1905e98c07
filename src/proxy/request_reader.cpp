// The browser request reader. It owns the receive and request buffers while a
// request arrives and hands the request buffer to the REQUEST once the request
// is whole and parsed; every path that fails releases both.
#include "proxy/request_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/text_search.h"
#include "proxy/chunked.h"
#include "proxy/message_head.h"
#include "proxy/report_error.h"
#include "proxy/request_framing.h"
#include "proxy/url_parser.h"

namespace qv::proxy {
namespace {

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

size_t requestExtent(std::string_view received) {
  const size_t head = headEnd(received);
  if (head == npos) return npos;
  const RequestFrame f = frameRequest(received.substr(0, head));
  switch (f.body) {
    case RequestFrame::Body::None:
      return head;
    case RequestFrame::Body::Length:
      return received.size() - head >= f.length ? head + static_cast<size_t>(f.length) : npos;
    case RequestFrame::Body::Chunked: {
      ChunkedDecoder d;
      char sink[4096];
      size_t at = head;
      while (at < received.size() && !d.done() && !d.failed()) {
        const ChunkedDecoder::Step step = d.decode(received.data() + at, received.size() - at, sink, sizeof sink);
        if (step.consumed == 0 && step.produced == 0) break;
        at += step.consumed;
      }
      return d.done() ? at : npos;
    }
  }
  return npos;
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
                          const RequestHooks& hooks, BrowserInput* in) {
  static constexpr char kFunction[] = "getBrowserTarget";
  static constexpr char kNoReceiveBuffer[] = "Can't allocate memory (0,%d bytes)";
  static constexpr char kNoRequestBuffer[] = "Can't allocate memory (1,%d bytes)";
  static constexpr char kNoGrowth[] = "Can't allocate memory (2,%d bytes)";
  static constexpr char kRecvFailed[] = "Network error on recv(): %d";

  BrowserInput own;
  if (!in) in = &own;
  in->badRequest = false;

  Buffers b;
  b.receive = static_cast<char*>(std::malloc(kReceiveBlock + 1));
  if (!b.receive) {
    reportError(0, kFunction, kNoReceiveBuffer, static_cast<int>(kReceiveBlock + 1));
    return 0;
  }
  // The bytes that came after the last request start this one, less the
  // blank lines some browsers send after a body.
  std::string_view carried = in->carry;
  while (!carried.empty() && (carried.front() == '\r' || carried.front() == '\n')) carried.remove_prefix(1);
  b.capacity = std::max(kRequestGrowth, carried.size() + kRequestGrowth);
  b.request = static_cast<char*>(std::malloc(b.capacity));
  if (!b.request) {
    reportError(0, kFunction, kNoRequestBuffer, static_cast<int>(kRequestGrowth));
    return 0;
  }
  std::memcpy(b.request, carried.data(), carried.size());
  b.used = carried.size();
  b.request[b.used] = '\0';
  in->carry.clear();

  // Waits that pass without data count against the request, however much
  // arrives between them, so a browser that trickles bytes is dropped too.
  int timeouts = 0;
  // One more block from the browser; false when the read is to be given up.
  auto receiveMore = [&]() -> bool {
    for (;;) {
      if (hooks.stopping && hooks.stopping()) return false;
      bool exception = false;
      const net::Wait readable = net::waitReadableOrException(s, kReceiveWaitMs, &exception);
      if (readable == net::Wait::Failed || exception) return false;
      if (readable == net::Wait::Ready) {
        const long n = net::recv(s, b.receive, kReceiveBlock);
        if (n == 0) return false;  // the browser closed
        if (n < 0) {
          if (net::lastErrorKind() == net::Error::WouldBlock) continue;
          reportError(0, kFunction, kRecvFailed, net::lastError());
          return false;
        }
        const size_t got = static_cast<size_t>(n);
        if (b.used + got + 1 > b.capacity) {
          const size_t grown = b.capacity + kRequestGrowth;  // one step holds a block
          char* bigger = static_cast<char*>(std::realloc(b.request, grown));
          if (!bigger) {
            reportError(0, kFunction, kNoGrowth, static_cast<int>(grown));
            return false;
          }
          b.request = bigger;
          b.capacity = grown;
        }
        std::memcpy(b.request + b.used, b.receive, got);
        b.used += got;
        b.request[b.used] = '\0';
        return true;
      }
      if (++timeouts > kMaxReceiveTimeouts) return false;
    }
  };

  // The header block: searched only where new bytes may complete it.
  size_t head = npos;
  size_t searched = 0;
  for (;;) {
    // Blank lines before a request line are no request.
    size_t lead = 0;
    while (lead < b.used && (b.request[lead] == '\r' || b.request[lead] == '\n')) ++lead;
    if (lead > 0) {
      std::memmove(b.request, b.request + lead, b.used - lead + 1);
      b.used -= lead;
      searched = 0;
    }
    const size_t from = searched > 3 ? searched - 3 : 0;
    const size_t found = headEnd(std::string_view(b.request + from, b.used - from));
    if (found != npos) {
      head = from + found;
      break;
    }
    searched = b.used;
    if (b.used > kRequestHeadMax) {
      in->badRequest = true;
      return 0;
    }
    if (!receiveMore()) return 0;
  }

  const RequestFrame frame = frameRequest(std::string_view(b.request, head));
  if (!frame.valid) {
    in->badRequest = true;
    return 0;
  }
  auto sayContinue = [&](uint64_t have, uint64_t need) {
    if (frame.expectContinue && frame.http11 && have < need)
      net::send(s, kContinueAnswer, sizeof kContinueAnswer - 1);
  };
  size_t end = head;  // where the request text ends
  std::shared_ptr<BodyStream> body;
  if (frame.body == RequestFrame::Body::Length && frame.length <= kInlineBodyMax) {
    const size_t need = head + static_cast<size_t>(frame.length);
    sayContinue(b.used - head, frame.length);
    while (b.used < need)
      if (!receiveMore()) return 0;
    end = need;
  } else if (frame.body != RequestFrame::Body::None) {
    const bool chunked = frame.body == RequestFrame::Body::Chunked;
    const size_t have = b.used - head;
    const size_t prefix = chunked ? have : static_cast<size_t>(std::min<uint64_t>(have, frame.length));
    sayContinue(have, chunked ? UINT64_MAX : frame.length);
    try {
      body = std::make_shared<BodyStream>(s, frame.body, frame.length, std::string(b.request + head, prefix));
      in->carry.assign(b.request + head + prefix, have - prefix);
    } catch (...) {
      reportError(0, kFunction, kNoGrowth, static_cast<int>(b.used));
      return 0;
    }
    b.used = head + prefix;  // those bytes are the stream's now
  }
  if (!body && b.used > end) {
    try {
      in->carry.assign(b.request + end, b.used - end);
    } catch (...) {
      reportError(0, kFunction, kNoGrowth, static_cast<int>(b.used));
      return 0;
    }
  }
  b.used = end;
  b.request[end] = '\0';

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
  request.body = std::move(body);
  if (text) *text = request.text;
  return length;
}

}  // namespace qv::proxy
