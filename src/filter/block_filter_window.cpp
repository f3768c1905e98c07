// The "Block & Filter" dialog's template and handler: the site box and its
// buttons, the flag check boxes, the three panel switches kept in `BlockOpt`,
// the two word panels, the configuration buttons, Help, and the window's
// place kept in `BlockingXY`. The rules of sites, flags and words are
// SiteFilters'; this file only shows their results and passes the edits on.
#include "filter/block_filter_window.h"

#include <array>

#include "common/string_format.h"
#include "common/text_search.h"
#include "platform/ui_window.h"
#include "settings/settings.h"

namespace qv::filter {
namespace {

// Builds the dialog from a template and then drives it by messages: handle() sorts what the window
// reports, command() maps each control id to an action, and the action calls SiteFilters or the
// settings and reloads the controls it affects. The site box's selected row is the shared state:
// entry() turns it into a site name, and the flag and word loaders and most edits work on that
// name. So the box has to be filled before flags or words are loaded, as open() and choose() do.
// `window_` is 0 while no dialog exists, and most methods then do nothing.
constexpr char kSiteBoxHeading[] = "Enter or Choose a Website to configure";
// fillSites puts one of these two texts at row 0 of the site box: this one when at least one site
// is listed, the next when there are none.
constexpr char kGlobalWithSites[] = "Default Website Settings";
constexpr char kGlobalWithoutSites[] = "Settings for all Websites";
constexpr char kAddText[] = "Add";
constexpr char kDeleteText[] = "Delete";
constexpr char kCancelText[] = "Cancel";
constexpr char kSettingsHeading[] = "Website Settings";
constexpr char kAdSwitchText[] = "Ad Keywords";
constexpr char kPrefetchSwitchText[] = "Prefetch Keywords";
constexpr char kConfigSwitchText[] = "Configuration";
constexpr char kAdPanelHeading[] = "Identify Images containing these words as Ads:";
constexpr char kPrefetchPanelHeading[] = "Prefetch links that contain these words";
// loadWords fills in the site name, or the text of the site box's row 0 for the global entry. The
// result is row 0 of the word list, so real words start at row 1.
constexpr char kWordsFirstLine[] = "  (enter/select words for %s)";
constexpr char kConfigureAdsText[] = "Configure Ad Blocking";
constexpr char kConfigurePrefetchText[] = "Configure Prefetching";
constexpr char kHelpText[] = "Help";

// The check box text of each flag, in kFilterFlags order.
constexpr std::array<const char*, kFilterFlagCount> kFlagTexts = {
    "Delay prefetching", "Block Cookies",        "Block Backgrounds", "Block Sounds",  "Block blinking text",
    "Enable Prefetching", "Block Advertisements", "Block JavaScript",  "Block Pop-Ups",
};

// The controls of one word panel.
struct WordPanel {
  // Control ids only, so that the same code can fill, show and read either panel; panelOf picks
  // the set for a list.
  int panel, label, words, word, add, del, cancel;
};
constexpr WordPanel kAdPanel{kIdBlockAdPanel,  kIdBlockAdLabel,  kIdBlockAdWords, kIdBlockAdWord,
                             kIdBlockAdAdd,    kIdBlockAdDelete, kIdBlockAdCancel};
constexpr WordPanel kPfPanel{kIdBlockPfPanel,  kIdBlockPfLabel,  kIdBlockPfWords, kIdBlockPfWord,
                             kIdBlockPfAdd,    kIdBlockPfDelete, kIdBlockPfCancel};
const WordPanel& panelOf(WordList list) { return list == WordList::Ads ? kAdPanel : kPfPanel; }
// The index into `words_`; loadWords writes the slot and pickWord reads it, so both must go
// through this function.
size_t slotOf(WordList list) { return list == WordList::Ads ? 0 : 1; }

ui::Control control(int id, ui::ControlKind kind, const char* text = "") {
  ui::Control c;
  c.id = id;
  c.kind = kind;
  c.text = text;
  return c;
}

void addWordPanel(std::vector<ui::Control>& out, const WordPanel& p, const char* heading) {
  out.push_back(control(p.panel, ui::ControlKind::Group));
  out.push_back(control(p.label, ui::ControlKind::Static, heading));
  ui::Control words = control(p.words, ui::ControlKind::ListBox);
  words.value = 0;
  out.push_back(words);
  out.push_back(control(p.word, ui::ControlKind::Edit));
  out.push_back(control(p.add, ui::ControlKind::Button, kAddText));
  out.push_back(control(p.del, ui::ControlKind::Button, kDeleteText));
  out.push_back(control(p.cancel, ui::ControlKind::Button, kCancelText));
}

// Takes a single option bit, not a combination: anything other than the configuration bit counts
// as a word panel.
int panelHeight(int32_t bit) { return bit == kBlockOptConfiguration ? kBlockConfigPanelHeight : kBlockWordPanelHeight; }

// The base height plus each panel switched on. With opts 5 (ad keywords and configuration) that is
// 430 + 170 + 40 = 640. switchPanel adds or subtracts the same panelHeight values, so a window
// resized by clicks ends at the height a newly opened one would get.
int heightFor(int32_t opts) {
  int h = kBlockFilterBaseHeight;
  for (int32_t bit : {kBlockOptAdKeywords, kBlockOptPrefetchKeywords, kBlockOptConfiguration})
    if (opts & bit) h += panelHeight(bit);
  return h;
}

// Every control goes into the template whatever `opts` says; the option bits only set the height,
// the stacking and the three switch boxes. Panels that are off are hidden by showPanels once the
// dialog exists.
ui::DialogTemplate blockTemplate(int32_t opts, const BlockFilterHooks& hooks) {
  ui::DialogTemplate t;
  t.name = kBlockFilterDialogName;
  t.title = kBlockFilterTitle;
  t.topmost = (opts & kBlockOptOnTop) != 0;
  t.width = kBlockFilterWidth;
  t.height = heightFor(opts);
  std::vector<ui::Control>& c = t.controls;
  c.push_back(control(kIdBlockSiteLabel, ui::ControlKind::Static, kSiteBoxHeading));
  ui::Control site = control(kIdBlockSite, ui::ControlKind::ComboBox);
  site.editable = true;
  c.push_back(site);
  c.push_back(control(kIdBlockSiteAdd, ui::ControlKind::Button, kAddText));
  c.push_back(control(kIdBlockSiteDelete, ui::ControlKind::Button, kDeleteText));
  c.push_back(control(kIdBlockSiteCancel, ui::ControlKind::Button, kCancelText));
  c.push_back(control(kIdBlockSettings, ui::ControlKind::Group, kSettingsHeading));
  // Flag boxes take consecutive ids from 1410, so nine of them end at 1418, just below the
  // switches' frame at 1419. One more flag would collide with that id, and command() would take
  // the frame's id for a flag.
  for (int i = 0; i < kFilterFlagCount; ++i)
    c.push_back(control(kIdBlockFlag(i), ui::ControlKind::CheckBox, kFlagTexts[static_cast<size_t>(i)]));
  ui::Control ads = control(kIdBlockAdSwitch, ui::ControlKind::CheckBox, kAdSwitchText);
  ads.checked = (opts & kBlockOptAdKeywords) != 0;
  ui::Control phrases = control(kIdBlockPrefetchSwitch, ui::ControlKind::CheckBox, kPrefetchSwitchText);
  phrases.checked = (opts & kBlockOptPrefetchKeywords) != 0;
  ui::Control config = control(kIdBlockConfigSwitch, ui::ControlKind::CheckBox, kConfigSwitchText);
  config.checked = (opts & kBlockOptConfiguration) != 0;
  // Window options, not the entry's: framed apart from its flags.
  c.push_back(control(kIdBlockSwitches, ui::ControlKind::Group));
  c.push_back(ads);
  c.push_back(phrases);
  c.push_back(config);
  addWordPanel(c, kAdPanel, kAdPanelHeading);
  addWordPanel(c, kPfPanel, kPrefetchPanelHeading);
  ui::Control configureAds = control(kIdBlockConfigureAds, ui::ControlKind::Button, kConfigureAdsText);
  // An empty std::function converts to false, which greys the button. The hooks are looked at when
  // the template is built, and command() tests them again before calling.
  configureAds.enabled = static_cast<bool>(hooks.configureAdBlocking);
  ui::Control configurePrefetch = control(kIdBlockConfigurePrefetch, ui::ControlKind::Button, kConfigurePrefetchText);
  configurePrefetch.enabled = static_cast<bool>(hooks.configurePrefetching);
  c.push_back(configureAds);
  c.push_back(configurePrefetch);
  ui::Control help = control(kIdBlockHelp, ui::ControlKind::Button, kHelpText);
  help.enabled = static_cast<bool>(hooks.help);
  c.push_back(help);
  return t;
}

// The entries of a list text as the window shows them, one a line.
std::vector<std::string> splitWords(const std::string& text, WordList list) {
  // Ad keywords are split at white space, prefetch phrases only at commas, so a phrase may hold
  // blanks: "next page,more" gives "next page" and "more". Empty pieces from doubled separators
  // are dropped, but blanks around a comma stay part of the phrase.
  std::vector<std::string> out;
  std::string word;
  for (char ch : text) {
    bool sep = list == WordList::Prefetch ? ch == ',' : (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n');
    if (!sep) {
      word += ch;
    } else if (!word.empty()) {
      out.push_back(word);
      word.clear();
    }
  }
  // The last word has no separator after it, so the loop leaves it unsaved.
  if (!word.empty()) out.push_back(word);
  return out;
}

// `BlockingXY`: x in the low 16 bits, y in the high 16 bits, each signed.
int32_t packPosition(int x, int y) {
  // Narrowing to 16 bits first keeps a negative x from spilling its sign into y's half. For x =
  // -5, y = 10 the halves are 0xFFFB and 0x000A, giving 0x000AFFFB; moved() undoes this with
  // signed 16-bit casts.
  return static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16) | static_cast<uint16_t>(x));
}

}  // namespace

