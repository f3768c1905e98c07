// Rewriting a response's connection headers for the browser.
#include "proxy/browser_head.h"

#include "proxy/message_head.h"

namespace qv::proxy {

std::string browserHead(std::string_view head, bool keepAlive) {
  const bool crlf = head.size() >= 4 && head.substr(head.size() - 4) == "\r\n\r\n";
  const std::string_view eol = crlf ? "\r\n" : "\n";
  std::string out;
  out.reserve(head.size() + 32);
  // The status line, then every header line but the connection's own.
  const size_t first = head.find('\n');
  out.append(head.substr(0, first == std::string_view::npos ? head.size() : first + 1));
  bool dropping = false;
  forEachHeadLine(head, [&](const HeadLine& l) {
    // A folded line belongs to the line before it.
    if (!l.folded) dropping = isHeader(l, "Connection") || isHeader(l, "Keep-Alive") || isHeader(l, "Proxy-Connection");
    if (dropping) return;
    out.append(l.line);
    out.append(eol);
  });
  // A response to HTTP/1.0 ends the connection unless it says otherwise.
  if (keepAlive) {
    out.append(kKeepAliveLine);
    out.append(eol);
  }
  out.append(eol);
  return out;
}

}  // namespace qv::proxy
