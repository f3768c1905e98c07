// Host resolution for the network tools.
#include "tools/host_resolve.h"

#include <vector>

#include "common/host_name.h"
#include "platform/net.h"
#include "proxy/dns_cache.h"
#include "settings/settings.h"

namespace qv::tools {
namespace {

// Only digits and dots: a dotted address (parsed the way
// inet_addr does).
bool dotted(const std::string& host, uint32_t* ip) {
  if (host.find_first_not_of("0123456789.") != std::string::npos) return false;
  const uint32_t a = net::parseAddress(host.c_str());
  if (a == net::kNoneAddress) return false;
  *ip = a;
  return true;
}

Resolved systemLookup(const std::string& host) {
  Resolved r;
  const std::vector<uint32_t> ips = net::lookup(host);
  if (ips.empty()) return r;
  r.outcome = Resolved::Outcome::Found;
  r.ip = ips.front();
  return r;
}

// A plain host: a dotted address as it stands, else the cache (when given),
// else the system's lookup.
Resolved resolveWith(const std::string& host, proxy::DnsCache* cache) {
  Resolved r;
  if (!isPlainHost(host)) {
    r.outcome = Resolved::Outcome::NotAHost;
    return r;
  }
  if (dotted(host, &r.ip) || (cache != nullptr && cache->find(host.c_str(), &r.ip) == 1)) {
    r.outcome = Resolved::Outcome::Found;
    return r;
  }
  return systemLookup(host);
}

}  // namespace

Resolved resolveHost(const std::string& host, const settings::Settings& settings, proxy::DnsCache* cache) {
  return resolveWith(host, settings.DontCacheDNS ? nullptr : cache);
}

Resolved resolveTarget(const std::string& host) { return resolveWith(host, nullptr); }

std::string notAHostText(const std::string& host) {
  std::string shown;
  for (char c : host) {
    if (shown.size() >= 64) {
      shown += "...";
      break;
    }
    const unsigned char u = static_cast<unsigned char>(c);
    shown += (u >= 0x20 && u < 0x7F && c != '"') ? c : '?';
  }
  return "Error: \"" + shown + "\" is not a host name";
}

}  // namespace qv::tools
