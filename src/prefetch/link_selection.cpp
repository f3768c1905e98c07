// Link selection for prefetching: splitting the phrase list, the positive
// and negative passes of the phrase test, the test for plain http:// links,
// and the pass over a page's form URL and link records.
#include "prefetch/link_selection.h"

#include <algorithm>
#include <cctype>
#include <new>

#include "common/fixed_text.h"
#include "common/html_entities.h"
#include "common/text_search.h"
#include "filter/page_state.h"
#include "filter/site_filters.h"
#include "filter/url_resolve.h"
#include "prefetch/action_links.h"
#include "store/memfile.h"

namespace qv::prefetch {
namespace {

constexpr size_t kProgramUrlLeast = 9;
constexpr size_t kLinkTextSize = 4096;
constexpr std::string_view kHttpScheme = "http://";
constexpr uint32_t kPortMax = 65535;

std::string_view trimmed(std::string_view s) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Calls f(raw) for each phrase as it stands between the separators; stops
// early when f returns true.
template <typename F>
void forEachPhrase(std::string_view list, F f) {
  while (!list.empty()) {
    size_t end = list.find_first_of(",;");
    std::string_view raw = list.substr(0, end);
    if (f(raw)) return;
    if (end == std::string_view::npos) return;
    list.remove_prefix(end + 1);
  }
}

bool contains(std::string_view text, std::string_view pattern) { return findNoCase(text, pattern) != npos; }

// The "url:" form: its rest, trimmed, or empty when the phrase has another form.
std::string_view urlRest(std::string_view phrase) {
  return startsWithNoCase(phrase, kUrlPhrase) ? trimmed(phrase.substr(kUrlPhrase.size())) : std::string_view();
}

// The negative pass: 0 when a "not " phrase vetoes the link.
int vetoPass(std::string_view text, std::string_view phrases, std::string_view url, int32_t* count) {
  bool vetoed = false;
  forEachPhrase(phrases, [&](std::string_view raw) {
    if (!startsWithNoCase(raw, kNotPhrase)) return false;
    std::string_view rest = trimmed(raw.substr(kNotPhrase.size()));
    if (rest.empty()) return false;
    std::string_view inUrl = urlRest(rest);
    if (!inUrl.empty() && contains(url, inUrl)) {
      *count += 1;
      vetoed = true;
    } else if (contains(text, rest)) {
      vetoed = true;
    }
    return vetoed;
  });
  return vetoed ? 0 : 1;
}

// The base host has no port and the base path begins with it (":8080/dir/"),
// so a link written from the root ("/x") would lose the page's port. For
// resolving, the port goes onto the host; ":80" is then left out by the
// resolver as before.
struct PortedBase {
  std::string host;
  std::string_view path;
  std::string_view port;  // ":8080", or empty
};

PortedBase portedBase(const PageLinks& page) {
  PortedBase b;
  b.host.assign(page.baseHost);
  b.path = page.basePath;
  if (!b.path.empty() && b.path[0] == ':') {
    size_t slash = b.path.find('/');
    b.port = b.path.substr(0, slash);
    b.path = slash == std::string_view::npos ? std::string_view() : b.path.substr(slash);
    if (b.port != ":80") b.host.append(b.port);
  }
  return b;
}

// The form URL is the base host followed by the action: the page's port goes
// in after the host in the same way.
std::string formURL(const PageLinks& page, const PortedBase& b) {
  std::string url(page.formUrl);
  std::string_view host = page.baseHost;
  if (b.port.empty() || b.port == ":80" || url.compare(0, host.size(), host) != 0) return url;
  if (url.size() > host.size() && url[host.size()] != '/' && url[host.size()] != '?') return url;
  url.insert(host.size(), b.port);
  return url;
}

}  // namespace

int phraseMatch(std::string_view text, std::string_view phrases, std::string_view url, int32_t* count,
                int32_t countLimit) {
  int32_t localCount = 0;
  if (!count) count = &localCount;
  // -1 no phrase matched, 0 or 1 decided at once (the "more" form), 2 chosen
  // subject to the vetoes.
  int verdict = -1;
  forEachPhrase(phrases, [&](std::string_view raw) {
    if (startsWithNoCase(raw, kNotPhrase)) return false;
    std::string_view phrase = trimmed(raw);
    if (phrase.empty()) return false;
    std::string_view inUrl = urlRest(phrase);
    if (!inUrl.empty() && *count < countLimit && contains(url, inUrl)) {
      *count += 1;
      verdict = 2;
      return true;
    }
    if (!contains(text, phrase)) return false;
    if (equalsNoCase(phrase, kMorePhrase))
      verdict = contains(text, kLikeThis) ? 0 : 1;
    else
      verdict = 2;
    return true;
  });
  if (verdict < 0) return 0;
  if (verdict < 2) return verdict;
  return vetoPass(text, phrases, url, count);
}

int fetchableURL(std::string_view url) {
  if (url.size() < kProgramUrlLeast) return 1;
  return equalsNoCase(url.substr(url.size() - kProgramSuffix.size()), kProgramSuffix) ? 0 : 1;
}

int httpLink(std::string_view url) {
  if (!startsWithNoCase(url, kHttpScheme)) return 0;
  const std::string_view rest = url.substr(kHttpScheme.size());
  const std::string_view authority = rest.substr(0, rest.find('/'));
  // What the URL parser would read into the host name, or as no port.
  if (authority.find_first_of("@?#\\ \t\r\n") != std::string_view::npos) return 0;
  size_t hostEnd = authority.find(':');
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return 0;
    hostEnd = close + 1 == authority.size() ? std::string_view::npos : close + 1;
    if (hostEnd != std::string_view::npos && authority[hostEnd] != ':') return 0;
  }
  if (authority.substr(0, hostEnd).empty()) return 0;
  if (hostEnd == std::string_view::npos) return 1;
  const std::string_view port = authority.substr(hostEnd + 1);
  if (port.empty() || port.size() > 5) return 0;
  uint32_t value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value >= 1 && value <= kPortMax ? 1 : 0;
}

