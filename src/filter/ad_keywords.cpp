// The ad test over one URL: the portal's image host first, then the words of
// the list in order, then the banner size and the off-site rule.
#include "filter/ad_keywords.h"

#include "common/text_search.h"
#include "filter/default_ad_list.h"

namespace qv::filter {
namespace {

constexpr std::string_view kYahooAdFolder = "/a/";
constexpr std::string_view kYahooPromotionFolder = "/promotions/";

// A banner of 468 by 60 and its near sizes; the bounds do not count.
constexpr int kBannerMinWidth = 450, kBannerMaxWidth = 480;
constexpr int kBannerMinHeight = 50, kBannerMaxHeight = 70;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

int classifyAdURL(std::string_view url, std::string_view words, int width, int height,
                  const KnownDomainTest& isKnownDomain) {
  if (findNoCase(url, kYahooImageHost) != npos) {
    if (findNoCase(url, kYahooAdFolder) != npos || findNoCase(url, kYahooPromotionFolder) != npos) return AD_KEYWORD;
    return AD_NONE;
  }

  bool sizeRule = false, offsiteRule = false;
  size_t i = 0;
  while (i < words.size()) {
    while (i < words.size() && isBlank(words[i])) ++i;
    size_t start = i;
    while (i < words.size() && !isBlank(words[i])) ++i;
    std::string_view word = words.substr(start, i - start);
    if (word.empty()) break;
    if (equalsNoCase(word, kSizeWord)) {
      sizeRule = true;
    } else if (equalsNoCase(word, kOffsiteWord)) {
      offsiteRule = true;
    } else if (startsWithNoCase(word, kCutRulePrefix)) {
      continue;  // a rule for the page scanner
    } else if (word.front() == '!') {
      if (findNoCase(url, word.substr(1)) == npos) return AD_KEYWORD;
    } else if (findNoCase(url, word) != npos) {
      return AD_KEYWORD;
    }
  }

  if (sizeRule && width > kBannerMinWidth && width < kBannerMaxWidth && height > kBannerMinHeight &&
      height < kBannerMaxHeight)
    return AD_SIZE;
  if (!offsiteRule) return AD_NONE;
  int known = isKnownDomain ? isKnownDomain(url) : 0;
  return known ? AD_NONE : AD_OFFSITE;
}

}  // namespace qv::filter
