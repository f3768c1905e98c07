// The ICMP service's pure parts: how ICMP answers and local errors map to
// the 11000-based statuses, the Internet checksum, and which packets of a
// raw socket answer an echo (a reply from its destination, an error quoting
// it) and which do not.
#include <gtest/gtest.h>

#include <errno.h>

#include <cstdint>
#include <vector>

#include "platform/icmp.h"
#include "platform/net.h"

namespace qv::icmp {
namespace {

TEST(IcmpStatus, MapsIcmpAnswersAsTheTableSays) {
  EXPECT_EQ(statusForIcmp(11, 0), kIpTtlExpiredTransit);
  EXPECT_EQ(statusForIcmp(11, 1), kIpTtlExpiredReassembly);
  EXPECT_EQ(statusForIcmp(3, 0), kIpDestNetUnreachable);
  EXPECT_EQ(statusForIcmp(3, 1), kIpDestHostUnreachable);
  EXPECT_EQ(statusForIcmp(3, 2), kIpDestProtUnreachable);
  EXPECT_EQ(statusForIcmp(3, 3), kIpDestPortUnreachable);
  EXPECT_EQ(statusForIcmp(3, 4), kIpPacketTooBig);
  EXPECT_EQ(statusForIcmp(3, 5), kIpBadRoute);
  EXPECT_EQ(statusForIcmp(3, 6), kIpDestNetUnreachable);
  EXPECT_EQ(statusForIcmp(3, 7), kIpDestHostUnreachable);
  EXPECT_EQ(statusForIcmp(3, 13), kIpDestHostUnreachable);
  EXPECT_EQ(statusForIcmp(12, 0), kIpParamProblem);
  EXPECT_EQ(statusForIcmp(4, 0), kIpSourceQuench);
  EXPECT_EQ(statusForIcmp(5, 0), kIpGeneralFailure);
  EXPECT_EQ(kIpTtlExpiredTransit, 11013);
  EXPECT_EQ(kIpReqTimedOut, 11010);
}

TEST(IcmpStatus, MapsLocalErrors) {
  EXPECT_EQ(statusForErrno(ENETUNREACH), kIpDestNetUnreachable);
  EXPECT_EQ(statusForErrno(EHOSTUNREACH), kIpDestHostUnreachable);
  EXPECT_EQ(statusForErrno(ECONNREFUSED), kIpDestPortUnreachable);
  EXPECT_EQ(statusForErrno(EMSGSIZE), kIpPacketTooBig);
  EXPECT_EQ(statusForErrno(ENOBUFS), kIpNoResources);
  EXPECT_EQ(statusForErrno(EACCES), kIpBadDestination);
  EXPECT_EQ(statusForErrno(EINVAL), kIpBadReq);
  EXPECT_EQ(statusForErrno(ETIMEDOUT), kIpReqTimedOut);
  EXPECT_EQ(statusForErrno(EIO), kIpGeneralFailure);
}

TEST(IcmpChecksum, IsTheInternetChecksum) {
  // An echo request with id 0x1234 and sequence 1: the sum folds to 0xE5CA.
  const uint8_t echo[8] = {8, 0, 0, 0, 0x12, 0x34, 0x00, 0x01};
  const uint16_t sum = checksum(echo, sizeof echo);
  uint8_t withSum[8] = {8, 0, 0, 0, 0x12, 0x34, 0x00, 0x01};
  withSum[2] = reinterpret_cast<const uint8_t*>(&sum)[0];
  withSum[3] = reinterpret_cast<const uint8_t*>(&sum)[1];
  EXPECT_EQ(withSum[2], 0xE5);
  EXPECT_EQ(withSum[3], 0xCA);
  EXPECT_EQ(checksum(withSum, sizeof withSum), 0);  // a packet with its sum checks to 0
  const uint8_t odd[3] = {0x01, 0x02, 0x03};
  EXPECT_EQ(checksum(odd, 3), static_cast<uint16_t>(~(0x0201 + 0x0003)));
}

// An IPv4 packet from `src` to `dst` with time to live `ttl` around `payload`.
std::vector<uint8_t> ipPacket(const char* src, const char* dst, uint8_t ttl, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> p(20, 0);
  p[0] = 0x45;
  p[8] = ttl;
  p[9] = 1;  // ICMP
  const uint32_t s = net::parseAddress(src), d = net::parseAddress(dst);
  for (int i = 0; i < 4; ++i) {
    p[12 + i] = reinterpret_cast<const uint8_t*>(&s)[i];
    p[16 + i] = reinterpret_cast<const uint8_t*>(&d)[i];
  }
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

std::vector<uint8_t> icmpHeader(uint8_t type, uint8_t code, uint16_t id, uint16_t seq) {
  return {type, code, 0, 0, uint8_t(id >> 8), uint8_t(id), uint8_t(seq >> 8), uint8_t(seq)};
}

TEST(IcmpRawPackets, AReplyFromTheDestinationAnswersItsEcho) {
  const uint32_t dest = net::parseAddress("10.0.0.9");
  const auto p = ipPacket("10.0.0.9", "10.0.0.100", 57, icmpHeader(0, 0, 0x4321, 7));
  auto r = matchRawPacket(p.data(), p.size(), 0x4321, 7, dest);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, kIpSuccess);
  EXPECT_EQ(r->address, dest);
  EXPECT_EQ(r->replyTtl, 57);
  // Another identifier, sequence or sender: not ours.
  EXPECT_FALSE(matchRawPacket(p.data(), p.size(), 0x4322, 7, dest));
  EXPECT_FALSE(matchRawPacket(p.data(), p.size(), 0x4321, 8, dest));
  EXPECT_FALSE(matchRawPacket(p.data(), p.size(), 0x4321, 7, net::parseAddress("10.0.0.8")));
  // A request (our own, looped back) is no answer; nor is a runt.
  const auto request = ipPacket("10.0.0.9", "10.0.0.9", 64, icmpHeader(8, 0, 0x4321, 7));
  EXPECT_FALSE(matchRawPacket(request.data(), request.size(), 0x4321, 7, dest));
  EXPECT_FALSE(matchRawPacket(p.data(), 24, 0x4321, 7, dest));
}

TEST(IcmpRawPackets, AnErrorQuotingTheEchoComesFromTheRouter) {
  const uint32_t dest = net::parseAddress("10.0.0.9");
  // The quoted echo: its IP header (to the destination) and ICMP header.
  const auto quoted = ipPacket("10.0.0.100", "10.0.0.9", 1, icmpHeader(8, 0, 0x4321, 7));
  std::vector<uint8_t> body = icmpHeader(11, 0, 0, 0);
  body.insert(body.end(), quoted.begin(), quoted.end());
  const auto p = ipPacket("192.168.1.1", "10.0.0.100", 250, body);
  auto r = matchRawPacket(p.data(), p.size(), 0x4321, 7, dest);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, kIpTtlExpiredTransit);
  EXPECT_EQ(r->address, net::parseAddress("192.168.1.1"));
  EXPECT_EQ(r->replyTtl, 0);
  EXPECT_FALSE(matchRawPacket(p.data(), p.size(), 0x4321, 6, dest));
  EXPECT_FALSE(matchRawPacket(p.data(), p.size(), 0x4321, 7, net::parseAddress("10.0.0.8")));

  std::vector<uint8_t> unreachable = icmpHeader(3, 1, 0, 0);
  unreachable.insert(unreachable.end(), quoted.begin(), quoted.end());
  const auto u = ipPacket("192.168.1.2", "10.0.0.100", 250, unreachable);
  r = matchRawPacket(u.data(), u.size(), 0x4321, 7, dest);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->status, kIpDestHostUnreachable);
  // Quoted without its ICMP header: nothing to match.
  EXPECT_FALSE(matchRawPacket(u.data(), u.size() - 8, 0x4321, 7, dest));
}

}  // namespace
}  // namespace qv::icmp
