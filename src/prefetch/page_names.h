// How the page-flags store names what it keeps: the site domain of a host,
// the page key of a path as one browser asks for it, whether a path names a
// page, and whether a host is a numeric address (never recorded).
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::prefetch {

// Where the site domain starts within `host`: the last two dot-separated
// labels, or the last three when the last label begins with "uk" (any case);
// 0 when the host has fewer labels than that; -1 when it has no dot at all.
int siteDomainOffset(std::string_view host);

// The site domain itself, empty when the host has none.
std::string_view siteDomain(std::string_view host);

// CRC-16 (CCITT-FALSE) over the path's characters, continued over the user
// agent's. An empty path gives 0xFFFF whatever the user agent.
uint16_t pageKey(std::string_view path, std::string_view userAgent);

// 1 when the path names a page: its last "." or "/" is a "/", it has
// neither, or the extension after the "." starts with "htm" or "asp" or has
// "htm" as its second to fourth characters (any case); else 0.
int isPagePath(std::string_view path);

// Whether the host text reads as a numeric IPv4 address the way the
// platform's address parser reads one (a.b.c.d, short forms, octal, hex).
bool isNumericHost(std::string_view host);

// The text after a leading "http://" (any case), or the text itself.
std::string_view skipHttpScheme(std::string_view text);

}  // namespace qv::prefetch
