// Pointing the installed browsers at the proxy and giving them back their own
// settings. Browser configuration is not built yet: the switch succeeds and
// changes nothing, so the proxy switch commands and start-up work end to end.
#pragma once

namespace qv::browsers {

// Returns 1 on success, or a negative problem code.
int SetProxyActive(bool active);

}  // namespace qv::browsers
