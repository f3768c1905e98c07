// What reading a typical browser request costs: the completeness test and the
// target parse on their own, and getBrowserTarget on a loopback connection
// whose request was sent just before the call (so it adds the poll and recv
// system calls of the receive loop).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "platform/net.h"
#include "proxy/request_reader.h"
#include "proxy/url_parser.h"

namespace qv::proxy {
namespace {

// About 600 bytes, as a current browser sends them to its proxy.
const std::string kRequest =
    "GET http://www.example.com/news/2024/world/index.html?section=world&page=2 HTTP/1.1\r\n"
    "Host: www.example.com\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:115.0) Gecko/20100101 Firefox/115.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Accept-Language: en-GB,en;q=0.7,de;q=0.3\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Referer: http://www.example.com/news/index.html?_qvopt_0_n_\r\n"
    "Cookie: session=5f2b9c41d7e0a3; prefs=lang%3Den%26theme%3Dlight; seen=1712345678\r\n"
    "Proxy-Connection: keep-alive\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "If-Modified-Since: Tue, 02 Apr 2024 09:15:27 GMT\r\n"
    "Cache-Control: max-age=0\r\n"
    "\r\n";

// The parse path without the socket: completeness, target, display URL and
// the Referer's options, as getBrowserTarget runs them once a request is in.
void BM_CompleteAndStripTarget(benchmark::State& state) {
  for (auto _ : state) {
    bool complete = isRequestComplete(kRequest);
    benchmark::DoNotOptimize(complete);
    REQUEST r;
    uint8_t flags = 0;
    uint32_t number = 0;
    int ok = stripTarget(kRequest, r, &flags, &number);
    char display[kDisplayUrlMax];
    displayUrl(r, display);
    inheritRefererOptions(kRequest, &flags);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(display);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRequest.size()));
}
BENCHMARK(BM_CompleteAndStripTarget);

void BM_IsRequestComplete(benchmark::State& state) {
  for (auto _ : state) {
    bool complete = isRequestComplete(kRequest);
    benchmark::DoNotOptimize(complete);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRequest.size()));
}
BENCHMARK(BM_IsRequestComplete);

void BM_StripTarget(benchmark::State& state) {
  for (auto _ : state) {
    REQUEST r;
    uint8_t flags = 0;
    uint32_t number = 0;
    int ok = stripTarget(kRequest, r, &flags, &number);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_StripTarget);

// getBrowserTarget end to end on a loopback connection; each iteration sends
// the request, then reads it (one wait, one exception look, one recv).
void BM_GetBrowserTargetLoopback(benchmark::State& state) {
  net::Socket listener = net::createTcp();
  net::bind(listener, {net::kLoopbackAddress, 0});
  net::listen(listener, 1);
  net::Socket browser = net::createTcp();
  if (net::connectStart(browser, {net::kLoopbackAddress, net::localAddress(listener).port}) !=
      net::ConnectResult::Connected) {
    state.SkipWithError("no loopback connection");
    return;
  }
  net::setNoDelay(browser, true);
  net::Socket proxy = net::accept(listener, nullptr);
  net::close(listener);

  for (auto _ : state) {
    if (net::send(browser, kRequest.data(), kRequest.size()) != static_cast<long>(kRequest.size())) {
      state.SkipWithError("send failed");
      break;
    }
    REQUEST r;
    uint8_t flags = 0;
    uint32_t number = 0;
    uint32_t length = getBrowserTarget(proxy, r, nullptr, &flags, &number);
    if (length != kRequest.size()) {
      state.SkipWithError("request not read whole");
      break;
    }
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kRequest.size()));
  net::close(browser);
  net::close(proxy);
}
BENCHMARK(BM_GetBrowserTargetLoopback);

}  // namespace
}  // namespace qv::proxy
