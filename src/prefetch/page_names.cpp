// Site domains, page keys and page paths: the pure naming rules of the
// page-flags store, kept apart so the store and the known-domain test agree.
#include "prefetch/page_names.h"

#include "common/crc16.h"
#include "common/text_search.h"
#include "platform/net.h"

namespace qv::prefetch {

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kUkLabel = "uk";
constexpr std::string_view kHtmExtension = "htm";
constexpr std::string_view kAspExtension = "asp";
// Longer text cannot be an address; it is not copied for the parser.
constexpr size_t kAddressTextMax = 63;

}  // namespace

int siteDomainOffset(std::string_view host) {
  const size_t lastDot = host.rfind('.');
  if (lastDot == std::string_view::npos) return -1;
  const bool uk = startsWithNoCase(host.substr(lastDot + 1), kUkLabel);
  const int labels = uk ? 3 : 2;
  // The domain starts after the dot that precedes its first label.
  size_t end = host.size();
  for (int seen = 0; seen < labels; ++seen) {
    const size_t dot = end == 0 ? std::string_view::npos : host.rfind('.', end - 1);
    if (dot == std::string_view::npos) return 0;  // fewer labels: the host is its own domain
    if (seen == labels - 1) return static_cast<int>(dot + 1);
    end = dot;
  }
  return 0;
}

std::string_view siteDomain(std::string_view host) {
  const int at = siteDomainOffset(host);
  return at < 0 ? std::string_view() : host.substr(static_cast<size_t>(at));
}

uint16_t pageKey(std::string_view path, std::string_view userAgent) {
  if (path.empty()) return 0xFFFF;
  const uint16_t crc = crc16(path.data(), path.size());
  return userAgent.empty() ? crc : crc16(userAgent.data(), userAgent.size(), crc);
}

int isPagePath(std::string_view path) {
  const size_t at = path.find_last_of("./");
  if (at == std::string_view::npos || path[at] == '/') return 1;
  const std::string_view ext = path.substr(at + 1);
  if (startsWithNoCase(ext, kHtmExtension) || startsWithNoCase(ext, kAspExtension)) return 1;
  return ext.size() >= 4 && startsWithNoCase(ext.substr(1), kHtmExtension) ? 1 : 0;
}

bool isNumericHost(std::string_view host) {
  if (host.empty() || host.size() > kAddressTextMax) return false;
  char text[kAddressTextMax + 1];
  host.copy(text, host.size());
  text[host.size()] = '\0';
  return net::parseAddress(text) != net::kNoneAddress;
}

std::string_view skipHttpScheme(std::string_view text) {
  return startsWithNoCase(text, kHttpScheme) ? text.substr(kHttpScheme.size()) : text;
}

}  // namespace qv::prefetch
