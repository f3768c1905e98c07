// The name of an IPv4 address (the traceroute's "system's reverse lookup").
// Like the forward lookup of net.h, a hosts file named by QUORVANTA_HOSTS
// takes it over completely, so that no query ever leaves the machine in a
// test; otherwise the system's getnameinfo answers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace qv::net {

// The address's name, "" when it has none. With QUORVANTA_HOSTS set: the
// first name of the first line of that hosts(5) file with this address.
std::string reverseLookup(uint32_t ipNetOrder);

using ReverseResolver = std::function<std::string(uint32_t ipNetOrder)>;
// Replaces the resolver behind reverseLookup (an empty one restores the
// default); returns the previous one, empty when it was the default.
ReverseResolver setReverseResolver(ReverseResolver resolver);

}  // namespace qv::net
