// Binding the activity and header logs into the program.
#pragma once

namespace qv {

class Program;

// Called once in the Program constructor.
void wireLogs(Program& p);

}  // namespace qv