BlockFilterWindow::BlockFilterWindow(SiteFilters& sites, BlockFilterHooks hooks)
    : sites_(sites), hooks_(std::move(hooks)) {}

// The dialog's handler holds `this`, so the dialog must not outlive the object.
BlockFilterWindow::~BlockFilterWindow() { hide(); }

bool BlockFilterWindow::opensAtStartup() const { return (sites_.settings().rec.BlockOpt & kBlockOptOpenAtStartup) != 0; }
bool BlockFilterWindow::keepsOnTop() const { return (sites_.settings().rec.BlockOpt & kBlockOptOnTop) != 0; }

ui::Dialog* BlockFilterWindow::dialog() const { return window_ ? ui::dialogOf(window_) : nullptr; }

void BlockFilterWindow::refresh() {
  if (window_) ui::refreshDialog(window_);
}

// An existing window is only brought forward and keeps its entry and any typed text. Otherwise a
// new dialog is made and filled in a fixed order: `window_` is set first because dialog() and
// handle() depend on it, then the sites, then the flags and words of the chosen site.
ui::WindowId BlockFilterWindow::open() {
  if (window_ && ui::isWindow(window_)) {
    ui::setForeground(window_);
    return window_;
  }
  // Drops a handle whose window no longer exists. It also makes handle() ignore messages that
  // arrive while createDialog is still running, since they cannot match 0.
  window_ = 0;
  const int32_t opts = sites_.settings().rec.BlockOpt;
  const ui::WindowId w = ui::createDialog(
      blockTemplate(opts, hooks_),
      [this](ui::WindowId self, uint32_t msg, uintptr_t wParam, intptr_t lParam) { return handle(self, msg, wParam, lParam); });
  if (w == 0) return 0;
  window_ = w;
  typing_ = false;
  // A stored value of 0 means no place was saved, so the window stays where it first shows.
  // Otherwise the first move handled after this point is used to shift it to the stored place.
  placing_ = sites_.settings().rec.BlockingXY != 0;
  showPanels(opts);
  fillSites(0);
  loadEntry();
  ui::setForeground(w);
  return w;
}

