// Binding the pseudo-host command interface into the program: the
// connection loop offers it every request it did not find in the store.
#pragma once

namespace qv {

class Program;

// Called once at the end of the Program constructor.
void wireCommands(Program& p);

}  // namespace qv
