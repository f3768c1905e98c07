// The "Block & Filter" window on the headless window layer, in a temporary
// registry: its controls and texts, sites added and deleted through the site
// box (with the global entry's text following), flags toggled for a site and
// for the global entry, words added and removed with their refusals, the
// panel switches kept in BlockOpt, typing, Cancel, closing and the position.
#include "filter/block_filter_window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "platform/ui.h"
#include "platform/ui_window.h"
#include "support/responders.h"

namespace qv::filter::test {
namespace {

// Each test works the window from outside: messages posted to it stand for the user, and the
// results are read from the live dialog, the registry and the settings record. The window shares
// `sites` and `settings` with the fixture, so a change made through either side is there for the
// other.
class BlockFilterWindowTest : public FilterFixture {
 protected:
  // The global settings every test starts from. Cookie blocking has its own field, eatcookies, yet
  // comes back as FLAG_COOKIES among the global flags, so three boxes show as checked. Ad words
  // are parted by blanks, prefetch phrases by commas.
  BlockFilterWindowTest() {
    settings.rec.FILTER = FLAG_POPUP | FLAG_ADS;
    settings.rec.eatcookies = 1;
    copyText(settings.AdList, "/global-ad banner");
    copyText(settings.PrefetchPhraseList, "next,more");
  }

  ui::WindowId openWindow() {
    const ui::WindowId w = window.open();
    EXPECT_NE(w, 0u);
    return w;
  }
  // Looked up at each call, since a test may close the window and open it again; a reference kept
  // from before that would point at a dialog that is gone.
  ui::Dialog& dlg() {
    ui::Dialog* d = ui::dialogOf(window.window());
    EXPECT_NE(d, nullptr);
    return *d;
  }
  // Finds a control by its id in the dialog's present state. An unknown id fails the test but
  // still returns an empty control, so the caller's reference stays valid and the remaining checks
  // run.
  const ui::Control& ctl(int id) {
    for (const ui::Control& c : dlg().tmpl().controls)
      if (c.id == id) return c;
    ADD_FAILURE() << "no control " << id;
    static ui::Control none;
    return none;
  }
  // What the user does, as the desktop reports it, handled at once.
  void command(int id, uint32_t notify = ui::kNotifyClicked) {
    // A failed ASSERT leaves this helper and not the test that called it. Dispatching at once
    // means the window's handler has run by the time the helper returns, so the checks can follow
    // directly.
    ASSERT_TRUE(ui::post(window.window(), ui::kMsgCommand, ui::commandWParam(id, notify)));
    ui::dispatchPending();
  }
  void type(const std::string& text) {
    // The text goes in before the notice, so that the handler already finds it in the box. Setting
    // the text alone would not put the window into its typing state.
    dlg().setText(kIdBlockSite, text);
    command(kIdBlockSite, ui::kNotifyEditChange);
  }
  // Index 0 is the global entry; the stored sites follow from 1.
  void chooseEntry(int index) {
    dlg().setValue(kIdBlockSite, index);
    command(kIdBlockSite, ui::kNotifySelChange);
  }
  void addSiteNamed(const std::string& name) {
    type(name);
    command(kIdBlockSiteAdd);
  }
  // This and anyFlagEnabled are not opposites: with one box of the set disabled, this is false and
  // the other true. Tests therefore ask for this one to be true, or for the other to be false, so
  // that a half-switched set fails both ways.
  bool flagsEnabled() {
    for (int i = 0; i < kFilterFlagCount; ++i)
      if (!ctl(kIdBlockFlag(i)).enabled) return false;
    return true;
  }
  bool anyFlagEnabled() {
    for (int i = 0; i < kFilterFlagCount; ++i)
      if (ctl(kIdBlockFlag(i)).enabled) return true;
    return false;
  }
  // Turns the check boxes back into a bit mask that can be compared with what getSiteFilter
  // returns. It counts on box i standing for kFilterFlags[i].
  uint32_t shownFlags() {
    uint32_t on = 0;
    for (int i = 0; i < kFilterFlagCount; ++i)
      if (dlg().isChecked(kIdBlockFlag(i))) on |= kFilterFlags[i].bit;
    return on;
  }

