// Fuzz target for the resolution of URLs written in a page: resolveURL
// against a base, and setBase, which takes a page's base from its "base"
// tag. A result is always terminated inside its buffer and is either the
// whole URL or empty, never a cut one, whatever the buffer's size; it is
// empty only when it did not fit, at the end or before a "../" climbed.
//
// Input: a control byte, then three texts separated by line feeds: a base
// host, a base path and the rest, which is read both as a link's href and
// as the text of a "base" tag.
//   control bit 0: noDefaultPort
//   control bits 1-7: the size of the small result buffer (0 to 127)
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "filter/link_records.h"
#include "filter/page_state.h"
#include "filter/url_resolve.h"
#include "fuzz_support.h"

namespace {

constexpr std::string_view kPageUrl = "http://www.example.com:80/dir/sub/page.html";

// What resolveURL reads of an href: without spaces and control characters
// around it.
std::string_view bareHref(std::string_view href) {
  while (!href.empty() && static_cast<unsigned char>(href.front()) <= 0x20) href.remove_prefix(1);
  while (!href.empty() && static_cast<unsigned char>(href.back()) <= 0x20) href.remove_suffix(1);
  return href;
}

// The position of the ":" that ends the href's scheme, 0 for none.
size_t schemeColon(std::string_view href) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (href.empty() || !letter(href[0])) return 0;
  for (size_t i = 1; i < href.size(); ++i) {
    const char c = href[i];
    if (c == ':') return i;
    if (!letter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

std::string_view nextLine(std::string_view& rest) {
  const size_t end = rest.find('\n');
  const std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

// Resolves with a buffer that always has room and with the small one; the
// small result is the same URL or nothing.
std::string resolveBoth(std::string_view host, std::string_view href, std::string_view path, size_t small,
                        int noDefaultPort) {
  // The result holds the host, the path, the href, at most a ":80" and,
  // before a protocol-relative href, "http:".
  const size_t roomy = host.size() + path.size() + href.size() + 9;
  std::vector<char> out(roomy, '\x7f');
  const size_t n = qv::filter::resolveURL(out.data(), host, href, path, out.size(), noDefaultPort);
  QV_FUZZ_CHECK(n < out.size() && out[n] == '\0');
  const std::string full(out.data(), n);
  // For the prefetcher a base host loses its ":80".
  const bool onlyDefaultPort = noDefaultPort && host.size() >= 3 && host.substr(host.size() - 3) == ":80";
  const size_t hostKept = onlyDefaultPort ? host.size() - 3 : host.size();
  if (hostKept || !path.empty() || !bareHref(href).empty()) QV_FUZZ_CHECK(n > 0);

  std::vector<char> tight(small + 1, '\x7f');  // one guard byte after the buffer
  const size_t m = qv::filter::resolveURL(small ? tight.data() : nullptr, host, href, path, small, noDefaultPort);
  if (small == 0) {
    QV_FUZZ_CHECK(m == 0);
  } else {
    QV_FUZZ_CHECK(m < small && tight[m] == '\0');
    QV_FUZZ_CHECK(m == 0 || std::string_view(tight.data(), m) == full);
    // It is empty only when it does not fit, or when it did not fit on the
    // way, before a "../" took part of it back.
    if (href.find("../") == std::string_view::npos) QV_FUZZ_CHECK(m == full.size() || full.size() >= small);
  }
  QV_FUZZ_CHECK(tight[small] == '\x7f');
  return full;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::ByteReader in(data, size);
  const uint8_t control = in.byte();
  const int noDefaultPort = control & 1;
  const size_t small = control >> 1;
  std::string_view rest = in.rest();
  const std::string_view host = nextLine(rest);
  const std::string_view path = nextLine(rest);
  const std::string_view href = rest;

  const std::string full = resolveBoth(host, href, path, small, noDefaultPort);
  // An absolute href keeps its scheme and host as written, one with another
  // scheme stays as it is, a protocol-relative one takes "http:"; a
  // relative one starts with the base host.
  const std::string_view bare = bareHref(href);
  const size_t colon = schemeColon(bare);
  if (colon > 0 && bare.substr(colon + 1, 2) == "//") {
    QV_FUZZ_CHECK(full.compare(0, colon + 3, bare.substr(0, colon + 3)) == 0);
  } else if (colon > 0) {
    QV_FUZZ_CHECK(full == bare);
  } else if (bare.substr(0, 2) == "//") {
    QV_FUZZ_CHECK(full.compare(0, 7, "http://") == 0);
  } else if (!noDefaultPort) {
    QV_FUZZ_CHECK(full.compare(0, host.size(), host) == 0);
  }

  // The same text as a page's base tag, then a link resolved against it.
  auto st = std::make_unique<qv::filter::PAGESTATE>();
  QV_FUZZ_CHECK(qv::filter::initPageState(*st, kPageUrl, "") == 1);
  const std::string tag = "<base href=" + std::string(href) + ">";
  qv::filter::setBase(*st, tag);
  QV_FUZZ_CHECK(strnlen(st->baseHost, sizeof st->baseHost) < sizeof st->baseHost);
  QV_FUZZ_CHECK(strnlen(st->basePath, sizeof st->basePath) < sizeof st->basePath);
  const std::string_view baseHost(st->baseHost), basePath(st->basePath);
  QV_FUZZ_CHECK(baseHost.substr(0, 7) == "http://" && baseHost.size() > 7);
  // The path is the page's own or runs from a "/" to the last "/".
  if (basePath != ":80/dir/sub/") QV_FUZZ_CHECK(basePath.size() >= 1 && basePath.front() == '/' && basePath.back() == '/');
  resolveBoth(baseHost, path, basePath, small, noDefaultPort);
  return 0;
}
