// Per-site filters: the nine filter flags and two word lists that a Web site
// may have in its own registry key under `Filters`, the lookup that gives any
// URL its site's flags and lists (or the global settings), and the edits that
// the "Block & Filter" window makes: sites, flags and list words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/registry.h"

namespace qv::settings {
class Settings;
}

namespace qv::filter {

// The filter flags, examined in this order.
inline constexpr uint32_t FLAG_PFDELAY = 1;
inline constexpr uint32_t FLAG_COOKIES = 2;
inline constexpr uint32_t FLAG_BKIMAGES = 4;
inline constexpr uint32_t FLAG_BKSOUNDS = 8;
inline constexpr uint32_t FLAG_BLINK = 16;
inline constexpr uint32_t FLAG_PREFETCH = 32;
inline constexpr uint32_t FLAG_ADS = 64;
inline constexpr uint32_t FLAG_SCRIPT = 256;
inline constexpr uint32_t FLAG_POPUP = 512;
inline constexpr uint32_t FLAG_ALL = 1 | 2 | 4 | 8 | 16 | 32 | 64 | 256 | 512;

struct FilterFlag {
  uint32_t bit;
  const char* valueName;  // the REG_DWORD value of a site key
};
inline constexpr int kFilterFlagCount = 9;
inline constexpr FilterFlag kFilterFlags[kFilterFlagCount] = {
    {FLAG_PFDELAY, "pfdelay"}, {FLAG_COOKIES, "cookies"},         {FLAG_BKIMAGES, "bkimages"},
    {FLAG_BKSOUNDS, "bksounds"}, {FLAG_BLINK, "blink"},           {FLAG_PREFETCH, "prefetch_flag"},
    {FLAG_ADS, "ads_flag"},      {FLAG_SCRIPT, "script"},         {FLAG_POPUP, "popup"},
};

// The subkey of the program's key that holds one key per site.
inline constexpr char kFiltersSubKey[] = "Filters";
inline constexpr char kPrefetchListValue[] = "prefetch_flag_string";
inline constexpr char kAdListValue[] = "ads_flag_string";

// Size of a word list buffer: at most 4095 characters and the terminator.
inline constexpr size_t kListSize = 4096;
// A host text this long or longer has no site and no flags.
inline constexpr size_t kHostMax = 64;

// The two word lists, named by the flag they belong to.
enum class WordList : uint32_t { Prefetch = FLAG_PREFETCH, Ads = FLAG_ADS };

// The question asked after a global flag was toggled.
inline constexpr char kAffectAllSitesQuestion[] =
    "Do you want this change to affect all\nof the websites you've configured?";
inline constexpr char kQuestionCaption[] = "Quorvanta";

class SiteFilters {
 public:
  // `now` gives the current time in seconds since 1970 (tests pass their own).
  explicit SiteFilters(settings::Settings& settings, std::function<time_t()> now = {});

  settings::Settings& settings() { return settings_; }

  // The flags of `mask` that are on for the URL's site. `url` may be empty
  // (global settings), a full URL, a storage key (host:port/path) or a bare
  // site name. When `phrases` (kListSize bytes) is given and `mask` has
  // FLAG_PREFETCH it receives the site's prefetch phrases; when `adWords`
  // (kListSize bytes) is given and `mask` has FLAG_ADS, its ad words.
  uint32_t getSiteFilter(std::string_view url, uint32_t mask, char* phrases = nullptr, char* adWords = nullptr);

  // Creates (or opens) a site key and fills in every missing flag and list
  // from the global settings. 0 and a beep when the name is empty, holds a
  // character other than a letter, digit, '-' or '.', or the registry fails.
  // `created` tells whether the key is new.
  int addSite(std::string_view name, bool* created = nullptr);
  // Deletes a site key; 0 when there was none (or the name is not a site name).
  int deleteSite(std::string_view name);
  // Inverts one flag of a site (empty `site`: the global setting, which is
  // saved, after which the user is asked whether every site key takes the
  // new value too). 0 for a bit that is not a filter flag or a failure.
  int toggleFlag(std::string_view site, uint32_t flag);
  // Adds a word to, or removes it from, a site's list (empty `site`: the
  // global list). 1 when the list changed, 0 when refused or not found.
  int addWord(std::string_view site, WordList list, std::string_view word);
  int removeWord(std::string_view site, WordList list, std::string_view word);

  // Creates the `Filters` key: 1 when created now (or it could not be
  // created), 0 when it already existed.
  int createFiltersKey();
  // Deletes every site key; 1 when none is left.
  int deleteAllSites();
  // The site keys in registry order.
  std::vector<std::string> siteNames();

  // Letters, digits, '-' and '.' only, and not empty.
  static bool isSiteName(std::string_view name);

 private:
  std::optional<registry::Key> openSite(std::string_view name);
  // The key of the host's site: the first of the host and its suffixes that
  // has one. Every request asks, so the answers are kept while the registry
  // does not change.
  // With the key come the filter flags it holds, read once.
  struct SiteAnswer {
    std::optional<registry::Key> key;
    uint32_t flags = 0;  // every flag whose value in the key is nonzero
  };
  SiteAnswer siteKeyOf(std::string_view host);
  uint32_t globalFlags(uint32_t mask) const;
  void setGlobalFlag(uint32_t flag, bool on);
  // The list text a site key or the global settings hold now.
  bool readList(std::string_view site, WordList list, std::string& text);
  bool writeList(std::string_view site, WordList list, const std::string& text);
  // Records that an ad list changed: every cached ad verdict goes stale.
  void adListChanged();

  settings::Settings& settings_;
  std::function<time_t()> now_;
  struct SiteKeys {
    // Looked up by the host's view, with no copy made for each look-up.
    struct Hash {
      using is_transparent = void;
      size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::mutex m;
    uint64_t changeCount = ~uint64_t{0};  // of the registry the answers were read from
    std::unordered_map<std::string, SiteAnswer, Hash, std::equal_to<>> byHost;
  } siteKeys_;
};

}  // namespace qv::filter