  // Members are built before the constructor's body runs, so the window exists before the settings
  // above are filled in; the tests rely on it reading them when it opens. It gets no hooks here,
  // which is why its setup and help buttons are disabled.
  BlockFilterWindow window{sites};
};

TEST_F(BlockFilterWindowTest, HasTheSiteBoxTheFlagsThePanelsAndTheirTexts) {
  openWindow();
  EXPECT_EQ(ui::windowTitle(window.window()), "Quorvanta - Block & Filter");
  EXPECT_EQ(ctl(kIdBlockSiteLabel).text, "Enter or Choose a Website to configure");
  const ui::Control& site = ctl(kIdBlockSite);
  EXPECT_EQ(site.kind, ui::ControlKind::ComboBox);
  EXPECT_TRUE(site.editable);
  // No site is stored yet. As soon as one is, the same entry reads "Default Website Settings".
  EXPECT_EQ(site.items, std::vector<std::string>{"Settings for all Websites"});
  EXPECT_EQ(site.value, 0);
  EXPECT_EQ(ctl(kIdBlockSettings).text, "Website Settings");
  // In the order of kFilterFlags, since the loop below pairs text i with box i.
  const char* flags[] = {"Delay prefetching",   "Block Cookies",      "Block Backgrounds",
                         "Block Sounds",        "Block blinking text", "Enable Prefetching",
                         "Block Advertisements", "Block JavaScript",   "Block Pop-Ups"};
  for (int i = 0; i < kFilterFlagCount; ++i) {
    EXPECT_EQ(ctl(kIdBlockFlag(i)).kind, ui::ControlKind::CheckBox);
    EXPECT_EQ(ctl(kIdBlockFlag(i)).text, flags[i]);
  }
  const std::pair<int, const char*> texts[] = {
      {kIdBlockSiteAdd, "Add"},          {kIdBlockSiteDelete, "Delete"},
      {kIdBlockSiteCancel, "Cancel"},    {kIdBlockAdSwitch, "Ad Keywords"},
      {kIdBlockPrefetchSwitch, "Prefetch Keywords"}, {kIdBlockConfigSwitch, "Configuration"},
      {kIdBlockAdLabel, "Identify Images containing these words as Ads:"},
      {kIdBlockPfLabel, "Prefetch links that contain these words"},
      {kIdBlockAdAdd, "Add"},            {kIdBlockAdDelete, "Delete"},
      {kIdBlockAdCancel, "Cancel"},      {kIdBlockPfAdd, "Add"},
      {kIdBlockPfDelete, "Delete"},      {kIdBlockPfCancel, "Cancel"},
      {kIdBlockConfigureAds, "Configure Ad Blocking"}, {kIdBlockConfigurePrefetch, "Configure Prefetching"},
      {kIdBlockHelp, "Help"},
  };
  for (const auto& [id, text] : texts) EXPECT_EQ(ctl(id).text, text) << id;
  // The global entry's flags and lists show at first.
  EXPECT_EQ(shownFlags(), FLAG_POPUP | FLAG_ADS | FLAG_COOKIES);
  // The first line of a word box is a prompt that names the entry, not a word, so the words
  // themselves start at index 1.
  EXPECT_EQ(ctl(kIdBlockAdWords).items,
            (std::vector<std::string>{"  (enter/select words for Settings for all Websites)", "/global-ad", "banner"}));
  EXPECT_EQ(ctl(kIdBlockPfWords).items,
            (std::vector<std::string>{"  (enter/select words for Settings for all Websites)", "next", "more"}));
  // No setup dialog and no help wired: their buttons cannot be used.
  EXPECT_FALSE(ctl(kIdBlockConfigureAds).enabled);
  EXPECT_FALSE(ctl(kIdBlockConfigurePrefetch).enabled);
  EXPECT_FALSE(ctl(kIdBlockHelp).enabled);
}

TEST_F(BlockFilterWindowTest, HooksRunFromTheirButtons) {
  std::vector<std::string> calls;
  BlockFilterHooks hooks;
  hooks.configureAdBlocking = [&] { calls.push_back("ads"); };
  hooks.configurePrefetching = [&] { calls.push_back("prefetch"); };
  hooks.help = [&](const std::string& topic) { calls.push_back("help:" + topic); };
  // A second window over the same sites, as the fixture's own has no hooks. The ctl() helper looks
  // at the fixture's window, hence the search by hand below.
  BlockFilterWindow wired{sites, hooks};
  const ui::WindowId w = wired.open();
  ASSERT_NE(w, 0u);
  for (int id : {kIdBlockConfigureAds, kIdBlockConfigurePrefetch, kIdBlockHelp}) {
    ui::Dialog* d = ui::dialogOf(w);
    ASSERT_NE(d, nullptr);
    for (const ui::Control& c : d->tmpl().controls)
      if (c.id == id) EXPECT_TRUE(c.enabled) << id;
    ui::pressButton(w, id);
    ui::dispatchPending();
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"ads", "prefetch", "help:Block & Filter"}));
}

