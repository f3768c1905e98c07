// The ping and traceroute workers (pingThread and traceThread):
// each runs on a thread of its own and writes only its window's record,
// asking the window to redraw by a posted message. Both end when the window
// is gone or the owner shuts down, and mark the record finished.
#pragma once

#include <cstdint>
#include <string>

#include "platform/icmp.h"
#include "tools/text_record.h"
#include "tools/tool_services.h"

namespace qv::tools {

// The windows' texts.
inline constexpr char kResolvingFormat[] = "Resolving (%s)";
inline constexpr char kCantResolveFormat[] = "Error: can't resolve %s";
inline constexpr char kCantResolveFirewallFormat[] =
    "Error: can't resolve %s\n(this may be because you are behind a firewall)";
inline constexpr char kConnectingFormat[] = "Connecting to (%s)";
inline constexpr char kPingHopsFormat[] = "%s Ping: %dms (%d hops)";
inline constexpr char kPingFormat[] = "%s Ping: %dms";
inline constexpr char kPingStatusFormat[] = "%s Ping: %s";
inline constexpr char kTracingFormat[] = "Tracing route to %s [%d.%d.%d.%d]\r";
inline constexpr char kHopFormat[] = "[%2d] ";
inline constexpr char kHopTimeFormat[] = "[%5dms] \r";
inline constexpr char kReportsFormat[] = "reports: %s\r";
inline constexpr char kTraceAborted[] = "-- Traceroute aborted --";
inline constexpr char kResolvingNames[] = "\r-- Now resolving names --";
inline constexpr char kTraceComplete[] = "-- Traceroute complete --";

// Ping: time to live 255, 1000 ms per echo, 500 ms between echoes.
// Traceroute: hops 1 to 20, 2000 ms per attempt, 4 attempts per hop.
inline constexpr int kPingTtl = 255;
inline constexpr uint32_t kPingTimeoutMs = 1000;
inline constexpr uint32_t kPingIntervalMs = 500;
inline constexpr int kTraceMaxHops = 20;
inline constexpr uint32_t kTraceTimeoutMs = 2000;
inline constexpr int kTraceAttempts = 4;

// What the ping window shows for one echo: with the round-trip time and,
// when the reply's time to live is above 240, the hop count 256 - ttl; or
// the status text.
std::string pingText(const std::string& host, const icmp::EchoReply& reply);
// "( a.b.c.d", padded with spaces to 18 characters, then ") ".
std::string hopAddressPart(uint32_t ip);

// The workers. The record's host is the argument; a host that is not plain
// (common/host_name.h) is never looked up: the text says so (notAHostText).
void pingThread(const ToolServices& services, TextRecord& record);
void traceThread(const ToolServices& services, TextRecord& record);

// Traceroute's step 4: for each "(" of the record's text, the address
// between "( " and ")" is looked up (net::reverseLookup) and its name and a
// space are inserted two characters after the next "]" of that line. Stops
// when the worker should end; false then.
bool resolveTraceNames(TextRecord& record);

}  // namespace qv::tools