std::string_view PageLinks::textAt(int32_t offset) const {
  if (offset < 0 || static_cast<size_t>(offset) >= text.size()) return {};
  return textOf(text.data() + offset, text.size() - static_cast<size_t>(offset));
}

bool copyPageLinks(const store::MEMFILE& memfile, PageLinks& out) {
  const filter::PAGESTATE* H = memfile.H;
  if (!H) return false;
  out.key.assign(memfile.tag.view());
  out.baseHost.assign(textOf(H->baseHost));
  out.basePath.assign(textOf(H->basePath));
  out.formUrl.clear();
  if (H->form.formState == 4) out.formUrl.assign(textOf(H->form.formUrl));
  out.text.assign(H->text.since(0));
  const int32_t links = std::clamp<int32_t>(H->linkCount, 0, filter::kMaxLinks);
  out.links.assign(H->links, H->links + links);
  return true;
}

int choosePrefetchLinks(const PageLinks& page, std::string_view pageUrl, filter::SiteFilters& siteFilters,
                        int32_t prefetchMax, std::vector<std::string>& out) {
  out.clear();
  char phrases[filter::kListSize] = {};
  std::string_view site = pageUrl.empty() ? std::string_view(page.key) : pageUrl;
  if (!(siteFilters.getSiteFilter(site, filter::FLAG_PREFETCH, phrases) & filter::FLAG_PREFETCH)) return 0;
  std::string_view list = textOf(phrases);
  int32_t limit = std::max(prefetchMax, kPrefetchMaxLeast);
  int32_t count = 0;
  try {
    PortedBase base = portedBase(page);
    if (!page.formUrl.empty()) {
      std::string formUrl = formURL(page, base);
      if (httpLink(formUrl) && !actionLink({}, formUrl) && fetchableURL(formUrl)) out.push_back(std::move(formUrl));
    }
    char url[kResolvedUrlSize];
    char text[kLinkTextSize];
    for (const filter::LinkRecord& link : page.links) {
      size_t n = filter::resolveURL(url, base.host, page.textAt(link.url), base.path, sizeof url, 1);
      if (n == 0) continue;
      std::string_view absolute(url, n);
      if (!httpLink(absolute)) continue;
      copyText(text, page.textAt(link.text));
      const std::string_view linkText(text, decodeEntities(text, sizeof text));
      // The phrases first: most links match none, and only a link they
      // choose or count needs the slower test for an action, which keeps
      // it from being chosen and from counting.
      int32_t counted = count;
      const int chosen = phraseMatch(linkText, list, absolute, &counted, limit);
      if (!chosen && counted == count) continue;
      if (actionLink(linkText, absolute)) continue;
      count = counted;
      if (chosen && fetchableURL(absolute)) out.emplace_back(absolute);
    }
  } catch (const std::bad_alloc&) {
    // What was chosen before memory ran out is still fetched.
  }
  return static_cast<int>(out.size());
}

int choosePrefetchLinks(const store::MEMFILE& memfile, std::string_view pageUrl, filter::SiteFilters& siteFilters,
                        int32_t prefetchMax, std::vector<std::string>& out) {
  out.clear();
  PageLinks page;
  try {
    if (!copyPageLinks(memfile, page)) return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return choosePrefetchLinks(page, pageUrl, siteFilters, prefetchMax, out);
}

}  // namespace qv::prefetch
