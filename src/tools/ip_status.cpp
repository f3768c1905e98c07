// The IP status texts, spelt as the windows show them ("Paramater Problem" too).
#include "tools/ip_status.h"

#include <array>

#include "platform/icmp.h"

namespace qv::tools {
namespace {

// Turns an echo's numeric status into the words a window shows: success is caught first, codes
// within the table are looked up by their distance from the base, and the rest get a fixed
// sentence. An entry's position is its code, so the order must stay, and a missing last entry
// would leave a null pointer behind.
constexpr std::array<const char*, 19> kStatusTexts = {
    "Okay",                          // 0
    "Buffer Too Small",              // 1
    "Destination Net Unreachable",   // 2
    "Destination Host Unreachable",  // 3
    "Protocol Unreachable",          // 4
    "Destination Port Unreachable",  // 5
    "No Resources",                  // 6
    "Bad Options",                   // 7
    "Hardware Error",                // 8
    "Packet Too Big",                // 9
    "Request Timed Out\r",           // 10
    "Bad Request",                   // 11
    "Bad Route",                     // 12
    "Okay",                          // 13: a router answered, the time to live expired in transit
    "TTL Expired Reassembly",        // 14
    "Paramater Problem",             // 15
    "Source Quench",                 // 16
    "Option Too Big",                // 17
    "Bad Destination",               // 18
};

}  // namespace

std::string ipStatusText(int status) {
  if (status == icmp::kIpSuccess) return kStatusTexts[0];
  const int index = status - icmp::kIpStatusBase;
  // 11010 gives index 10, the time-out text; 11050 gives 50, past the 19 entries, and falls
  // through. The lower bound keeps negative indexes out of the cast.
  if (index >= 0 && index < static_cast<int>(kStatusTexts.size())) return kStatusTexts[static_cast<size_t>(index)];
  if (status == icmp::kIpGeneralFailure) return "General Failure";
  return "Unknown error reaching host";
}

}  // namespace qv::tools
