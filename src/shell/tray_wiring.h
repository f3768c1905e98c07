// The tray icon hears of what it shows: a blocked ad, a prefetch request,
// a changed count of prefetched resources.
#pragma once

namespace qv {

class Program;

// Called once at the end of the Program constructor.
void wireTray(Program& p);

}  // namespace qv
