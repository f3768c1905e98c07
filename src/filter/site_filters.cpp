// The per-site filter keys: the suffix walk that finds a URL's site key, the
// global settings that stand in for sites without one, and the edits of
// sites, flags and word lists. A host's site key and flags are kept while
// the registry does not change, so a change is seen by the next request.
#include "filter/site_filters.h"

#include "common/fixed_text.h"
#include "common/text_search.h"
#include "platform/clock.h"
#include "platform/ui.h"
#include "settings/settings.h"

namespace qv::filter {
namespace {

constexpr size_t kSiteKeysKept = 256;  // hosts whose site key is remembered at once
constexpr std::string_view kHttpScheme = "http://";

std::string filtersPath() { return std::string(settings::kProgramKey) + "\\" + kFiltersSubKey; }
std::string sitePath(std::string_view name) { return filtersPath() + "\\" + std::string(name); }

const FilterFlag* flagOf(uint32_t bit) {
  for (const FilterFlag& f : kFilterFlags)
    if (f.bit == bit) return &f;
  return nullptr;
}

// The host text of a full URL, a storage key or a bare site name: up to the
// first ':', '/' or '@'. With user information ("user@host:port/...") the
// text runs on to the first ':' or '/' after the next ':', so the user part
// stays in it; without a ':' after the '@' it runs to the next '/'.
std::string_view hostText(std::string_view url) {
  if (startsWithNoCase(url, kHttpScheme)) url.remove_prefix(kHttpScheme.size());
  size_t end = url.find_first_of(":/@");
  if (end == std::string_view::npos) return url;
  if (url[end] != '@') return url.substr(0, end);
  size_t colon = url.find(':', end + 1);
  size_t stop = colon == std::string_view::npos ? url.find('/', end + 1) : url.find_first_of(":/", colon + 1);
  return url.substr(0, stop);
}

bool isSeparator(WordList list, char c) {
  if (list == WordList::Prefetch) return c == ',';
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

char separatorOf(WordList list) { return list == WordList::Prefetch ? ',' : ' '; }

// One entry of a list: [begin, end) in its text.
struct Entry {
  size_t begin = std::string::npos;
  size_t end = std::string::npos;
};

// The next entry at or after `from`; begin is npos when there is none.
Entry nextEntry(const std::string& text, WordList list, size_t from) {
  Entry e;
  size_t i = from;
  while (i < text.size() && isSeparator(list, text[i])) ++i;
  if (i >= text.size()) return e;
  e.begin = i;
  while (i < text.size() && !isSeparator(list, text[i])) ++i;
  e.end = i;
  return e;
}

bool holdsSpace(std::string_view word) {
  for (char c : word)
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') return true;
  return false;
}

}  // namespace

SiteFilters::SiteFilters(settings::Settings& settings, std::function<time_t()> now)
    : settings_(settings), now_(now ? std::move(now) : std::function<time_t()>(clock::now)) {}

bool SiteFilters::isSiteName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::optional<registry::Key> SiteFilters::openSite(std::string_view name) {
  // A name with a key separator would reach some other key than a site's.
  if (name.empty() || name.find('\\') != std::string_view::npos) return std::nullopt;
  return settings_.registry().open(registry::Hive::CurrentUser, sitePath(name));
}

SiteFilters::SiteAnswer SiteFilters::siteKeyOf(std::string_view host) {
  const uint64_t changes = settings_.registry().changeCount();
  {
    std::lock_guard<std::mutex> g(siteKeys_.m);
    if (siteKeys_.changeCount != changes) {
      siteKeys_.byHost.clear();
      siteKeys_.changeCount = changes;
    }
    auto it = siteKeys_.byHost.find(host);
    if (it != siteKeys_.byHost.end()) return it->second;
  }
  // The site's key is the first that exists of the host and its suffixes
  // (w.a.b.c, a.b.c, b.c, c).
  SiteAnswer answer;
  for (std::string_view name = host; !name.empty();) {
    answer.key = openSite(name);
    if (answer.key) break;
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
  }
  if (answer.key) {
    for (const FilterFlag& f : kFilterFlags) {
      std::optional<uint32_t> v = answer.key->getDword(f.valueName);
      if (v && *v != 0) answer.flags |= f.bit;
    }
  }
  std::lock_guard<std::mutex> g(siteKeys_.m);
  // Kept only if nothing changed meanwhile; a change read into it already is
  // caught by the count, which has moved on.
  if (siteKeys_.changeCount == changes) {
    if (siteKeys_.byHost.size() >= kSiteKeysKept) siteKeys_.byHost.clear();
    siteKeys_.byHost.emplace(std::string(host), answer);
  }
  return answer;
}

uint32_t SiteFilters::globalFlags(uint32_t mask) const {
  const settings::SettingsRecord& r = settings_.rec;
  uint32_t on = 0;
  for (const FilterFlag& f : kFilterFlags) {
    if (!(mask & f.bit)) continue;
    bool set = false;
    switch (f.bit) {
      case FLAG_PFDELAY: set = r.prefetch_wait != 0; break;
      case FLAG_COOKIES: set = r.eatcookies != 0; break;
      case FLAG_PREFETCH: set = r.Prefetch != 0; break;
      default: set = (r.FILTER & f.bit) != 0; break;
    }
    if (set) on |= f.bit;
  }
  return on;
}

void SiteFilters::setGlobalFlag(uint32_t flag, bool on) {
  settings::SettingsRecord& r = settings_.rec;
  switch (flag) {
    case FLAG_PFDELAY: r.prefetch_wait = on ? 1 : 0; break;
    case FLAG_COOKIES: r.eatcookies = on ? 1 : 0; break;
    case FLAG_PREFETCH: r.Prefetch = on ? 1 : 0; break;
    default: {
      uint32_t v = r.FILTER;
      r.FILTER = on ? (v | flag) : (v & ~flag);
      break;
    }
  }
}

uint32_t SiteFilters::getSiteFilter(std::string_view url, uint32_t mask, char* phrases, char* adWords) {
  bool wantPhrases = phrases && (mask & FLAG_PREFETCH);
  bool wantAds = adWords && (mask & FLAG_ADS);
  std::string_view host = hostText(url);
  if (host.size() >= kHostMax) {
    if (wantPhrases) phrases[0] = '\0';
    if (wantAds) adWords[0] = '\0';
    return 0;
  }

  const SiteAnswer site = siteKeyOf(host);
  const std::optional<registry::Key>& key = site.key;

  if (!key) {
    if (wantPhrases) copyText(phrases, kListSize, settings_.text(settings_.PrefetchPhraseList));
    if (wantAds) copyText(adWords, kListSize, settings_.text(settings_.AdList));
    return globalFlags(mask);
  }
  const uint32_t on = site.flags & mask;
  if (wantPhrases) copyText(phrases, kListSize, key->getString(kPrefetchListValue).value_or(std::string()));
  if (wantAds) copyText(adWords, kListSize, key->getString(kAdListValue).value_or(std::string()));
  return on;
}

int SiteFilters::addSite(std::string_view name, bool* created) {
  if (created) *created = false;
  if (!isSiteName(name)) {
    ui::beep();
    return 0;
  }
  bool isNew = false;
  registry::Key key = settings_.registry().create(registry::Hive::CurrentUser, sitePath(name), &isNew);
  bool ok = key.exists();
  uint32_t global = globalFlags(FLAG_ALL);
  for (const FilterFlag& f : kFilterFlags) {
    if (ok && !key.get(f.valueName)) ok = key.setDword(f.valueName, (global & f.bit) ? 1 : 0);
  }
  if (ok && !key.get(kPrefetchListValue))
    ok = key.setString(kPrefetchListValue, settings_.text(settings_.PrefetchPhraseList));
  if (ok && !key.get(kAdListValue)) ok = key.setString(kAdListValue, settings_.text(settings_.AdList));
  if (!ok) {
    // Nothing half made is left behind.
    if (isNew) settings_.registry().remove(registry::Hive::CurrentUser, sitePath(name));
    ui::beep();
    return 0;
  }
  if (created) *created = isNew;
  return 1;
}

int SiteFilters::deleteSite(std::string_view name) {
  if (!isSiteName(name)) return 0;
  auto filters = settings_.registry().open(registry::Hive::CurrentUser, filtersPath());
  if (!filters || !filters->openSubKey(std::string(name))) return 0;
  return filters->deleteSubKey(std::string(name)) ? 1 : 0;
}

int SiteFilters::toggleFlag(std::string_view site, uint32_t flag) {
  const FilterFlag* f = flagOf(flag);
  if (!f) return 0;
  if (site.empty()) {
    bool on = !(globalFlags(flag) & flag);
    setGlobalFlag(flag, on);
    settings_.SaveSettings();
    ui::MessageBoxRequest q;
    q.text = kAffectAllSitesQuestion;
    q.caption = kQuestionCaption;
    q.buttons = ui::Buttons::YesNo;
    q.icon = ui::Icon::Question;
    q.defaultButton = 1;  // No
    q.foreground = true;
    if (ui::messageBox(q) == ui::Answer::Yes) {
      for (const std::string& name : siteNames())
        if (auto key = openSite(name)) key->setDword(f->valueName, on ? 1 : 0);
    }
    return 1;
  }
  if (!isSiteName(site)) return 0;
  registry::Key key = settings_.registry().create(registry::Hive::CurrentUser, sitePath(site));
  if (!key.exists()) return 0;
  uint32_t v = key.getDword(f->valueName).value_or(0);
  return key.setDword(f->valueName, v ? 0 : 1) ? 1 : 0;
}

bool SiteFilters::readList(std::string_view site, WordList list, std::string& text) {
  if (site.empty()) {
    text = list == WordList::Ads ? settings_.text(settings_.AdList) : settings_.text(settings_.PrefetchPhraseList);
    return true;
  }
  if (!isSiteName(site)) return false;
  auto key = openSite(site);
  if (!key) return false;
  text = key->getString(list == WordList::Ads ? kAdListValue : kPrefetchListValue).value_or(std::string());
  if (text.size() > kListSize - 1) text.resize(kListSize - 1);
  return true;
}

bool SiteFilters::writeList(std::string_view site, WordList list, const std::string& text) {
  if (site.empty()) {
    if (list == WordList::Ads) {
      settings_.setText(settings_.AdList, text);
      settings_.SaveAdList();
    } else {
      settings_.setText(settings_.PrefetchPhraseList, text);
      settings_.SavePrefetchPhrases();
    }
    return true;
  }
  auto key = openSite(site);
  return key && key->setString(list == WordList::Ads ? kAdListValue : kPrefetchListValue, text);
}

void SiteFilters::adListChanged() {
  settings_.rec.LastAdKWModTime = static_cast<int32_t>(now_());
  settings_.SaveSettings();
}

int SiteFilters::addWord(std::string_view site, WordList list, std::string_view word) {
  if (word.empty()) return 0;
  if (list == WordList::Ads ? holdsSpace(word) : word.find(',') != std::string_view::npos) return 0;
  std::string text;
  if (!readList(site, list, text)) {
    ui::beep();
    return 0;
  }
  for (Entry e = nextEntry(text, list, 0); e.begin != std::string::npos; e = nextEntry(text, list, e.end))
    if (equalsNoCase(std::string_view(text).substr(e.begin, e.end - e.begin), word)) return 0;
  // The list must still fit its buffer with the terminator; an empty list
  // takes the word without a separator in front.
  size_t grown = text.size() + (text.empty() ? 0 : 1) + word.size();
  if (grown > kListSize - 1) return 0;
  if (!text.empty()) text += separatorOf(list);
  text += word;
  if (!writeList(site, list, text)) {
    ui::beep();
    return 0;
  }
  if (list == WordList::Ads) adListChanged();
  return 1;
}

int SiteFilters::removeWord(std::string_view site, WordList list, std::string_view word) {
  if (word.empty()) return 0;
  std::string text;
  if (!readList(site, list, text)) {
    ui::beep();
    return 0;
  }
  Entry previous;
  Entry e = nextEntry(text, list, 0);
  while (e.begin != std::string::npos &&
         !equalsNoCase(std::string_view(text).substr(e.begin, e.end - e.begin), word)) {
    previous = e;
    e = nextEntry(text, list, e.end);
  }
  if (e.begin == std::string::npos) return 0;
  // The word goes with the separators before it, so its neighbours keep
  // theirs; the first word goes with those after it.
  if (previous.begin != std::string::npos) {
    text.erase(previous.end, e.end - previous.end);
  } else {
    Entry next = nextEntry(text, list, e.end);
    text.erase(0, next.begin == std::string::npos ? text.size() : next.begin);
  }
  if (!writeList(site, list, text)) {
    ui::beep();
    return 0;
  }
  if (list == WordList::Ads) adListChanged();
  return 1;
}

int SiteFilters::createFiltersKey() {
  bool created = false;
  registry::Key key = settings_.registry().create(registry::Hive::CurrentUser, filtersPath(), &created);
  if (!key.exists()) return 1;
  return created ? 1 : 0;
}

int SiteFilters::deleteAllSites() {
  auto filters = settings_.registry().open(registry::Hive::CurrentUser, filtersPath());
  if (!filters) return 1;
  for (const std::string& name : filters->subKeyNames()) filters->deleteSubKey(name);
  return filters->subKeyNames().empty() ? 1 : 0;
}

std::vector<std::string> SiteFilters::siteNames() {
  auto filters = settings_.registry().open(registry::Hive::CurrentUser, filtersPath());
  return filters ? filters->subKeyNames() : std::vector<std::string>();
}

}  // namespace qv::filter
