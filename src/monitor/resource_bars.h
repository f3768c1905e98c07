// The resource-bar window ("FloatStatus"): one bar per transfer in progress,
// drawn live from the progress table under a title strip that holds the
// statistics area and the activity indicator, with the usage hints below;
// its clicks stop a transfer or open the site, statistics and service
// menus. Its tooltip shows what a bar receives, kept up to date by a thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "monitor/statistics.h"
#include "platform/gdi.h"
#include "platform/gdi_font.h"
#include "platform/sync.h"
#include "platform/ui.h"
#include "platform/ui_window.h"

namespace qv::proxy {
struct Engine;
struct PROGRESS;
}
namespace qv::settings {
class Settings;
}

namespace qv::monitor {

inline constexpr char kFloatClass[] = "FloatStatus";
inline constexpr char kFloatTitle[] = "Quorvanta Float";
inline constexpr int kFloatMinWidth = 144;
inline constexpr int kFloatStartHeight = 500;
inline constexpr int kStripHeight = 20;
inline constexpr int kMinRowHeight = 12;
inline constexpr int kMinLabelChars = 15;    // a label is never shortened below this
inline constexpr int kHoldWithBars = 30;     // refreshes before the toolbar may go idle
inline constexpr int kHoldAfterMouse = 50;
inline constexpr int kActivityRefreshes = 3;
inline constexpr int kGrowthMargin = 5;      // from the screen's bottom
inline constexpr uint32_t kTipStepMs = 50;
inline constexpr char kFontDebugTitle[] = "QV Font Debug";
inline constexpr char kFontDebugText[] = "RequestedHeight=%d SizeX=%d SizeY=%d";
inline constexpr char kRequestHeaderTitle[] = "HTTP Request Header";
inline constexpr char kResponseHeaderTitle[] = "HTTP Response Header";

// The small text window that shows a bar's tooltip (the network tools'
// text window without buttons). UI thread.
class BarTooltip {
 public:
  virtual ~BarTooltip() = default;
  // Takes the text (lines separated by "\r") and sizes itself to it.
  virtual void setText(const std::string& text) = 0;
  virtual gdi::Size size() const = 0;
  virtual void moveTo(const gdi::Point& screenTopLeft) = 0;
  virtual void show(bool visible) = 0;
  virtual bool shown() const = 0;
};

// What the window calls on elsewhere; an empty member does nothing (a menu
// item whose hook is empty is greyed).
struct ResourceBarHooks {
  // The toolbar's state (1 active, 0 idle, ...) and whether one of its or
  // the tray's menus is open.
  std::function<void(int mode)> setToolbarState;
  std::function<bool()> otherMenuOpen;
  // A pending site-map update may be applied: no bars, no hold.
  std::function<void()> browserIdle;
  // The current site changed (the live route's target) and a bar was
  // rested on (the route may be traced again).
  std::function<void(const std::string& site)> currentSiteChanged;
  std::function<void()> barRestedOn;
  // The site menu's tools.
  std::function<void(const std::string& host)> ping, traceroute, lookupDomain;
  // An information window: title, status line, text; `shifted` places it
  // a little right of and below where it would open (the second of two).
  std::function<void(const std::string& title, const std::string& status, const std::string& text, bool shifted)>
      showInfo;
  // The service menu.
  std::function<void()> generateDump;
  std::function<bool()> ferretOn;
  std::function<void()> toggleFerret;
  std::function<void()> openSiteList;
};

class ResourceBars {
 public:
  ResourceBars(settings::Settings& settings, proxy::Engine& engine, Statistics& statistics, ResourceBarHooks hooks = {});
  ~ResourceBars();  // ends the tooltip thread and the window
  ResourceBars(const ResourceBars&) = delete;
  ResourceBars& operator=(const ResourceBars&) = delete;

  ResourceBarHooks& hooks() { return hooks_; }

