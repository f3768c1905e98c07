// The site-list player opens its pages through the browser thread and waits
// for the notices the command interface hears; pages ask for those notices
// while a run is active. The Drop popup's tools are those built so far.
#include "shell/desktop_wiring.h"

#include "platform/ui_choosers.h"
#include "prefetch/link_selection.h"
#include "proxy/fetcher.h"
#include "proxy/request.h"
#include "proxy/url_parser.h"
#include "shell/program.h"
#include "tools/route_graph.h"

namespace qv {

void wireDesktop(Program& p) {
  shell::SiteListPlayer::Hooks& list = p.siteList.hooks();
  list.chooseList = [] {
    return ui::chooseFileToOpen(shell::kSiteListTitle, {{shell::kSiteListFilter, shell::kSiteListPattern}});
  };
  list.openUrl = [&p](const std::string& url) { p.browserThread.OpenUrl(url); };
  list.eventMade = [&p](sync::Event* e) { p.commands.setPageLoadedEvent(e); };
  p.pageScripts.hooks().siteListRunning = [&p] { return p.siteList.running(); };

  p.dropHooks.prefetch = [&p](const std::string& link) { p.prefetchDroppedLink(link); };
  p.dropHooks.registration = [&p](const std::string& host) { p.domainLookups.lookupDomain(host); };
  p.dropHooks.ping = [&p](const std::string& host) { p.networkTools.openPing(host); };
  p.dropHooks.traceroute = [&p](const std::string& host) { p.networkTools.openTraceroute(host); };

  // The resource bars: the toolbar's state, the statistics' day, the site
  // menu's and service menu's tools.
  monitor::ResourceBarHooks& bars = p.bars.hooks();
  bars.setToolbarState = [&p](int mode) { p.setToolbarState(mode); };
  bars.lookupDomain = [&p](const std::string& host) { p.domainLookups.lookupDomain(host); };
  bars.ping = [&p](const std::string& host) { p.networkTools.openPing(host); };
  bars.traceroute = [&p](const std::string& host) { p.networkTools.openTraceroute(host); };
  // The site the bars show is the one the live route traces; resting on a
  // bar lets it trace again; the statistics area draws the route.
  bars.currentSiteChanged = [&p](const std::string& site) { p.networkTools.liveRoute().setTarget(site); };
  bars.barRestedOn = [&p] { p.networkTools.liveRoute().clearReached(); };
  p.statistics.hooks().drawRouteGraph = [&p](gdi::Surface& s, const gdi::Rect& area) {
    return tools::drawRouteGraph(s, area, p.networkTools.liveRoute());
  };
  bars.showInfo = [&p](const std::string& title, const std::string& status, const std::string& text, bool shifted) {
    const ui::WindowId w = p.infoWindows.openInfoWindow(title, shifted);
    if (!w) return;
    tools::setInfoCaption(w, title);
    tools::setInfoStatus(w, status);
    tools::setInfoText(w, text);
  };
  bars.openSiteList = [&p] { p.siteList.PlaySiteList(); };
  p.engine.fetchHooks.resetRateWindow = [&p] { p.statistics.resetRateWindow(); };
}

void Program::prefetchDroppedLink(const std::string& link) {
  auto* record = new proxy::REQUEST;
  if (!prefetch::httpLink(link) || !proxy::parseURL(link, *record)) {
    delete record;
    ui::beep();
    return;
  }
  record->depth = 0;
  proxy::startBackgroundFetch(engine, record, nullptr, nullptr, nullptr, 1);
}

}  // namespace qv
