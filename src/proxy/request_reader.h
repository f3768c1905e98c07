// Reading one whole request from a browser connection: the receive loop and
// its time-outs, the test that a request is complete, the parse of its target,
// the display URL and the options a page inherits from the marked page that
// linked to it. The request filter and the request-header log plug in as hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/net.h"
#include "proxy/request.h"

namespace qv::proxy {

inline constexpr size_t kDisplayUrlMax = 4096;    // the display URL's buffer, terminator included
inline constexpr uint32_t kReceiveWaitMs = 250;   // one wait for the browser (scaled)
inline constexpr int kMaxReceiveTimeouts = 240;   // 60 s of waits in all, whatever arrives meanwhile
inline constexpr size_t kReceiveBlock = 1024;     // bytes per recv
inline constexpr size_t kRequestGrowth = 10240;   // the request buffer's first size and growth step
// A body up to this long is read whole with its header block and stays in
// the request text; a longer one (and every chunked one) streams to the
// server while it arrives.
inline constexpr uint64_t kInlineBodyMax = 65536;
// A header block that has not ended within this many bytes is refused.
inline constexpr size_t kRequestHeadMax = 1024 * 1024;
inline constexpr char kContinueAnswer[] = "HTTP/1.1 100 Continue\r\n\r\n";

// Calls into later parts of the engine, made by getBrowserTarget once the
// target is parsed. Each is optional: an empty one changes nothing.
struct RequestHooks {
  // The request filter: may edit `text` in place (never making it longer),
  // keeping it NUL-terminated, and may set request.adMark. Returns the new
  // length of the text; 0 gives the request up.
  std::function<uint32_t(REQUEST& request, char* text, uint32_t length)> filterRequest;
  // The request-header log and header viewer: the final request text and its
  // display URL.
  std::function<void(const char* text, const char* displayUrl)> logRequestHeaders;
  // True once the program is shutting down: a read that waits for a request
  // gives up at its next wait instead of holding the connection open.
  std::function<bool()> stopping;
};

// What one browser connection carries from one request to the next.
struct BrowserInput {
  std::string carry;         // bytes received after the last request: the start of the next
  bool badRequest = false;   // the last read ended on framing that may not be forwarded
};

// Reads one request from the browser socket `s` (waits of 250 ms, at most 240
// of them in all, blocks of up to 1024 bytes), parses its target into
// `request`, runs the filter hook, ORs the options inherited through the
// Referer into *flags and gives the request to the log hook. The caller has
// zeroed *flags and *number (either may be null).
// The request is exactly its header block and its body: bytes after it stay
// in `in->carry` for the next call. A body of up to kInlineBodyMax bytes is
// read and kept in the text; a longer or chunked one is left in
// request.body, to be read as it is sent on. A browser that waits for
// "100 Continue" before its body gets it.
// Returns the request length (> 0) with request.text holding the request
// (malloc'd, NUL-terminated, owned by the record; a text it held before is
// freed), request.length, optionFlags and optionNumber set and *text (when
// given) pointing at it; or 0 with nothing kept, after a silent report, and
// in->badRequest set when the request's framing was refused (the caller
// answers "400 Bad Request" and closes).
uint32_t getBrowserTarget(net::Socket s, REQUEST& request, char** text, uint8_t* flags, uint32_t* number,
                          const RequestHooks& hooks = RequestHooks{}, BrowserInput* in = nullptr);

// The length of the whole request (header block and body) at the start of
// `received`, npos while it is incomplete; a request whose framing is refused
// ends with its header block.
size_t requestExtent(std::string_view received);
// Whether `received` starts with a whole request (see requestExtent).
inline bool isRequestComplete(std::string_view received) { return requestExtent(received) != std::string_view::npos; }

// "host:port/path" for logs and viewers, or "URL_too_big_to_display_MAX=4096"
// when host and path would not fit the buffer.
void displayUrl(const REQUEST& request, char (&out)[kDisplayUrlMax]);

// A page reached from a marked page inherits its t, m and n options: when the
// request text has "referer: ", ORs those bits of the Referer's marker into
// *flags.
void inheritRefererOptions(std::string_view text, uint8_t* flags);

}  // namespace qv::proxy
