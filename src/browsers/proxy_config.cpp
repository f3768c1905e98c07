// Browser proxy configuration: succeeds without changing any browser until
// the configuration of each browser exists.
#include "browsers/proxy_config.h"

#include "platform/debug.h"

namespace qv::browsers {

int SetProxyActive(bool active) {
  debug::out("SetProxyActive(%d): browser configuration not built yet\n", active ? 1 : 0);
  return 1;
}

}  // namespace qv::browsers
