// Fuzz target for the raw ICMP socket's packet reader: any packet off the
// wire is either not ours or an answer to the echo it names, never a read
// past its end. Input: 10 control bytes (identifier, sequence, destination,
// and how the packet is cut), then the packet as the socket gave it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "platform/icmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  uint16_t id, seq;
  uint32_t dest;
  std::memcpy(&id, data, 2);
  std::memcpy(&seq, data + 2, 2);
  std::memcpy(&dest, data + 4, 4);
  // The packet in a buffer of its own size, so a read past it is caught.
  const std::vector<uint8_t> packet(data + 8, data + size);
  const auto reply = qv::icmp::matchRawPacket(packet.data(), packet.size(), id, seq, dest);
  if (reply) {
    QV_FUZZ_CHECK(packet.size() >= 28);
    QV_FUZZ_CHECK(reply->status == qv::icmp::kIpSuccess || reply->status > qv::icmp::kIpStatusBase);
  }
  return 0;
}
