// The command interface answers the connection loop's requests; the
// reconfigure command turns the browsers' proxy off and opens its page
// through the browser thread. The crawler, the ignore list, the toolbar and
// the resource-bar window come later: their hooks stay empty until then.
#include "shell/commands_wiring.h"

#include "browsers/proxy_config.h"
#include "shell/program.h"

namespace qv {

void wireCommands(Program& p) {
  control::CommandHooks& h = p.commands.hooks();
  h.setProxyActive = [](bool active) { browsers::SetProxyActive(active); };
  h.openUrl = [&p](std::string_view url) { p.browserThread.OpenUrl(url); };
  p.browserService.hooks.handleCommand = [&p](proxy::REQUEST*& request, std::string_view key, net::Socket s,
                                              proxy::REQUEST& copy, const store::ClientHeaders& ch, uint8_t flags,
                                              uint32_t number) {
    return p.commands.handleCommand(request, key, s, copy, ch, flags, number);
  };
}

}  // namespace qv