TEST_F(BlockFilterWindowTest, AddingAndDeletingSitesGoesToTheRegistryAndTheBox) {
  openWindow();
  type("www.x.com");
  EXPECT_TRUE(window.typing());
  EXPECT_FALSE(anyFlagEnabled());
  command(kIdBlockSiteAdd);
  ASSERT_TRUE(openSite("www.x.com"));
  // A new site takes the global settings as its own.
  EXPECT_EQ(openSite("www.x.com")->getDword("cookies"), 1u);
  // A flag that is off globally is written to the new site as 0 rather than left out.
  EXPECT_EQ(openSite("www.x.com")->getDword("script"), 0u);
  EXPECT_EQ(siteList("www.x.com", kAdListValue), "/global-ad banner");
  EXPECT_FALSE(window.typing());
  EXPECT_TRUE(flagsEnabled());
  // The first site changes the global entry's text; the new site is chosen.
  EXPECT_EQ(ctl(kIdBlockSite).items, (std::vector<std::string>{"Default Website Settings", "www.x.com"}));
  EXPECT_EQ(ctl(kIdBlockSite).value, 1);
  EXPECT_EQ(window.entry(), "www.x.com");
  EXPECT_EQ(ctl(kIdBlockAdWords).items.front(), "  (enter/select words for www.x.com)");

  addSiteNamed("b.org");
  EXPECT_EQ(ctl(kIdBlockSite).items,
            (std::vector<std::string>{"Default Website Settings", "www.x.com", "b.org"}));
  EXPECT_EQ(window.entry(), "b.org");

  // Delete takes the chosen site away and shows the first entry.
  command(kIdBlockSiteDelete);
  EXPECT_FALSE(openSite("b.org"));
  EXPECT_EQ(ctl(kIdBlockSite).items, (std::vector<std::string>{"Default Website Settings", "www.x.com"}));
  EXPECT_EQ(ctl(kIdBlockSite).value, 0);
  EXPECT_EQ(window.entry(), "");

  // A typed name is the one deleted; the last site gone, the old text is back.
  type("www.x.com");
  // While a name is being typed, Delete goes by the text in the box and not by the entry shown
  // before, which here is the global one.
  command(kIdBlockSiteDelete);
  EXPECT_FALSE(openSite("www.x.com"));
  EXPECT_EQ(ctl(kIdBlockSite).items, std::vector<std::string>{"Settings for all Websites"});
  EXPECT_TRUE(flagsEnabled());
}

