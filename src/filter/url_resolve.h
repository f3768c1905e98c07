// Resolving the URLs written in a page against the page's base: absolute
// URLs get an explicit port (or keep their form, for the prefetcher),
// protocol-relative ones ("//host/path") name their own host, while
// relative ones are joined to the base host and path, with "../" climbing
// the path but never above the host.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::filter {

// Builds the absolute URL for `href` into `out` (a buffer of `size` bytes,
// NUL-terminated) and returns its length. `baseHost` is "http://" and a host
// (and maybe a port), `basePath` the rest of the base up to its last "/", for
// instance ":80/dir/". Spaces and control characters around `href` are
// ignored. An href that begins with a scheme and "//" is absolute; one that
// begins with "//" takes "http:" before it; one with a scheme but no "//"
// (javascript:, mailto:, data:, tel: ...) is copied as it stands. With
// noDefaultPort 0 an absolute URL without a port gets ":80" before the first
// "/" after its host; with 1 it stays as written and a ":80" at the end of
// `baseHost` is left out. A result that does not fit is empty (0 is
// returned).
size_t resolveURL(char* out, std::string_view baseHost, std::string_view href, std::string_view basePath,
                  size_t size, int noDefaultPort);

}  // namespace qv::filter
