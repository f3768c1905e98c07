// Start-up of the program, strictly in this order on the main thread:
// switches, the home's lock (a running copy closed), the error handler, the
// hand-over switches, settings, the network engine, the main window and user
// interface, the listener, and the questions that follow an upgrade or exit.
#include <cstdio>
#include <cstdlib>

#include "browsers/proxy_config.h"
#include "common/crc16.h"
#include "common/fixed_text.h"
#include "install/handover.h"
#include "install/installer.h"
#include "platform/clock.h"
#include "platform/fatal.h"
#include "platform/instance_lock.h"
#include "platform/power.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/sync.h"
#include "platform/ui_instance.h"
#include "platform/ui_window.h"
#include "settings/settings_startup.h"
#include "shell/bar_tip.h"
#include "shell/commands.h"
#include "shell/version.h"
#include "filter/built_in_sites.h"
#include "shell/program.h"

namespace qv {
namespace {

constexpr char kFatalText[] =
    "A fatal error has occured in Quorvanta so Quorvanta will be shut down.\n\n"
    "Please click OK and run Quorvanta from the Windows Start Button:\n"
    "StartButton ---> Programs ---> Quorvanta\n\n"
    "If you have any difficulties please reboot the computer.";
constexpr char kFirewallQuestion[] =
    "Due to user request, we have added a checkbox in our Firewall Setup\n"
    "dialog box that allows users behind a firewall to easily toggle\n"
    "between a direct connection to the Internet (bypass the proxy)\n"
    "and an indirect one (use the proxy).\n\n"
    "The addition of this feature creates an ambiguity that we need you\n"
    "to help us resolve.\n\n"
    "We will only ask you this once, and if you need to change this setting\n"
    "you can easily modify it from the Quorvanta Control Panel's Setup Tab\n"
    "using the 'Firewall Setup' button. \n\n"
    "Do you use a proxy server to access the Internet?";
constexpr char kCloseBrowsersToStart[] = "Please close all browser windows before starting Quorvanta.";

// A copy that holds the home but shows no window yet is still starting (or
// already shutting down): it gets this long to show one or to end.
constexpr uint32_t kCopyWindowMs = 10000;

// The fatal-error handler may only count; the count silences timer work.
std::atomic<int>* gFatalCount = nullptr;

}  // namespace

void Program::reportInstaller(uintptr_t code) {
  if (installerWindow) ui::send(installerWindow, shell::MSG_INSTALLER_PROGRESS, code, 0);
}

std::filesystem::path Program::homeFolder() const { return home.registryDir().parent_path(); }

bool Program::takeHome() {
  const std::filesystem::path dir = homeFolder();
  const std::filesystem::path lockFile = dir / instance::kLockFileName;
  for (;;) {
    switch (homeLock_.tryTake(lockFile)) {
      case instance::HomeLock::Take::Taken:
        // The hives were read when this copy was made; a copy that held the
        // home until now saved its last changes after that, and those are
        // what this copy must start from and never write over.
        registry.reload();
        return true;
      case instance::HomeLock::Take::Failed:
        if (homeLock_.readOnly())
          std::fprintf(stderr, "quorvanta: cannot write to the home %s: %s\n", dir.c_str(), homeLock_.failure().c_str());
        else
          std::fprintf(stderr, "quorvanta: cannot lock the home %s (%s): %s\n", dir.c_str(), lockFile.c_str(),
                       homeLock_.failure().c_str());
        return false;
      case instance::HomeLock::Take::Busy:
        break;
    }
    // Each round ends the copy that holds the home; a copy that started
    // meanwhile and took it is the next one closed.
    if (!closeRunningCopy(lockFile)) {
      std::fprintf(stderr, "quorvanta: another copy holds the home %s and cannot be closed\n", dir.c_str());
      return false;
    }
  }
}

bool Program::closeRunningCopy(const std::filesystem::path& lockFile) {
  auto homeFree = [&] { return homeLock_.tryTake(lockFile) != instance::HomeLock::Take::Busy; };
  // The holder's window, once it shows one; it may give the home up first.
  ui::WindowId other = 0;
  bool gaveUp = false;
  ui::waitFor([&](uint32_t slice) {
    if ((gaveUp = homeFree()) || (other = ui::findWindow(shell::kMainClass))) return true;
    sync::sleep(slice);
    return false;
  }, kCopyWindowMs);
  if (gaveUp) return true;
  closedOtherCopy = true;
  int pid = homeLock_.holderPid();
  if (other) {
    pid = ui::windowProcessId(other);
    ui::send(other, ui::kMsgCommand, shell::IDM_QUIT, 1);
    if (installerWindow) reportInstaller(103);
    else closeDialog.ShowCloseDialog(1);
    // Up to 2 seconds for the other copy to finish its shutdown.
    gaveUp = ui::waitFor([&](uint32_t slice) {
      if (homeFree()) return true;
      sync::sleep(slice);
      return false;
    }, 2000);
    if (installerWindow) reportInstaller(104);
    else closeDialog.CloseCloseDialog();
    if (gaveUp) return true;
  }
  // Still running: it is asked to end as a stop signal asks, and killed only
  // once its shutdown's time limit has passed, so that its saves still run.
  if (pid <= 0 || pid == process::currentPid()) return false;
  if (process::isRunning(pid)) process::terminate(pid, proxy::kShutdownMs);
  return !process::isRunning(pid);
}

void Program::askFirewallAfterUpgrade() {
  if (settings.text(settings.FirewallHost).empty() || settings.UseFirewall || settings.rec.FWVerified) return;
  if (ui::messageBox(kFirewallQuestion, "Quorvanta -- Please Specify", ui::Buttons::YesNo, ui::Icon::Question) ==
      ui::Answer::Yes)
    settings.UseFirewall = 1;
  settings.rec.FWVerified = 1;
  settings.SaveSettings();
  ui::messageBox("Thank You.", "Quorvanta");
}

void Program::reconfigureBrowsersAfterExit() {
  if (settings.rec.Disabled != 2 || uninstallMode) return;
  if (!browserThread.IsBrowserRunning()) {
    browsers::SetProxyActive(true);
    settings.rec.Disabled = 0;
    settings.SaveSettings();
  } else {
    ui::messageBox(kCloseBrowsersToStart, "Quorvanta", ui::Buttons::Ok, ui::Icon::Exclamation);
    ui::send(mainWindow, ui::kMsgClose);
  }
}

int Program::startUp() {
  // 1. Switches and the installer's window.
  ui::setUiThread();
  if (const char* dlg = std::getenv("QVInstallDlg")) installerWindow = static_cast<ui::WindowId>(std::strtoul(dlg, nullptr, 16));
  reportInstaller(100);
  reportInstaller(101);
  reportInstaller(102);

  // 2. The home's lock decides which copy runs: a copy that holds it is
  // closed first, and no copy ever runs beside another on one home.
  ui::setInstanceHome(homeFolder());
  if (!takeHome()) return 1;
  reportInstaller(105);

  // 3. The fatal-error handler (the settings mutex is part of the settings).
  gFatalCount = &network.fatalErrors;
  fatal::installFatalErrorHandler("Quorvanta", kFatalText, [] {
    if (gFatalCount) gFatalCount->fetch_add(1);
  });

  // 4. Application initialisation.
  if (switches.terminate) return 0;
  initCrc16();
  std::srand(static_cast<unsigned>(clock::now()));

  // 5. Upgrade and uninstallation hand-overs.
  if (switches.copyTo) return install::handleCopyTo(*switches.copyTo);
  if (switches.deleteDir) {
    uninstallMode = 1;
    return install::handleDeleteDir(*switches.deleteDir);
  }
  if (switches.deleteOld) install::handleDeleteOld(*switches.deleteOld);
  reportInstaller(110);

  // 6. Settings and the installation check. The classes hive holds the
  // desktop's default browser first, since a first run takes the browser
  // path from it.
  reportInstaller(111);
  browsers::seedDefaultBrowser(registry, browser::desktop());
  settings::StartupHooks hooks;
  hooks.runInstaller = [this] {
    reportInstaller(200);
    return install::runInstaller(settings, home);
  };
  hooks.loadSiteSaver = [this] { logs.loadSiteSaver(); };
  hooks.registerBuiltInSiteRules = [this] {
    if (siteFilters.createFiltersKey()) filter::registerBuiltInSiteRules(siteFilters);
  };
  if (!settings::startSettings(settings, process::executablePath(), hooks)) return 1;
  monitor::startStatsItems(settings);
  if (options.port) {
    settings.setText(settings.BindingPort, *options.port);
    settings.SaveSettings();
  }

  // 7-8. The Startup-folder link and removal entry belong to installation.
  if (switches.installing) install::handleInstalling();

  // 9. The network engine and the browser thread.
  if (!network.startUp()) return 0;
  browserThread.StartBrowserThread();

  // 10. The main window, then the user interface.
  mainWindow = ui::createWindow(shell::kMainClass, shell::kMainTitle,
                                [this](ui::WindowId w, uint32_t m, uintptr_t wp, intptr_t lp) { return windowProc(w, m, wp, lp); });
  if (!mainWindow) return 0;
  ui::publishWindow(mainWindow);
  network.attachWindow(mainWindow);
  // The tray icon (unless the user hid it), the visited sites, the float
  // window of the resource bars with the 100 ms tick.
  tray.setWindow(mainWindow);
  tray.AddTrayIcon();
  history.LoadHistory();
  // The resource bars hang where the toolbar's panel would be: at the top
  // left of the screen's usable part until there is a toolbar.
  const gdi::Rect work = ui::workArea();
  floatWindow = bars.create(mainWindow, {work.left, work.top}, nullptr);
  bars.setTooltip(shell::BarTip::make(mainWindow, bars));
  // The toolbar with its stored tools, hidden until made active; links
  // dropped on it open the Drop popup.
  toolbarModel.loadToolbar();
  toolbar.create(mainWindow);
  toolbar.setSearchBox(searchBox.get());
  hangBarsUnderToolbar();
  networkTools.startLiveRoute();
  ui::setTimer(mainWindow, shell::TIMER_RECOUNT, shell::kRecountMs);
  // The drop target the toolbar takes links with, unless the user turned
  // dropping off.
  if (settings.rec.NoDragDrop == 0) {
    dropPopup = std::make_unique<shell::DropPopup>(dropHooks);
    dropPopup->registerFor(toolbar.window(), mainWindow);
  }
  pageFlags.initPageFlagsStore();
  adFilter.initAdCache();
  engine.fetchHooks.daily.markReset(clock::now());  // the day's counters start now
  ui::WindowId win = mainWindow;
  resumeWatcher_ = std::make_unique<power::ResumeWatcher>([win] { ui::post(win, ui::kMsgPowerBroadcast, ui::kPowerResumeSuspend); });
  // Ctrl-C, a service stop and a closed terminal close the program in order.
  stopWatcher_ = std::make_unique<signals::StopSignalWatcher>([win](int) { ui::post(win, ui::kMsgClose); });

  // 11. An uninstallation asked for on the command line.
  if (switches.sysuninstall) install::runUninstallDialog();

  // 12. The listener.
  ui::send(mainWindow, proxy::MSG_START_LISTENING);

  // 13. The one-time question after an upgrade.
  if (switches.deleteOld) askFirewallAfterUpgrade();

  // 14. A first start from the installer introduces the program.
  if (switches.installing) about.open(aboutFacts());

  // 15. Browsers given back at the last exit are configured again.
  reconfigureBrowsersAfterExit();

  // 16. The tool windows in their stacking order, inside the work area (the
  // Block & Filter window first, when the user keeps it open).
  if (blockFilter.opensAtStartup()) blockFilter.open();
  shell::RestackWindows(stackedWindows(), settings);
  shell::KeepWindowsOnScreen(stackedWindows());
  return -1;
}

int Program::messageLoop() {
  std::fprintf(stderr, "Quorvanta %s running (home %s, port %s)%s; Ctrl-C stops it.\n", shell::kVersion,
               home.registryDir().parent_path().string().c_str(), settings.text(settings.BindingPort).c_str(),
               network.listening() ? "" : ", not listening");
  return ui::runMessageLoop();
}

}  // namespace qv
