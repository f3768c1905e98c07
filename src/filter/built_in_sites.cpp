// The built-in site rules, in their fixed order.
#include "filter/built_in_sites.h"

#include "filter/site_filters.h"

namespace qv::filter {
namespace {

// The "next page" arrow of the technology news site's articles.
constexpr char kNextArrowPhrase[] = "[>>]";
// The second area of the portal's navigation image map.
constexpr char kMapSelectionPhrase[] = "\"mbnav\" Selection #2";
constexpr char kOffsiteWordToDrop[] = "<offsite>";
constexpr char kBannerWordToDrop[] = "/banner";
constexpr char kAdParameterWordToDrop[] = "&ad=";
constexpr char kListingsAdWord[] = "rbitmap";
// The Dutch newspaper marks its ads with "begin oas tag" ... "einde oas tag".
constexpr char kOasCutRule[] = "cp:begin+oas+tag|einde+oas+tag";

struct Rule {
  const char* site;
  bool add;  // add the word, else remove it
  WordList list;
  const char* word;
};

constexpr Rule kRules[] = {
    {kTechNewsSite, true, WordList::Prefetch, kNextArrowPhrase},
    {kLocalTvNewsSite, false, WordList::Ads, kOffsiteWordToDrop},
    {kYahooSite, true, WordList::Prefetch, kMapSelectionPhrase},
    {kNewspaperSite, false, WordList::Ads, kBannerWordToDrop},
    {kNewspaperSite, false, WordList::Ads, kOffsiteWordToDrop},
    {kTvNewsNetworkSite, false, WordList::Ads, kAdParameterWordToDrop},
    {kTvListingsSite, true, WordList::Ads, kListingsAdWord},
    {kDutchNewspaperSite, true, WordList::Ads, kOasCutRule},
};

}  // namespace

void registerBuiltInSiteRules(SiteFilters& sites) {
  for (const Rule& r : kRules) {
    sites.addSite(r.site);
    if (r.add) {
      sites.addWord(r.site, r.list, r.word);
    } else {
      sites.removeWord(r.site, r.list, r.word);
    }
  }
}

}  // namespace qv::filter
