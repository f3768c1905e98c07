// Binding the ad image rewriter and the page scripts into the program: the
// scanner's rewrite hooks and the store's closing script.
#pragma once

namespace qv {

class Program;

// Called once at the end of the Program constructor.
void wireAdRewriting(Program& p);

}  // namespace qv
