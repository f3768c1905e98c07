// Fuzz target for the URL parser: parseURL, the option marker cut from a
// parsed path, the same-host test and the URL equivalence of the prefetch
// lookup. A URL that could stand in a request line must also give the same
// host, port and path through the request-line parser. Input: a URL as pages
// and headers carry it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "proxy/url_parser.h"
#include "store/url_equivalence.h"

namespace {

using qv::proxy::REQUEST;

bool consistent(const REQUEST& r) {
  return static_cast<size_t>(r.hostLength) == r.host.size() && static_cast<size_t>(r.pathLength) == r.path.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);

  REQUEST parsed;
  const int ok = qv::proxy::parseURL(url, parsed);
  QV_FUZZ_CHECK(consistent(parsed));
  if (!ok) {
    QV_FUZZ_CHECK(parsed.host.empty() && parsed.path.empty());
  } else {
    // No '/', and a ':' only inside a bracketed address literal.
    const std::string_view host = parsed.host.view();
    QV_FUZZ_CHECK(host.find('/') == std::string_view::npos);
    QV_FUZZ_CHECK(host.find(':') == std::string_view::npos ||
                  (host.size() >= 2 && host.front() == '[' && host.back() == ']' && host.find(']') == host.size() - 1));
    QV_FUZZ_CHECK(parsed.path.view().find_first_of(" \r\n") == std::string_view::npos);
  }

  // The marker comes off whole or not at all.
  const std::string before(parsed.path.view());
  uint8_t flags = 0;
  uint32_t number = 0;
  const int cut = qv::proxy::extractOptionMarker(parsed, &flags, &number);
  QV_FUZZ_CHECK(consistent(parsed));
  QV_FUZZ_CHECK((flags & 0xC0) == 0);
  if (cut) {
    // "?_qvopt_", the '_' after the number and the final '_' at least.
    QV_FUZZ_CHECK(before.size() >= parsed.path.size() + 10 && before[parsed.path.size()] == '?');
    QV_FUZZ_CHECK(before.compare(0, parsed.path.size(), parsed.path.view()) == 0);
  } else {
    QV_FUZZ_CHECK(before == parsed.path.view() && flags == 0 && number == 0);
  }

  // The same URL as a proxy request's target.
  if (ok && url.find_first_of(std::string_view(" \r\n\0", 4)) == std::string_view::npos) {
    const std::string line = "GET " + std::string(url) + " HTTP/1.0\r\n\r\n";
    REQUEST target;
    uint8_t targetFlags = 0;
    uint32_t targetNumber = 0;
    QV_FUZZ_CHECK(qv::proxy::stripTarget(line, target, &targetFlags, &targetNumber) == 1);
    QV_FUZZ_CHECK(target.host.view() == parsed.host.view());
    QV_FUZZ_CHECK(target.port == parsed.port);
    QV_FUZZ_CHECK(target.path.view() == parsed.path.view());
    QV_FUZZ_CHECK(targetFlags == flags && targetNumber == number);
  }

  // Same-host is symmetric and reflexive.
  const std::string_view other = url.substr(size / 2);
  QV_FUZZ_CHECK(qv::proxy::sameHost(url, url) == 1);
  QV_FUZZ_CHECK(qv::proxy::sameHost(url, other) == qv::proxy::sameHost(other, url));

  // The prefetch lookup's equivalence decodes both keys; a key with a query
  // that fits its buffers names the same resource as itself.
  qv::store::equivalentUrls(url.substr(0, size / 2), other);
  if (url.find('?') != std::string_view::npos && size <= qv::store::kEquivalenceMaxKey)
    QV_FUZZ_CHECK(qv::store::equivalentUrls(url, url));
  return 0;
}