// `window_` is still set during destroyWindow, so a destroy message sent from inside that call
// passes handle()'s check and clears it as well; clearing it twice does no harm. Calling this with
// no window is fine.
void BlockFilterWindow::hide() {
  if (window_ && ui::isWindow(window_)) ui::destroyWindow(window_);
  window_ = 0;
  typing_ = false;
}

// An empty string stands for the global entry, and is also the answer when there is no dialog or
// the row is out of range. Row 0 is never returned by its text, so the global caption cannot be
// mistaken for a site name.
std::string BlockFilterWindow::entry() const {
  const ui::Dialog* d = dialog();
  if (!d) return std::string();
  const int index = d->value(kIdBlockSite);
  for (const ui::Control& c : d->tmpl().controls)
    if (c.id == kIdBlockSite && index > 0 && static_cast<size_t>(index) < c.items.size())
      return c.items[static_cast<size_t>(index)];
  return std::string();
}

// Rebuilds the whole box from SiteFilters. A `name` that matches a site, ignoring case, overrides
// `select`; without a match `select` stands, and an index out of range falls back to 0, the global
// entry.
void BlockFilterWindow::fillSites(int select, const std::string& name) {
  ui::Dialog* d = dialog();
  if (!d) return;
  std::vector<std::string> names = sites_.siteNames();
  std::vector<std::string> items;
  items.push_back(names.empty() ? kGlobalWithoutSites : kGlobalWithSites);
  for (std::string& n : names) {
    // The size before the push is the row this name will get: with the global entry already at row
    // 0, the first site gets 1.
    if (!name.empty() && equalsNoCase(n, name)) select = static_cast<int>(items.size());
    items.push_back(std::move(n));
  }
  if (select < 0 || static_cast<size_t>(select) >= items.size()) select = 0;
  for (ui::Control& c : d->controls()) {
    if (c.id != kIdBlockSite) continue;
    c.items = std::move(items);
    c.value = select;
    // The edit text is set along with the row, which replaces anything the user had typed.
    c.text = c.items[static_cast<size_t>(select)];
  }
}

