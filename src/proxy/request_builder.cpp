// Builds the request a fetcher sends to the server or the upstream proxy
// from the browser's request text. The work is done on a string and copied
// out only when it fits, so no caller's buffer is ever overrun.
#include "proxy/request_builder.h"

#include <cstring>
#include <string>

#include "common/text_search.h"

namespace qv::proxy {
namespace {

constexpr size_t kMethodMax = 10;  // a method this long or longer is no method
constexpr std::string_view kViewsCounter = "c_views=";
constexpr std::string_view kKeepAlive = "Connection: Keep-Alive\r\n";

// Removes every line of out[from, to) that contains `name` (letter case
// ignored); a line runs from after the preceding CR or LF through its LF.
// Returns the new end of the range.
size_t removeLines(std::string& out, size_t from, size_t to, std::string_view name) {
  for (;;) {
    size_t p = findNoCase(std::string_view(out).substr(from, to - from), name);
    if (p == npos) return to;
    p += from;
    size_t start = p;
    while (start > from && out[start - 1] != '\r' && out[start - 1] != '\n') --start;
    size_t end = out.find('\n', p);
    end = end == std::string::npos || end >= to ? to : end + 1;
    out.erase(start, end - start);
    to -= end - start;
  }
}

// End of the header block in out[from, ...): the offset where the empty line
// begins and the offset of its line break, or npos.
size_t headerEnd(const std::string& out, size_t from, size_t* emptyLine) {
  size_t e = out.find("\r\n\r\n", from);
  if (e != std::string::npos) {
    *emptyLine = e + 2;
    return e;
  }
  e = out.find("\n\n", from);
  if (e != std::string::npos) {
    *emptyLine = e + 1;
    return e;
  }
  return npos;
}

// Removes every header line of out[from, to) whose name is `name`; returns
// the new end of the range.
size_t removeHeader(std::string& out, size_t from, size_t to, std::string_view name) {
  size_t at = from;
  while (at < to) {
    size_t eol = out.find('\n', at);
    size_t next = eol == std::string::npos || eol >= to ? to : eol + 1;
    std::string_view line = std::string_view(out).substr(at, next - at);
    if (line.size() > name.size() && line[name.size()] == ':' && startsWithNoCase(line, name)) {
      out.erase(at, next - at);
      to -= next - at;
    } else {
      at = next;
    }
  }
  return to;
}

bool hasHeader(std::string_view out, size_t from, size_t to, std::string_view name) {
  for (size_t at = from; at < to;) {
    size_t eol = out.find('\n', at);
    size_t next = eol == std::string_view::npos || eol >= to ? to : eol + 1;
    std::string_view line = out.substr(at, next - at);
    if (line.size() > name.size() && line[name.size()] == ':' && startsWithNoCase(line, name)) return true;
    at = next;
  }
  return false;
}

size_t build(std::string& out, std::string_view text, const REQUEST& target, bool absoluteForm, bool chunkedBody) {
  size_t blank = text.find(' ');
  if (blank == std::string_view::npos || blank >= kMethodMax) return 0;
  out.append(text.substr(0, blank + 1));
  if (absoluteForm) {
    out += "http://";
    out += target.host.view();
    if (target.port != 80) {
      out += ':';
      out += std::to_string(target.port);
    }
  }
  out += '/';
  out += target.path.view();
  out += chunkedBody ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n";

  // The rest of the browser's request line goes; its headers and body stay.
  size_t eol = text.find_first_of("\r\n", blank + 1);
  if (eol == std::string_view::npos) return 0;
  while (eol < text.size() && (text[eol] == '\r' || text[eol] == '\n')) ++eol;
  if (eol >= text.size()) {
    out += "\r\n";
    return out.size();
  }
  const size_t headers = out.size();
  out.append(text.substr(eol));
  // A counted-views cookie always reads as the first view.
  for (size_t p = headers;;) {
    size_t q = findNoCase(std::string_view(out).substr(p), kViewsCounter);
    if (q == npos) break;
    p += q + kViewsCounter.size();
    if (p < out.size()) out[p] = '1';
  }

  // Only the header block loses lines: a body is sent as the browser gave it.
  size_t emptyLine = 0;
  size_t end = headerEnd(out, headers > 0 ? headers - 2 : 0, &emptyLine);
  size_t to = end == npos ? out.size() : emptyLine;
  for (std::string_view name : {"accept-encoding: ", "proxy-connection: ", "Connection: "})
    to = removeLines(out, headers, to, name);
  to = removeHeader(out, headers, to, "Expect");

  end = headerEnd(out, headers > 0 ? headers - 2 : 0, &emptyLine);
  if (end != npos) {
    out.insert(emptyLine, kKeepAlive);
    if (chunkedBody && !hasHeader(out, headers, emptyLine, "Host")) {
      std::string host = "Host: " + std::string(target.host.view());
      if (target.port != 80) host += ":" + std::to_string(target.port);
      out.insert(emptyLine, host + "\r\n");
    }
  }
  return out.size();
}

}  // namespace

size_t buildRequest(char* out, size_t capacity, std::string_view text, const REQUEST& target, bool absoluteForm,
                    bool chunkedBody) {
  try {
    std::string s;
    s.reserve(2 * text.size() + target.host.size() + target.path.size() + kRequestBuildSlack);
    size_t n = build(s, text, target, absoluteForm, chunkedBody);
    if (n == 0 || n >= capacity || !out) return 0;
    std::memcpy(out, s.data(), n);
    out[n] = '\0';
    return n;
  } catch (...) {
    return 0;  // out of memory: no request
  }
}

}  // namespace qv::proxy
