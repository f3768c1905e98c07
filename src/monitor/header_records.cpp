// Header record texts and the credential filter applied to them before they
// are written or shown.
#include "monitor/header_records.h"

#include "common/text_search.h"

namespace qv::monitor {
namespace {

constexpr std::string_view kCredentialHeaders[] = {"Authorization", "Proxy-Authorization"};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The end of the line that starts at `at`: the offset of its LF, or of the end.
size_t lineEnd(std::string_view t, size_t at) {
  const size_t lf = t.find('\n', at);
  return lf == std::string_view::npos ? t.size() : lf;
}

// The line's content without a CR before its LF.
size_t contentEnd(std::string_view t, size_t at, size_t end) {
  return end > at && t[end - 1] == '\r' ? end - 1 : end;
}

// Where the value of a credential header on the line [at, end) begins, or
// npos when the line is no such header.
size_t credentialValue(std::string_view t, size_t at, size_t end) {
  const std::string_view line = t.substr(at, end - at);
  for (std::string_view name : kCredentialHeaders) {
    if (!startsWithNoCase(line, name)) continue;
    size_t p = name.size();
    while (p < line.size() && isBlank(line[p])) ++p;
    if (p >= line.size() || line[p] != ':') continue;
    ++p;
    while (p < line.size() && isBlank(line[p])) ++p;
    return at + p;
  }
  return npos;
}

}  // namespace

bool isOwnTraffic(std::string_view url) {
  return findNoCase(url, kOwnWebDomain) != npos || findNoCase(url, kPseudoHost) != npos;
}

std::string hideCredentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;  // text before this offset is in `out`
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = lineEnd(text, at);
    const size_t content = contentEnd(text, at, end);
    if (content == at) break;  // the empty line: the headers are over
    const size_t value = credentialValue(text, at, content);
    if (value == npos) {
      at = end + 1;
      continue;
    }
    // The value runs on through any continuation lines.
    size_t valueEnd = content;
    size_t next = end + 1;
    while (next < text.size() && isBlank(text[next])) {
      const size_t e = lineEnd(text, next);
      valueEnd = contentEnd(text, next, e);
      next = e + 1;
    }
    out.append(text.substr(copied, value - copied));
    out += kHiddenValue;
    copied = valueEnd < value ? value : valueEnd;
    at = next;
  }
  if (copied < text.size()) out.append(text.substr(copied));
  return out;
}

std::string requestRecord(std::string_view url, std::string_view asctimeLine, std::string_view request) {
  std::string r;
  r.reserve(url.size() + asctimeLine.size() + request.size() + 1);
  r.append(url).append(" ").append(asctimeLine).append(request);
  return r;
}

std::string responseRecord(std::string_view url, std::string_view asctimeLine, std::string_view headers) {
  std::string r = requestRecord(url, asctimeLine, headers);
  r += "\n\n";
  return r;
}

}  // namespace qv::monitor
