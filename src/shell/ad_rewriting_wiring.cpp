// The ad rewriter answers the scanner's ad tags and slot markup; the page
// scripts give the texts of the other rewrite points and the restore script
// that the store appends to a finished page.
#include "shell/ad_rewriting_wiring.h"

#include "shell/program.h"

namespace qv {

void wireAdRewriting(Program& p) {
  p.adRewriter.attach(p.scanner.hooks());
  p.pageScripts.attach(p.scanner.hooks(), p.engine.store.hooks());
}

}  // namespace qv
