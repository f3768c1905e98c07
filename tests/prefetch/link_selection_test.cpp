// Link selection for prefetching: the phrase forms and their passes over
// tables of texts and URLs, the refusal of program downloads, and one
// selection pass over a page built with the scanner's link recorder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "filter/link_records.h"
#include "filter/page_state.h"
#include "filter/site_filters.h"
#include "platform/registry.h"
#include "prefetch/link_selection.h"
#include "settings/settings.h"
#include "store/memfile.h"
#include "support/temp_home.h"

namespace qv::prefetch {
namespace {

struct PhraseCase {
  const char* phrases;
  const char* text;
  const char* url;
  int chosen;
};

class PrefetchPhraseTest : public ::testing::TestWithParam<PhraseCase> {};

TEST_P(PrefetchPhraseTest, ChoosesAsThePhrasesSay) {
  const PhraseCase& c = GetParam();
  int32_t count = 0;
  EXPECT_EQ(phraseMatch(c.text, c.phrases, c.url, &count, 10), c.chosen)
      << "phrases '" << c.phrases << "' text '" << c.text << "' url '" << c.url << "'";
}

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
  for (int i = 0; i < 25; ++i)
    chosen += phraseMatch("story", "url:/news/", "http://a.test/news/" + std::to_string(i), &count, 10);
  EXPECT_EQ(chosen, 10);
  EXPECT_EQ(count, 10);
  // Text phrases go on choosing once the count is spent.
  EXPECT_EQ(phraseMatch("next", "url:/news/,next", "http://a.test/news/x", &count, 10), 1);
  EXPECT_EQ(count, 10);
}

TEST(PrefetchPhraseCount, UrlVetoesCountToo) {
  int32_t count = 0;
  EXPECT_EQ(phraseMatch("next", "next,not url:/ads/", "http://a.test/ads/1", &count, 10), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(phraseMatch("next", "url:/a.test/,not url:/ads/", "http://a.test/ads/1", &count, 10), 0);
  EXPECT_EQ(count, 3);
}

TEST(PrefetchFetchable, RefusesProgramDownloads) {
  struct Case {
    const char* url;
    int ok;
  } cases[] = {{"http://a.test/setup.exe", 0}, {"http://a.test/SETUP.EXE", 0}, {"a/b.exe", 1} /* under 9 */,
               {"abcd.exe", 1}, {"abcde.exe", 0}, {"http://a.test/setup.exe?x", 1}, {"http://a.test/", 1}, {"", 1}};
  for (const Case& c : cases) EXPECT_EQ(fetchableURL(c.url), c.ok) << c.url;
}

// One page with its link records, as the scanner leaves it.
class PrefetchChooseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings.rec.Prefetch = 1;
    copyText(settings.PrefetchPhraseList, "next");
    page.tag.assign("site.test:80/dir/index.html");
    page.H = &state;
    ASSERT_EQ(filter::initPageState(state, "http://site.test/dir/index.html", ""), 1);
  }
  void TearDown() override { page.H = nullptr; }

  void link(const std::string& href, const std::string& text) {
    filter::openLink(state, "<a href=\"" + href + "\">");
    for (char c : text) filter::appendLinkChar(state, c);
    filter::closeLink(state);
  }
  // The page's first GET form is complete with this URL.
  void completeForm(const char* url) {
    state.form.formState = 4;
    copyText(state.form.formUrl, url);
  }
  std::vector<std::string> choose(int32_t max = 10) {
    std::vector<std::string> out;
    int n = choosePrefetchLinks(page, "", filters, max, out);
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
  }

  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  filter::SiteFilters filters{settings};
  filter::PAGESTATE state;
  store::MEMFILE page;
};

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
  copyText(settings.PrefetchPhraseList, "n\xe4" "chste");
  link("b.html", "N&auml;chste Seite");
  EXPECT_EQ(choose(), std::vector<std::string>{"http://site.test/dir/b.html"});
}

TEST_F(PrefetchChooseTest, UrlPhraseChoosesAtMostPrefetchMaxPerPass) {
  copyText(settings.PrefetchPhraseList, "url:/news/");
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

TEST_F(PrefetchChooseTest, PageWithoutPageStateGivesNothing) {
  page.H = nullptr;
  EXPECT_TRUE(choose().empty());
}

}  // namespace
}  // namespace qv::prefetch
