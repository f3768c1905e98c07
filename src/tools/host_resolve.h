// Finding the address of the host a ping, traceroute or the live route goes
// to. A text the user typed or dropped is used only when it is a plain host
// (common/host_name.h): nothing else is ever looked up.
#pragma once

#include <cstdint>
#include <string>

namespace qv::proxy {
class DnsCache;
}
namespace qv::settings {
class Settings;
}

namespace qv::tools {

struct Resolved {
  enum class Outcome { Found, NotAHost, NotFound };
  Outcome outcome = Outcome::NotFound;
  uint32_t ip = 0;  // network order, when found
  bool found() const { return outcome == Outcome::Found; }
};

// Ping and traceroute: a dotted address is used unchanged; otherwise, unless
// `DontCacheDNS` is set, the DNS cache (when there is one) is asked, and
// failing that the system's name lookup (net::lookup, which a hosts file
// named by QUORVANTA_HOSTS takes over), its first address.
Resolved resolveHost(const std::string& host, const settings::Settings& settings, proxy::DnsCache* cache);
// The live route: a dotted address, else the system's name lookup; never the
// DNS cache.
Resolved resolveTarget(const std::string& host);

// The text shown for a host that may not be used: the host's printable
// characters (at most 64 of them) in "Error: \"%s\" is not a host name".
std::string notAHostText(const std::string& host);

}  // namespace qv::tools
