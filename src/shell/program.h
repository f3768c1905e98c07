// The program object: owns every subsystem's state for one home and runs the
// program's life on the main thread: start-up in its fixed order, the message
// loop, shutdown in its fixed order and the hand-over (restart). main makes
// one; tests make their own in a temporary home.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browsers/browser_thread.h"
#include "browsers/close_dialog.h"
#include "platform/home.h"
#include "platform/instance_lock.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "platform/ui_clipboard.h"
#include "proxy/connection_loop.h"
#include "control/command_interface.h"
#include "control/error_page.h"
#include "filter/placeholder.h"
#include "filter/ad_filter.h"
#include "filter/ad_rewriter.h"
#include "filter/page_scripts.h"
#include "filter/page_scanner.h"
#include "filter/block_filter_window.h"
#include "filter/site_filters.h"
#include "monitor/logs.h"
#include "monitor/resource_bars.h"
#include "monitor/statistics.h"
#include "prefetch/page_flags_store.h"
#include "prefetch/prefetcher.h"
#include "proxy/engine.h"
#include "proxy/network.h"
#include "settings/history.h"
#include "settings/settings.h"
#include "shell/switches.h"
#include "shell/about_window.h"
#include "shell/drop_popup.h"
#include "shell/site_list_player.h"
#include "shell/tray_icon.h"
#include "shell/window_stacking.h"
#include "store/response_headers.h"
#include "tools/domain_lookup.h"
#include "tools/network_tools.h"
#include "tools/search_box.h"
#include "tools/toolbar_model.h"
#include "tools/toolbar_window.h"
#include "tools/info_window.h"

namespace qv::power {
class ResumeWatcher;
}
namespace qv::signals {
class StopSignalWatcher;
}

namespace qv {

// The exit code of a shutdown that left something undone: threads that did
// not end within its time limit, or a save that failed.
inline constexpr int kIncompleteShutdownExit = 3;

struct ProgramOptions {
  std::vector<std::string> switchWords;  // the command line's words other than --options
  std::optional<std::string> port;       // --port
  bool headless = false;
};

class Program {
  // Taken at start-up and given up last, after everything that may still
  // write to the home has gone (an ended process gives it up anyway).
  instance::HomeLock homeLock_;

 public:
  Program(Home home, ProgramOptions options);
  ~Program();

  // The whole life: start-up, message loop, shutdown, hand-over. Returns the
  // process's exit code (a restart replaces the process and does not return).
  int run();

  // The phases of run(), for tests. startUp returns -1 when the message loop
  // is to run, else the exit code. shutDown returns 0 when every thread
  // ended and every save succeeded, else kIncompleteShutdownExit after one
  // line on stderr that says what was left.
  int startUp();
  int messageLoop();
  int shutDown();

  // The main window's handler.
  intptr_t windowProc(ui::WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam);

  // The tray menu for the present state, shown at the cursor (its choice
  // goes to the main window as a command); a click on the tray icon; the
  // tray menu's and History's commands (false: not one of them).
  ui::Menu trayMenu();
  void showTrayMenu();
  void onTrayNotify(intptr_t mouse);
  bool trayCommand(uintptr_t id);
  // The tool windows that exist, for their stacking.
  shell::StackedWindows stackedWindows() const;
  // What the About window shows of the running program.
  shell::AboutFacts aboutFacts();
  // The help pages installed beside the program, opened in the browser
  // (a message when they are not there): the first page, or `page`.
  void showHelp(const std::string& page = "index.html");
  // A toolbar tool clicked: what it does (false for a tool whose window or
  // menu is not built yet). The Browser tool's caption is the browser's
  // file name.
  bool runTool(int32_t key);
  std::string browserToolCaption() const;
  // The Drop popup's "&Prefetch": the link fetched into the store as a
  // prefetch of depth 0 (a beep when it names no server).
  void prefetchDroppedLink(const std::string& link);

  // The toolbar's state (1 active, 0 idle, -1 hidden, 2 held active, -2
  // idle at once): the resource-bar window shows and hides with it.
  void setToolbarState(int mode);
  // After the proxy was switched: the tray, and the resource bars hidden
  // while the proxy is disabled and shown again when it is enabled.
  void onProxySwitched(bool active);
  // The resource bars' window hangs under the toolbar's panel (at the top
  // left of the work area while the toolbar has none).
  void hangBarsUnderToolbar();

  // Proxy switch commands of the menus.
  void commandEnableDisable();
  void commandExit();
  void commandRestart();

