// The request-line and URL parsers. They work on bounded views of C text, so a
// NUL from the network ends the text and nothing past the received bytes is
// ever read; hosts and paths longer than their inline buffers are allocated.
#include "proxy/url_parser.h"

#include <algorithm>
#include <climits>

#include "common/fixed_text.h"
#include "common/text_search.h"
#include "proxy/report_error.h"

namespace qv::proxy {
namespace {

constexpr std::string_view kHttpScheme = "http://";

// Where the host starts after "http://" at `from`: past user information
// ("user:password@"), which names no host, when the authority has any. The
// authority ends at the first '/', '?', '#', blank or line end.
size_t pastUserInfo(std::string_view t, size_t from) {
  const size_t end = std::min(t.find_first_of("/?# \r\n", from), t.size());
  const size_t at = t.substr(0, end).rfind('@');
  return at == std::string_view::npos || at < from ? from : at + 1;
}
constexpr std::string_view kProtocolStart = " HTTP/";
constexpr std::string_view kUserAgentHeader = "user-agent:";
constexpr std::string_view kOptionMarker = "?_qvopt_";
constexpr size_t kMaxMethod = 16;  // longest method the request line may start with

// A view of text ends at its first NUL, as a C string would.
std::string_view cText(std::string_view t) {
  const size_t z = t.find('\0');
  return z == std::string_view::npos ? t : t.substr(0, z);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
// What ends a path: the blank before the protocol, or the line end.
bool endsPath(char c) { return c == ' ' || c == '\r' || c == '\n'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A host written as an IPv6 address literal, "[::1]": its colons are not the
// port separator, and the brackets stay with the host so that a storage key
// (host:port/path) still splits at the right colon. Given the '[' at `from`,
// the position after the closing ']'; npos when the bracket does not close
// around hexadecimal digits, '.' and at least one ':'.
size_t literalEnd(std::string_view t, size_t from) {
  bool colon = false;
  for (size_t i = from + 1; i < t.size(); ++i) {
    const char c = t[i];
    if (c == ']') return colon ? i + 1 : std::string_view::npos;
    if (c == ':')
      colon = true;
    else if (!isHexDigit(c) && c != '.')
      break;
  }
  return std::string_view::npos;
}

// The bit an option letter stands for; 0 for any other character.
uint8_t optionBit(char c) {
  switch (c) {
    case 't': return OPT_T;
    case 'm': return OPT_M;
    case 'n': return OPT_N;
    case 'f': return OPT_F;
    case 's': return OPT_S;
    case 'c': return OPT_C;
    default: return 0;
  }
}

// Where the port text after ':' ends: the next '/', or a blank that comes
// before it. npos when no '/' follows at all.
size_t portEnd(std::string_view t, size_t from, bool* endsAtBlank) {
  const size_t slash = t.find('/', from);
  if (slash == std::string_view::npos) return slash;
  const size_t blank = t.find(' ', from);
  *endsAtBlank = blank < slash;
  return *endsAtBlank ? blank : slash;
}

}  // namespace

long long leadingNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && isDigit(text[i]); ++i) {
    const int d = text[i] - '0';
    value = value > (LLONG_MAX - d) / 10 ? LLONG_MAX : value * 10 + d;
  }
  return negative ? -value : value;
}

int stripTarget(std::string_view text, REQUEST& request, uint8_t* flags, uint32_t* number) {
  static constexpr char kFunction[] = "stripTarget";
  static constexpr char kInvalidRequest[] = "Invalid request";
  static constexpr char kMissingHostSlash[] = "Missing host-terminating slash.";
  static constexpr char kMissingPortSlash[] = "Missing port-terminating slash.";
  static constexpr char kMissingPathSpace[] = "Missing path-terminating space.";
  constexpr size_t npos = std::string_view::npos;

  request.initialise();
  const std::string_view t = cText(text);
  auto fault = [&](const char* message) {
    reportError(0, kFunction, "%s", message);
    request.initialise();
    return 0;
  };
  // A host or path that cannot be allocated ends the parse without a text.
  auto outOfMemory = [&] {
    request.initialise();
    return 0;
  };

  // The request line ends at the first CR, or at the first LF without any CR.
  size_t lineEnd = t.find('\r');
  if (lineEnd == npos) lineEnd = t.find('\n');
  if (lineEnd == npos) return fault(kInvalidRequest);
  const std::string_view line = t.substr(0, lineEnd);

  // "<method> <url> HTTP/...": the last blank starts the protocol, the one
  // before it ends the method.
  const size_t protocol = line.rfind(' ');
  if (protocol == npos || !startsWithNoCase(line.substr(protocol), kProtocolStart)) return fault(kInvalidRequest);
  const size_t methodEnd = protocol == 0 ? npos : line.rfind(' ', protocol - 1);
  if (methodEnd == npos || methodEnd > kMaxMethod) return fault(kInvalidRequest);

  size_t hostStart = methodEnd + 1;
  if (startsWithNoCase(t.substr(hostStart), kHttpScheme)) hostStart = pastUserInfo(t, hostStart + kHttpScheme.size());
  size_t hostEnd = hostStart;
  if (hostStart < t.size() && t[hostStart] == '[') {
    // An address literal ends before the protocol's blank, and what follows
    // it must end a host.
    hostEnd = literalEnd(line, hostStart);
    if (hostEnd == npos || (t[hostEnd] != ':' && t[hostEnd] != ' ' && t[hostEnd] != '/')) return fault(kInvalidRequest);
  } else {
    while (hostEnd < t.size() && t[hostEnd] != ':' && t[hostEnd] != ' ' && t[hostEnd] != '/') ++hostEnd;
  }
  if (hostEnd == t.size()) return fault(kMissingHostSlash);
  if (!request.setHost(t.substr(hostStart, hostEnd - hostStart))) return outOfMemory();

  size_t pathStart = npos;  // npos: the path is empty
  if (t[hostEnd] == ':') {
    bool atBlank = false;
    const size_t end = portEnd(t, hostEnd + 1, &atBlank);
    if (end == npos) return fault(kMissingPortSlash);
    request.port = static_cast<uint32_t>(leadingNumber(t.substr(hostEnd + 1, end - hostEnd - 1)));
    if (!atBlank) pathStart = end + 1;
  } else {
    request.port = kDefaultPort;
    // "http://host HTTP/1.0" names the host's root: a host ended by the
    // blank has an empty path (the protocol is not a path).
    if (t[hostEnd] != ' ') pathStart = hostEnd + 1;
  }

  if (pathStart != npos) {
    size_t pathEnd = pathStart;
    while (pathEnd < t.size() && !endsPath(t[pathEnd])) ++pathEnd;
    if (pathEnd >= t.size()) return fault(kMissingPathSpace);
    if (!request.setPath(t.substr(pathStart, pathEnd - pathStart))) return outOfMemory();
  }

  const size_t agent = findNoCase(t, kUserAgentHeader);
  if (agent != npos) {
    size_t v = agent + kUserAgentHeader.size();
    while (v < t.size() && isBlank(t[v])) ++v;
    size_t e = v;
    while (e < t.size() && t[e] != '\r' && t[e] != '\n') ++e;
    copyText(request.userAgent, t.substr(v, e - v));  // at most 127 characters
  }

  extractOptionMarker(request, flags, number);
  return 1;
}

int parseURL(std::string_view url, REQUEST& request) {
  static constexpr char kFunction[] = "parseURL";
  static constexpr char kInvalidRequest[] = "Invalid request";
  static constexpr char kMissingPortSlash[] = "Missing port-terminating slash.";
  constexpr size_t npos = std::string_view::npos;

  request.initialise();
  const std::string_view t = cText(url);
  auto fault = [&](const char* message) {
    reportError(0, kFunction, "%s", message);
    request.initialise();
    return 0;
  };
  const size_t hostStart = startsWithNoCase(t, kHttpScheme) ? pastUserInfo(t, kHttpScheme.size()) : 0;
  size_t hostEnd = hostStart;
  if (hostStart < t.size() && t[hostStart] == '[') {
    // An address literal may also be followed by what ends a path (a Referer
    // value ends at its line end): the path is then empty.
    hostEnd = literalEnd(t, hostStart);
    if (hostEnd == npos || (hostEnd < t.size() && t[hostEnd] != ':' && t[hostEnd] != '/' && !endsPath(t[hostEnd])))
      return fault(kInvalidRequest);
  } else {
    while (hostEnd < t.size() && t[hostEnd] != ':' && t[hostEnd] != '/') ++hostEnd;
  }
  if (!request.setHost(t.substr(hostStart, hostEnd - hostStart))) {
    request.initialise();
    return 0;
  }

  size_t pathStart = npos;  // npos: the path is empty
  if (hostEnd < t.size() && t[hostEnd] == ':') {
    bool atBlank = false;
    const size_t end = portEnd(t, hostEnd + 1, &atBlank);
    if (end == npos) return fault(kMissingPortSlash);
    request.port = static_cast<uint32_t>(leadingNumber(t.substr(hostEnd + 1, end - hostEnd - 1)));
    if (!atBlank) pathStart = end + 1;
  } else {
    request.port = kDefaultPort;
    if (hostEnd < t.size() && t[hostEnd] == '/') pathStart = hostEnd + 1;
  }

  if (pathStart != npos) {
    size_t pathEnd = pathStart;
    while (pathEnd < t.size() && !endsPath(t[pathEnd])) ++pathEnd;
    if (!request.setPath(t.substr(pathStart, pathEnd - pathStart))) {
      request.initialise();
      return 0;
    }
  }
  return 1;
}

int extractOptionMarker(REQUEST& request, uint8_t* flags, uint32_t* number) {
  const std::string_view p = request.path.view();
  const size_t n = p.size();
  if (n < kOptionMarker.size() || p[n - 1] != '_') return 0;

  // The '_' before the letters: the second-to-last character when there are
  // no letters, else the nearest one before it.
  const size_t lettersStart = p.rfind('_', n - 2);
  if (lettersStart == std::string_view::npos) return 0;
  size_t digits = lettersStart;
  while (digits > 0 && isDigit(p[digits - 1])) --digits;
  if (digits < kOptionMarker.size() || !equalsNoCase(p.substr(digits - kOptionMarker.size(), kOptionMarker.size()), kOptionMarker))
    return 0;

  uint8_t bits = 0;
  for (size_t i = lettersStart + 1; i + 1 < n; ++i) bits |= optionBit(p[i]);
  if (flags) *flags |= bits;
  if (number) *number = static_cast<uint32_t>(leadingNumber(p.substr(digits, lettersStart - digits)));

  const size_t cut = digits - kOptionMarker.size();
  request.path.truncate(cut);
  request.pathLength = static_cast<int32_t>(cut);
  return 1;
}

int sameHost(std::string_view a, std::string_view b) {
  auto hostOf = [](std::string_view url) {
    url = cText(url);
    if (startsWithNoCase(url, kHttpScheme)) url.remove_prefix(pastUserInfo(url, kHttpScheme.size()));
    if (!url.empty() && url[0] == '[') {
      const size_t end = literalEnd(url, 0);
      if (end != std::string_view::npos) return url.substr(0, end);
    }
    return url.substr(0, url.find_first_of("/:"));
  };
  return equalsNoCase(hostOf(a), hostOf(b)) ? 1 : 0;
}

}  // namespace qv::proxy
