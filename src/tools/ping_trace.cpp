// Ping and traceroute: the echoes, their texts and the names of the hops.
#include "tools/ping_trace.h"

#include <algorithm>
#include <string_view>

#include "common/host_name.h"
#include "common/string_format.h"
#include "platform/net.h"
#include "platform/reverse_lookup.h"
#include "settings/settings.h"
#include "tools/host_resolve.h"
#include "tools/ip_status.h"

namespace qv::tools {
namespace {

// Marks the record finished (and asks for a last redraw) however the worker
// ends.
struct Finish {
  TextRecord& r;
  // Each worker declares its Finish first, so this runs on every return, after the ICMP service
  // has been released. The flag is set before the redraw is requested, so that the redraw can see
  // it.
  ~Finish() {
    r.finished.store(true);
    r.redraw();
  }
};

void show(TextRecord& r, const std::string& text) {
  r.setText(text);
  r.redraw();
}

std::string withHost(const char* format, const std::string& host) {
  std::string out;
  appendFormat(out, format, host.c_str());
  return out;
}

// The error text for a host that could not be used.
std::string unresolvedText(const Resolved& r, const std::string& host, bool firewallHint) {
  if (r.outcome == Resolved::Outcome::NotAHost) return notAHostText(host);
  return withHost(firewallHint ? kCantResolveFirewallFormat : kCantResolveFormat, host);
}

// A router that drops the packet because its time to live ran out counts as an answer: that is how
// traceroute learns of each hop.
bool answered(int status) { return status == icmp::kIpSuccess || status == icmp::kIpTtlExpiredTransit; }

}  // namespace

std::string pingText(const std::string& host, const icmp::EchoReply& reply) {
  std::string out;
  if (reply.status != icmp::kIpSuccess) {
    appendFormat(out, kPingStatusFormat, host.c_str(), ipStatusText(reply.status).c_str());
  } else if (reply.replyTtl > 240) {
    // A reply time to live of 250 shows 6 hops, 255 shows 1. From 240 down only the time is shown.
    appendFormat(out, kPingHopsFormat, host.c_str(), static_cast<int>(reply.roundTripMs), 256 - reply.replyTtl);
  } else {
    appendFormat(out, kPingFormat, host.c_str(), static_cast<int>(reply.roundTripMs));
  }
  return out;
}

std::string hopAddressPart(uint32_t ip) {
  std::string part = "( " + net::toString(ip);
  if (part.size() < 18) part.append(18 - part.size(), ' ');
  return part + ") ";
}

// Resolves the host once and then echoes to that address until the record is ending. When
// resolving or opening the service fails, the error stays as the window's text and the worker
// returns.
void pingThread(const ToolServices& services, TextRecord& record) {
  Finish finish{record};
  const std::string& host = record.host();
  show(record, withHost(kResolvingFormat, host));
  const Resolved where = resolveHost(host, services.settings, services.dnsCache);
  if (!where.found()) {
    const bool firewall = services.settings.UseFirewall && !services.settings.text(services.settings.FirewallHost).empty();
    show(record, unresolvedText(where, host, firewall));
    return;
  }
  show(record, withHost(kConnectingFormat, host));
  std::string whyNot;
  std::unique_ptr<icmp::EchoService> icmp = services.open(&whyNot);
  if (!icmp) {
    show(record, whyNot);
    return;
  }
  while (!record.ending()) {
    const icmp::EchoReply reply = icmp->echo(where.ip, kPingTtl, kPingTimeoutMs);
    // The window may have gone during the echo, which can wait up to 1000 ms, so its result is
    // dropped then.
    if (record.ending()) break;
    if (record.replaceIfDifferent(pingText(host, reply))) record.redraw();
    if (!record.pause(kPingIntervalMs)) break;
  }
}

// Reads the text afresh for each bracket, since every inserted name moves what follows it.
// Positions up to the current "(" stay valid, because names go in only behind it.
bool resolveTraceNames(TextRecord& record) {
  size_t from = 0;
  for (;;) {
    if (record.ending()) return false;
    const std::string text = record.text();
    const size_t open = text.find('(', from);
    if (open == std::string::npos) return true;
    // Moved on before any of the skips below; otherwise an address without a name would be found
    // again forever.
    from = open + 1;
    const size_t close = text.find(')', open);
    if (close == std::string::npos) return true;
    // The address starts after "( ". For "()" the length would wrap below zero, which the
    // comparison prevents.
    std::string address = open + 2 <= close ? text.substr(open + 2, close - open - 2) : std::string();
    while (!address.empty() && address.back() == ' ') address.pop_back();
    const uint32_t ip = net::parseAddress(address.c_str());
    if (ip == 0 || ip == net::kNoneAddress) continue;
    const std::string name = net::reverseLookup(ip);
    // Only a name as names are; anything else from a resolver is not shown.
    if (name.empty() || !isPlainHost(name)) continue;
    bool inserted = false;
    record.modify([&](std::string& t) {
      const size_t bracket = t.find(']', open);
      const size_t lineEnd = t.find_first_of("\r\n", open);
      // A line with "reports:" has no "]" after its address; without this check the name would
      // land behind the next line's hop number.
      if (bracket == std::string::npos || (lineEnd != std::string::npos && bracket > lineEnd)) return;
      // With "]" as the last character, two further on would lie past the end and insert would
      // throw, hence the limit.
      t.insert(std::min(bracket + 2, t.size()), name + " ");
      inserted = true;
    });
    if (inserted) record.redraw();
  }
}

// Sends echoes with a time to live of 1, 2, 3 and so on, so each gets one router further, and
// appends a line per hop. Names are looked up only after the last hop, so a slow lookup does not
// hold up the trace.
void traceThread(const ToolServices& services, TextRecord& record) {
  Finish finish{record};
  const std::string& host = record.host();
  show(record, withHost(kResolvingFormat, host));
  const Resolved where = resolveHost(host, services.settings, services.dnsCache);
  if (!where.found()) {
    // stopPressed is read only while hops are probed, so the flag is cleared on both early exits
    // and after the loop.
    record.stopShown.store(false);
    show(record, unresolvedText(where, host, false));
    return;
  }
  {
    // The bytes are taken in memory order, so b[0] is the first number of the address.
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&where.ip);
    std::string title;
    appendFormat(title, kTracingFormat, host.c_str(), b[0], b[1], b[2], b[3]);
    show(record, title);
  }
  std::string whyNot;
  std::unique_ptr<icmp::EchoService> icmp = services.open(&whyNot);
  if (!icmp) {
    record.stopShown.store(false);
    record.append(whyNot);
    record.redraw();
    return;
  }
  bool stopped = false;
  for (int hop = 1; hop <= kTraceMaxHops; ++hop) {
    std::string mark;
    appendFormat(mark, kHopFormat, hop);
    record.append(mark);
    record.redraw();
    if (record.stopPressed.load()) {
      stopped = true;
      break;
    }
    icmp::EchoReply reply;
    // Only a time-out is tried again, so a silent hop costs up to 4 times 2000 ms; the trace then
    // goes on to the next hop, while a reported error ends it.
    for (int attempt = 0; attempt < kTraceAttempts; ++attempt) {
      if (record.ending()) return;
      reply = icmp->echo(where.ip, hop, kTraceTimeoutMs);
      if (record.stopPressed.load()) {
        stopped = true;
        break;
      }
      if (reply.status != icmp::kIpReqTimedOut) break;
    }
    if (stopped) break;
    if (answered(reply.status)) {
      std::string line = hopAddressPart(reply.address);
      appendFormat(line, kHopTimeFormat, static_cast<int>(reply.roundTripMs));
      record.append(line);
      record.redraw();
      if (reply.status == icmp::kIpSuccess && reply.replyTtl != 0) break;  // the host itself answered
    } else if (reply.status == icmp::kIpReqTimedOut) {
      record.append(ipStatusText(reply.status));
      record.redraw();
    } else {
      std::string line = hopAddressPart(reply.address);
      appendFormat(line, kReportsFormat, ipStatusText(reply.status).c_str());
      record.append(line);
      record.redraw();
      break;
    }
  }
  if (stopped) record.append(kTraceAborted);
  record.append(kResolvingNames);
  record.stopShown.store(false);
  record.redraw();
  icmp.reset();
  if (!resolveTraceNames(record)) return;
  // Removing the notice with its leading "\r" leaves the closing line directly below the last hop.
  // After a stop, the aborted line stays last.
  record.modify([](std::string& t) {
    const size_t at = t.find(kResolvingNames);
    if (at != std::string::npos) t.erase(at, std::string_view(kResolvingNames).size());
  });
  if (!stopped) record.append(kTraceComplete);
  record.redraw();
}

}  // namespace qv::tools
