// The site filters, URL blocking, the page scanner and the page-flags store
// bound to the store, the response headers and the request reader.
#include "shell/filter_wiring.h"

#include "prefetch/date_years.h"
#include "shell/program.h"

namespace qv {

// The content filters: site flags for every new entry, the ad test on
// every response, and the page-flags store deciding on revalidation.
void wireFilters(Program& p) {
  p.engine.store.hooks().siteFilter = [&p](std::string_view key) {
    return p.siteFilters.getSiteFilter(key, filter::FLAG_ALL);
  };
  p.adFilter.attach(p.responseHeaders.hooks());
  p.adFilter.hooks().isKnownDomain = [&p](std::string_view url) { return p.pageFlags.isKnownDomain(url); };
  p.pageFlags.hooks().getSiteFilter = [&p](std::string_view host) {
    return p.siteFilters.getSiteFilter(host, filter::FLAG_ALL);
  };
  p.browserService.hooks.request.filterRequest = [&p](proxy::REQUEST& r, char* text, uint32_t length) {
    return p.pageFlags.filterRequest(r, text, length);
  };
  // Recorded flags reach the files with the registry's next round of
  // writes, on its writer: never on the transfer's path.
  p.responseHeaders.hooks().recordPageFlags = [&p](std::string_view key, uint32_t flags, std::string_view agent) {
    p.pageFlags.recordPageFlags(key, flags, agent);
    p.registry.writeSoon();
  };
  p.responseHeaders.hooks().shiftYear = prefetch::shiftYear;
  // The dates of a response, for the lifetime a shifted date must not stretch.
  p.responseHeaders.hooks().dateSeconds = prefetch::dateSeconds;
  p.scanner.attach(p.responseHeaders.hooks(), p.engine.store.hooks());
  p.engine.fetchHooks.makePageState = [&p](std::string_view key) { return p.scanner.makePageState(key); };
  p.engine.fetchHooks.adVerdict = [&p](std::string_view key, std::string_view userAgent) {
    return p.adFilter.adVerdictBefore(key, userAgent);
  };
  p.engine.fetchHooks.dropPageState = filter::PageScanner::dropPageState;
  p.scanner.hooks().siteAdWords = [&p](std::string_view url) {
    char words[filter::kListSize] = {};
    p.siteFilters.getSiteFilter(url, filter::FLAG_ADS, nullptr, words);
    return std::string(words);
  };
  p.adFilter.hooks().shiftRewritePoints = [](filter::PAGESTATE* H, int32_t offset, int32_t delta) {
    filter::PageScanner::shiftRewritePoints(H, offset, delta);
  };
}

}  // namespace qv
