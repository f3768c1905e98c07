// The URL equivalence test of the prefetched-entry lookup. Both keys are
// decoded the way a browser would send them, then compared whole or
// parameter by parameter, letting only image-button coordinates differ.
#include "store/url_equivalence.h"

#include <cstring>

#include "common/html_entities.h"
#include "common/text_search.h"
#include "common/url_decode.h"

namespace qv::store {

namespace {

// The value of the parameter `name` in the query `query` (the text after the
// first '?'), where parameters are separated by '&' or '?'. The name must be
// a whole parameter name, so "a" is not found inside "ba=1".
bool findParameter(std::string_view query, std::string_view name, std::string_view& value) {
  size_t start = 0;
  while (start <= query.size()) {
    size_t end = query.find_first_of("&?", start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view param = query.substr(start, end - start);
    size_t eq = param.find('=');
    if (eq != std::string_view::npos && equalsNoCase(param.substr(0, eq), name)) {
      value = param.substr(eq + 1);
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool isCoordinateName(std::string_view name) {
  if (name.size() < 3) return false;
  std::string_view tail = name.substr(name.size() - 2);
  return equalsNoCase(tail, ".x") || equalsNoCase(tail, ".y");
}

}  // namespace

bool decodeKeyForEquivalence(std::string_view key, char (&out)[kEquivalenceBuffer], size_t& outLen) {
  outLen = 0;
  if (key.size() > kEquivalenceMaxKey) return false;
  std::memcpy(out, key.data(), key.size());
  out[key.size()] = '\0';
  size_t n = decodeEntities(out, sizeof out);
  size_t w = 0;
  for (size_t r = 0; r < n; ++r) {
    char c = out[r];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && r + 2 < n) {
      int hi = hexDigit(out[r + 1]);
      int lo = hexDigit(out[r + 2]);
      if (hi >= 0 && lo >= 0) {
        c = static_cast<char>(hi * 16 + lo);
        r += 2;
      }
    }
    out[w++] = c;
  }
  while (w > 0 && (out[w - 1] == '\r' || out[w - 1] == '\n')) --w;
  out[w] = '\0';
  outLen = w;
  return true;
}

bool equivalentUrls(std::string_view storedKey, std::string_view requestKey) {
  if (storedKey.find('?') == std::string_view::npos || requestKey.find('?') == std::string_view::npos)
    return false;
  char storedBuf[kEquivalenceBuffer];
  char requestBuf[kEquivalenceBuffer];
  size_t storedLen = 0, requestLen = 0;
  if (!decodeKeyForEquivalence(storedKey, storedBuf, storedLen)) return false;
  if (!decodeKeyForEquivalence(requestKey, requestBuf, requestLen)) return false;
  std::string_view stored(storedBuf, storedLen);
  std::string_view request(requestBuf, requestLen);
  if (equalsNoCase(stored, request)) return true;

  // Decoding may have turned an escaped '?' into the separator or removed it.
  size_t sq = stored.find('?');
  size_t rq = request.find('?');
  if (sq == std::string_view::npos || rq == std::string_view::npos) return false;
  if (!equalsNoCase(stored.substr(0, sq), request.substr(0, rq))) return false;

  std::string_view storedQuery = stored.substr(sq + 1);
  std::string_view requestQuery = request.substr(rq + 1);
  long lengthDifference = 0;
  int compared = 0;
  size_t start = 0;
  while (start <= storedQuery.size()) {
    size_t end = storedQuery.find_first_of("&?", start);
    if (end == std::string_view::npos) end = storedQuery.size();
    std::string_view param = storedQuery.substr(start, end - start);
    start = end + 1;
    size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;  // not a name=value parameter
    std::string_view name = param.substr(0, eq);
    std::string_view value = param.substr(eq + 1);
    std::string_view requestValue;
    if (!findParameter(requestQuery, name, requestValue)) return false;
    if (isCoordinateName(name)) {
      lengthDifference += static_cast<long>(requestValue.size()) - static_cast<long>(value.size());
    } else if (!equalsNoCase(value, requestValue)) {
      return false;
    }
    ++compared;
  }
  if (compared == 0) return false;
  // Equal lengths once the coordinates are allowed for: the request carries
  // nothing the stored key lacks.
  return static_cast<long>(storedLen) + lengthDifference == static_cast<long>(requestLen);
}

}  // namespace qv::store
