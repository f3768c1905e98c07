// Debug lines for the developer: written to stderr only when QUORVANTA_DEBUG
// is set, otherwise dropped at no cost beyond the check.
#pragma once

namespace qv::debug {

bool enabled();
void out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace qv::debug
