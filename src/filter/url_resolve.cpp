// URL resolution into a bounded buffer. Relative paths are copied segment by
// segment so that "../" can take back the last segment written, down to the
// floor: the end of the host part of the result.
#include "filter/url_resolve.h"

#include <cstring>
#include <string>

namespace qv::filter {
namespace {

constexpr std::string_view kDefaultPort = ":80";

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

// Copies an absolute URL: the scheme through "//", then host and rest, with
// ":80" put in before the first "/" after a host that has no port.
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

  // 1. An absolute URL: its first "/" follows ":" and precedes another "/".
  size_t slash = href.find('/');
  if (slash != std::string_view::npos && slash > 0 && href[slash - 1] == ':' && slash + 1 < href.size() &&
      href[slash + 1] == '/') {
    copyAbsolute(o, href, slash, noDefaultPort);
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
