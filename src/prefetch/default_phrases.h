// The built-in prefetch phrase list: the global list of link phrases a new
// installation starts with, and what it falls back to when the setting is absent.
#pragma once

namespace qv::prefetch {

inline constexpr char kDefaultPrefetchPhrases[] = "next";

}  // namespace qv::prefetch
