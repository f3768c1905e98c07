// The status texts of the ping and traceroute windows: one per IP status
// code, indexed by status - 11000.
#pragma once

#include <string>

namespace qv::tools {

// The text of an echo's status: the table's entry for 0 and 11000 to 11018
// (11010 "Request Timed Out\r" ends with a line break), "General Failure"
// for 11050, and "Unknown error reaching host" for any other code.
std::string ipStatusText(int status);

}  // namespace qv::tools
