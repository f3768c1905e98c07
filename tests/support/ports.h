// A free TCP port for a test's proxy, below 10000 because the stored
// listening port holds at most four digits.
#pragma once

namespace qv::test {

int freePort();

}  // namespace qv::test
