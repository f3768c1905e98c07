// The desktop's tools that other parts call on: the site-list player (its
// list chooser, its pages, the page-loaded notices it waits for) and the
// Drop popup's commands.
#pragma once

namespace qv {

class Program;

// Called once at the end of the Program constructor.
void wireDesktop(Program& p);

}  // namespace qv
