// Initialising, releasing and copying REQUEST records.
#include "proxy/request.h"

namespace qv::proxy {

void REQUEST::initialise() {
  host.clear();
  path.clear();
  hostLength = 0;
  pathLength = 0;
  userAgent[0] = '\0';
}

void REQUEST::release() {
  std::free(text);
  // Nulled so that the destructor's own release() after an explicit one frees nothing twice.
  text = nullptr;
  body.reset();
  initialise();
}

bool REQUEST::setHost(std::string_view h) {
  bool ok = host.assign(h);
  // Taken from host, not h, so it matches what is stored even when assign fails.
  hostLength = static_cast<int32_t>(host.size());
  return ok;
}

bool REQUEST::setPath(std::string_view p) {
  bool ok = path.assign(p);
  pathLength = static_cast<int32_t>(path.size());
  return ok;
}

bool REQUEST::copyFrom(const REQUEST& o) {
  if (&o == this) return true;
  // If the host fails, the path keeps its old value, yet port and user agent are still copied.
  bool ok = setHost(o.host.view()) && setPath(o.path.view());
  port = o.port;
  std::memcpy(userAgent, o.userAgent, sizeof userAgent);
  return ok;
}

}  // namespace qv::proxy