// Flag boxes are disabled while a name is being typed, because a half-typed name has no flags to
// show. The screen is not redrawn here; callers refresh afterwards, directly or through loadEntry.
void BlockFilterWindow::setTyping(bool on) {
  typing_ = on;
  ui::Dialog* d = dialog();
  if (!d) return;
  for (ui::Control& c : d->controls())
    if (c.id >= kIdBlockFlag(0) && c.id < kIdBlockFlag(kFilterFlagCount)) c.enabled = !on;
}

void BlockFilterWindow::loadEntry() {
  loadFlags();
  loadWords(WordList::Ads);
  loadWords(WordList::Prefetch);
  refresh();
}

void BlockFilterWindow::loadFlags() {
  ui::Dialog* d = dialog();
  if (!d) return;
  // The global entry reads the global settings: an empty URL has no site.
  const uint32_t on = sites_.getSiteFilter(entry(), FLAG_ALL);
  for (int i = 0; i < kFilterFlagCount; ++i) d->setChecked(kIdBlockFlag(i), (on & kFilterFlags[i].bit) != 0);
}

// Reads one list of the chosen entry, keeps its words in `words_` and shows them below the hint
// line. It also clears the word field and selects row 0, but leaves redrawing to the caller.
void BlockFilterWindow::loadWords(WordList list) {
  ui::Dialog* d = dialog();
  if (!d) return;
  const std::string site = entry();
  std::string text(kListSize, '\0');
  // The list's own value serves as the flag mask, and only the buffer for that list is passed; the
  // other is null.
  sites_.getSiteFilter(site, static_cast<uint32_t>(list), list == WordList::Prefetch ? text.data() : nullptr,
                       list == WordList::Ads ? text.data() : nullptr);
  // Cuts the buffer at the terminator. The zero fill makes the list empty if nothing is written,
  // but text that filled all kListSize bytes would leave no terminator to find, and resize would
  // throw.
  text.resize(text.find('\0'));
  std::vector<std::string>& words = words_[slotOf(list)];
  words = splitWords(text, list);
  std::string first;
  // The global entry is named by its own text in the site box.
  std::string name = site;
  for (const ui::Control& c : d->tmpl().controls)
    if (c.id == kIdBlockSite && site.empty() && !c.items.empty()) name = c.items.front();
  appendFormat(first, kWordsFirstLine, name.c_str());
  const WordPanel& p = panelOf(list);
  for (ui::Control& c : d->controls()) {
    if (c.id != p.words) continue;
    c.items.clear();
    c.items.push_back(first);
    // words[i] lands at row i + 1, which pickWord relies on when it maps a row back to a word.
    c.items.insert(c.items.end(), words.begin(), words.end());
    c.value = 0;
  }
  d->setText(p.word, std::string());
}

intptr_t BlockFilterWindow::handle(ui::WindowId w, uint32_t msg, uintptr_t wParam, intptr_t lParam) {
  // Also drops late messages from a dialog that has already been replaced or forgotten.
  if (w != window_) return 0;
  switch (msg) {
    case ui::kMsgCommand: command(ui::commandId(wParam), ui::commandNotify(wParam)); return 0;
    case ui::kMsgClose: hide(); return 0;
    case ui::kMsgMove: moved(ui::xOf(lParam), ui::yOf(lParam)); return 0;
    case ui::kMsgDestroy: window_ = 0; return 0;
    default: return 0;
  }
}