  Home home;
  ProgramOptions options;
  shell::Switches switches;
  registry::Registry registry;
  settings::Settings settings;
  settings::History history;
  filter::PageScanner scanner;            // HTML pages as they stream; the store frees page states through it
  filter::PageScripts pageScripts;        // texts of the page's script points; the store appends its restore
  filter::AdRewriter adRewriter{settings, adFilter};  // ad images in pages; only keeps a reference to adFilter
  proxy::Network network;
  prefetch::Prefetcher prefetcher{engine, siteFilters};  // links fetched ahead; the fetcher calls it
  proxy::Engine engine;                   // the proxy's tables, store and origin connections
  monitor::Logs logs;                     // activity and header logs
  filter::SiteFilters siteFilters;        // the per-site filter flags and word lists
  filter::AdFilter adFilter;              // URL blocking and its verdict cache
  prefetch::PageFlagsStore pageFlags;     // the flags pages were filtered with, for revalidation
  store::ResponseHeaders responseHeaders; // runs on every append to the store
  control::ErrorPage errorPage;           // the answer of a fetch that failed
  filter::PlaceholderGenerator placeholders{settings};  // the placeholder pictures the proxy answers
  control::CommandInterface commands{settings, engine.store, placeholders};  // requests the proxy answers itself
  proxy::BrowserService browserService;   // the browser connections and tunnels
  browsers::BrowserThread browserThread;
  monitor::Statistics statistics{monitor::statisticsSources(engine, responseHeaders.counters), settings};
  monitor::ResourceBars bars{settings, engine, statistics};  // the float window's contents
  // The per-site filters' window (its help is the filters' page).
  filter::BlockFilterWindow blockFilter{siteFilters, filter::BlockFilterHooks{{}, {}, [this](const std::string&) {
                                                                              showHelp("filters.html");
                                                                            }}};
  tools::InfoWindows infoWindows;         // the information windows (domain registration, headers)
  tools::DomainLookups domainLookups{settings, infoWindows,
                                     [this](std::string_view url, bool newWindow) { return browserThread.OpenUrl(url, newWindow); }};
  // The toolbar: its tools, its window and the search box in it.
  tools::ToolbarModel toolbarModel{registry, settings, tools::ToolbarModelHooks{
                                                           [this] { return !tray.exists(); }, [] { return true; },
                                                           [] { return tools::kSearchDefaultFieldWidth; },
                                                           [this] { return bars.width(); }}};
  tools::ToolbarWindow toolbar{toolbarModel, settings};
  std::unique_ptr<tools::SearchBox> searchBox;
  tools::NetworkTools networkTools{[this] {
                                     tools::ToolServices s(settings);
                                     s.dnsCache = &engine.origin.dnsCache();
                                     return s;
                                   }(),
                                   tools::NetworkToolsHooks{[this](const std::string& host) { domainLookups.lookupDomain(host); },
                                                            [](const std::string& host) { ui::setClipboardText(host); }}};
  browsers::CloseDialog closeDialog;
  shell::TrayIcon tray{settings, [this] { return static_cast<int32_t>(engine.store.gPrefetches); }};
  shell::AboutWindow about{[this] { showHelp(); }};
  shell::SiteListPlayer siteList;         // "Open a SiteList": sites opened one after another
  // The drop target the toolbar registers for its window (none with
  // NoDragDrop), made with the user interface and released at shutdown.
  std::unique_ptr<shell::DropPopup> dropPopup;
  shell::DropPopup::Hooks dropHooks;  // what its commands do
  // The toolbar's shopping menu and the addresses its entries (commands
  // 5000 + index) open; empty while there is none.
  std::vector<ui::MenuItem> shopMenu;
  std::vector<std::string> shopAddresses;
  ui::WindowId mainWindow = 0;
  ui::WindowId floatWindow = 0;  // "FloatStatus": the resource bars
  ui::WindowId installerWindow = 0;  // from QVInstallDlg

  // Process flags.
  std::atomic<int> uninstallMode{0};  // 0 none, 1 second stage, 2 requested
  std::atomic<bool> restartRequested{false};
  std::atomic<bool> closedOtherCopy{false};
  // Set when shutdown gave up on threads that still run (connections,
  // fetchers, tunnels, name lookups): the process must then end without
  // tearing down what those threads use.
  bool threadsLeftRunning = false;

  // How a restart replaces the process (tests record instead).
  std::function<bool(const std::filesystem::path&, const std::vector<std::string>&)> replaceProcess;

 private:
  void reportInstaller(uintptr_t code);
  // The folder that holds the home's settings (the home itself under --home).
  std::filesystem::path homeFolder() const;
  // Takes the home's lock, closing the copy that holds it; false (said on
  // stderr) when the home cannot be written or its copy does not end.
  bool takeHome();
  // Ends the copy that holds the lock: its window is sent the quit command
  // and given 2 seconds, then its process is terminated. A copy with no
  // window yet gets kCopyWindowMs to show one or to end, then is terminated
  // by the pid in the lock file. true once the home is free or it ended.
  bool closeRunningCopy(const std::filesystem::path& lockFile);
  void askFirewallAfterUpgrade();
  void reconfigureBrowsersAfterExit();
  std::vector<std::string> restartArguments() const;

  size_t threadsAtStart_ = 0;  // before the program started any thread of its own
  int pageFlagsSaveTask_ = 0;  // the registry's write task saving the page flags
  std::unique_ptr<power::ResumeWatcher> resumeWatcher_;
  std::unique_ptr<signals::StopSignalWatcher> stopWatcher_;
};

}  // namespace qv
