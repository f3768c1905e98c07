// The activity and header logs bound to the fetcher, the request reader
// and the response headers.
#include "shell/log_wiring.h"

#include "platform/net.h"
#include "shell/program.h"

namespace qv {

// The activity log learns the fetcher's events, the header logs the requests
// read from browsers and the response headers as they are stored.
void wireLogs(Program& p) {
  monitor::Logs& logs = p.logs;
  p.engine.fetchHooks.logTransfer = [&logs](int handle, int event) { logs.logTransfer(handle, event); };
  p.engine.store.hooks().peerAddress = [](net::Socket s) { return net::peerAddress(s).ip; };
  p.browserService.hooks.request.logRequestHeaders = [&logs](const char* text, const char* url) {
    logs.logRequestHeaders(text, url);
  };
  p.responseHeaders.hooks().logResponseHeaders = [&logs](std::string_view headers, std::string_view url) {
    logs.logResponseHeaders(headers, url);
  };
}

}  // namespace qv
