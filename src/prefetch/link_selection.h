// Which links of a page are fetched ahead of the user: the site's prefetch
// phrases tested against each link's text and URL (with "url:", "more" and
// "not " forms), the page's next-page form URL, and the refusal of what a
// user would not fetch by looking: program downloads, links that are not
// plain http:// ones, and links that act (action_links.h). Owns no state.
// A pass works on a copy of the page's links taken under the store mutex,
// so that the choice itself runs without it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/page_state.h"

namespace qv::store {
struct MEMFILE;
}
namespace qv::filter {
class SiteFilters;
}

namespace qv::prefetch {

inline constexpr std::string_view kUrlPhrase = "url:";
inline constexpr std::string_view kNotPhrase = "not ";
inline constexpr std::string_view kMorePhrase = "more";
inline constexpr std::string_view kLikeThis = "like this";
inline constexpr std::string_view kProgramSuffix = ".exe";
inline constexpr size_t kResolvedUrlSize = 4096;
inline constexpr int32_t kPrefetchMaxLeast = 10;

// 1 when the link with this text and absolute URL is chosen by the phrase
// list (phrases separated by commas or semicolons). `count` is the pass's
// number of "url:" choices and vetoes: a "url:" phrase chooses only while it
// is below `countLimit`, and both grow it.
int phraseMatch(std::string_view text, std::string_view phrases, std::string_view url, int32_t* count,
                int32_t countLimit);

// 0 for a URL of at least 9 characters ending in ".exe" (any case), else 1.
int fetchableURL(std::string_view url);

// 1 for an http:// URL (any case) whose host is not empty and whose port,
// when one is written, is a number from 1 to 65535, the host ending at a
// "/" or the end of the URL; 0 for every other scheme (https:, ftp:,
// javascript:, data: ...) and for what would not name a server, such as
// "http://https://host/" or "http://user@host/".
int httpLink(std::string_view url);

// What a selection pass reads of a scanned page: its key, its base, the
// next-page form URL once the form is complete, and the link records with
// the extracted text they point into.
struct PageLinks {
  std::string key;
  std::string baseHost;  // as the page state's
  std::string basePath;
  std::string formUrl;   // empty unless the page's first GET form is complete
  std::string text;      // the page state's extracted texts
  std::vector<filter::LinkRecord> links;
  // The NUL-terminated text at `offset` in `text` (empty outside it).
  std::string_view textAt(int32_t offset) const;
};
// Copies what a pass reads of the entry's page state; the caller holds the
// store mutex. false when the entry has no page state. Throws bad_alloc.
bool copyPageLinks(const store::MEMFILE& memfile, PageLinks& out);

// One selection pass over a stored page (its links, as copied): nothing when the
// site of `pageUrl` (empty: the entry's key) has its prefetch flag off; else
// the next-page form URL when the form is complete, then every link record
// the phrases choose, in record order, without the URLs fetchableURL
// refuses. A link that is no httpLink or reads as an action is passed over
// before the phrases see it (so it takes none of the "url:" choices), and
// so is such a form URL. `prefetchMax` limits the "url:" choices (raised to
// 10). Returns the number of URLs put into `out` (which is cleared first).
int choosePrefetchLinks(const PageLinks& page, std::string_view pageUrl, filter::SiteFilters& siteFilters,
                        int32_t prefetchMax, std::vector<std::string>& out);
// The same pass straight over an entry's page state; the caller holds the
// store mutex.
int choosePrefetchLinks(const store::MEMFILE& memfile, std::string_view pageUrl, filter::SiteFilters& siteFilters,
                        int32_t prefetchMax, std::vector<std::string>& out);

}  // namespace qv::prefetch
