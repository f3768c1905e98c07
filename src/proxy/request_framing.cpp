// The framing rules for requests: one Content-Length (or a list of equal
// ones), or a Transfer-Encoding whose last coding is chunked, never both;
// no blanks before the colon of either name, and no folded lines around
// them.
#include "proxy/request_framing.h"

#include "common/text_search.h"
#include "proxy/message_head.h"

namespace qv::proxy {
namespace {

constexpr std::string_view kContentLength = "Content-Length";
constexpr std::string_view kTransferEncoding = "Transfer-Encoding";
constexpr std::string_view kExpect = "Expect";

bool namesFraming(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return startsWithNoCase(text, kContentLength) || startsWithNoCase(text, kTransferEncoding);
}

}  // namespace

RequestFrame frameRequest(std::string_view head) {
  RequestFrame f;
  // A NUL ends the block for some readers and not for others.
  if (head.find('\0') != std::string_view::npos) {
    f.valid = false;
    return f;
  }
  const size_t eol = head.find('\n');
  std::string_view requestLine = head.substr(0, eol == std::string_view::npos ? head.size() : eol);
  if (!requestLine.empty() && requestLine.back() == '\r') requestLine.remove_suffix(1);
  const size_t blank = requestLine.find(' ');
  const std::string_view method = requestLine.substr(0, blank == std::string_view::npos ? 0 : blank);
  f.head = method == "HEAD";
  f.idempotent = method == "GET" || f.head;
  const size_t version = requestLine.rfind(" HTTP/");
  if (version != std::string_view::npos) {
    std::string_view v = requestLine.substr(version + 6);
    f.http11 = !v.empty() && (v[0] > '1' || (v[0] == '1' && v.substr(1) != ".0" && v.size() >= 3));
  }

  bool lengthSeen = false, codingsSeen = false, lastWasFraming = false, first = true;
  uint64_t length = 0;
  Codings codings;
  forEachHeadLine(head, [&](const HeadLine& l) {
    if (l.folded) {
      // A continuation: of nothing, of a framing header, or one that reads
      // like a framing header to whoever does not join the lines.
      if (first || lastWasFraming || namesFraming(l.line)) f.valid = false;
      first = false;
      return;
    }
    first = false;
    lastWasFraming = false;
    if (hasPaddedName(l, kContentLength) || hasPaddedName(l, kTransferEncoding)) {
      f.valid = false;
      return;
    }
    if (isHeader(l, kContentLength)) {
      lastWasFraming = true;
      uint64_t v = 0;
      if (!parseLength(l.value, &v) || (lengthSeen && v != length)) f.valid = false;
      length = v;
      lengthSeen = true;
    } else if (isHeader(l, kTransferEncoding)) {
      lastWasFraming = true;
      codingsSeen = true;
      addCodings(l.value, codings);
    } else if (isHeader(l, kExpect)) {
      f.expectContinue = equalsNoCase(l.value, "100-continue");
    }
  });
  if (codingsSeen) {
    if (lengthSeen || codings.empty || !codings.chunkedLast || codings.chunkedEarlier) f.valid = false;
    f.body = RequestFrame::Body::Chunked;
  } else if (lengthSeen && length > 0) {
    f.body = RequestFrame::Body::Length;
    f.length = length;
  }
  if (!f.valid) {
    f.body = RequestFrame::Body::None;
    f.length = 0;
  }
  return f;
}

}  // namespace qv::proxy