  // Makes the window (hidden, owned by `owner`) with its strip's top left
  // at `anchor`, and starts the tooltip thread. The tooltip may be null
  // (no tips). 0 when the window cannot be made.
  ui::WindowId create(ui::WindowId owner, const gdi::Point& anchor, std::unique_ptr<BarTooltip> tooltip);
  // The tooltip (null: none); UI thread.
  void setTooltip(std::unique_ptr<BarTooltip> tooltip);
  // Ends the tooltip thread and destroys the window.
  void destroy();
  ui::WindowId window() const { return window_; }
  // Where the strip hangs (under the toolbar's panel, when there is one).
  void placeAt(const gdi::Point& anchor);

  // One refresh: the bars, the strip, the hints, the statistics' sampling,
  // the toolbar's state; the window's image and size. Every 100 ms.
  void drawResourceBars();
  // The record under a point of the window's client area, or -1.
  int barAtCursor(const gdi::Point& client);

  // The activity marks (any thread): a browser's request or tunnel data.
  void browserMark() { browserActivity_ = kActivityRefreshes; }

  // Window state, for the toolbar and tests.
  int holdCount() const { return hold_.load(); }
  void setHoldCount(int n) { hold_ = n; }
  bool growsUpward() const { return up_; }
  int rowHeight() const { return rowHeight_; }
  int width() const { return width_; }
  std::string currentSite() const;
  int hintIndex() const { return hint_; }
  // The hints start again at the first.
  void restartHints() { hint_ = 0; }
  const gdi::Surface* image() const { return image_.get(); }
  // The layout of the last refresh, in client coordinates.
  struct Layout {
    int bars = 0;       // bars shown
    int barsTop = 0;    // the first row
    int stripTop = 0;
    int stripHeight = kStripHeight;  // with the delay gauges' box
    int hintsTop = 0;
    int hintsHeight = 0;
    int height = 0;
    gdi::Rect nextArrow, previousArrow;
  };
  Layout layout() const;

  intptr_t windowProc(ui::WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam);

 private:
  struct TipRequest;
  void makeResources();
  void drawBar(const proxy::PROGRESS& p, const gdi::Rect& r);
  void drawHints(const gdi::Rect& r);
  int hintsHeightFor(int width) const;
  void applyFrame(const Layout& l);
  void leftClick(const gdi::Point& p);
  void rightClick(const gdi::Point& p);
  void command(uintptr_t id);
  void serviceMenu();
  void statsMenu();
  void updateCursor(const gdi::Point& p);
  bool onBarRows(const gdi::Point& p) const;
  // The tooltip thread and what it hands to the window's thread.
  void tipLoop();
  void applyTip();
  void hideTip();
  void setCurrentSite(const std::string& site);

  settings::Settings& settings_;
  proxy::Engine& engine_;
  Statistics& stats_;
  ResourceBarHooks hooks_;
  ui::WindowId window_ = 0;
  std::unique_ptr<BarTooltip> tooltip_;

  std::shared_ptr<gdi::Font> font_;
  bool fontMissing_ = false;
  int rowHeight_ = kMinRowHeight;
  int width_ = kFloatMinWidth;
  std::unique_ptr<gdi::Surface> image_;

  gdi::Point anchor_;
  bool up_ = false;
  std::atomic<int> hold_{kHoldWithBars};
  std::atomic<int> browserActivity_{0};
  int hint_ = 0;

  mutable std::mutex stateMutex_;  // the layout and sites, shared with the tooltip thread
  Layout layout_;
  std::string currentSite_;
  // The bar menu's site, URL and header copies.
  std::string menuSite_, menuUrl_, menuRequest_, menuResponse_;
  std::atomic<bool> menuOpen_{false};

  // Tooltip thread.
  struct TipState {
    bool wanted = false;  // show (true) or hide
    std::string text;
    std::string site;
    int cursorY = 0;      // client
  };
  std::mutex tipMutex_;
  TipState tipPending_;
  std::atomic<bool> tipShown_{false};
  std::atomic<bool> mouseInside_{false};
  std::atomic<int> mouseX_{0}, mouseY_{0};
  sync::Event mouseMoved_{true, false};
  std::atomic<bool> stopTips_{false};
  std::thread tipThread_;
};

}  // namespace qv::monitor
