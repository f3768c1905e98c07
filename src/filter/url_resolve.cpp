// URL resolution into a bounded buffer. A URL with a scheme of its own is
// absolute (or, without "//", no place on the Web at all: javascript:,
// mailto:, data: ...), a URL from "//" names a host; relative paths are
// copied segment by segment so that "../" can take back the last segment
// written, down to the floor: the end of the host part of the result.
#include "filter/url_resolve.h"

#include <cstring>
#include <string>

namespace qv::filter {
namespace {

constexpr std::string_view kDefaultPort = ":80";
// The scheme a protocol-relative URL takes: that of the pages the proxy sees.
constexpr std::string_view kPageScheme = "http:";
constexpr std::string_view kAuthorityStart = "//";

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Browsers ignore spaces and control characters around a URL.
std::string_view trimmedHref(std::string_view href) {
  auto ignored = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!href.empty() && ignored(href.front())) href.remove_prefix(1);
  while (!href.empty() && ignored(href.back())) href.remove_suffix(1);
  return href;
}

// Where the scheme of `href` ends (the position of its ":"): a letter, then
// letters, digits, "+", "-" or "."; 0 when the href does not begin with one,
// so that "page.html?to=http://x/" stays a relative URL.
size_t schemeEnd(std::string_view href) {
  if (href.empty() || !isAsciiLetter(href[0])) return 0;
  for (size_t i = 1; i < href.size(); ++i) {
    const char c = href[i];
    if (c == ':') return i;
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// A result under construction that remembers whether it still fits.
class Out {
 public:
  Out(char* out, size_t size) : out_(out), cap_(size) {}
  void put(char c) {
    if (len_ + 1 < cap_) out_[len_] = c;
    else fits_ = false;
    ++len_;
  }
  void put(std::string_view s) {
    for (char c : s) put(c);
  }
  size_t length() const { return len_; }
  bool fits() const { return fits_; }
  char at(size_t i) const { return out_[i]; }
  void cut(size_t n) { len_ = n; }
  size_t finish() {
    if (cap_ == 0) return 0;
    if (!fits_) len_ = 0;
    out_[len_] = '\0';
    return len_;
  }

 private:
  char* out_;
  size_t cap_;
  size_t len_ = 0;
  bool fits_ = true;
};

// Copies an absolute URL whose "//" is at `slashes`: the scheme through "//",
// then host and rest, with ":80" put in before the first "/" after a host
// that has no port.
void copyAbsolute(Out& o, std::string_view href, size_t slashes, int noDefaultPort) {
  o.put(href.substr(0, slashes + 2));
  std::string_view rest = href.substr(slashes + 2);
  size_t hostEnd = rest.find('/');
  std::string_view host = rest.substr(0, hostEnd == std::string_view::npos ? rest.size() : hostEnd);
  o.put(host);
  if (hostEnd == std::string_view::npos) return;  // no "/" after the host: no port either
  if (noDefaultPort == 0 && host.find(':') == std::string_view::npos) o.put(kDefaultPort);
  o.put(rest.substr(hostEnd));
}

// Takes back the last path segment of the result (the one before its
// trailing "/"), unless that would go below `floor`. false when at the floor.
bool climb(Out& o, size_t floor) {
  size_t len = o.length();
  if (len == 0 || len - 1 < floor) return false;
  // The result ends with "/": find the "/" before it.
  size_t i = len - 1;
  while (i > floor && o.at(i - 1) != '/') --i;
  if (i <= floor) return false;
  o.cut(i);
  return true;
}

}  // namespace

size_t resolveURL(char* out, std::string_view baseHost, std::string_view href, std::string_view basePath,
                  size_t size, int noDefaultPort) {
  if (out == nullptr || size == 0) return 0;
  Out o(out, size);

  href = trimmedHref(href);
  // 1. An absolute URL: a scheme and "//". A scheme without "//" (javascript:,
  // mailto:, data: ...) is no path of the page: it stays as written.
  if (const size_t colon = schemeEnd(href); colon > 0) {
    if (href.substr(colon + 1, kAuthorityStart.size()) == kAuthorityStart)
      copyAbsolute(o, href, colon + 1, noDefaultPort);
    else
      o.put(href);
    return o.finish();
  }
  // A protocol-relative URL names its host: the page's scheme goes before it.
  if (href.substr(0, kAuthorityStart.size()) == kAuthorityStart) {
    o.put(kPageScheme);
    copyAbsolute(o, href, 0, noDefaultPort);
    return o.finish();
  }

  // 2. The base host, without its default port for the prefetcher.
  std::string_view host = baseHost;
  if (noDefaultPort == 1 && host.size() >= kDefaultPort.size() &&
      host.substr(host.size() - kDefaultPort.size()) == kDefaultPort)
    host.remove_suffix(kDefaultPort.size());
  o.put(host);
  const size_t floor = o.length();

  // 3. The base path, unless the href starts at the root.
  if (href.empty() || href[0] != '/') o.put(basePath);

  // 4. The href; each "../" at the start of a segment climbs one segment.
  // A query or fragment ends the path: what follows is copied as it stands.
  bool inPath = true;
  for (size_t i = 0; i < href.size();) {
    if (inPath && (href[i] == '?' || href[i] == '#')) inPath = false;
    const bool segmentStart = o.fits() && o.length() > floor && o.at(o.length() - 1) == '/';
    if (inPath && segmentStart && href.substr(i, 3) == "../") {
      climb(o, floor);
      i += 3;
      continue;
    }
    o.put(href[i++]);
  }
  // 5. What does not fit is empty.
  return o.finish();
}

}  // namespace qv::filter