TEST_F(BlockFilterWindowTest, BadSiteNamesBeepAndChangeNothing) {
  openWindow();
  for (const char* bad : {"", "has space", "a/b", "x_y.com", "Default Website Settings"}) {
    SCOPED_TRACE(bad);
    // The count runs on through the whole program, so only its difference says anything about this
    // name.
    const unsigned beeps = ui::beepCount();
    addSiteNamed(bad);
    EXPECT_EQ(ui::beepCount(), beeps + 1);
    EXPECT_TRUE(sites.siteNames().empty());
    EXPECT_EQ(ctl(kIdBlockSite).items, std::vector<std::string>{"Settings for all Websites"});
    EXPECT_TRUE(window.typing());  // the text stays for the user to mend
  }
  // Deleting the global entry is no deletion either.
  chooseEntry(0);
  const unsigned beeps = ui::beepCount();
  command(kIdBlockSiteDelete);
  EXPECT_EQ(ui::beepCount(), beeps + 1);
}

// The new site starts with the global flags, so some values begin at 1 and the others at 0, and
// the first click is tried in both directions. The second click must bring back the starting
// value, as in 1, 0, 1.
TEST_F(BlockFilterWindowTest, EachFlagOfASiteTogglesItsRegistryValue) {
  openWindow();
  addSiteNamed("x.y");
  for (int i = 0; i < kFilterFlagCount; ++i) {
    const FilterFlag& f = kFilterFlags[i];
    SCOPED_TRACE(f.valueName);
    // A missing value reads as 7 and fails the check below, so this also proves that adding the
    // site wrote every flag.
    const uint32_t before = openSite("x.y")->getDword(f.valueName).value_or(7);
    ASSERT_LE(before, 1u);
    command(kIdBlockFlag(i));
    EXPECT_EQ(openSite("x.y")->getDword(f.valueName), before ? 0u : 1u);
    EXPECT_EQ(dlg().isChecked(kIdBlockFlag(i)), before == 0);
    command(kIdBlockFlag(i));
    EXPECT_EQ(openSite("x.y")->getDword(f.valueName), before);
    EXPECT_EQ(dlg().isChecked(kIdBlockFlag(i)), before != 0);
  }
  // The global settings were not touched.
  EXPECT_EQ(sites.getSiteFilter("", FLAG_ALL), FLAG_POPUP | FLAG_ADS | FLAG_COOKIES);
}

// The global flags carry over from pass to pass: pop-up blocking starts on, goes off in the Yes
// round and comes on again in the No round. Each answer is therefore tried with the flags moving
// the opposite way.
TEST_F(BlockFilterWindowTest, AGlobalFlagIsSavedAndReachesTheSitesOnlyOnYes) {
  for (ui::Answer answer : {ui::Answer::Yes, ui::Answer::No}) {
    for (int i = 0; i < kFilterFlagCount; ++i) {
      const FilterFlag& f = kFilterFlags[i];
      SCOPED_TRACE(std::string(f.valueName) + (answer == ui::Answer::Yes ? " yes" : " no"));
      // One site at 0 and one at 1: whichever way the global flag goes, a Yes has to change one of
      // them, and a No that touched the sites would show in one of them. Both are set again on
      // each pass because a Yes levels them.
      siteKey("a.com").setDword(f.valueName, 0);
      siteKey("b.com").setDword(f.valueName, 1);
      openWindow();
      chooseEntry(0);
      const bool wasOn = (sites.getSiteFilter("", f.bit) & f.bit) != 0;
      {
        // The block limits the prepared answer to this one click, and the count of calls shows
        // that the question was asked exactly once.
        qv::test::MessageBoxRecorder boxes(answer);
        command(kIdBlockFlag(i));
        ASSERT_EQ(boxes.calls().size(), 1u);
        EXPECT_EQ(boxes.calls()[0].text, kAffectAllSitesQuestion);
      }
      const bool nowOn = (sites.getSiteFilter("", f.bit) & f.bit) != 0;
      EXPECT_NE(nowOn, wasOn);
      EXPECT_EQ(dlg().isChecked(kIdBlockFlag(i)), nowOn);
      // Saved: a second reader of the record sees it.
      settings::Settings other{reg};
      std::optional<registry::Key> k = other.openProgramKey();
      ASSERT_EQ(other.LoadSettings(k, true), 1);
      SiteFilters otherSites{other};
      EXPECT_EQ((otherSites.getSiteFilter("", f.bit) & f.bit) != 0, nowOn);
      if (answer == ui::Answer::Yes) {
        EXPECT_EQ(openSite("a.com")->getDword(f.valueName), nowOn ? 1u : 0u);
        EXPECT_EQ(openSite("b.com")->getDword(f.valueName), nowOn ? 1u : 0u);
      } else {
        EXPECT_EQ(openSite("a.com")->getDword(f.valueName), 0u);
        EXPECT_EQ(openSite("b.com")->getDword(f.valueName), 1u);
      }
      window.hide();
    }
  }
}

