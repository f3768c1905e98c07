// The ICMP service on this machine's loopback, with real sockets: echoes to
// 127.0.0.1 and 127.0.0.2 through whichever socket kind opens, and through
// each kind on its own. Where the machine forbids a kind (datagram sockets
// outside net.ipv4.ping_group_range, raw ones without CAP_NET_RAW) the test
// says so and checks the message the windows would show instead. No packet
// leaves the machine.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>

#include "platform/icmp.h"
#include "platform/net.h"

namespace qv::icmp {
namespace {

std::string firstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The time to live the kernel gives its replies.
int defaultTtl() {
  const std::string v = firstLine("/proc/sys/net/ipv4/ip_default_ttl");
  return v.empty() ? 64 : std::stoi(v);
}

const char* kindName(SocketKind k) { return k == SocketKind::Datagram ? "datagram" : "raw"; }

void expectLoopbackEchoes(EchoService& icmp) {
  for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
    const uint32_t ip = net::parseAddress(host);
    for (int ttl : {255, 1}) {
      const EchoReply r = icmp.echo(ip, ttl, 2000);
      EXPECT_EQ(r.status, kIpSuccess) << host << " ttl " << ttl;
      EXPECT_EQ(r.address, ip) << host;
      EXPECT_EQ(r.replyTtl, defaultTtl()) << host;
      EXPECT_LT(r.roundTripMs, 2000u);
    }
  }
}

TEST(IcmpLoopback, EchoesThroughTheServiceThatOpens) {
  std::string error;
  SocketKind kind = SocketKind::Datagram;
  auto icmp = openEchoService(&error, &kind);
  if (!icmp) {
    std::cout << "[ NOTE     ] no ICMP socket may be opened here (ping_group_range \""
              << firstLine("/proc/sys/net/ipv4/ping_group_range") << "\", no CAP_NET_RAW): " << error << "\n";
    EXPECT_EQ(error, kIcmpUnavailable);
    EXPECT_NE(error.find("net.ipv4.ping_group_range"), std::string::npos);
    EXPECT_NE(error.find("CAP_NET_RAW"), std::string::npos);
    return;
  }
  std::cout << "[ NOTE     ] ICMP through a " << kindName(kind) << " socket\n";
  EXPECT_TRUE(error.empty());
  expectLoopbackEchoes(*icmp);
}

TEST(IcmpLoopback, EachKindEchoesOrSaysWhyNot) {
  for (SocketKind kind : {SocketKind::Datagram, SocketKind::Raw}) {
    std::string error;
    auto icmp = openEchoService(kind, &error);
    if (!icmp) {
      std::cout << "[ NOTE     ] " << kindName(kind) << " ICMP sockets are forbidden here (ping_group_range \""
                << firstLine("/proc/sys/net/ipv4/ping_group_range") << "\"): " << error << "\n";
      EXPECT_EQ(error, kIcmpUnavailable) << kindName(kind);
      continue;
    }
    SCOPED_TRACE(kindName(kind));
    expectLoopbackEchoes(*icmp);
  }
}

TEST(IcmpLoopback, ALateReplyIsNotTakenForTheNextEcho) {
  auto icmp = openEchoService(nullptr, nullptr);
  if (!icmp) GTEST_SKIP() << "no ICMP socket may be opened here";
  const uint32_t one = net::parseAddress("127.0.0.1"), two = net::parseAddress("127.0.0.2");
  // No time at all: the reply comes after the echo has given up.
  EXPECT_EQ(icmp->echo(one, 64, 0).status, kIpReqTimedOut);
  const EchoReply r = icmp->echo(two, 64, 2000);
  EXPECT_EQ(r.status, kIpSuccess);
  EXPECT_EQ(r.address, two);
}

TEST(IcmpLoopback, ACancelledServiceFailsAtOnce) {
  auto icmp = openEchoService(nullptr, nullptr);
  if (!icmp) GTEST_SKIP() << "no ICMP socket may be opened here";
  icmp->cancel();
  EXPECT_EQ(icmp->echo(net::parseAddress("127.0.0.1"), 64, 2000).status, kIpGeneralFailure);
}

}  // namespace
}  // namespace qv::icmp
