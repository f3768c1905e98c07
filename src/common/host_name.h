// Whether a text the user typed or dropped is a host the network tools may
// use as it stands: a name or a dotted address, nothing that could read as
// an option, a second word or a path.
#pragma once

#include <string_view>

namespace qv {

// True for 1 to 253 characters of letters, digits, '-', '_' and '.', in
// labels of at most 63 characters that neither begin nor end with '-', with
// no empty label except one trailing dot.
bool isPlainHost(std::string_view host);

}  // namespace qv