TEST_F(BlockFilterWindowTest, ChoosingAnEntryLoadsItsFlagsAndWords) {
  // The site is written straight to the registry before the window opens, since the box is filled
  // from there on opening.
  registry::Key k = siteKey("x.y");
  k.setDword("script", 1);
  k.setString(kAdListValue, "/x-ad  Banner");
  k.setString(kPrefetchListValue, "next page,older");
  openWindow();
  ASSERT_EQ(ctl(kIdBlockSite).items, (std::vector<std::string>{"Default Website Settings", "x.y"}));
  chooseEntry(1);
  // Only "script" is stored for this site. The missing flags show as off and are not filled in
  // from the global entry, where three others are on.
  EXPECT_EQ(shownFlags(), FLAG_SCRIPT);
  // The two blanks between the words in the registry give no empty item. In the prefetch list a
  // blank does not part anything, so "next page" stays one phrase.
  EXPECT_EQ(ctl(kIdBlockAdWords).items,
            (std::vector<std::string>{"  (enter/select words for x.y)", "/x-ad", "Banner"}));
  EXPECT_EQ(ctl(kIdBlockPfWords).items,
            (std::vector<std::string>{"  (enter/select words for x.y)", "next page", "older"}));
  // Cancel goes back to the first entry, with its flags and lists.
  command(kIdBlockSiteCancel);
  EXPECT_EQ(ctl(kIdBlockSite).value, 0);
  EXPECT_EQ(ctl(kIdBlockSite).text, "Default Website Settings");
  EXPECT_EQ(shownFlags(), FLAG_POPUP | FLAG_ADS | FLAG_COOKIES);
  EXPECT_EQ(ctl(kIdBlockPfWords).items.size(), 3u);
  EXPECT_EQ(ctl(kIdBlockPfWords).items[1], "next");
}

TEST_F(BlockFilterWindowTest, TypingDisablesTheFlagsUntilAnEntryIsChosen) {
  siteKey("x.y").setDword("popup", 0);
  openWindow();
  chooseEntry(1);
  type("x.");
  EXPECT_FALSE(anyFlagEnabled());
  // A click that reaches a disabled box changes nothing.
  command(kIdBlockFlag(8));
  EXPECT_EQ(openSite("x.y")->getDword("popup"), 0u);
  EXPECT_FALSE(dlg().isChecked(kIdBlockFlag(8)));
  chooseEntry(1);
  EXPECT_TRUE(flagsEnabled());
  EXPECT_FALSE(window.typing());
  type("zz");
  command(kIdBlockSiteCancel);
  EXPECT_TRUE(flagsEnabled());
  EXPECT_EQ(window.entry(), "");
}

// The cases run in order on the same two lists, so `after` holds what the earlier ones added as
// well.
struct WordCase {
  WordList list;
  const char* word;
  bool taken;
  const char* after;  // the site's list afterwards
};

