// Construction of the program's subsystems and the whole life in one call.
#include "shell/program.h"

#include "prefetch/action_links.h"
#include "prefetch/link_selection.h"

#include "shell/ad_rewriting_wiring.h"
#include "shell/commands_wiring.h"
#include "shell/filter_wiring.h"
#include "shell/log_wiring.h"
#include "shell/prefetch_wiring.h"
#include "shell/desktop_wiring.h"
#include "shell/tray_wiring.h"

#include "platform/power.h"
#include "proxy/fetcher.h"
#include "proxy/url_parser.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace qv {
namespace {

// The running program's settings reach the disk by the registry's writer:
// each hive at most once per this many milliseconds, so no transfer waits on
// the disk and a crash loses at most the last second of changes.
constexpr uint32_t kRegistryWriteDelayMs = 1000;

// Keep-alive answers give their server connection a slot in the pool.
store::ResponseHeaderHooks headerHooks(proxy::Engine& engine) {
  store::ResponseHeaderHooks h;
  h.registerConnection = store::registerWithPool(engine.origin.pool());
  return h;
}

// The fetcher's calls out: failed fetches get the error page.
void wireFetchHooks(proxy::Engine& engine, control::ErrorPage& errorPage) {
  engine.fetchHooks.writeErrorPage = [&errorPage](int handle, proxy::PROGRESS* p) { errorPage.writeErrorPage(handle, p); };
  // A prefetched page that redirects is fetched again at its new address,
  // when that is one a prefetch may fetch: plain http, and no action.
  engine.store.hooks().backgroundFetch = [&engine](std::string_view url, const store::ClientHeaders& ch,
                                                   std::string_view referrer, uint32_t hops, uint32_t level) {
    const std::string target = "http://" + std::string(url);
    if (!prefetch::httpLink(target) || prefetch::actionLink({}, target)) return;
    auto* record = new proxy::REQUEST;
    if (!proxy::parseURL(url, *record)) {
      delete record;
      return;
    }
    record->depth = level > 0 ? level - 1 : 0;
    std::string ref(referrer);
    proxy::startBackgroundFetch(engine, record, &ch, nullptr, ref.c_str(), hops);
  };
}

}  // namespace

Program::Program(Home h, ProgramOptions opts)
    : home(std::move(h)),
      options(std::move(opts)),
      switches(shell::parseSwitches(options.switchWords)),
      registry(home.registryDir(), kRegistryWriteDelayMs),
      settings(registry, settings::SettingsHooks{[this] {
                 std::string path;
                 browsers::DetectDefaultBrowser(registry, path);
                 return path;
               }}),
      history(settings, home.userDataDir()),
      scanner(settings),
      network(settings, proxy::EngineParts{}),
      engine(settings, network),
      logs(registry, engine.store,
           [this] {
             // The default log files go with the user's other data in the home.
             const std::string data = settings.text(settings.UserDataDirectory);
             return data.empty() ? home.userDataDir() : std::filesystem::path(data);
           }),
      siteFilters(settings),
      adFilter(siteFilters),
      pageFlags(settings, home.userDataDir()),
      responseHeaders(settings, engine.store, headerHooks(engine)),
      errorPage(settings, engine.store, control::loadErrorPageSettings(settings)),
      browserService(engine,
                     [this] {
                       proxy::ConnectionHooks h;
                       h.browserActivity = [this] { bars.browserMark(); };
                       return h;
                     }()),
      browserThread(registry) {
  threadsAtStart_ = process::programThreadCount();
  // The engine needs the network, so the network learns its calls once both exist.
  responseHeaders.attach();
  wireFetchHooks(engine, errorPage);
  wireLogs(*this);
  wireFilters(*this);
  // The page flags are saved in the registry's rhythm, by its writer.
  pageFlagsSaveTask_ = registry.addWriteTask([this] {
    if (pageFlags.unsaved()) pageFlags.savePageFlagsStore();
  });
  network.setParts(browserService.networkParts());
  wireAdRewriting(*this);
  wirePrefetching(*this);
  wireCommands(*this);
  wireTray(*this);
  wireDesktop(*this);
}

Program::~Program() { registry.removeWriteTask(pageFlagsSaveTask_); }

int Program::run() {
  int rc = startUp();
  if (rc >= 0) return rc;
  messageLoop();
  return shutDown();
}

}  // namespace qv
