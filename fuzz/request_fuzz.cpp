// Fuzz target for the browser request reader: the completeness test that
// runs on the bytes received so far, the request-line parse into host, port
// and path with its option marker, the display URL, the options a Referer
// passes on, and the whole read of a request from a connection. Input: the
// bytes a browser sent.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fuzz_support.h"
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

// The browser sends the input and half-closes its side; the reader takes
// what makes a whole request, or gives up at the end of the stream.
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
  const uint32_t length = qv::proxy::getBrowserTarget(fds[0], request, &text, &flags, &number, hooks);
  if (length > 0) {
    // The request as it arrived, cut where it became whole.
    QV_FUZZ_CHECK(text == request.text && length == request.length && text[length] == '\0');
    QV_FUZZ_CHECK(length <= sent.size() && std::memcmp(text, sent.data(), length) == 0);
    QV_FUZZ_CHECK(qv::proxy::isRequestComplete(std::string_view(text, length)));
    QV_FUZZ_CHECK(request.optionFlags == flags && request.optionNumber == number);
    checkRecord(request);
  } else {
    QV_FUZZ_CHECK(request.text == nullptr && flags == 0 && number == 0);
  }
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // The reader keeps the test up after every block it receives; the kept
  // answer is the whole test's for every prefix, whatever the block size.
  const size_t block = size > 0 ? 1 + data[0] % 64 + size / 64 : 1;
  qv::proxy::RequestCompleteness kept;
  for (size_t end = 0;; end = std::min(size, end + block)) {
    const std::string_view prefix = text.substr(0, end);
    QV_FUZZ_CHECK(kept.update(prefix) == qv::proxy::isRequestComplete(prefix));
    if (end == size) break;
  }
  qv::proxy::contentLength(text);

  REQUEST request;
  uint8_t flags = 0;
  uint32_t number = 0;
  const int ok = qv::proxy::stripTarget(text, request, &flags, &number);
  QV_FUZZ_CHECK(ok == 0 || ok == 1);
  checkRecord(request);
  QV_FUZZ_CHECK((flags & 0xC0) == 0);  // only the six option letters set bits
  if (ok) {
    // Host and path are cut where the request line says they end.
    QV_FUZZ_CHECK(!hasAny(request.host.view(), ":/ \r"));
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