TEST_F(BlockFilterWindowTest, WordsAreAddedThroughThePanelsWithTheirRefusals) {
  registry::Key k = siteKey("x.y");
  k.setString(kAdListValue, "Banner /x");
  k.setString(kPrefetchListValue, "next,more");
  openWindow();
  chooseEntry(1);
  // A word is compared as a whole with those in the list: "next page" is new although "next" is
  // there, while "MORE" is the same as "more".
  const WordCase cases[] = {
      {WordList::Ads, "banner", false, "Banner /x"},      // there already, in another letter case
      {WordList::Ads, "ad word", false, "Banner /x"},     // an ad word holds no blank
      {WordList::Ads, "", false, "Banner /x"},
      {WordList::Ads, "/ban", true, "Banner /x /ban"},
      {WordList::Prefetch, "a,b", false, "next,more"},    // a phrase holds no comma
      {WordList::Prefetch, "MORE", false, "next,more"},
      {WordList::Prefetch, "next page", true, "next,more,next page"},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.word);
    const bool ads = c.list == WordList::Ads;
    const int field = ads ? kIdBlockAdWord : kIdBlockPfWord;
    dlg().setText(field, c.word);
    command(ads ? kIdBlockAdAdd : kIdBlockPfAdd);
    EXPECT_EQ(siteList("x.y", ads ? kAdListValue : kPrefetchListValue), c.after);
    // Taken: the field is emptied and the box shows the word; refused: it stays.
    EXPECT_EQ(dlg().text(field), c.taken ? "" : c.word);
    // Fetched after the command, as the box is filled anew when a word is taken. New words go to
    // the end of the list.
    const std::vector<std::string>& items = ctl(ads ? kIdBlockAdWords : kIdBlockPfWords).items;
    if (c.taken) EXPECT_EQ(items.back(), c.word);
  }
  // Taking an ad word stamps the time of the change and saves it. The ad verdict cache goes by
  // this time to discard the verdicts it stored earlier.
  EXPECT_EQ(settings.rec.LastAdKWModTime, fakeNow);
  EXPECT_EQ(savedRecord().LastAdKWModTime, fakeNow);
}

TEST_F(BlockFilterWindowTest, AListStaysWithinItsLimit) {
  const std::string full(4090, 'a');
  siteKey("x.y").setString(kAdListValue, full);
  openWindow();
  chooseEntry(1);
  dlg().setText(kIdBlockAdWord, "bbbbb");  // 4090 + 1 + 5 is one too many
  command(kIdBlockAdAdd);
  EXPECT_EQ(siteList("x.y", kAdListValue), full);
  // The blank that joins the words counts too: 4090 + 1 + 4 is 4095, which fills the list exactly.
  dlg().setText(kIdBlockAdWord, "bbbb");
  command(kIdBlockAdAdd);
  EXPECT_EQ(siteList("x.y", kAdListValue), full + " bbbb");
}

TEST_F(BlockFilterWindowTest, AWordChosenInTheBoxIsDeletedFromTheList) {
  openWindow();
  // The global entry: the lists are the settings' own.
  ASSERT_EQ(ctl(kIdBlockAdWords).items.size(), 3u);
  dlg().setValue(kIdBlockAdWords, 2);
  // The notice copies the chosen word into the field, and Delete then works from the field. That
  // is why a word typed there by hand, as further down, can be deleted too.
  command(kIdBlockAdWords, ui::kNotifySelChange);
  EXPECT_EQ(dlg().text(kIdBlockAdWord), "banner");
  command(kIdBlockAdDelete);
  EXPECT_EQ(settings.text(settings.AdList), "/global-ad");
  EXPECT_EQ(ctl(kIdBlockAdWords).items.size(), 2u);
  EXPECT_EQ(dlg().text(kIdBlockAdWord), "");
  // The first line stands for no word.
  dlg().setValue(kIdBlockPfWords, 0);
  command(kIdBlockPfWords, ui::kNotifySelChange);
  EXPECT_EQ(dlg().text(kIdBlockPfWord), "");
  // Deletion ignores letter case as well, and the comma goes with the phrase: "next,more" becomes
  // "more".
  dlg().setText(kIdBlockPfWord, "NEXT");
  command(kIdBlockPfDelete);
  EXPECT_EQ(settings.text(settings.PrefetchPhraseList), "more");
  // The panel's Cancel empties its field and chooses no word.
  dlg().setText(kIdBlockPfWord, "typed");
  dlg().setValue(kIdBlockPfWords, 1);
  command(kIdBlockPfCancel);
  EXPECT_EQ(dlg().text(kIdBlockPfWord), "");
  EXPECT_EQ(dlg().value(kIdBlockPfWords), 0);
  EXPECT_EQ(settings.text(settings.PrefetchPhraseList), "more");
}

