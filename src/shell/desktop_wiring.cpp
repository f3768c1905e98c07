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

  // The toolbar: its tools' actions, the bars held while the pointer is
  // over it and hung under its panel, its menu's switches.
  tools::ToolbarWindowHooks& bar = p.toolbar.hooks();
  bar.runTool = [&p](int32_t key) {
    if (key == resources::kToolConfigure)
      p.toolbar.showToolbarMenu();
    else
      p.runTool(key);
  };
  bar.pointerOver = [&p] { p.bars.setHoldCount(monitor::kHoldAfterMouse); };
  bar.moved = [&p](const gdi::Rect&) { p.hangBarsUnderToolbar(); };
  bar.trayIconHidden = [&p] { return !p.tray.exists(); };
  bar.menu.goIdle = [&p] { p.setToolbarState(-2); };
  bar.menu.restack = [&p] { shell::RestackWindows(p.stackedWindows(), p.settings); };
  bar.menu.hintsSwitched = [&p] {
    p.setToolbarState(1);
    if (p.settings.rec.alwaysontop == 0) ui::setForeground(p.toolbar.window());
  };
  bar.menu.disableToolbar = [&p] { p.setToolbarState(-1); };
  tools::SearchHooks search;
  search.openUrl = [&p](std::string_view url, bool newWindow) { return p.browserThread.OpenUrl(url, newWindow); };
  search.openTraceroute = [&p](const std::string& host) { p.networkTools.openTraceroute(host); };
  search.openPing = [&p](const std::string& host) { p.networkTools.openPing(host); };
  search.lookupDomain = [&p](const std::string& host) { p.domainLookups.lookupDomain(host); };
  search.menuShowing = [&p](bool) { p.bars.setHoldCount(monitor::kHoldAfterMouse); };
  p.searchBox = std::make_unique<tools::SearchBox>(tools::loadSearchServices(p.settings, nullptr), search, [&p] {
    if (p.toolbar.window()) ui::invalidate(p.toolbar.window());
  });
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
