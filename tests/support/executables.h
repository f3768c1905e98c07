// Finding the programs the end-to-end tests run as clients (curl, ...) on the
// PATH, since a child process is started without a PATH search.
#pragma once

#include <string>

namespace qv::test {

// The first executable `name` in the PATH's folders (or /usr/bin:/bin when
// PATH is unset); "/usr/bin/" + name when none is found.
std::string findExecutable(const std::string& name);

}  // namespace qv::test