void BlockFilterWindow::command(int id, uint32_t notify) {
  if (id == kIdBlockSite) {
    // Typing only marks the box as unsettled. Nothing is looked up or stored until the user adds,
    // deletes, cancels or picks a row.
    if (notify == ui::kNotifyEditChange) {
      setTyping(true);
      refresh();
    } else if (notify == ui::kNotifySelChange) {
      const ui::Dialog* d = dialog();
      choose(d ? d->value(kIdBlockSite) : 0);
    }
    return;
  }
  if (id >= kIdBlockFlag(0) && id < kIdBlockFlag(kFilterFlagCount)) {
    toggleFlag(id - kIdBlockFlag(0));
    return;
  }
  switch (id) {
    case ui::kIdCancel: hide(); return;  // Esc, as closing
    case kIdBlockSiteAdd: addSite(); return;
    case kIdBlockSiteDelete: deleteSite(); return;
    case kIdBlockSiteCancel: choose(0); return;
    case kIdBlockAdSwitch: switchPanel(kBlockOptAdKeywords); return;
    case kIdBlockPrefetchSwitch: switchPanel(kBlockOptPrefetchKeywords); return;
    case kIdBlockConfigSwitch: switchPanel(kBlockOptConfiguration); return;
    case kIdBlockAdWords: pickWord(WordList::Ads); return;
    case kIdBlockPfWords: pickWord(WordList::Prefetch); return;
    case kIdBlockAdAdd: editWord(WordList::Ads, true); return;
    case kIdBlockAdDelete: editWord(WordList::Ads, false); return;
    case kIdBlockAdCancel: cancelWord(WordList::Ads); return;
    case kIdBlockPfAdd: editWord(WordList::Prefetch, true); return;
    case kIdBlockPfDelete: editWord(WordList::Prefetch, false); return;
    case kIdBlockPfCancel: cancelWord(WordList::Prefetch); return;
    case kIdBlockConfigureAds:
      if (hooks_.configureAdBlocking) hooks_.configureAdBlocking();
      return;
    case kIdBlockConfigurePrefetch:
      if (hooks_.configurePrefetching) hooks_.configurePrefetching();
      return;
    case kIdBlockHelp:
      if (hooks_.help) hooks_.help(kBlockFilterHelpTopic);
      return;
    default: return;
  }
}

// Also serves as the site box's Cancel, with index 0. The box is refilled first because loadEntry
// reads the chosen row; loadEntry then redraws, which covers the boxes setTyping re-enabled.
void BlockFilterWindow::choose(int index) {
  fillSites(index);
  setTyping(false);
  loadEntry();
}

void BlockFilterWindow::addSite() {
  ui::Dialog* d = dialog();
  if (!d) return;
  const std::string name = d->text(kIdBlockSite);
  // A refused name or a registry failure beeps (SiteFilters) and leaves the
  // box as the user left it.
  if (!sites_.addSite(name)) return;
  // Selects the new site by name, since its row depends on the order siteNames() returns. If no
  // listed name matches, the global entry is shown.
  fillSites(0, name);
  setTyping(false);
  loadEntry();
}

void BlockFilterWindow::deleteSite() {
  ui::Dialog* d = dialog();
  if (!d) return;
  // Typed text names the site to delete; else the chosen entry does.
  const std::string name = typing_ ? d->text(kIdBlockSite) : entry();
  if (!sites_.deleteSite(name)) {
    ui::beep();
    return;
  }
  choose(0);
}

// `index` must lie within kFilterFlags; command() checks the id range before calling.
void BlockFilterWindow::toggleFlag(int index) {
  // While a name is being typed the boxes stand for no entry.
  if (!typing_ && !sites_.toggleFlag(entry(), kFilterFlags[index].bit)) ui::beep();
  // The boxes show what the registry (or the settings) now hold, whatever
  // the click did to the box itself.
  loadFlags();
  refresh();
}

void BlockFilterWindow::pickWord(WordList list) {
  ui::Dialog* d = dialog();
  if (!d) return;
  const WordPanel& p = panelOf(list);
  const int row = d->value(p.words);
  const std::vector<std::string>& words = words_[slotOf(list)];
  // Row 3 gives words[2]. Row 0, the hint line, or no valid row empties the field instead.
  d->setText(p.word, row >= 1 && static_cast<size_t>(row) <= words.size() ? words[static_cast<size_t>(row) - 1]
                                                                          : std::string());
  refresh();
}

