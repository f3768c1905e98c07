// Reading one whole request from a browser connection: the receive loop and
// its time-outs, the test that a request is complete, the parse of its target,
// the display URL and the options a page inherits from the marked page that
// linked to it. The request filter and the request-header log plug in as hooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/net.h"
#include "proxy/request.h"

namespace qv::proxy {

inline constexpr size_t kDisplayUrlMax = 4096;    // the display URL's buffer, terminator included
inline constexpr uint32_t kReceiveWaitMs = 250;   // one wait for the browser (scaled)
inline constexpr int kMaxReceiveTimeouts = 240;   // 60 s of waits in all, whatever arrives meanwhile
inline constexpr size_t kReceiveBlock = 1024;     // bytes per recv
inline constexpr size_t kRequestGrowth = 10240;   // the request buffer's first size and growth step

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
};

// Reads one request from the browser socket `s` (waits of 250 ms, at most 240
// of them in all, blocks of up to 1024 bytes), parses its target into
// `request`, runs the filter hook, ORs the options inherited through the
// Referer into *flags and gives the request to the log hook. The caller has
// zeroed *flags and *number (either may be null).
// Returns the request length (> 0) with request.text holding the request
// (malloc'd, NUL-terminated, owned by the record; a text it held before is
// freed), request.length, optionFlags and optionNumber set and *text (when
// given) pointing at it; or 0 with nothing kept, after a silent report.
uint32_t getBrowserTarget(net::Socket s, REQUEST& request, char** text, uint8_t* flags, uint32_t* number,
                          const RequestHooks& hooks = RequestHooks{});

// Whether the bytes received so far hold a whole request: the headers' end,
// and a body as long as its Content-length, or the first line of a chunked
// body. Headers are searched as C text (up to a NUL); the body is counted in
// received bytes.
bool isRequestComplete(std::string_view received);

// The same test kept up while a request arrives block by block: every search
// looks only at the new bytes (and the few before them a match may start in),
// so a huge request costs time in proportion to its size, not its square.
// Each call gets the whole text received so far, which only ever grows, and
// answers what isRequestComplete would.
class RequestCompleteness {
 public:
  bool update(std::string_view received);

 private:
  static constexpr size_t npos = std::string_view::npos;
  size_t textEnd_ = 0;           // how much of the C text has been searched
  bool textEnded_ = false;       // a NUL ended the C text
  size_t lengthAt_ = npos;       // the first Content-length header name
  size_t chunkedAt_ = npos;      // the first Transfer-encoding header name
  size_t headersEnd_ = npos;     // the blank line that ends the headers
  size_t crlfEnd_ = npos, lfEnd_ = npos;
  size_t bodyBase_ = npos;       // the blank line body_ was found from
  size_t body_ = npos;           // where the body starts, once known
  bool bodyOpen_ = false;        // the line ends before it reached the end of the text
  size_t bodyEolSearched_ = 0;   // how far a line end after the body start was looked for
  bool bodyEol_ = false;
};

// The Content-length value in a header text that starts at the header's name:
// the number after the colon and any blanks.
long long contentLength(std::string_view headerAtName);

// "host:port/path" for logs and viewers, or "URL_too_big_to_display_MAX=4096"
// when host and path would not fit the buffer.
void displayUrl(const REQUEST& request, char (&out)[kDisplayUrlMax]);

// A page reached from a marked page inherits its t, m and n options: when the
// request text has "referer: ", ORs those bits of the Referer's marker into
// *flags.
void inheritRefererOptions(std::string_view text, uint8_t* flags);

}  // namespace qv::proxy
