// The program's version, as it shows it.
#pragma once

namespace qv::shell {

inline constexpr char kVersion[] = "8.65";

}  // namespace qv::shell