TEST_F(BlockFilterWindowTest, AWordForASiteGoneFromTheRegistryBeepsAndChangesNothing) {
  siteKey("x.y").setString(kAdListValue, "/x");
  openWindow();
  chooseEntry(1);
  // Another program (or an uninstallation) takes the key away meanwhile.
  ASSERT_EQ(sites.deleteSite("x.y"), 1);
  const unsigned beeps = ui::beepCount();
  dlg().setText(kIdBlockAdWord, "/new");
  command(kIdBlockAdAdd);
  EXPECT_EQ(ui::beepCount(), beeps + 1);
  // Adding a word must neither create the site's key again nor fall back to the global list, which
  // is checked last.
  EXPECT_FALSE(openSite("x.y"));
  EXPECT_EQ(dlg().text(kIdBlockAdWord), "/new");
  EXPECT_EQ(settings.text(settings.AdList), "/global-ad banner");
}

TEST_F(BlockFilterWindowTest, ThePanelSwitchesShowTheirPanelsAndAreSaved) {
  // A bit that belongs to none of the panels, set beforehand to show that the switches change
  // their own bit and keep the rest.
  settings.rec.BlockOpt = kBlockOptOnTop;
  const ui::WindowId w = openWindow();
  // The height with every panel closed, which the window must return to exactly at the end.
  const int closed = ui::dialogSize(w).height;
  // A switch, the BlockOpt bit that remembers it, and some of the controls that appear and vanish
  // with it.
  struct Panel {
    int sw;
    int32_t bit;
    std::vector<int> controls;
  };
  const Panel panels[] = {
      {kIdBlockAdSwitch, kBlockOptAdKeywords, {kIdBlockAdPanel, kIdBlockAdWords, kIdBlockAdWord, kIdBlockAdAdd}},
      {kIdBlockPrefetchSwitch, kBlockOptPrefetchKeywords, {kIdBlockPfPanel, kIdBlockPfWords, kIdBlockPfDelete}},
      {kIdBlockConfigSwitch, kBlockOptConfiguration, {kIdBlockConfigureAds, kIdBlockConfigurePrefetch}},
  };
  for (const Panel& p : panels)
    for (int id : p.controls) EXPECT_FALSE(ui::controlVisible(w, id)) << id;
  for (const Panel& p : panels) {
    SCOPED_TRACE(p.bit);
    // The panels stay open from one pass to the next, so after this loop all three are showing and
    // all three bits are saved.
    command(p.sw);
    EXPECT_EQ(savedRecord().BlockOpt & p.bit, p.bit);
    EXPECT_EQ(savedRecord().BlockOpt & kBlockOptOnTop, kBlockOptOnTop);  // the other bits stay
    EXPECT_TRUE(dlg().isChecked(p.sw));
    for (int id : p.controls) EXPECT_TRUE(ui::controlVisible(w, id)) << id;
    EXPECT_GT(ui::dialogSize(w).height, closed);
  }
  // Open again, the window shows the panels as they were left.
  window.hide();
  const ui::WindowId again = openWindow();
  for (const Panel& p : panels) {
    EXPECT_TRUE(dlg().isChecked(p.sw));
    for (int id : p.controls) EXPECT_TRUE(ui::controlVisible(again, id)) << id;
  }
  const int open = ui::dialogSize(again).height;
  for (const Panel& p : panels) {
    command(p.sw);
    EXPECT_EQ(savedRecord().BlockOpt & p.bit, 0);
    EXPECT_FALSE(dlg().isChecked(p.sw));
    for (int id : p.controls) EXPECT_FALSE(ui::controlVisible(again, id)) << id;
  }
  EXPECT_EQ(ui::dialogSize(again).height, closed);
  EXPECT_LT(closed, open);
}

