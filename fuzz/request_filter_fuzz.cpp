// Fuzz target for the request filter of the page-flags store, filterRequest,
// on arbitrary request texts. The filtered text is never longer, keeps its
// request line and its body as they were, ends with a terminator at its new
// length, holds no Cookie line when the site's cookies are filtered and no
// conditional line once the ad mark is set; with NoCacheControl and cookies
// allowed it is not touched at all.
//
// Input: a control byte, then the request text as a browser sent it.
//   control bit 0: NoCacheControl on
//   control bit 1: the site's cookies flag
//   control bit 2: the site's ads flag
//   control bit 3: the page was delivered before (with the flags of bit 4)
//   control bit 4: it was delivered with the ads flag
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/fixed_text.h"
#include "common/text_search.h"
#include "filter/site_filters.h"
#include "fuzz_settings.h"
#include "fuzz_support.h"
#include "prefetch/header_lines.h"
#include "prefetch/page_flags_store.h"
#include "proxy/request.h"
#include "proxy/url_parser.h"
#include "settings/settings.h"

namespace {

using qv::prefetch::headerBlockEnd;

constexpr std::string_view kAgent = "Mozilla/4.0 (compatible; MSIE 5.0)";
constexpr std::string_view kFallbackHost = "www.example.com";
constexpr std::string_view kFallbackPath = "news/";

qv::fuzz::SettingsEnvironment& environment() {
  static qv::fuzz::SettingsEnvironment env("request-filter");
  return env;
}

// No header line before `end` (the request line aside) starts with `name`.
bool noLineStarts(std::string_view text, size_t end, std::string_view name) {
  return qv::prefetch::findHeaderLine(text, end, name) == qv::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::SettingsEnvironment& env = environment();
  qv::fuzz::ByteReader in(data, size);
  const uint8_t control = in.byte();
  const std::string_view original = in.rest();
  env.settings.rec.NoCacheControl = (control & 1) ? 1 : 0;
  const uint32_t siteFlags = ((control & 2) ? qv::filter::FLAG_COOKIES : 0) | ((control & 4) ? qv::filter::FLAG_ADS : 0);

  // The store lives in memory only: its files are not needed for the filter.
  qv::prefetch::PageFlagsStore store(env.settings, qv::fuzz::ScratchDir::path() / "no-such-folder");
  store.now = [] { return static_cast<time_t>(1000000000); };
  store.hooks().getSiteFilter = [siteFlags](std::string_view) { return siteFlags; };

  qv::proxy::REQUEST request;
  uint8_t optionFlags = 0;
  uint32_t optionNumber = 0;
  if (!qv::proxy::stripTarget(original, request, &optionFlags, &optionNumber) || request.host.empty()) {
    request.release();
    request.setHost(kFallbackHost);
    request.setPath(kFallbackPath);
  }
  qv::copyText(request.userAgent, kAgent);
  if (control & 8) {
    const std::string key = std::string(request.host.view()) + ":80/" + std::string(request.path.view());
    store.recordPageFlags(key, (control & 16) ? qv::filter::FLAG_ADS : 0, kAgent);
  }

  std::vector<char> buf(original.begin(), original.end());
  buf.push_back('\0');
  const uint32_t n = store.filterRequest(request, buf.data(), static_cast<uint32_t>(original.size()));
  QV_FUZZ_CHECK(n <= original.size() && buf[n] == '\0');
  const std::string_view out(buf.data(), n);

  // The request line and the body stay; only header lines go or change.
  const size_t lineEnd = std::min(original.find('\n'), headerBlockEnd(original));
  if (lineEnd != std::string_view::npos) QV_FUZZ_CHECK(out.substr(0, lineEnd) == original.substr(0, lineEnd));
  const std::string_view body = original.substr(headerBlockEnd(original));
  QV_FUZZ_CHECK(out.size() >= body.size() && out.substr(out.size() - body.size()) == body);

  // The header block is what comes before the body.
  const size_t headEnd = out.size() - body.size();
  if (siteFlags & qv::filter::FLAG_COOKIES) QV_FUZZ_CHECK(noLineStarts(out, headEnd, "cookie: "));
  if (request.adMark) QV_FUZZ_CHECK(noLineStarts(out, headEnd, "if-"));
  if (env.settings.rec.NoCacheControl) {
    QV_FUZZ_CHECK(request.adMark == 0);
    if (!(siteFlags & qv::filter::FLAG_COOKIES)) QV_FUZZ_CHECK(out == original);
  }
  if (out.size() == original.size() && !request.adMark) {
    // Nothing went: at most the digits of a moved year changed.
    for (size_t i = 0; i < out.size(); ++i)
      if (out[i] != original[i]) QV_FUZZ_CHECK(out[i] >= '0' && out[i] <= '9' && original[i] >= '0' && original[i] <= '9');
  }
  return 0;
}
