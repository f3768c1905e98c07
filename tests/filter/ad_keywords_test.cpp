// The ad test over URLs and word lists: fragments, the banner-size and
// off-site switches, cut rules, "!" words and the portal image host; and the
// built-in list itself, word by word.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "filter/ad_keywords.h"
#include "filter/default_ad_list.h"

namespace qv::filter {
namespace {

// Splits at each single space and keeps empty pieces, so "a  b" gives "a", "" and "b", and an
// empty list gives one empty word. A doubled space in the built-in list therefore shows up as an
// extra word instead of being skipped.
std::vector<std::string> wordsOf(std::string_view list) {
  std::vector<std::string> w;
  size_t start = 0;
  // The bound is inclusive so that a trailing space still yields a last empty word: for "a " the
  // second round starts at 2, which equals the size, and adds "".
  while (start <= list.size()) {
    size_t end = list.find(' ', start);
    if (end == std::string_view::npos) end = list.size();
    w.emplace_back(list.substr(start, end - start));
    // After the last word end equals the list's size, so start goes one past it and the loop ends.
    start = end + 1;
  }
  return w;
}

TEST(DefaultAdList, HoldsItsWordsInOrderWithThirtyHostFragments) {
  std::vector<std::string> words = wordsOf(kDefaultAdList);
  // Fatal on a mismatch, because the loop below uses the index of a word to read the expected
  // table.
  ASSERT_EQ(words.size(), 96u);
  // The total pins what the loop cannot: host fragments are checked only by their form, so one
  // swapped for a longer or shorter name fails here. With 95 separators, the words themselves add
  // up to 948 characters.
  EXPECT_EQ(std::string_view(kDefaultAdList).size(), 1043u);
  // The fixed words in their order; nullptr stands for a host fragment.
  const char* H = nullptr;
  // Compared by position, so a moved word fails as well as a changed one. "/ad." stands twice
  // because the list holds it twice.
  const std::vector<const char*> expected = {
      "/MemberBanners/", "/plainads/", H, H, H, H, H, H, "adgraphic", H, "adimages", "/image.ng", "/ad/", "/ads/",
      "/ad-images/", "/banner", "/adfiles/", "/sponsor/", "/ad.", "/ad.", "/ad?", "/ad_", "/ad=", "/adbanner/",
      "/adds/", "/adjump", "/adlink", "/adlog", "/adoptimizer", "/ads.", "/ads0", "/adstream.cgi/", "/adv/",
      "/advert/", "/advert", "/banner_ads", "/cgiadman", "/click.ng", "/gtplacer", "/iidest=", "/place-ads/",
      "/rotateads/", "/smartbanner/", "/sponsor", "sponsor/", "/staticads/", ".ads?", H, H, "advertis", "_promo_",
      "_direct_", "ads2.", H, H, "advert", "\"ads/", "&ad=", "&ad_", "-ads/", ".ad?", "=ads/", "?ad=", "?adlink",
      "?advert", "_ad.", "_ads.", "ad-cgi/redirect.cgi", H, "adclick", "adgifs", "adredir", "adserve", H, H, H, H,
      H, H, H, H, H, H, H, H, H, H, H, H, H, "adcenter.", "adservant.", "clickthru?", "wp-adv", "_sponsor", H};
  ASSERT_EQ(expected.size(), 96u);
  int hosts = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    SCOPED_TRACE(i);
    if (expected[i]) {
      EXPECT_EQ(words[i], expected[i]);
      continue;
    }
    ++hosts;
    // A host name part: letters, digits, dots and hyphens, with a dot inside.
    EXPECT_NE(words[i].find('.'), std::string::npos) << words[i];
    EXPECT_EQ(words[i].find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-"), std::string::npos) << words[i];
  }
  // Counts the nullptr entries passed above; the other 66 words were compared literally.
  EXPECT_EQ(hosts, 30);
}

struct ClassifyCase {
  const char* what;
  const char* url;
  const char* words;
  // The picture's size, -1 where it is unknown. The rows put both size bounds outside the range:
  // 451 by 69 is a banner size, while 450, 480, 50 and 70 are not.
  int width, height;
  int known;  // what the known-domain test answers; -1: no test at all
  int verdict;
};

// Rows with several rules fix their rank, whatever their order in the list: a fragment wins over
// the size, and the size over off-site. For the us.yimg.com rows the path decides instead of the
// list: an ad folder is caught with an empty list, and "/i/banner.gif" passes despite "/banner"
// and a matching size.
TEST(ClassifyAdURL, EveryKindOfWord) {
  const ClassifyCase cases[] = {
      {"fragment anywhere, any case", "http://h.com/img/BANNER1.gif", "/x /banner", -1, -1, 0, AD_KEYWORD},
      {"no fragment matches", "http://h.com/img/logo.gif", "/x /banner", -1, -1, 0, AD_NONE},
      {"empty list", "http://h.com/ads/x.gif", "", -1, -1, 0, AD_NONE},
      {"runs of spaces", "http://h.com/y/", "   /x    /y/   ", -1, -1, 0, AD_KEYWORD},
      {"host fragment", "http://ad.doubleclick.net/x", kDefaultAdList, -1, -1, 0, AD_KEYWORD},
      {"banner size", "http://h.com/p.gif", "<size>", 468, 60, 0, AD_SIZE},
      {"size word in any case", "http://h.com/p.gif", "<SIZE>", 451, 69, 0, AD_SIZE},
      {"width bound 450", "http://h.com/p.gif", "<size>", 450, 60, 0, AD_NONE},
      {"width bound 480", "http://h.com/p.gif", "<size>", 480, 60, 0, AD_NONE},
      {"height bound 50", "http://h.com/p.gif", "<size>", 468, 50, 0, AD_NONE},
      {"height bound 70", "http://h.com/p.gif", "<size>", 468, 70, 0, AD_NONE},
      {"unknown size", "http://h.com/p.gif", "<size>", -1, -1, 0, AD_NONE},
      {"size without the word", "http://h.com/p.gif", "/x", 468, 60, 0, AD_NONE},
      {"size word is no fragment", "http://h.com/<size>", "<size>", -1, -1, 0, AD_NONE},
      {"a fragment beats the size", "http://h.com/ad/p.gif", "<size> /ad/", 468, 60, 0, AD_KEYWORD},
      {"off-site, domain unknown", "http://h.com/p.gif", "<offsite>", -1, -1, 0, AD_OFFSITE},
      {"off-site, domain known", "http://h.com/p.gif", "<Offsite>", -1, -1, 1, AD_NONE},
      {"off-site, no domain test", "http://h.com/p.gif", "<offsite>", -1, -1, -1, AD_OFFSITE},
      {"size before off-site", "http://h.com/p.gif", "<offsite> <size>", 468, 60, 0, AD_SIZE},
      {"cut rule is not a fragment", "http://h.com/cp:begin+x", "cp:begin+x|y", -1, -1, 0, AD_NONE},
      {"cut rule in any case", "http://h.com/CP:x", "CP:x", -1, -1, 0, AD_NONE},
      {"! word absent: ad", "http://h.com/other/p.gif", "!keep", -1, -1, 0, AD_KEYWORD},
      {"! word present: no ad", "http://h.com/KEEP/p.gif", "!keep", -1, -1, 0, AD_NONE},
      {"! alone never fires", "http://h.com/p.gif", "!", -1, -1, 0, AD_NONE},
      {"image host ad folder", "http://us.yimg.com/a/ba/x.gif", "", -1, -1, 0, AD_KEYWORD},
      {"image host promotions", "http://us.YIMG.com/promotions/x.gif", "", -1, -1, 0, AD_KEYWORD},
      {"image host, list ignored", "http://us.yimg.com/i/banner.gif", "/banner <size>", 468, 60, 0, AD_NONE},
  };
  for (const ClassifyCase& c : cases) {
    // Made anew for each row, so a row with -1 passes an empty test and not the one of the row
    // before. Its verdict shows that a missing test counts as an unknown domain.
    KnownDomainTest known;
    if (c.known >= 0) known = [&c](std::string_view) { return c.known; };
    EXPECT_EQ(classifyAdURL(c.url, c.words, c.width, c.height, known), c.verdict) << c.what;
  }
}

TEST(ClassifyAdURL, KnownDomainTestSeesTheURLOnlyForTheOffsiteRule) {
  std::vector<std::string> asked;
  // Records each URL it is asked about and answers 0, meaning unknown, so the off-site rule can
  // fire.
  KnownDomainTest known = [&](std::string_view url) {
    asked.emplace_back(url);
    return 0;
  };
  EXPECT_EQ(classifyAdURL("http://h.com/p.gif", "/x", -1, -1, known), AD_NONE);
  // Must come before the second call, which shares the same record.
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(classifyAdURL("http://h.com/p.gif", "<offsite>", -1, -1, known), AD_OFFSITE);
  // Exactly one question, holding the whole URL and not just its host.
  EXPECT_EQ(asked, std::vector<std::string>{"http://h.com/p.gif"});
}

}  // namespace
}  // namespace qv::filter
