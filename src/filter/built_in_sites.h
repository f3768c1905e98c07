// The site rules the program ships with: a few sites whose pages need their
// own prefetch phrase, ad word or cut rule. They are written once, into a
// `Filters` key that start-up has just created.
#pragma once

namespace qv::filter {

class SiteFilters;

// The sites of the built-in rules.
inline constexpr char kTechNewsSite[] = "zdnet.com";
inline constexpr char kLocalTvNewsSite[] = "ktvu.com";
inline constexpr char kYahooSite[] = "yahoo.com";
inline constexpr char kNewspaperSite[] = "nytimes.com";
inline constexpr char kTvNewsNetworkSite[] = "cnn.com";
inline constexpr char kTvListingsSite[] = "tvguide.com";
inline constexpr char kDutchNewspaperSite[] = "telegraaf.nl";

// Adds each site as the "Add" button does (flags and lists from the global
// settings), then changes one list of it through the window's word
// operations, so every ad-list change also marks the cached verdicts stale.
void registerBuiltInSiteRules(SiteFilters& sites);

}  // namespace qv::filter