TEST_F(BlockFilterWindowTest, ClosingOnlyHidesAndTheOptionsAreTheProgramsToApply) {
  const ui::WindowId w = openWindow();
  // The close message ends the window on the screen, but the BlockFilterWindow object lives on and
  // can open a new one.
  ui::post(w, ui::kMsgClose);
  ui::dispatchPending();
  EXPECT_FALSE(ui::isWindow(w));
  EXPECT_EQ(window.window(), 0u);
  const ui::WindowId again = openWindow();
  EXPECT_TRUE(ui::isWindow(again));
  EXPECT_EQ(window.open(), again);  // open while shown: the same window
  ui::post(again, ui::kMsgCommand, ui::kIdCancel);  // Esc
  ui::dispatchPending();
  EXPECT_EQ(window.window(), 0u);

  EXPECT_FALSE(window.opensAtStartup());
  EXPECT_FALSE(window.keepsOnTop());
  settings.rec.BlockOpt = kBlockOptOpenAtStartup;
  EXPECT_TRUE(window.opensAtStartup());
  EXPECT_FALSE(window.keepsOnTop());
  settings.rec.BlockOpt = kBlockOptOnTop;
  EXPECT_TRUE(window.keepsOnTop());
  // The on-top setting is taken up while the window is being opened, so BlockOpt has to be set
  // before this.
  openWindow();
  EXPECT_TRUE(dlg().tmpl().topmost);
}

TEST_F(BlockFilterWindowTest, MovingTheWindowStoresItsPlaceWhichTheNextOpeningTakes) {
  ui::WindowId w = openWindow();
  ui::post(w, ui::kMsgMove, 0, ui::mouseLParam(120, 45));
  ui::dispatchPending();
  // The place is packed into one number, y in the upper 16 bits and x in the lower: 45 * 65536 +
  // 120 is 2949240.
  EXPECT_EQ(savedRecord().BlockingXY, (45 << 16) | 120);
  ui::post(w, ui::kMsgMove, 0, ui::mouseLParam(-5, 300));  // partly off the screen's left edge
  ui::dispatchPending();
  // The lower half holds -5 as 65531, so it has to be read back as a signed 16-bit value.
  EXPECT_EQ(ui::xOf(savedRecord().BlockingXY), -5);
  EXPECT_EQ(ui::yOf(savedRecord().BlockingXY), 300);
  window.hide();

  // Shown anew somewhere else, it goes back to the stored place.
  w = openWindow();
  // The first move after opening reports where the desktop put the window. It answers with the
  // shift to the stored place: -5 - 10 is -15 across and 300 - 20 is 280 down.
  ui::post(w, ui::kMsgMove, 0, ui::mouseLParam(10, 20));
  ui::dispatchPending();
  EXPECT_EQ(ui::dialogShift(w), (ui::Shift{-15, 280}));
  EXPECT_EQ(ui::xOf(savedRecord().BlockingXY), -5);  // where it first showed is not stored
  // The first of these two moves is the window arriving at its stored place; the second is the
  // user's own, and its position is the one stored.
  ui::post(w, ui::kMsgMove, 0, ui::mouseLParam(-5, 300));
  ui::post(w, ui::kMsgMove, 0, ui::mouseLParam(200, 100));
  ui::dispatchPending();
  EXPECT_EQ(savedRecord().BlockingXY, (100 << 16) | 200);
}

}  // namespace
}  // namespace qv::filter::test
