// The link directory behind the toolbar's "Shop the Internet": records of a
// link's text, address and categories, read from the directory's text form
// (the user's own in the setting "ShopDirectory", else a built-in one of
// well-known shopping and reference sites), and the shopping menu built
// from it: a submenu per category, its links in alphabetical order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui.h"

namespace qv::settings {
class Settings;
}

namespace qv::tools {

inline constexpr size_t kMaxLinkRecords = 100;
inline constexpr size_t kMaxCategories = 64;
inline constexpr size_t kMaxCategoryName = 63;
inline constexpr size_t kMaxLinkText = 127;
inline constexpr size_t kMaxLinkAddress = 1027;
inline constexpr int IDM_SHOP_REFRESH = 5100;  // the entries are 5000 + record position
inline constexpr char kShopDirectoryValue[] = "ShopDirectory";
inline constexpr char kShopRefreshText[] = "Refresh";

struct LinkRecord {
  std::string text;     // "DM:" or "NM:"
  std::string address;  // "RU:" or "LI:"
  uint64_t categories = 0;  // one bit per category
  // Kept with the record, unused: "SC:", "RI:", "XC:", "XL:", "XU:", "CK:".
  std::vector<std::pair<std::string, std::string>> kept;
};

struct LinkDirectory {
  std::vector<std::string> categories;  // in order of first appearance
  std::vector<LinkRecord> records;
};

// The directory's text form, line by line: "#" a comment, "++" the next
// record, "TAG: value" otherwise (tags in any case; unknown lines ignored).
LinkDirectory parseLinkDirectory(std::string_view text);
// The built-in directory.
std::string_view defaultLinkDirectory();
// The user's directory when the setting holds one, else the built-in one.
LinkDirectory loadLinkDirectory(settings::Settings& settings);
// The shopping menu's items: a submenu per category (alphabetical, letter
// case aside), each with its links (alphabetical; command 5000 + the
// record's position), then a separator and "Refresh". Records of no
// category and without an address are left out.
std::vector<ui::MenuItem> buildShopMenu(const LinkDirectory& directory);
// The address of the entry a command stands for (nothing for another id).
std::optional<std::string> shopAddress(const LinkDirectory& directory, int id);

}  // namespace qv::tools
