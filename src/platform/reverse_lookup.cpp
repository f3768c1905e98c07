// Reverse name lookup: a hosts file when QUORVANTA_HOSTS names one, else
// getnameinfo insisting on a name (no numeric answer).
#include "platform/reverse_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string_view>
#include <vector>


namespace qv::net {
namespace {

std::vector<std::string_view> fieldsOf(std::string_view line) {
  if (const auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::vector<std::string_view> fields;
  for (;;) {
    const auto start = line.find_first_not_of(" \t\r\f\v");
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const auto end = std::min(line.find_first_of(" \t\r\f\v"), line.size());
    fields.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return fields;
}

std::string hostsFileName(const char* path, uint32_t ip) {
  if (*path == '\0') return "";
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    const auto fields = fieldsOf(line);
    if (fields.size() < 2) continue;
    in_addr a{};
    const std::string address(fields[0]);
    // Lines whose first field is not a dotted IPv4 address, such as "::1 localhost", are passed
    // over.
    if (::inet_pton(AF_INET, address.c_str(), &a) != 1) continue;
    if (a.s_addr == ip) return std::string(fields[1]);
  }
  return "";
}

std::string systemName(uint32_t ip) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = ip;
  char host[NI_MAXHOST];
  if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return "";
  return host;
}

std::string defaultReverse(uint32_t ip) {
  if (const char* hosts = std::getenv("QUORVANTA_HOSTS")) return hostsFileName(hosts, ip);
  return systemName(ip);
}

std::mutex& slotMutex() {
  static std::mutex m;
  return m;
}

ReverseResolver& slot() {
  static ReverseResolver r;
  return r;
}

}  // namespace

std::string reverseLookup(uint32_t ipNetOrder) {
  ReverseResolver r;
  {
    // The lock covers only the copy, so a slow lookup holds nobody up and a resolver may itself
    // call setReverseResolver without deadlock.
    std::lock_guard<std::mutex> g(slotMutex());
    r = slot();
  }
  return r ? r(ipNetOrder) : defaultReverse(ipNetOrder);
}

ReverseResolver setReverseResolver(ReverseResolver resolver) {
  std::lock_guard<std::mutex> g(slotMutex());
  ReverseResolver old = std::move(slot());
  slot() = std::move(resolver);
  return old;
}

}  // namespace qv::net
