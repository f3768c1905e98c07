// Reading the link directory and ordering its menu.
#include "tools/shop_directory.h"

#include <algorithm>
#include <cctype>

#include "common/text_search.h"
#include "settings/settings.h"

namespace qv::tools {
namespace {

// Records use the ids 5000 to 5099. kMaxLinkRecords keeps them below IDM_SHOP_REFRESH, so raising
// that limit means moving the refresh id as well.
constexpr int kShopFirst = 5000;

// The last record has no "++" after it; the closing finish() in parseLinkDirectory stores it.
constexpr char kBuiltInDirectory[] =
    "# Well-known sites, by what they are for.\n"
    "NM: Amazon\nRU: https://www.amazon.com/\nCA: Shopping\n++\n"
    "NM: eBay\nRU: https://www.ebay.com/\nCA: Shopping\n++\n"
    "NM: Etsy\nRU: https://www.etsy.com/\nCA: Shopping\n++\n"
    "NM: Wikipedia\nRU: https://www.wikipedia.org/\nCA: Reference\n++\n"
    "NM: Wiktionary\nRU: https://www.wiktionary.org/\nCA: Reference\n++\n"
    "NM: OpenStreetMap\nRU: https://www.openstreetmap.org/\nCA: Reference\n";

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

std::string lower(std::string s) {
  // std::tolower is defined for unsigned character values, so a negative char has to be converted
  // first.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

LinkDirectory parseLinkDirectory(std::string_view text) {
  LinkDirectory d;
  LinkRecord current;
  bool any = false;  // the current record has something in it
  // Stores the record being built and starts a new one. Without the test of `any`, repeated "++"
  // lines or one at the end would add empty records and shift the positions that the command ids
  // are made from.
  const auto finish = [&] {
    if (any && d.records.size() < kMaxLinkRecords) d.records.push_back(std::move(current));
    current = LinkRecord{};
    any = false;
  };
  // A line feed ends a line; carriage returns are dropped.
  for (size_t at = 0; at <= text.size() && d.records.size() < kMaxLinkRecords;) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string line;
    for (char c : text.substr(at, end - at))
      if (c != '\r') line += c;
    // When the last line has no line feed, end is text.size(), so this goes one past it and ends
    // the loop.
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // Only the start of the line counts; whatever follows the "++" is ignored.
    if (line.rfind("++", 0) == 0) {
      finish();
      continue;
    }
    // A three-character tag, then white space and the value.
    if (line.size() < 3) continue;
    const std::string tag = lower(line.substr(0, 3));
    // "NM: eBay" passes and "NM:eBay" is ignored. A bare "NM:" passes with an empty value.
    if (line.size() > 3 && line[3] != ' ' && line[3] != '\t') continue;
    const std::string value = trimmed(std::string_view(line).substr(3));
    if (tag == "dm:" || tag == "nm:") {
      // A repeated tag replaces the earlier value, whereas repeated "CA:" lines add up.
      current.text = value.substr(0, kMaxLinkText);
      any = true;
    } else if (tag == "ru:" || tag == "li:") {
      current.address = value.substr(0, kMaxLinkAddress);
      any = true;
    } else if (tag == "ca:") {
      // Cut before the comparison, so that a long name matches its stored, shortened form when it
      // comes again.
      const std::string name = value.substr(0, kMaxCategoryName);
      if (name.empty()) continue;
      size_t i = 0;
      while (i < d.categories.size() && !equalsNoCase(d.categories[i], name)) ++i;
      if (i == d.categories.size()) {
        // The 65th new name is dropped, which keeps the shift below within the 64 bits of the
        // mask.
        if (d.categories.size() >= kMaxCategories) continue;
        d.categories.push_back(name);
      }
      // In the built-in directory "Shopping" has index 0 and "Reference" index 1, so Wikipedia's
      // mask is 2.
      current.categories |= uint64_t{1} << i;
      any = true;
    } else if (tag == "sc:" || tag == "ri:" || tag == "xc:" || tag == "xl:" || tag == "xu:" || tag == "ck:") {
      current.kept.emplace_back(tag, value);
      any = true;
    }
  }
  finish();
  return d;
}

std::string_view defaultLinkDirectory() { return kBuiltInDirectory; }

LinkDirectory loadLinkDirectory(settings::Settings& settings) {
  auto key = settings.openProgramKey();
  if (key) {
    const std::optional<std::string> own = key->getString(kShopDirectoryValue);
    // An empty value counts as none. A non-empty one is used even if no record can be read from
    // it.
    if (own && !own->empty()) return parseLinkDirectory(*own);
  }
  return parseLinkDirectory(defaultLinkDirectory());
}

std::vector<ui::MenuItem> buildShopMenu(const LinkDirectory& d) {
  // Indices are sorted and not the names themselves, because the bits in each record refer to the
  // original positions.
  std::vector<size_t> order(d.categories.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return lower(d.categories[a]) < lower(d.categories[b]); });
  std::vector<ui::MenuItem> menu;
  for (size_t c : order) {
    ui::MenuItem sub;
    sub.text = d.categories[c];
    // A record with several category bits is listed in each of those submenus, with the same id.
    std::vector<size_t> links;
    for (size_t r = 0; r < d.records.size(); ++r)
      if ((d.records[r].categories >> c & 1) && !d.records[r].address.empty()) links.push_back(r);
    std::stable_sort(links.begin(), links.end(),
                     [&](size_t a, size_t b) { return lower(d.records[a].text) < lower(d.records[b].text); });
    for (size_t r : links) {
      ui::MenuItem i;
      // The id comes from the record's position and not its place in the menu. shopAddress must
      // therefore be given the same directory the menu was built from.
      i.id = kShopFirst + static_cast<int>(r);
      // The sort above used the empty text, so links shown by their address come first.
      i.text = d.records[r].text.empty() ? d.records[r].address : d.records[r].text;
      sub.submenu.push_back(i);
    }
    // A category whose records all lack an address gets no submenu.
    if (!sub.submenu.empty()) menu.push_back(sub);
  }
  ui::MenuItem separator;
  separator.separator = true;
  menu.push_back(separator);
  ui::MenuItem refresh;
  refresh.id = IDM_SHOP_REFRESH;
  refresh.text = kShopRefreshText;
  menu.push_back(refresh);
  return menu;
}

std::optional<std::string> shopAddress(const LinkDirectory& d, int id) {
  // The refresh id falls outside this range too, since a parsed directory holds at most 100
  // records.
  if (id < kShopFirst || id >= kShopFirst + static_cast<int>(d.records.size())) return std::nullopt;
  const std::string& a = d.records[static_cast<size_t>(id - kShopFirst)].address;
  if (a.empty()) return std::nullopt;
  return a;
}

}  // namespace qv::tools
