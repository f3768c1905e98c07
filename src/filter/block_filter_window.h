// The "Block & Filter" window: a modeless tool dialog in which the user picks
// a Web site (or the global entry), switches its nine filter flags and edits
// its ad keywords and prefetch phrases. Every edit goes to the registry
// through SiteFilters; the window owns only its dialog and which entry shows.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filter/site_filters.h"
#include "platform/ui.h"

namespace qv::filter {

inline constexpr char kBlockFilterDialogName[] = "BLOCKFILTER";
inline constexpr char kBlockFilterTitle[] = "Quorvanta - Block & Filter";
inline constexpr char kBlockFilterHelpTopic[] = "Block & Filter";

// The controls, by id.
inline constexpr int kIdBlockSiteLabel = 1400;
inline constexpr int kIdBlockSite = 1401;  // the editable site box; item 0 is the global entry
inline constexpr int kIdBlockSiteAdd = 1402;
inline constexpr int kIdBlockSiteDelete = 1403;
inline constexpr int kIdBlockSiteCancel = 1404;
inline constexpr int kIdBlockSettings = 1405;   // the "Website Settings" frame
inline constexpr int kIdBlockFlagFirst = 1410;  // the nine flags, in kFilterFlags order
inline constexpr int kIdBlockSwitches = 1419;  // the frame of the three panel switches
inline constexpr int kIdBlockAdSwitch = 1420;
inline constexpr int kIdBlockPrefetchSwitch = 1421;
inline constexpr int kIdBlockConfigSwitch = 1422;
// The ad keyword panel: its frame, heading, words, the word's field and buttons.
inline constexpr int kIdBlockAdPanel = 1430;
inline constexpr int kIdBlockAdLabel = 1431;
inline constexpr int kIdBlockAdWords = 1432;
inline constexpr int kIdBlockAdWord = 1433;
inline constexpr int kIdBlockAdAdd = 1434;
inline constexpr int kIdBlockAdDelete = 1435;
inline constexpr int kIdBlockAdCancel = 1436;
// The prefetch phrase panel, laid out as the ad panel (each id 10 higher).
inline constexpr int kIdBlockPfPanel = 1440;
inline constexpr int kIdBlockPfLabel = 1441;
inline constexpr int kIdBlockPfWords = 1442;
inline constexpr int kIdBlockPfWord = 1443;
inline constexpr int kIdBlockPfAdd = 1444;
inline constexpr int kIdBlockPfDelete = 1445;
inline constexpr int kIdBlockPfCancel = 1446;
// The configuration panel.
inline constexpr int kIdBlockConfigureAds = 1450;
inline constexpr int kIdBlockConfigurePrefetch = 1451;
inline constexpr int kIdBlockHelp = 1460;

inline constexpr int kIdBlockFlag(int index) { return kIdBlockFlagFirst + index; }

// The window options in `BlockOpt`.
inline constexpr int32_t kBlockOptAdKeywords = 1;
inline constexpr int32_t kBlockOptPrefetchKeywords = 2;
inline constexpr int32_t kBlockOptConfiguration = 4;
inline constexpr int32_t kBlockOptOnTop = 8;
inline constexpr int32_t kBlockOptOpenAtStartup = 16;

// The window's size with every panel hidden, and what each panel adds.
inline constexpr int kBlockFilterWidth = 460;
inline constexpr int kBlockFilterBaseHeight = 430;
inline constexpr int kBlockWordPanelHeight = 170;
inline constexpr int kBlockConfigPanelHeight = 40;

// What the window opens elsewhere; a missing hook leaves its button disabled.
struct BlockFilterHooks {
  std::function<void()> configureAdBlocking;   // the setup dialog's ad blocking page
  std::function<void()> configurePrefetching;  // the setup dialog's prefetching page
  std::function<void(const std::string& topic)> help;
};

class BlockFilterWindow {
 public:
  explicit BlockFilterWindow(SiteFilters& sites, BlockFilterHooks hooks = {});
  ~BlockFilterWindow();  // the dialog goes with it (on the UI thread)
  BlockFilterWindow(const BlockFilterWindow&) = delete;
  BlockFilterWindow& operator=(const BlockFilterWindow&) = delete;

  // Shows the window (made anew when hidden, at the stored position, on the
  // first entry) or brings it to the front; the dialog's window, 0 on
  // failure. UI thread.
  ui::WindowId open();
  // Hides the window (as closing it does): its dialog goes, what it showed is
  // all in the registry already.
  void hide();
  ui::WindowId window() const { return window_; }

  // The start-up and stacking options the program applies.
  bool opensAtStartup() const;
  bool keepsOnTop() const;

  // The entry shown: "" for the global settings, else the site's name.
  std::string entry() const;
  // Whether the site box holds typed text not yet chosen or added.
  bool typing() const { return typing_; }

 private:
  intptr_t handle(ui::WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam);
  void command(int id, uint32_t notify);
  ui::Dialog* dialog() const;
  // The site box's items from the registry, with `select` chosen (an index;
  // a name chooses that site when it is there).
  void fillSites(int select, const std::string& name = std::string());
  // The chosen entry's flags and word lists into the controls.
  void loadEntry();
  void loadFlags();
  void loadWords(WordList list);
  void setTyping(bool on);
  void choose(int index);
  void addSite();
  void deleteSite();
  void toggleFlag(int index);
  void editWord(WordList list, bool add);
  void cancelWord(WordList list);
  void pickWord(WordList list);
  void switchPanel(int32_t bit);
  void showPanels(int32_t opts);
  void moved(int x, int y);
  void refresh();

  SiteFilters& sites_;
  BlockFilterHooks hooks_;
  ui::WindowId window_ = 0;
  bool typing_ = false;
  bool placing_ = false;  // the first move after opening tells where the window showed
  std::vector<std::string> words_[2];  // shown words of the ad and prefetch lists
};

}  // namespace qv::filter
