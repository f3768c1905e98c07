// What the ping, traceroute and live-route workers use: the settings they
// read, the DNS cache, and the ICMP service they open (the system's, or a
// test's scripted one).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/icmp.h"

namespace qv::proxy {
class DnsCache;
}
namespace qv::settings {
class Settings;
}

namespace qv::tools {

struct ToolServices {
  explicit ToolServices(settings::Settings& s) : settings(s) {}

  settings::Settings& settings;       // DontCacheDNS, UseFirewall, FirewallHost, HideTraceroute
  proxy::DnsCache* dnsCache = nullptr;  // engine.origin.dnsCache(); none: no cache is asked
  // Opens an ICMP service; nullptr with *whyNot set when there is none.
  // Empty: the system's (icmp::openEchoService).
  std::function<std::unique_ptr<icmp::EchoService>(std::string* whyNot)> openIcmp;

  std::unique_ptr<icmp::EchoService> open(std::string* whyNot) const {
    if (openIcmp) return openIcmp(whyNot);
    return icmp::openEchoService(whyNot);
  }
};

}  // namespace qv::tools
