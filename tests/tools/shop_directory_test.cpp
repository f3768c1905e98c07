// The shopping directory: its text form read line by line (comments,
// records, tags in any case, later lines winning, the limits, categories
// compared without letter case), the menu in alphabetical order with its
// commands and Refresh, and the user's own directory in the settings taking
// the built-in one's place.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry.h"
#include "settings/settings.h"
#include "support/temp_home.h"
#include "tools/shop_directory.h"

namespace qv::tools {
namespace {

TEST(ShopDirectoryTest, TheTextFormIsReadLineByLine) {
  const std::string text =
      "# a comment\r\n"
      "NM: Books Galore\r\nru: https://books.example/\r\nCA: Shopping\r\nca: shopping\r\nXC: kept\r\n++\r\n"
      "DM: first name\nNM: second name\nLI: https://maps.example/\nCa: Reference\nCa: Travel\nQQ: unknown\n++\n"
      "++\n"
      "NM: " + std::string(200, 'n') + "\nRU: https://" + std::string(2000, 'a') + "\nCA: " + std::string(100, 'c') + "\n";
  const LinkDirectory d = parseLinkDirectory(text);
  EXPECT_EQ(d.categories, (std::vector<std::string>{"Shopping", "Reference", "Travel", std::string(63, 'c')}));
  ASSERT_EQ(d.records.size(), 3u);  // the empty record between two "++" is none
  EXPECT_EQ(d.records[0].text, "Books Galore");
  EXPECT_EQ(d.records[0].address, "https://books.example/");
  EXPECT_EQ(d.records[0].categories, 1u);  // "shopping" is the same category
  ASSERT_EQ(d.records[0].kept.size(), 1u);
  EXPECT_EQ(d.records[1].text, "second name");  // a later line wins
  EXPECT_EQ(d.records[1].categories, 6u);
  EXPECT_EQ(d.records[2].text.size(), kMaxLinkText);
  EXPECT_EQ(d.records[2].address.size(), kMaxLinkAddress);
  EXPECT_EQ(d.records[2].categories, 8u);

  // At most 100 records and 64 categories.
  std::string many;
  for (int i = 0; i < 130; ++i) many += "NM: l" + std::to_string(i) + "\nRU: https://x/\nCA: c" + std::to_string(i) + "\n++\n";
  const LinkDirectory big = parseLinkDirectory(many);
  EXPECT_EQ(big.records.size(), kMaxLinkRecords);
  EXPECT_EQ(big.categories.size(), kMaxCategories);
  EXPECT_EQ(big.records[70].categories, 0u);  // its category found no room
}

TEST(ShopDirectoryTest, TheMenuListsCategoriesAndLinksAlphabeticallyWithTheirCommands) {
  const LinkDirectory d = parseLinkDirectory(
      "NM: zebra store\nRU: https://z.example/\nCA: shopping\n++\n"
      "NM: Atlas\nRU: https://atlas.example/\nCA: Reference\n++\n"
      "NM: apple shop\nRU: https://a.example/\nCA: Shopping\n++\n"
      "NM: no address\nCA: Reference\n++\n"
      "NM: Dictionary\nRU: https://dict.example/\nCA: reference\nCA: Shopping\n");
  const std::vector<ui::MenuItem> m = buildShopMenu(d);
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].text, "Reference");
  EXPECT_EQ(m[1].text, "shopping");  // named as it first appeared
  std::vector<std::string> reference, shopping;
  for (const ui::MenuItem& i : m[0].submenu) reference.push_back(i.text);
  for (const ui::MenuItem& i : m[1].submenu) shopping.push_back(i.text);
  EXPECT_EQ(reference, (std::vector<std::string>{"Atlas", "Dictionary"}));
  EXPECT_EQ(shopping, (std::vector<std::string>{"apple shop", "Dictionary", "zebra store"}));
  EXPECT_EQ(m[1].submenu[0].id, 5002);
  EXPECT_TRUE(m[2].separator);
  EXPECT_EQ(m[3].id, IDM_SHOP_REFRESH);
  EXPECT_EQ(m[3].text, "Refresh");
  EXPECT_EQ(shopAddress(d, 5002), std::optional<std::string>("https://a.example/"));
  EXPECT_EQ(shopAddress(d, 5003), std::nullopt);  // no address
  EXPECT_EQ(shopAddress(d, 5005), std::nullopt);
  EXPECT_EQ(shopAddress(d, 4999), std::nullopt);
}

TEST(ShopDirectoryTest, TheUsersDirectoryTakesTheBuiltInOnesPlace) {
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  const LinkDirectory builtIn = loadLinkDirectory(settings);
  ASSERT_FALSE(builtIn.records.empty());
  for (const LinkRecord& r : builtIn.records) {
    EXPECT_EQ(r.address.rfind("https://", 0), 0u) << r.address;
    EXPECT_NE(r.categories, 0u) << r.text;
  }
  reg.create(registry::Hive::CurrentUser, settings::kProgramKey).setString(kShopDirectoryValue,
                                                                           "NM: Mine\nRU: https://mine.example/\nCA: Own\n");
  const LinkDirectory own = loadLinkDirectory(settings);
  ASSERT_EQ(own.records.size(), 1u);
  EXPECT_EQ(own.records[0].text, "Mine");
}

}  // namespace
}  // namespace qv::tools