// Adds or removes the word in the panel's field for the chosen entry. After a change the list is
// read back rather than patched, so the rows show what is stored, and loadWords empties the field
// for the next word.
void BlockFilterWindow::editWord(WordList list, bool add) {
  ui::Dialog* d = dialog();
  if (!d) return;
  const WordPanel& p = panelOf(list);
  const std::string word = d->text(p.word);
  const std::string site = entry();
  const int changed = add ? sites_.addWord(site, list, word) : sites_.removeWord(site, list, word);
  // A refused word stays in its field for the user to mend.
  if (!changed) return;
  loadWords(list);
  refresh();
}

// Resets only the controls; the stored list is not touched.
void BlockFilterWindow::cancelWord(WordList list) {
  ui::Dialog* d = dialog();
  if (!d) return;
  const WordPanel& p = panelOf(list);
  d->setText(p.word, std::string());
  d->setValue(p.words, 0);
  refresh();
}

// Sets the visibility of both word panels and the configuration buttons to match `opts`. It does
// not change the window's height: the template or switchPanel sees to that.
void BlockFilterWindow::showPanels(int32_t opts) {
  if (!window_) return;
  const bool ads = (opts & kBlockOptAdKeywords) != 0;
  const bool phrases = (opts & kBlockOptPrefetchKeywords) != 0;
  for (const WordPanel* p : {&kAdPanel, &kPfPanel}) {
    const bool on = p == &kAdPanel ? ads : phrases;
    for (int id : {p->panel, p->label, p->words, p->word, p->add, p->del, p->cancel}) ui::showControl(window_, id, on);
  }
  const bool config = (opts & kBlockOptConfiguration) != 0;
  ui::showControl(window_, kIdBlockConfigureAds, config);
  ui::showControl(window_, kIdBlockConfigurePrefetch, config);
}

// `bit` must be a single panel bit. The new state comes from flipping `BlockOpt`, not from reading
// the check box: 1 with bit 4 becomes 5 and the window grows by 40; a second click gives 1 again
// and takes the 40 back.
void BlockFilterWindow::switchPanel(int32_t bit) {
  settings::Settings& s = sites_.settings();
  const int32_t opts = s.rec.BlockOpt ^ bit;
  s.rec.BlockOpt = opts;
  s.SaveSettings();
  if (ui::Dialog* d = dialog()) {
    const int id = bit == kBlockOptAdKeywords        ? kIdBlockAdSwitch
                   : bit == kBlockOptPrefetchKeywords ? kIdBlockPrefetchSwitch
                                                      : kIdBlockConfigSwitch;
    // The box is set from the stored option, so it agrees with the panel whatever the click itself
    // did to it.
    d->setChecked(id, (opts & bit) != 0);
  }
  showPanels(opts);
  ui::resizeBy(window_, 0, (opts & bit) ? panelHeight(bit) : -panelHeight(bit));
  refresh();
}

// Handles the initial placement once, then saves each new position as the window moves.
void BlockFilterWindow::moved(int x, int y) {
  settings::Settings& s = sites_.settings();
  const int32_t stored = s.rec.BlockingXY;
  if (placing_) {
    // Where the window first showed: it goes to its stored place instead.
    placing_ = false;
    // The signed 16-bit casts restore negative coordinates, as on a screen left of the main one.
    // With 0x000AFFFB stored and the window showing at (100, 80), the target is (-5, 10) and the
    // shift is -105, -70.
    const int dx = static_cast<int16_t>(stored & 0xFFFF) - x;
    const int dy = static_cast<int16_t>((static_cast<uint32_t>(stored) >> 16) & 0xFFFF) - y;
    if (dx != 0 || dy != 0) {
      // Returning here keeps the first position from overwriting the stored one. `placing_` is
      // already false, so a move message caused by this shift takes the ordinary path below and
      // finds nothing new to save.
      ui::shiftDialog(window_, dx, dy);
      return;
    }
  }
  const int32_t now = packPosition(x, y);
  // Avoids writing the settings when the position has not changed.
  if (now == stored) return;
  s.rec.BlockingXY = now;
  s.SaveSettings();
}

}  // namespace qv::filter
