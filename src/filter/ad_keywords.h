// The ad test: whether a URL names an advertisement, judged by an ad keyword
// list (fragments, the banner-size and off-site switches, cut rules that the
// test passes over, and "!" words) and by the fixed rule of the portal's
// image host.
#pragma once

#include <functional>
#include <string_view>

namespace qv::filter {

// Verdicts of classifyAdURL.
inline constexpr int AD_KEYWORD = 0;  // a list word matched
inline constexpr int AD_NONE = 1;     // not an ad
inline constexpr int AD_SIZE = 2;     // a banner's size
inline constexpr int AD_OFFSITE = 3;  // from a site none of whose pages were seen

// The whole words that switch the two rules on, and the cut-rule prefix.
inline constexpr char kSizeWord[] = "<size>";
inline constexpr char kOffsiteWord[] = "<offsite>";
inline constexpr char kCutRulePrefix[] = "cp:";

// 1 when the URL's site domain is known to the page-flags store.
using KnownDomainTest = std::function<int(std::string_view url)>;

// The verdict for `url` under the word list `words` (read only). `width` and
// `height` are the size an HTML tag declares for the image, -1 when unknown.
// A word "!text" makes the URL an ad when the URL does not contain "text"
// (the '!' is not searched for). Without a known-domain test no domain is
// known, so the off-site rule judges every URL off-site.
int classifyAdURL(std::string_view url, std::string_view words, int width, int height,
                  const KnownDomainTest& isKnownDomain = {});

}  // namespace qv::filter
