// The prefetcher's triggers bound to the fetcher and the browser connections.
#include "shell/prefetch_wiring.h"

#include "shell/program.h"

namespace qv {

void wirePrefetching(Program& p) {
  p.prefetcher.attach();
  p.browserService.hooks.prefetchLinks = [&p](int index) { p.prefetcher.claimedComplete(index); };
}

}  // namespace qv
