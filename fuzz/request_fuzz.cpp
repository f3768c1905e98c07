// Fuzz target for the browser request reader: where a request ends (its
// header block, its Content-Length or chunked body) on the bytes received so
// far, the framing rules, the request-line parse into host, port and path
// with its option marker, the display URL, the options a Referer passes on,
// and the whole read of a request from a connection, with the bytes that
// follow it kept and a long or chunked body streamed. Input: the bytes a
// browser sent.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz_support.h"
#include "proxy/message_head.h"
#include "proxy/request_framing.h"
#include "proxy/request_reader.h"
#include "proxy/url_parser.h"

namespace {

// More than a local socket's buffer takes without a reader.
constexpr size_t kMaxSentThroughSocket = 65536;

using qv::proxy::REQUEST;

bool hasAny(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

void checkRecord(const REQUEST& r) {
  QV_FUZZ_CHECK(static_cast<size_t>(r.hostLength) == r.host.size());
  QV_FUZZ_CHECK(static_cast<size_t>(r.pathLength) == r.path.size());
  QV_FUZZ_CHECK(std::strlen(r.host.c_str()) == r.host.size());
  QV_FUZZ_CHECK(std::strlen(r.path.c_str()) == r.path.size());
  QV_FUZZ_CHECK(strnlen(r.userAgent, sizeof r.userAgent) < sizeof r.userAgent);
}

// A host is cut where the request line says it ends: no '/', and a ':' only
// inside a bracketed address literal.
bool wellCutHost(std::string_view host) {
  if (host.find('/') != std::string_view::npos) return false;
  if (host.find(':') == std::string_view::npos) return true;
  return host.size() >= 2 && host.front() == '[' && host.back() == ']' && host.find(']') == host.size() - 1;
}

// The browser sends the input and half-closes its side; the reader takes
// exactly one request, leaves what follows for the next one, and streams a
// long or chunked body, or gives up at the end of the stream.
void readFromConnection(std::string_view sent) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  QV_FUZZ_CHECK(::send(fds[1], sent.data(), sent.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(sent.size()));
  ::shutdown(fds[1], SHUT_WR);

  REQUEST request;
  char* text = nullptr;
  uint8_t flags = 0;
  uint32_t number = 0;
  qv::proxy::RequestHooks hooks;
  hooks.logRequestHeaders = [](const char* headers, const char* displayUrl) {
    QV_FUZZ_CHECK(std::strlen(displayUrl) < qv::proxy::kDisplayUrlMax);
    qv::fuzz::consume(headers);
  };
  qv::proxy::BrowserInput in;
  const uint32_t length = qv::proxy::getBrowserTarget(fds[0], request, &text, &flags, &number, hooks, &in);
  // Blank lines before a request are no part of it.
  size_t lead = 0;
  while (lead < sent.size() && (sent[lead] == '\r' || sent[lead] == '\n')) ++lead;
  const std::string_view rest = sent.substr(lead);
  if (length > 0) {
    // The request as it arrived, cut where it ends; what followed it is kept.
    QV_FUZZ_CHECK(!in.badRequest);
    QV_FUZZ_CHECK(text == request.text && length == request.length && text[length] == '\0');
    QV_FUZZ_CHECK(length <= rest.size() && std::memcmp(text, rest.data(), length) == 0);
    QV_FUZZ_CHECK(request.optionFlags == flags && request.optionNumber == number);
    checkRecord(request);
    const std::string_view whole(text, length);
    if (!request.body) {
      QV_FUZZ_CHECK(qv::proxy::requestExtent(whole) == length);
      QV_FUZZ_CHECK(rest.substr(length, in.carry.size()) == in.carry);
    } else {
      // The text is the header block; the body follows it on the connection.
      QV_FUZZ_CHECK(qv::proxy::headEnd(whole) == length);
      std::string body;
      char piece[4096];
      long n = 0;
      while ((n = request.body->next(piece, sizeof piece)) > 0) body.append(piece, static_cast<size_t>(n));
      QV_FUZZ_CHECK(n == 0 || !request.body->complete());
      const qv::proxy::RequestFrame f = qv::proxy::frameRequest(whole);
      if (request.body->complete() && f.body == qv::proxy::RequestFrame::Body::Length) {
        QV_FUZZ_CHECK(body.size() == f.length && rest.substr(length, body.size()) == body);
        QV_FUZZ_CHECK(rest.substr(length + body.size(), in.carry.size()) == in.carry);
      }
      if (request.body->complete() && f.body == qv::proxy::RequestFrame::Body::Chunked) {
        // The body as it goes on is a whole chunked body of its own.
        QV_FUZZ_CHECK(qv::proxy::requestExtent(std::string(whole) + body) == length + body.size());
        const std::string surplus = request.body->takeSurplus();
        const size_t extent = qv::proxy::requestExtent(rest);
        QV_FUZZ_CHECK(extent != std::string_view::npos && rest.substr(extent, surplus.size()) == surplus);
      }
    }
  } else {
    QV_FUZZ_CHECK(request.text == nullptr && flags == 0 && number == 0);
    if (in.badRequest) {
      // Refused only for its header block: refused framing, or one too long.
      const size_t head = qv::proxy::headEnd(rest);
      QV_FUZZ_CHECK(head == std::string_view::npos ? rest.size() > qv::proxy::kRequestHeadMax
                                                   : !qv::proxy::frameRequest(rest.substr(0, head)).valid ||
                                                         head > qv::proxy::kRequestHeadMax);
    }
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The extent of a request, once known, stays the same however much
  // arrives after it.
  const size_t block = size > 0 ? 1 + data[0] % 64 + size / 64 : 1;
  size_t known = std::string_view::npos;
  for (size_t end = 0;; end = std::min(size, end + block)) {
    const size_t extent = qv::proxy::requestExtent(text.substr(0, end));
    if (known != std::string_view::npos) QV_FUZZ_CHECK(extent == known);
    if (extent != std::string_view::npos) QV_FUZZ_CHECK(extent <= end);
    known = extent;
    if (end == size) break;
  }
  const size_t head = qv::proxy::headEnd(text);
  if (head != std::string_view::npos) {
    const qv::proxy::RequestFrame f = qv::proxy::frameRequest(text.substr(0, head));
    if (!f.valid) QV_FUZZ_CHECK(f.body == qv::proxy::RequestFrame::Body::None && f.length == 0);
  }

  REQUEST request;
  uint8_t flags = 0;
  uint32_t number = 0;
  const int ok = qv::proxy::stripTarget(text, request, &flags, &number);
  QV_FUZZ_CHECK(ok == 0 || ok == 1);
  checkRecord(request);
  QV_FUZZ_CHECK((flags & 0xC0) == 0);  // only the six option letters set bits
  if (ok) {
    // Host and path are cut where the request line says they end.
    QV_FUZZ_CHECK(wellCutHost(request.host.view()) && !hasAny(request.host.view(), " \r"));
    QV_FUZZ_CHECK(!hasAny(request.path.view(), " \r\n"));
  } else {
    QV_FUZZ_CHECK(request.host.empty() && request.path.empty());
  }

  char display[qv::proxy::kDisplayUrlMax];
  qv::proxy::displayUrl(request, display);
  QV_FUZZ_CHECK(strnlen(display, sizeof display) < sizeof display);

  uint8_t inherited = 0;
  qv::proxy::inheritRefererOptions(text, &inherited);
  QV_FUZZ_CHECK((inherited & ~(qv::proxy::OPT_T | qv::proxy::OPT_M | qv::proxy::OPT_N)) == 0);

  // A record is reused for the next request on a persistent connection.
  qv::proxy::stripTarget(text.substr(size / 2), request, &flags, &number);
  checkRecord(request);

  if (size <= kMaxSentThroughSocket) readFromConnection(text);
  return 0;
}
