// Binding the prefetcher into the program: the fetcher's end-of-fetch and
// linked-again triggers and the connection loop's claimed-page trigger.
#pragma once

namespace qv {

class Program;

// Called once at the end of the Program constructor.
void wirePrefetching(Program& p);

}  // namespace qv
