// The registration-information request of the domain lookup, asked of the
// registries' whois services directly (RFC 3912: TCP port 43, the query and
// CR LF, the answer until the server closes): first the configured server
// (the IANA's), then the server its answer refers to, a few hops at most and
// never back to one already asked. The servers and the port are settings
// under the program's key. Connections go straight to the servers, never
// through the upstream HTTP proxy, which cannot carry whois.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/read_all.h"

namespace qv::settings {
class Settings;
}

namespace qv::tools {

// Named values under Software\Quorvanta: the first whois server (a string)
// and the port of every whois server (a REG_DWORD, or a string of digits).
inline constexpr char kWhoisServerValue[] = "WhoisServer";
inline constexpr char kWhoisPortValue[] = "WhoisPort";
inline constexpr char kDefaultWhoisServer[] = "whois.iana.org";
inline constexpr uint16_t kDefaultWhoisPort = 43;
// Servers asked for one name at most: the first and three referrals.
inline constexpr int kWhoisMaxServers = 4;
// Program time (scaled) a connect or a send may take.
inline constexpr uint32_t kWhoisConnectMs = 30000;
inline constexpr uint32_t kWhoisSendMs = 60000;
inline constexpr uint32_t kWhoisSliceMs = 100;
// The byte count in the status line changes at most this often.
inline constexpr uint32_t kWhoisProgressMs = 100;

// The status line's texts as the request goes on.
inline constexpr char kConnectingStatus[] = "Connecting to server %s...";
inline constexpr char kSendingStatus[] = "Sending request for information...";
inline constexpr char kReadingStatus[] = "Reading information...";
inline constexpr char kReadingBytesStatus[] = "Reading Information: %d bytes";

struct WhoisSettings {
  std::string server = kDefaultWhoisServer;
  uint16_t port = kDefaultWhoisPort;
};

// The two values from the registry; an absent, empty or unusable value
// (a port of 0 or above 65535) keeps its default.
WhoisSettings loadWhoisSettings(settings::Settings& settings);

// The server an answer refers to: the value of its first "refer:" line, or
// of its first "whois:" line when it has no "refer:" (keys at a line's start
// after any blanks, in any case; the value's first word). "" for none. The
// value is as the server wrote it: the caller checks it before use.
std::string whoisReferral(std::string_view answer);

struct WhoisHooks {
  // Each step's status text (connecting, sending, reading, the byte count
  // after the first block and then at most every kWhoisProgressMs).
  std::function<void(const std::string& status)> status;
  // Asked before every step and between the slices of every wait: true ends
  // the request at once.
  std::function<bool()> stopped;
  // The name lookup; empty: net::lookup (which a QUORVANTA_HOSTS file takes
  // over completely).
  std::function<std::vector<uint32_t>(const std::string& host)> resolve;
  // How long an answer may stay silent (program time).
  uint32_t silenceMs = proxy::kReadAllSilenceMs;
};

enum class WhoisEnd {
  Answered,      // `text` holds the answer of `server`
  NotConnected,  // the first server could not be resolved or reached
  NotSent,       // the query could not be sent to the first server
  NotRead,       // the first server's answer was empty, cut by a silence or an error
  Stopped,       // the caller stopped it
};

struct WhoisAnswer {
  WhoisEnd end = WhoisEnd::NotConnected;
  std::string text;       // the raw answer, as it arrived (not cleaned)
  std::string server;     // the server that gave it
  bool truncated = false;  // it went past readAll's limit and was cut there
  // A referral that was followed and not answered: the answer is the last
  // server's that did answer.
  std::string unanswered;
  std::vector<std::string> asked;  // every server asked, in order
};

// Asks for `name` (a plain host name or dotted address, sent as it is).
WhoisAnswer queryWhois(const std::string& name, const WhoisSettings& settings, const WhoisHooks& hooks);

}  // namespace qv::tools
