// Per-site filters in a temporary registry: the suffix walk of the lookup
// and its host rules, the global fallback, adding and deleting sites,
// toggling flags (with the question for the global entry), and the word
// list edits with their refusals and the ad-list change time.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "filter/filter_fixture.h"
#include "platform/ui.h"
#include "support/responders.h"

namespace qv::filter::test {
namespace {

// Checks site filters by writing site keys into the registry, directly or through sites, and
// reading the outcome back through getSiteFilter or the keys themselves. The constructor gives the
// global settings three flags and one entry in each list, so a test can give a site different
// values and tell from the answer which of the two supplied it. A lookup takes a mask of flags and
// answers with no flag outside it. Edits return 1 when done and 0 when refused. They persist
// within a test, so the table tests for word lists rewrite the list before each case.
class SiteFiltersTest : public FilterFixture {
 protected:
  // Google Test builds a new fixture object for each TEST_F, so these globals are in place again
  // whatever an earlier test did to them. FLAG_SCRIPT is left out, so a script flag in an answer
  // came from a site unless the test itself changed FILTER.
  SiteFiltersTest() {
    settings.rec.FILTER = FLAG_POPUP | FLAG_BLINK | FLAG_ADS;
    copyText(settings.AdList, "/global-ad");
    copyText(settings.PrefetchPhraseList, "global-phrase");
  }
};

// ---- lookup ----

struct WalkCase {
  // May come with or without a scheme, a port and a path.
  const char* url;
  uint32_t flags;  // of FLAG_POPUP | FLAG_SCRIPT | FLAG_BLINK
};

// The walk drops one leading label at a time and stops at the first suffix that has a key.
// "deep.w.x.y:8080/" loses "deep", then "w", and stops at "x.y". That key alone decides: the popup
// of "y" and the global popup are not merged in, so the answer is script only.
TEST_F(SiteFiltersTest, LookupWalksTheHostSuffixes) {
  siteKey("x.y").setDword("script", 1);   // no popup value: off whatever the global setting
  siteKey("y").setDword("popup", 1);
  siteKey("b.c").setDword("popup", 1);
  siteKey("a.b.c").setDword("blink", 1);  // the longer suffix wins, even with less set
  const uint32_t mask = FLAG_POPUP | FLAG_SCRIPT | FLAG_BLINK;
  // FLAG_ADS is on globally too, but the mask does not ask for it, so it must not appear in the
  // answer.
  const uint32_t global = FLAG_POPUP | FLAG_BLINK;
  // "x.yy/" begins like "x.y" yet shares no whole label with "y", so it has to fall through to the
  // global flags. "w.a.b.c/" has both "a.b.c" and "b.c" as suffixes and must give blink, not
  // popup.
  const WalkCase cases[] = {
      {"http://w.x.y/p", FLAG_SCRIPT},
      {"HTTP://W.X.Y/p", FLAG_SCRIPT},
      {"w.x.y:80/p", FLAG_SCRIPT},
      {"x.y", FLAG_SCRIPT},
      {"deep.w.x.y:8080/", FLAG_SCRIPT},
      {"http://other.y/", FLAG_POPUP},
      {"y:80/", FLAG_POPUP},
      {"w.a.b.c/", FLAG_BLINK},
      {"q.b.c/", FLAG_POPUP},
      {"http://nosite.com/", global},
      {"x.yy/", global},
      {"", global},
      {":80/p", global},  // no host: no site, not the Filters key itself
  };
  for (const WalkCase& c : cases) EXPECT_EQ(sites.getSiteFilter(c.url, mask), c.flags) << c.url;
}

// Lookups are remembered per host, but never past a change of the registry:
// each answer below follows a change made after the same host was looked up.
TEST_F(SiteFiltersTest, RememberedLookupsFollowEveryChangeOfTheSites) {
  const std::string url = "http://w.a.com/p";
  // This lookup comes before any site exists so that the host is already remembered when the first
  // key appears. Without it the next answer could not be a stale one.
  EXPECT_EQ(sites.getSiteFilter(url, FLAG_POPUP), FLAG_POPUP);  // no site: global
  siteKey("a.com").setDword("popup", 0);                         // a suffix gets a site
  EXPECT_EQ(sites.getSiteFilter(url, FLAG_POPUP), 0u);
  siteKey("w.a.com").setDword("popup", 1);                       // the host itself gets one
  EXPECT_EQ(sites.getSiteFilter(url, FLAG_POPUP), FLAG_POPUP);
  siteKey("w.a.com").setDword("popup", 0);                       // only a value changes
  EXPECT_EQ(sites.getSiteFilter(url, FLAG_POPUP), 0u);
  EXPECT_EQ(sites.deleteSite("w.a.com"), 1);
  // Popup goes from 0 to 1 here so that the answer from a.com differs from the 0 last given for
  // this host. An outdated answer would then fail the check.
  siteKey("a.com").setDword("popup", 1);
  EXPECT_EQ(sites.getSiteFilter(url, FLAG_POPUP), FLAG_POPUP);   // from a.com again
  EXPECT_EQ(sites.deleteSite("a.com"), 1);
  // With popup still on globally, the fallback would give the same answer as the deleted a.com.
  // Clearing FILTER makes the two distinguishable.
  settings.rec.FILTER = 0;
  EXPECT_EQ(sites.getSiteFilter(url, FLAG_POPUP), 0u);           // global, as it is now
}

TEST_F(SiteFiltersTest, UserInformationStaysInTheHostText) {
  siteKey("x.y").setDword("popup", 0);
  siteKey("user@x.y").setDword("script", 1);
  siteKey("u").setDword("bksounds", 1);
  const uint32_t mask = FLAG_POPUP | FLAG_SCRIPT | FLAG_BKSOUNDS;
  const WalkCase cases[] = {
      {"http://user@x.y/p", FLAG_SCRIPT},           // runs to the '/' after '@'
      {"http://user@x.y:8080/p", FLAG_POPUP},       // "user@x.y:8080": no key, global
      {"http://u:pw@x.y/p", FLAG_BKSOUNDS},         // ':' comes first: the host text is "u"
      {"http://x.y/p", 0},
  };
  for (const WalkCase& c : cases) EXPECT_EQ(sites.getSiteFilter(c.url, mask), c.flags) << c.url;
}

// The registry separates keys by a backslash, so a host containing one could name a nested key.
// Both keys written here have popup 0, so the popup expected below can only be the global one.
TEST_F(SiteFiltersTest, AKeySeparatorInTheHostReachesNoOtherKey) {
  siteKey("a\\b.c").setDword("popup", 0);  // a key below "a", not a site
  siteKey("a").setDword("popup", 0);
  EXPECT_EQ(sites.getSiteFilter("http://a\\b.c/", FLAG_POPUP), FLAG_POPUP);
}

// The longest host that is looked up has 63 characters. 61 + 2 gives 63 and finds the site "y"; 62
// + 2 gives 64 and gets no flags, although it ends in the same suffix.
TEST_F(SiteFiltersTest, HostsOf64CharactersGetNothing) {
  siteKey("y").setDword("script", 1);
  std::string host63 = std::string(61, 'h') + ".y";
  std::string host64 = std::string(62, 'h') + ".y";
  ASSERT_EQ(host63.size(), 63u);
  // Filled beforehand to show that a host that is too long still has both lists emptied, not left
  // with old text.
  char phrases[kListSize] = "stale", words[kListSize] = "stale";
  EXPECT_EQ(sites.getSiteFilter("http://" + host63 + "/p", FLAG_SCRIPT), FLAG_SCRIPT);
  EXPECT_EQ(sites.getSiteFilter("http://" + host64 + "/p", FLAG_ALL, phrases, words), 0u);
  EXPECT_STREQ(phrases, "");
  EXPECT_STREQ(words, "");
  // Without a site key either: not the global settings.
  EXPECT_EQ(sites.getSiteFilter(std::string(64, 'z') + ":80/", FLAG_ALL), 0u);
}

TEST_F(SiteFiltersTest, ListsComeFromTheSiteKeyOrTheGlobalSettings) {
  registry::Key k = siteKey("x.y");
  k.setString(kAdListValue, "/site-ad");
  // The key alone is enough to stop the fallback: its lists read as empty, not as the global ones.
  siteKey("bare.y");  // a site key without lists
  char phrases[kListSize], words[kListSize];

  sites.getSiteFilter("x.y:80/", FLAG_ADS | FLAG_PREFETCH, phrases, words);
  EXPECT_STREQ(words, "/site-ad");
  EXPECT_STREQ(phrases, "");  // missing value: empty

  // words still holds "/site-ad" from the call above, so an empty string here proves that the
  // buffer was written.
  sites.getSiteFilter("bare.y:80/", FLAG_ADS | FLAG_PREFETCH, phrases, words);
  EXPECT_STREQ(words, "");

  sites.getSiteFilter("none.com:80/", FLAG_ADS | FLAG_PREFETCH, phrases, words);
  EXPECT_STREQ(words, "/global-ad");
  EXPECT_STREQ(phrases, "global-phrase");

  // A list whose flag is not asked for is left alone.
  char untouched[kListSize] = "as before";
  // The phrase list is asked for by its flag but given no buffer, which the lookup has to accept.
  sites.getSiteFilter("x.y:80/", FLAG_PREFETCH, nullptr, untouched);
  EXPECT_STREQ(untouched, "as before");
}

// Three flags have settings of their own: prefetch_wait gives FLAG_PFDELAY, eatcookies
// FLAG_COOKIES and Prefetch FLAG_PREFETCH. The others come from the bits of FILTER. The empty URL
// has no host and so reads the global entry directly.
TEST_F(SiteFiltersTest, GlobalFlagsFollowTheirSettings) {
  settings.rec.FILTER = 0;
  settings.rec.prefetch_wait = 1;
  settings.rec.eatcookies = 1;
  settings.rec.Prefetch = 1;
  EXPECT_EQ(sites.getSiteFilter("", FLAG_ALL), FLAG_PFDELAY | FLAG_COOKIES | FLAG_PREFETCH);
  // 128 is not a filter flag. It is put in FILTER here and in the mask below, and still must not
  // come back.
  settings.rec.FILTER = FLAG_BKIMAGES | FLAG_BKSOUNDS | FLAG_SCRIPT | 128;
  settings.rec.prefetch_wait = 0;
  EXPECT_EQ(sites.getSiteFilter("", FLAG_ALL | 128), FLAG_COOKIES | FLAG_PREFETCH | FLAG_BKIMAGES | FLAG_BKSOUNDS |
                                                       FLAG_SCRIPT);
  EXPECT_EQ(sites.getSiteFilter("", FLAG_SCRIPT), FLAG_SCRIPT);
}

// ---- sites ----

TEST_F(SiteFiltersTest, AddSiteRefusesBadNamesWithABeep) {
  for (const char* bad : {"", "under_score.com", "a b", "a\\b", "x/y", "h:80"}) {
    // The count keeps running across cases, so it is read anew before each call.
    unsigned beeps = ui::beepCount();
    EXPECT_EQ(sites.addSite(bad), 0) << bad;
    EXPECT_EQ(ui::beepCount(), beeps + 1) << bad;
  }
  // A refused name must not leave an empty key behind.
  EXPECT_TRUE(sites.siteNames().empty());
}

TEST_F(SiteFiltersTest, AddSiteCopiesTheGlobalSettingsIntoMissingValues) {
  bool created = false;
  ASSERT_EQ(sites.addSite("Good-1.example", &created), 1);
  EXPECT_TRUE(created);
  // Opened in lower case although it was added as "Good-1.example": site names are matched without
  // regard to case.
  auto k = openSite("good-1.example");
  ASSERT_TRUE(k);
  for (const FilterFlag& f : kFilterFlags) {
    // The & binds before the ?:, so this is 1 for popup, blink and ads, the flags set by the
    // constructor, and 0 for the rest.
    uint32_t expected = (FLAG_POPUP | FLAG_BLINK | FLAG_ADS) & f.bit ? 1 : 0;
    EXPECT_EQ(k->getDword(f.valueName), expected) << f.valueName;
  }
  EXPECT_EQ(k->getString(kAdListValue), "/global-ad");
  EXPECT_EQ(k->getString(kPrefetchListValue), "global-phrase");

  // Adding it again keeps what the site has.
  k->setDword("popup", 0);
  // Both values now differ from the global ones, popup 0 against 1 and "/own" against
  // "/global-ad", so copying the settings a second time would show.
  k->setString(kAdListValue, "/own");
  // The return value is 1 for a site that exists as well; only created tells the two cases apart.
  ASSERT_EQ(sites.addSite("good-1.example", &created), 1);
  EXPECT_FALSE(created);
  EXPECT_EQ(k->getDword("popup"), 0u);
  EXPECT_EQ(k->getString(kAdListValue), "/own");
  // One name, in the spelling of the first call: the second call reused the key and did not rename
  // it.
  EXPECT_EQ(sites.siteNames(), std::vector<std::string>{"Good-1.example"});
}

TEST_F(SiteFiltersTest, DeleteSiteAndDeleteAllSites) {
  sites.addSite("a.com");
  sites.addSite("b.com");
  sites.addSite("c.com");
  // The extra parentheses keep the commas of the braced list from being taken as macro arguments.
  EXPECT_EQ(sites.siteNames(), (std::vector<std::string>{"a.com", "b.com", "c.com"}));
  EXPECT_EQ(sites.deleteSite("b.com"), 1);
  EXPECT_EQ(sites.deleteSite("b.com"), 0);
  EXPECT_EQ(sites.siteNames(), (std::vector<std::string>{"a.com", "c.com"}));
  EXPECT_EQ(sites.deleteAllSites(), 1);
  EXPECT_TRUE(sites.siteNames().empty());
  EXPECT_EQ(sites.getSiteFilter("a.com", FLAG_POPUP), FLAG_POPUP);  // global again
}

TEST_F(SiteFiltersTest, CreateFiltersKeyTellsWhetherItIsNew) {
  EXPECT_EQ(sites.createFiltersKey(), 1);
  EXPECT_EQ(sites.createFiltersKey(), 0);
  // Gives deleteAllSites a key to remove, so that the check below is not made on an empty
  // registry.
  sites.addSite("a.com");
  sites.deleteAllSites();
  EXPECT_EQ(sites.createFiltersKey(), 0);  // the key itself stays
}

// ---- flags ----

TEST_F(SiteFiltersTest, ToggleFlagOfASiteInvertsItsValue) {
  siteKey("x.y").setDword("popup", 0);
  EXPECT_EQ(sites.toggleFlag("x.y", FLAG_POPUP), 1);
  EXPECT_EQ(sites.getSiteFilter("x.y", FLAG_POPUP), FLAG_POPUP);
  EXPECT_EQ(sites.toggleFlag("x.y", FLAG_POPUP), 1);
  EXPECT_EQ(sites.getSiteFilter("x.y", FLAG_POPUP), 0u);
  // A missing value counts as off; a missing key is created.
  EXPECT_EQ(sites.toggleFlag("new.y", FLAG_COOKIES), 1);
  EXPECT_EQ(openSite("new.y")->getDword("cookies"), 1u);
  // Not filter flags.
  EXPECT_EQ(sites.toggleFlag("x.y", 128), 0);
  // Exactly one flag can be toggled per call; a combination of two valid ones is refused.
  EXPECT_EQ(sites.toggleFlag("x.y", FLAG_POPUP | FLAG_BLINK), 0);
  EXPECT_EQ(sites.toggleFlag("bad name", FLAG_POPUP), 0);
}

// Yes gives each site the new global value; it does not invert what the site had. Global blink
// goes from 1 to 0, and b.com, set to 0 below, must stay at 0 where an inversion would make it 1.
TEST_F(SiteFiltersTest, ToggleGlobalFlagAsksAndAnswerYesSetsEverySite) {
  sites.addSite("a.com");
  sites.addSite("b.com");
  openSite("b.com")->setDword("blink", 0);
  for (const FilterFlag& f : kFilterFlags) {
    SCOPED_TRACE(f.valueName);
    // Made anew for each flag, so calls() holds only the question of this pass.
    qv::test::MessageBoxRecorder yes(ui::Answer::Yes);
    bool before = sites.getSiteFilter("", f.bit) != 0;
    // Taken before the toggle to show that one toggle saves the settings exactly once.
    unsigned saves = settings.saveCount();
    ASSERT_EQ(sites.toggleFlag("", f.bit), 1);
    EXPECT_EQ(sites.getSiteFilter("", FLAG_ALL) & f.bit, before ? 0u : f.bit);
    EXPECT_EQ(settings.saveCount(), saves + 1);
    std::vector<ui::MessageBoxRequest> calls = yes.calls();
    ASSERT_EQ(calls.size(), 1u);
    const ui::MessageBoxRequest& q = calls[0];
    EXPECT_EQ(q.text, "Do you want this change to affect all\nof the websites you've configured?");
    EXPECT_EQ(q.caption, "Quorvanta");
    EXPECT_EQ(q.buttons, ui::Buttons::YesNo);
    // defaultButton is an index into the answers of the button set, so it is translated before the
    // comparison. The default leaves the sites as they are.
    EXPECT_EQ(ui::answersOf(q.buttons).at(q.defaultButton), ui::Answer::No);
    for (const char* site : {"a.com", "b.com"})
      EXPECT_EQ(openSite(site)->getDword(f.valueName), before ? 0u : 1u) << site;
  }
  // The saved record holds the new global value.
  EXPECT_EQ(savedRecord().FILTER, settings.rec.FILTER.load());
}

TEST_F(SiteFiltersTest, ToggleGlobalFlagAnsweredNoLeavesTheSites) {
  sites.addSite("a.com");  // popup 1, from the global setting
  qv::test::MessageBoxRecorder no(ui::Answer::No);
  ASSERT_EQ(sites.toggleFlag("", FLAG_POPUP), 1);
  EXPECT_EQ(sites.getSiteFilter("", FLAG_POPUP), 0u);
  EXPECT_EQ(openSite("a.com")->getDword("popup"), 1u);
  EXPECT_EQ(no.calls().size(), 1u);
}

// ---- word lists ----

struct AddCase {
  WordList list;
  const char* word;
  int result;
  // The whole list after the call; for a refused word this is the unchanged list.
  const char* after;
};

// What a word may contain depends on the separator of its list. Ad words are separated by white
// space, so a blank or a tab is refused. Phrases are separated by commas, so "next page" is one
// valid entry and "a,b" is not.
TEST_F(SiteFiltersTest, AddWordAndItsRefusals) {
  const AddCase cases[] = {
      {WordList::Ads, "", 0, "Banner /x"},
      {WordList::Ads, "two words", 0, "Banner /x"},
      {WordList::Ads, "tab\tbed", 0, "Banner /x"},
      {WordList::Ads, "banner", 0, "Banner /x"},   // already there, in another case
      {WordList::Ads, "/X", 0, "Banner /x"},
      {WordList::Ads, "/ban", 1, "Banner /x /ban"},  // part of a word is not the word
      {WordList::Prefetch, "a,b", 0, "next,more"},
      {WordList::Prefetch, "NEXT", 0, "next,more"},
      {WordList::Prefetch, "next page", 1, "next,more,next page"},
  };
  for (const AddCase& c : cases) {
    SCOPED_TRACE(c.word);
    // Both lists are written again for each case, since an accepted word would otherwise still be
    // there for the next one.
    registry::Key k = siteKey("x.y");
    k.setString(kAdListValue, "Banner /x");
    k.setString(kPrefetchListValue, "next,more");
    EXPECT_EQ(sites.addWord("x.y", c.list, c.word), c.result);
    EXPECT_EQ(siteList("x.y", c.list == WordList::Ads ? kAdListValue : kPrefetchListValue), c.after);
  }
}

TEST_F(SiteFiltersTest, AddWordKeepsTheListWithinItsBuffer) {
  // 4090 characters, a separator and 4 more make 4095: the most that fits.
  std::string list(4090, 'a');
  siteKey("x.y").setString(kAdListValue, list);
  // 4090 + 1 + 5 would make 4096, one too many. The list must be untouched by this refusal, as the
  // next call starts from 4090 characters again.
  EXPECT_EQ(sites.addWord("x.y", WordList::Ads, "bbbbb"), 0);
  EXPECT_EQ(sites.addWord("x.y", WordList::Ads, "bbbb"), 1);
  EXPECT_EQ(siteList("x.y", kAdListValue), list + " bbbb");
  // An empty list takes the word without a separator.
  siteKey("e.y").setString(kPrefetchListValue, "");
  EXPECT_EQ(sites.addWord("e.y", WordList::Prefetch, "next"), 1);
  EXPECT_EQ(siteList("e.y", kPrefetchListValue), "next");
  // A site without a key has no list to change.
  unsigned beeps = ui::beepCount();
  EXPECT_EQ(sites.addWord("none.y", WordList::Ads, "/w"), 0);
  EXPECT_EQ(ui::beepCount(), beeps + 1);
  // Unlike toggleFlag, addWord does not create a missing site key.
  EXPECT_FALSE(openSite("none.y"));
}

struct RemoveCase {
  WordList list;
  const char* before;
  const char* word;
  int result;
  const char* after;
};

// A first entry goes with the separator after it, a later one with the separators before it: "a  b
// c" loses "b" and two blanks and keeps three. Matching ignores case and compares whole entries,
// so the "next" inside "not next door" stays, and "x,y" is not found because it spans two entries.
TEST_F(SiteFiltersTest, RemoveWordCutsAWholeEntryWithItsSeparators) {
  const RemoveCase cases[] = {
      {WordList::Ads, "a b c", "b", 1, "a c"},
      {WordList::Ads, "a b c", "a", 1, "b c"},
      {WordList::Ads, "a b c", "c", 1, "a b"},
      {WordList::Ads, "a b c", "B", 1, "a c"},
      {WordList::Ads, "a  b   c", "b", 1, "a   c"},
      {WordList::Ads, "only", "only", 1, ""},
      {WordList::Ads, "/ad. /ad. x", "/ad.", 1, "/ad. x"},  // the first of two
      {WordList::Ads, "/ad. x", "/ad", 0, "/ad. x"},        // only whole entries
      {WordList::Ads, "a b", "", 0, "a b"},
      {WordList::Prefetch, "x,y,z", "Y", 1, "x,z"},
      {WordList::Prefetch, "next,not next door", "next", 1, "not next door"},
      {WordList::Prefetch, "x,y", "x,y", 0, "x,y"},
  };
  for (const RemoveCase& c : cases) {
    SCOPED_TRACE(std::string(c.before) + " - " + c.word);
    const char* value = c.list == WordList::Ads ? kAdListValue : kPrefetchListValue;
    siteKey("x.y").setString(value, c.before);
    EXPECT_EQ(sites.removeWord("x.y", c.list, c.word), c.result);
    EXPECT_EQ(siteList("x.y", value), c.after);
  }
}

// An empty site name selects the global settings. Each edit has to show in the settings in memory
// and in the program's registry key.
TEST_F(SiteFiltersTest, GlobalListsAreChangedAndSaved) {
  ASSERT_EQ(sites.addWord("", WordList::Ads, "/more"), 1);
  EXPECT_STREQ(settings.AdList, "/global-ad /more");
  ASSERT_EQ(sites.addWord("", WordList::Prefetch, "later"), 1);
  EXPECT_STREQ(settings.PrefetchPhraseList, "global-phrase,later");
  // The entry is found despite its different case, and the separator after it goes too, leaving
  // "/more" without a leading blank.
  ASSERT_EQ(sites.removeWord("", WordList::Ads, "/GLOBAL-AD"), 1);
  EXPECT_STREQ(settings.AdList, "/more");
  auto program = settings.openProgramKey();
  ASSERT_TRUE(program);
  EXPECT_EQ(program->getString("AdList"), "/more");
  EXPECT_EQ(program->getString("PrefetchPhraseList"), "global-phrase,later");
}

TEST_F(SiteFiltersTest, EveryAdWordChangeSetsLastAdKWModTime) {
  siteKey("x.y").setString(kAdListValue, "/a");
  struct Step {
    const char* what;
    // Run in the loop below, not when the table is built. The order matters: "/B" is refused only
    // because "/b" was added earlier, and "/c" must be added before it can be removed.
    std::function<int()> change;
    int result;
    // Separate from result because adding a phrase succeeds without touching the ad-list time.
    bool adChange;
  };
  const Step steps[] = {
      {"site add", [&] { return sites.addWord("x.y", WordList::Ads, "/b"); }, 1, true},
      {"site remove", [&] { return sites.removeWord("x.y", WordList::Ads, "/a"); }, 1, true},
      {"global add", [&] { return sites.addWord("", WordList::Ads, "/c"); }, 1, true},
      {"global remove", [&] { return sites.removeWord("", WordList::Ads, "/c"); }, 1, true},
      {"refused add", [&] { return sites.addWord("x.y", WordList::Ads, "/B"); }, 0, false},
      {"missing remove", [&] { return sites.removeWord("", WordList::Ads, "/none"); }, 0, false},
      {"phrase add", [&] { return sites.addWord("", WordList::Prefetch, "p"); }, 1, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // Moves the clock on before each step, so a new stamp cannot equal the one left by the step
    // before.
    fakeNow += 10;
    int32_t before = settings.rec.LastAdKWModTime;
    EXPECT_EQ(s.change(), s.result);
    if (s.adChange) {
      EXPECT_EQ(settings.rec.LastAdKWModTime, fakeNow);
      // The time is also saved at once, even when the word list changed belongs to a site.
      EXPECT_EQ(savedRecord().LastAdKWModTime, fakeNow);
    } else {
      EXPECT_EQ(settings.rec.LastAdKWModTime, before);
    }
  }
}

}  // namespace
}  // namespace qv::filter::test
