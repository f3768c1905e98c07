// Link selection for prefetching: the phrase forms and their passes over
// tables of texts and URLs, the refusal of program downloads, of links that
// are not plain http:// ones and of links that act, and one selection pass
// over a page built with the scanner's link recorder.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "filter/link_records.h"
#include "filter/page_state.h"
#include "filter/site_filters.h"
#include "platform/registry.h"
#include "prefetch/action_links.h"
#include "prefetch/link_selection.h"
#include "settings/settings.h"
#include "store/memfile.h"
#include "support/temp_home.h"

namespace qv::prefetch {
namespace {

// One row of the phrase table. The fields run list, text, URL, while phraseMatch takes the text
// before the list, so keep the two orders apart when adding rows; chosen is the expected return
// value, 1 or 0.
struct PhraseCase {
  const char* phrases;
  const char* text;
  const char* url;
  int chosen;
};

class PrefetchPhraseTest : public ::testing::TestWithParam<PhraseCase> {};

TEST_P(PrefetchPhraseTest, ChoosesAsThePhrasesSay) {
  const PhraseCase& c = GetParam();
  // The count starts at 0 for each row and the limit is 10, so no row comes near the limit on url:
  // phrases; the PrefetchPhraseCount tests cover that.
  int32_t count = 0;
  EXPECT_EQ(phraseMatch(c.text, c.phrases, c.url, &count, 10), c.chosen)
      << "phrases '" << c.phrases << "' text '" << c.text << "' url '" << c.url << "'";
}

// Phrases are tried in list order. With "more,stories" the text "More like this stories" gives 0,
// because the phrase "more" settles the answer before "stories" is looked at; with "more,not
// stories" it settles it as 1 before the veto is reached. Otherwise a later veto outweighs an
// earlier match: "next,not next door" refuses "next door". The special treatment needs "more" as
// the whole phrase, so "more news" still chooses a text containing "like this".
INSTANTIATE_TEST_SUITE_P(
    Table, PrefetchPhraseTest,
    ::testing::Values(
        // The default list.
        PhraseCase{"next", "Next page", "http://a.test/2", 1}, PhraseCase{"next", "NEXT >>", "http://a.test/2", 1},
        PhraseCase{"next", "Continue", "http://a.test/next.html", 0},
        // Empty lists and empty phrases choose nothing.
        PhraseCase{"", "next", "http://a.test/", 0}, PhraseCase{" , ;", "next", "http://a.test/", 0},
        // Vetoes.
        PhraseCase{"next,not next door", "next door", "http://a.test/", 0},
        PhraseCase{"next,not next door", "next", "http://a.test/", 1},
        PhraseCase{"next;not next door", "Next Door", "http://a.test/", 0},
        PhraseCase{"not next", "next", "http://a.test/", 0},  // a veto alone chooses nothing
        PhraseCase{"next,not url:/shop/", "next", "http://a.test/shop/2", 0},
        PhraseCase{"next,not url:/shop/", "next", "http://a.test/news/2", 1},
        // The "not " test is made before trimming: a blank before it makes a plain phrase.
        PhraseCase{"next, not next door", "next door", "http://a.test/", 1},
        // "more" as the whole phrase, decided at once.
        PhraseCase{"more", "More stories", "http://a.test/", 1},
        PhraseCase{"more", "More like this", "http://a.test/", 0},
        PhraseCase{"more,not stories", "More stories", "http://a.test/", 1},
        PhraseCase{"more,stories", "More like this stories", "http://a.test/", 0},
        PhraseCase{"more news", "More news like this", "http://a.test/", 1},
        // Trimming, separators, case.
        PhraseCase{"  weiter ;  next  ", "Weiter", "http://a.test/", 1},
        PhraseCase{"foo,bar;next", "next", "http://a.test/", 1},
        // "url:" phrases look at the URL, not the text.
        PhraseCase{"url:/news/", "anything", "http://a.test/NEWS/1", 1},
        PhraseCase{"url:/news/", "/news/", "http://a.test/sport/1", 0},
        PhraseCase{"url: /news/ ", "x", "http://a.test/news/1", 1},
        PhraseCase{"url:", "url:", "http://a.test/", 1}));  // no rest: a text phrase

TEST(PrefetchPhraseCount, UrlPhrasesChooseOnlyBelowTheLimit) {
  int32_t count = 0;
  int chosen = 0;
  // All 25 URLs contain /news/. The calls for i = 0 to 9 raise the shared count to 10, and from i
  // = 10 on the phrase chooses nothing.
  for (int i = 0; i < 25; ++i)
    chosen += phraseMatch("story", "url:/news/", "http://a.test/news/" + std::to_string(i), &count, 10);
  EXPECT_EQ(chosen, 10);
  EXPECT_EQ(count, 10);
  // Text phrases go on choosing once the count is spent.
  EXPECT_EQ(phraseMatch("next", "url:/news/,next", "http://a.test/news/x", &count, 10), 1);
  // The url: phrase matches here too, but a spent count is not raised further; the choice came
  // from "next" alone.
  EXPECT_EQ(count, 10);
}

// The count belongs to the caller and runs on across the two calls. In the first, the text phrase
// "next" costs nothing and the matching url: veto costs one, giving 1. In the second, the choosing
// url: phrase costs one and the veto another, giving 3, although neither call chooses the link.
TEST(PrefetchPhraseCount, UrlVetoesCountToo) {
  int32_t count = 0;
  EXPECT_EQ(phraseMatch("next", "next,not url:/ads/", "http://a.test/ads/1", &count, 10), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(phraseMatch("next", "url:/a.test/,not url:/ads/", "http://a.test/ads/1", &count, 10), 0);
  EXPECT_EQ(count, 3);
}

// The extension is looked for at the very end of the URL, in any case, so a query after it
// ("setup.exe?x") lets the URL through. URLs under nine characters are not refused: "abcd.exe" has
// eight and passes, "abcde.exe" has nine and does not.
TEST(PrefetchFetchable, RefusesProgramDownloads) {
  struct Case {
    const char* url;
    int ok;
  } cases[] = {{"http://a.test/setup.exe", 0}, {"http://a.test/SETUP.EXE", 0}, {"a/b.exe", 1} /* under 9 */,
               {"abcd.exe", 1}, {"abcde.exe", 0}, {"http://a.test/setup.exe?x", 1}, {"http://a.test/", 1}, {"", 1}};
  for (const Case& c : cases) EXPECT_EQ(fetchableURL(c.url), c.ok) << c.url;
}

TEST(PrefetchHttpLink, OnlyPlainHttpUrlsThatNameAServer) {
  struct Case {
    const char* url;
    int ok;
  } cases[] = {
      {"http://a.test/x", 1}, {"HTTP://A.TEST/X", 1}, {"http://a.test", 1}, {"http://a.test:8080/x", 1},
      {"http://a.test:65535/", 1}, {"http://[::1]:8080/x", 1}, {"http://[::1]/x", 1},
      {"http://a.test/x?u=https://b.test/", 1},
      // Every other scheme.
      {"https://a.test/x", 0}, {"ftp://a.test/x", 0}, {"file:///etc/passwd", 0}, {"javascript:void(0)", 0},
      {"mailto:a@a.test", 0}, {"data:text/html,x", 0}, {"about:blank", 0}, {"tel:+4930123", 0},
      {"//a.test/x", 0}, {"x.html", 0}, {"", 0},
      // What the URL parser would read as a server named "https", or no port.
      {"http://https://a.test/x", 0}, {"http://a.test:/x", 0}, {"http://a.test:0/", 0},
      {"http://a.test:65536/", 0}, {"http://a.test:8o/", 0}, {"http://a.test:123456/", 0},
      // No host, or more than a host.
      {"http://", 0}, {"http:///x", 0}, {"http://:80/x", 0}, {"http://user:pw@a.test/", 0},
      {"http://a.test?x=1", 0}, {"http://a.test#top", 0}, {"http://a test/", 0}, {"http://[::1/x", 0},
      {"http://[::1]x/", 0}};
  for (const Case& c : cases) EXPECT_EQ(httpLink(c.url), c.ok) << c.url;
}

struct ActionCase {
  const char* text;
  const char* url;
  int action;
};

// gtest finds this function by argument-dependent lookup, so it has to stay in the namespace of
// ActionCase. Without it gtest would show a row as the raw bytes of the struct, which are pointers
// and say nothing about the case.
void PrintTo(const ActionCase& c, std::ostream* os) { *os << "'" << c.text << "' " << c.url; }

class PrefetchActionTest : public ::testing::TestWithParam<ActionCase> {};

TEST_P(PrefetchActionTest, ReadsTextAsWordsAndUrlPartsAsWholes) {
  const ActionCase& c = GetParam();
  EXPECT_EQ(actionLink(c.text, c.url), c.action) << "text '" << c.text << "' url '" << c.url << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PrefetchActionTest,
    ::testing::Values(
        // Texts: whole words, in any case, with anything between them.
        ActionCase{"Log out", "http://a.test/x", 1}, ActionCase{"LOGOUT", "http://a.test/x", 1},
        ActionCase{"Sign-out (alice)", "http://a.test/x", 1}, ActionCase{"signout", "http://a.test/x", 1},
        ActionCase{"Log off", "http://a.test/x", 1}, ActionCase{"Delete post", "http://a.test/x", 1},
        ActionCase{"[remove]", "http://a.test/x", 1}, ActionCase{"Unsubscribe", "http://a.test/x", 1},
        ActionCase{"Add to cart", "http://a.test/x", 1}, ActionCase{"add-to-cart", "http://a.test/x", 1},
        ActionCase{"AddToCart", "http://a.test/x", 1}, ActionCase{"Buy now", "http://a.test/x", 1},
        ActionCase{"Checkout", "http://a.test/x", 1}, ActionCase{"Purchase", "http://a.test/x", 1},
        ActionCase{"Order now!", "http://a.test/x", 1}, ActionCase{"Vote", "http://a.test/x", 1},
        ActionCase{"Like (12)", "http://a.test/x", 1}, ActionCase{"+ Follow", "http://a.test/x", 1},
        ActionCase{"Subscribe", "http://a.test/x", 1}, ActionCase{"Next page, then log out", "http://a.test/x", 1},
        // Near misses in the text.
        ActionCase{"Buyers guide", "http://a.test/x", 0}, ActionCase{"Deleted scenes", "http://a.test/x", 0},
        ActionCase{"Next", "http://a.test/x", 0}, ActionCase{"Followers", "http://a.test/x", 0},
        ActionCase{"Likes", "http://a.test/x", 0}, ActionCase{"Removal", "http://a.test/x", 0},
        ActionCase{"Sort order", "http://a.test/x", 0}, ActionCase{"Check out chapter 2", "http://a.test/x", 0},
        ActionCase{"Login", "http://a.test/x", 0}, ActionCase{"Log", "http://a.test/x", 0},
        ActionCase{"Catalogue out now", "http://a.test/x", 0}, ActionCase{"", "http://a.test/x", 0},
        // URLs: a path segment without its extension or parameters, a query
        // name or value, that is the action and nothing else.
        ActionCase{"Next", "http://a.test/logout", 1}, ActionCase{"Next", "http://a.test/user/logout.php", 1},
        ActionCase{"Next", "http://a.test/sign-out/", 1}, ActionCase{"Next", "http://a.test/Log_Out", 1},
        ActionCase{"Next", "http://a.test/log%20out", 1}, ActionCase{"Next", "http://a.test/logout;jsessionid=A1", 1},
        ActionCase{"Next", "http://a.test/cart/add_to_cart?id=5", 1},
        ActionCase{"Next", "http://a.test/shop?add-to-cart=5", 1}, ActionCase{"Next", "http://a.test/?logout", 1},
        ActionCase{"Next", "http://a.test/index.php?action=delete&id=3", 1},
        ActionCase{"Next", "http://a.test/p?a=1;do=remove", 1}, ActionCase{"Next", "http://a.test/vote/up/12", 1},
        ActionCase{"Next", "http://a.test/check-out", 1}, ActionCase{"Next", "http://a.test/s?q=buy+now", 1},
        // Near misses in the URL.
        ActionCase{"Next", "http://a.test/buyers-guide.html", 0},
        ActionCase{"Next", "http://a.test/deleted-scenes/2", 0},
        ActionCase{"Next", "http://a.test/how-to-remove-stains.html", 0},
        ActionCase{"Next", "http://a.test/followers?page=2", 0}, ActionCase{"Next", "http://a.test/likes.html", 0},
        ActionCase{"Next", "http://a.test/story?page=2&ref=voted", 0},
        ActionCase{"Next", "http://logout.a.test/page2", 0},  // the host is not read
        ActionCase{"Next", "http://a.test/page2#delete", 0},  // nor the fragment
        ActionCase{"Next", "http://a.test/page2", 0}));

// One page with its link records, as the scanner leaves it.
class PrefetchChooseTest : public ::testing::Test {
 protected:
  // Builds a page at /dir/index.html, so that "page2.html" resolves to /dir/page2.html. The choice
  // reads the settings at each pass, which lets a test replace the phrase list after this has run.
  // If the assertion on the page state fails, gtest skips the test body.
  void SetUp() override {
    settings.rec.Prefetch = 1;
    copyText(settings.PrefetchPhraseList, "next");
    page.tag.assign("site.test:80/dir/index.html");
    page.H = &state;
    ASSERT_EQ(filter::initPageState(state, "http://site.test/dir/index.html", ""), 1);
  }
  // The page state is a member of this fixture, so the page's pointer to it is cleared before the
  // members are destroyed.
  void TearDown() override { page.H = nullptr; }

  // Feeds one link through the recorder in the order it needs: open with the tag, then the text
  // character by character, then close. The href goes into the tag unescaped, so it must not
  // contain a double quote; entities in the text are passed on undecoded.
  void link(const std::string& href, const std::string& text) {
    filter::openLink(state, "<a href=\"" + href + "\">");
    for (char c : text) filter::appendLinkChar(state, c);
    filter::closeLink(state);
  }
  // The page's first GET form is complete with this URL.
  void completeForm(const char* url) {
    // State 4 is what the pass accepts as complete; IncompleteOrEmptyFormIsNotChosen shows that 3
    // is not enough.
    state.form.formState = 4;
    copyText(state.form.formUrl, url);
  }
  // Runs one pass into a fresh vector, so the returned number has to equal the vector's size; that
  // check thus runs in every test using this helper.
  std::vector<std::string> choose(int32_t max = 10) {
    std::vector<std::string> out;
    int n = choosePrefetchLinks(page, "", filters, max, out);
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
  }

  // The order of these members matters: the registry lies in the temporary home, the settings need
  // the registry and the filters need the settings. Destruction runs the other way, so the home
  // goes last.
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  filter::SiteFilters filters{settings};
  filter::PAGESTATE state;
  store::MEMFILE page;
};

// The form URL comes first although it was completed after the links were recorded. "About us"
// matches no phrase, and setup.exe matches "next" but is refused as a program download, which
// leaves two of the four links.
TEST_F(PrefetchChooseTest, FormUrlFirstThenMatchingLinksInOrder) {
  link("page2.html", "Next page");
  link("/about.html", "About us");
  link("http://other.test/x", "NEXT &gt;&gt;");
  link("setup.exe", "Next version");
  completeForm("http://site.test/search?q=cats&b=Next+10");
  EXPECT_EQ(choose(), (std::vector<std::string>{"http://site.test/search?q=cats&b=Next+10",
                                                "http://site.test/dir/page2.html", "http://other.test/x"}));
}

TEST_F(PrefetchChooseTest, IncompleteOrEmptyFormIsNotChosen) {
  link("page2.html", "Next");
  state.form.formState = 3;
  copyText(state.form.formUrl, "http://site.test/search?q=cats");
  EXPECT_EQ(choose(), std::vector<std::string>{"http://site.test/dir/page2.html"});
  state.form.formState = 4;
  state.form.formUrl[0] = '\0';
  EXPECT_EQ(choose(), std::vector<std::string>{"http://site.test/dir/page2.html"});
}

TEST_F(PrefetchChooseTest, EntitiesInTheTextAreDecodedBeforeTheTest) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the "c"
  // of "chste" is one. The phrase holds the single byte 0xE4, so &auml; has to decode to that byte
  // for the link to match.
  copyText(settings.PrefetchPhraseList, "n\xe4" "chste");
  link("b.html", "N&auml;chste Seite");
  EXPECT_EQ(choose(), std::vector<std::string>{"http://site.test/dir/b.html"});
}

TEST_F(PrefetchChooseTest, UrlPhraseChoosesAtMostPrefetchMaxPerPass) {
  copyText(settings.PrefetchPhraseList, "url:/news/");
  // Thirty matching links are more than any limit tried below, so each result size shows the limit
  // and not the supply.
  for (int i = 0; i < 30; ++i) link("/news/" + std::to_string(i), "story");
  EXPECT_EQ(choose(10).size(), 10u);
  EXPECT_EQ(choose(15).size(), 15u);
  EXPECT_EQ(choose(3).size(), 10u);  // below 10 is taken as 10
  EXPECT_EQ(choose(10).size(), 10u);  // each pass counts afresh
}

TEST_F(PrefetchChooseTest, SiteWithPrefetchOffGetsNothing) {
  link("page2.html", "Next");
  completeForm("http://site.test/search?q=x");
  settings.rec.Prefetch = 0;
  EXPECT_TRUE(choose().empty());
  // A site key of its own decides for its pages, with its own phrases.
  settings.rec.Prefetch = 1;
  // The toggles show that the new site key starts with prefetching on: one toggle empties the
  // result, the second brings it back. Its phrase list starts with "next", which removeWord then
  // takes out, so page2.html is no longer chosen while "Weiter" is. The form URL needs no phrase
  // and stays.
  ASSERT_EQ(filters.addSite("site.test"), 1);
  ASSERT_EQ(filters.toggleFlag("site.test", filter::FLAG_PREFETCH), 1);
  EXPECT_TRUE(choose().empty());
  ASSERT_EQ(filters.toggleFlag("site.test", filter::FLAG_PREFETCH), 1);
  ASSERT_EQ(filters.removeWord("site.test", filter::WordList::Prefetch, "next"), 1);
  ASSERT_EQ(filters.addWord("site.test", filter::WordList::Prefetch, "weiter"), 1);
  link("p3.html", "Weiter");
  EXPECT_EQ(choose(), (std::vector<std::string>{"http://site.test/search?q=x", "http://site.test/dir/p3.html"}));
}

TEST_F(PrefetchChooseTest, LinksAndFormOfAPageOnAnotherPortKeepItsPort) {
  // Only the page state moves to port 8080; the page's tag still says 80, so the port in the
  // results comes from the state. The form URL names the page's host without a port and gets :8080
  // as well, while the link to else.test stays as written.
  ASSERT_EQ(filter::initPageState(state, "http://site.test:8080/dir/index.html", ""), 1);
  link("/top.html", "Next");
  link("sub/page.html", "Next");
  link("../up.html", "Next");
  link("http://else.test/x", "Next");
  completeForm("http://site.test/search?q=cats&b=Next+10");
  EXPECT_EQ(choose(), (std::vector<std::string>{
                          "http://site.test:8080/search?q=cats&b=Next+10", "http://site.test:8080/top.html",
                          "http://site.test:8080/dir/sub/page.html", "http://site.test:8080/up.html",
                          "http://else.test/x"}));
}

// Of the twelve links the first eight fall to their scheme. The "//" link gains "http:" before it
// is judged, since httpLink refuses that form as it stands. Blanks around an href are dropped, a
// colon inside a query makes no scheme, and an upper-case URL keeps its spelling.
TEST_F(PrefetchChooseTest, OnlyPlainHttpLinksAreChosenAndProtocolRelativeOnesNameTheirHost) {
  link("https://site.test/secure.html", "Next");
  link("javascript:nextPage()", "Next");
  link("data:text/html,next", "Next");
  link("ftp://files.test/next.zip", "Next");
  link("file:///next.html", "Next");
  link("about:blank", "Next");
  link("tel:+4930123", "Next");
  link("news:comp.next", "Next");
  link("//cdn.test/next.html", "Next");
  link("page2.html?from=https://site.test/", "Next");
  link("  page3.html ", "Next");
  link("HTTP://OTHER.TEST/4", "Next");
  EXPECT_EQ(choose(), (std::vector<std::string>{"http://cdn.test/next.html",
                                                "http://site.test/dir/page2.html?from=https://site.test/",
                                                "http://site.test/dir/page3.html", "HTTP://OTHER.TEST/4"}));
}

// Each refused link also matches a phrase, so only the action test can be what drops it:
// logout.html has the text "Next", and the cart link contains /shop/. The form URL passes the same
// test and falls to its query value "delete".
TEST_F(PrefetchChooseTest, ActionLinksAreNeverChosenWhateverChoseThem) {
  copyText(settings.PrefetchPhraseList, "next,log,url:/shop/");
  link("logout.html", "Next");                 // by its URL
  link("page2.html", "Next, then sign out");   // by its text
  link("/shop/add-to-cart?id=1", "Add to cart");
  link("/shop/item1.html", "Item one");
  link("page3.html", "Next");
  completeForm("http://site.test/account?action=delete&b=Next");
  EXPECT_EQ(choose(), (std::vector<std::string>{"http://site.test/shop/item1.html",
                                                "http://site.test/dir/page3.html"}));
  // A form URL that does nothing is still chosen.
  completeForm("http://site.test/search?q=cats&b=Next");
  EXPECT_EQ(choose().front(), "http://site.test/search?q=cats&b=Next");
}

// The ten links recorded first match the url: phrase but are refused, five as actions and five for
// their scheme. If they used up the count of ten, nothing would be left for the twelve good ones,
// so refusal has to come before the phrase is counted.
TEST_F(PrefetchChooseTest, RefusedLinksTakeNoneOfTheUrlChoices) {
  copyText(settings.PrefetchPhraseList, "url:/news/");
  for (int i = 0; i < 5; ++i) link("/news/" + std::to_string(i) + "/unsubscribe", "story");
  for (int i = 0; i < 5; ++i) link("https://site.test/news/s" + std::to_string(i), "story");
  for (int i = 0; i < 12; ++i) link("/news/" + std::to_string(i) + ".html", "story");
  std::vector<std::string> got = choose(10);
  // This has to be an assertion that ends the test, because the loop below indexes ten elements.
  ASSERT_EQ(got.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[i], "http://site.test/news/" + std::to_string(i) + ".html");
}

TEST_F(PrefetchChooseTest, PageWithoutPageStateGivesNothing) {
  page.H = nullptr;
  EXPECT_TRUE(choose().empty());
}

}  // namespace
}  // namespace qv::prefetch
