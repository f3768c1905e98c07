// The whois conversation: resolve, connect (non-blocking, in slices so a
// stop is seen at once), send the query with CR LF, read the answer with
// readAll, and follow the answer's referral while it names a plain host not
// asked before, each on the configured port.
#include "tools/whois_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "common/host_name.h"
#include "common/string_format.h"
#include "common/text_search.h"
#include "platform/clock.h"
#include "platform/net.h"
#include "settings/settings.h"

namespace qv::tools {
namespace {

// Addresses of one name tried in turn before the server counts as unreachable.
constexpr size_t kAddressesTried = 3;

bool stopped(const WhoisHooks& h) { return h.stopped && h.stopped(); }

void tell(const WhoisHooks& h, const std::string& status) {
  if (h.status && !stopped(h)) h.status(status);
}

// The name as servers are told apart: lower case, without the root's dot.
std::string serverKey(std::string_view host) {
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  std::string k(host);
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return k;
}

// Waits until `s` is writable, in slices; false on a stop, a failed wait or
// after `ms` (program time).
bool waitWritable(net::Socket s, uint32_t ms, const WhoisHooks& h) {
  const uint32_t start = clock::tickCount();
  for (;;) {
    if (stopped(h)) return false;
    const uint32_t waited = clock::tickCount() - start;
    if (waited >= ms) return false;
    switch (net::waitWritable(s, std::min(kWhoisSliceMs, ms - waited))) {
      case net::Wait::Ready: return true;
      case net::Wait::TimedOut: break;
      case net::Wait::Failed: return false;
    }
  }
}

// A connected non-blocking socket to host:port, straight (no proxy).
net::Socket connectTo(const std::string& host, uint16_t port, const WhoisHooks& h) {
  const std::vector<uint32_t> addresses = h.resolve ? h.resolve(host) : net::lookup(host);
  for (size_t i = 0; i < addresses.size() && i < kAddressesTried; ++i) {
    if (stopped(h)) return net::kInvalidSocket;
    net::Socket s = net::createTcp();
    if (s == net::kInvalidSocket) return net::kInvalidSocket;
    bool connected = false;
    if (net::setBlocking(s, false)) {
      switch (net::connectStart(s, {addresses[i], port})) {
        case net::ConnectResult::Connected: connected = true; break;
        case net::ConnectResult::InProgress:
          connected = waitWritable(s, kWhoisConnectMs, h) && net::pendingError(s) == 0;
          break;
        case net::ConnectResult::Failed: break;
      }
    }
    if (connected) return s;
    net::close(s);
  }
  return net::kInvalidSocket;
}

bool sendAll(net::Socket s, const std::string& data, const WhoisHooks& h) {
  size_t done = 0;
  while (done < data.size()) {
    if (stopped(h)) return false;
    const long n = net::sendNow(s, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && net::lastErrorKind() != net::Error::WouldBlock) return false;
    if (!waitWritable(s, kWhoisSendMs, h)) return false;
  }
  return true;
}

// The first word of `line` after `key` when the line starts with it (after
// blanks, in any case); "" otherwise.
std::string valueOf(std::string_view line, std::string_view key) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  if (!startsWithNoCase(line, key)) return {};
  line.remove_prefix(key.size());
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  size_t end = 0;
  while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
  return std::string(line.substr(0, end));
}

// One server asked: its answer, or how the request failed.
struct Asked {
  WhoisEnd end = WhoisEnd::NotConnected;
  proxy::ReadAllResult read;
};

Asked ask(const std::string& server, const std::string& name, uint16_t port, const WhoisHooks& h) {
  Asked a;
  if (stopped(h)) return {WhoisEnd::Stopped, {}};
  std::string status;
  appendFormat(status, kConnectingStatus, server.c_str());
  tell(h, status);
  const net::Socket s = connectTo(server, port, h);
  if (s == net::kInvalidSocket) return {stopped(h) ? WhoisEnd::Stopped : WhoisEnd::NotConnected, {}};
  tell(h, kSendingStatus);
  if (!sendAll(s, name + "\r\n", h)) {
    net::close(s);
    return {stopped(h) ? WhoisEnd::Stopped : WhoisEnd::NotSent, {}};
  }
  tell(h, kReadingStatus);
  proxy::ReadAllOptions o;
  o.stopped = h.stopped;
  o.silenceMs = h.silenceMs;
  // The byte count after the first block and then at most every
  // kWhoisProgressMs: each status line is a round trip to the UI thread.
  bool told = false;
  uint32_t toldAt = 0;
  o.progress = [&](size_t total) {
    const uint32_t now = clock::tickCount();
    if (told && now - toldAt < kWhoisProgressMs) return;
    told = true;
    toldAt = now;
    std::string s;
    appendFormat(s, kReadingBytesStatus, static_cast<int>(total));
    tell(h, s);
  };
  a.read = proxy::readAll(s, o);
  net::close(s);
  if (a.read.end == proxy::ReadEnd::Stopped || stopped(h)) return {WhoisEnd::Stopped, {}};
  a.end = a.read.ok() ? WhoisEnd::Answered : WhoisEnd::NotRead;
  return a;
}

}  // namespace

WhoisSettings loadWhoisSettings(settings::Settings& settings) {
  WhoisSettings v;
  auto key = settings.openProgramKey();
  if (!key) return v;
  if (auto s = key->getString(kWhoisServerValue); s && !s->empty()) v.server = *s;
  if (auto value = key->get(kWhoisPortValue)) {
    std::optional<uint32_t> port;
    if (value->type == registry::Type::Dword) {
      port = value->asDword();
    } else if (value->type == registry::Type::String) {
      const std::string text = value->asString();
      uint32_t n = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
      if (ec == std::errc() && end == text.data() + text.size()) port = n;
    }
    if (port && *port >= 1 && *port <= 65535) v.port = static_cast<uint16_t>(*port);
  }
  return v;
}

std::string whoisReferral(std::string_view answer) {
  std::string whois;
  size_t start = 0;
  while (start < answer.size()) {
    size_t end = answer.find('\n', start);
    if (end == std::string_view::npos) end = answer.size();
    std::string_view line = answer.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (std::string refer = valueOf(line, "refer:"); !refer.empty()) return refer;
    if (whois.empty()) whois = valueOf(line, "whois:");
    start = end + 1;
  }
  return whois;
}

WhoisAnswer queryWhois(const std::string& name, const WhoisSettings& settings, const WhoisHooks& hooks) {
  WhoisAnswer answer;
  std::vector<std::string> keys;
  std::string server = settings.server;
  bool have = false;
  for (int hop = 0; hop < kWhoisMaxServers; ++hop) {
    answer.asked.push_back(server);
    keys.push_back(serverKey(server));
    Asked a = ask(server, name, settings.port, hooks);
    if (a.end == WhoisEnd::Stopped) {
      answer.end = WhoisEnd::Stopped;
      return answer;
    }
    if (a.end != WhoisEnd::Answered) {
      if (!have) {
        answer.end = a.end;
        return answer;
      }
      answer.unanswered = server;  // the last answer stands
      return answer;
    }
    have = true;
    answer.end = WhoisEnd::Answered;
    answer.server = server;
    answer.truncated = a.read.end == proxy::ReadEnd::Limit;
    answer.text = std::move(a.read.bytes);
    const std::string next = whoisReferral(answer.text);
    if (next.empty() || !isPlainHost(next)) break;
    if (std::find(keys.begin(), keys.end(), serverKey(next)) != keys.end()) break;
    server = next;
  }
  return answer;
}

}  // namespace qv::tools
