// Turning the target of a request line, or any absolute or host-relative URL,
// into the host, port and path of a REQUEST. It also finds and cuts off the
// program's own option marker ("?_qvopt_<number>_<letters>_") and compares two
// URLs by host.
#pragma once

#include <cstdint>
#include <string_view>

#include "proxy/request.h"

namespace qv::proxy {

inline constexpr uint32_t kDefaultPort = 80;

// Every text below is read as C text: a NUL inside the view ends it. A host
// may be an IPv6 address literal such as "[::1]", kept with its brackets; one
// that does not close (or holds other characters) is a fault.

// Parses the request line of the request text `text` into `request` (host,
// port, path, and the user agent from the headers) and strips the option
// marker from the path, ORing its letters into *flags and storing its number
// in *number (either may be null). Returns 1, or 0 after a silent report with
// `request` reset to empty host and path.
int stripTarget(std::string_view text, REQUEST& request, uint8_t* flags, uint32_t* number);

// Parses "http://host[:port]/path", "host/path" or "/path" into `request`
// (reset first; the user agent stays empty and no marker is stripped). The
// path ends at a blank, CR, LF or the end of the text. Returns 1, or 0 when a
// port is given and no slash follows anywhere or an address literal is
// malformed, with `request` reset.
int parseURL(std::string_view url, REQUEST& request);

// Cuts an option marker off the end of request.path: ORs the bits of its
// letters (t 1, m 2, n 4, f 8, s 16, c 32) into *flags and stores its number
// in *number (either may be null). Returns 1 when a marker was cut, else 0
// with nothing changed.
int extractOptionMarker(REQUEST& request, uint8_t* flags, uint32_t* number);

// 1 when both URLs name the same host (letter case aside), else 0. The host
// runs from after an optional "http://" to the first '/', ':' or the end, or
// through the ']' of an address literal.
int sameHost(std::string_view a, std::string_view b);

// The number at the start of `text` as atoi reads it: blanks (spaces, tabs)
// skipped, an optional sign, then decimal digits up to the first other
// character; 0 without digits. Saturates instead of overflowing.
long long leadingNumber(std::string_view text);

}  // namespace qv::proxy
