// Binding the content filters and the page-flags store into the program.
#pragma once

namespace qv {

class Program;

// Called once in the Program constructor.
void wireFilters(Program& p);

}  // namespace qv
