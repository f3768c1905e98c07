// The History menu: the visited sites newest first with their numbers, long
// titles shortened in the middle, the last item that clears (or says the
// list is empty), and the commands that open an entry again or clear.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "settings/history.h"
#include "settings/settings.h"
#include "shell/history_menu.h"
#include "support/responders.h"
#include "support/temp_home.h"

namespace qv::shell {
namespace {

class HistoryMenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(tmp.dir() / "data");
    std::strcpy(settings.UserDataDirectory, (tmp.dir() / "data").c_str());
  }
  // A list of n pages as loaded at start-up (the menu numbers that copy).
  std::unique_ptr<settings::History> loaded(int n) {
    {
      settings::History h(settings, tmp.dir() / "bin");
      for (int i = 1; i <= n; ++i)
        h.AddToHistory(("Page " + std::to_string(i)).c_str(), ("http://site" + std::to_string(i) + ".example/").c_str());
    }
    auto h = std::make_unique<settings::History>(settings, tmp.dir() / "bin");
    h->LoadHistory();
    return h;
  }

  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
};

TEST(HistoryMenuText, LongTitlesKeepTheirTwoEnds) {
  const std::string fifty(50, 'x');
  const std::string sixty = std::string(25, 'a') + std::string(10, 'm') + std::string(25, 'z');
  EXPECT_EQ(historyMenuText(""), "");
  EXPECT_EQ(historyMenuText(fifty), fifty);
  EXPECT_EQ(historyMenuText(sixty), std::string(25, 'a') + "..." + std::string(25, 'z'));
  EXPECT_EQ(historyMenuText(fifty + "!"), std::string(25, 'x') + "..." + std::string(24, 'x') + "!");
}

TEST_F(HistoryMenuTest, AnEmptyListOffersOnlyItsEmptyItem) {
  auto h = loaded(0);
  const std::vector<ui::MenuItem> items = BuildHistoryMenu(*h);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].id, 3000);
  EXPECT_EQ(items[0].text, "( empty )");
  test::MessageBoxRecorder boxes;
  EXPECT_TRUE(OnHistoryCommand(*h, 3000, {}));
  EXPECT_TRUE(boxes.calls().empty());  // nothing to clear: no question
}

// With 40 entries every item, the newest (3040) among them, opens its page.
TEST_F(HistoryMenuTest, FortyEntriesAreNumberedNewestFirstAndEachOpensItsPage) {
  auto h = loaded(40);
  const std::vector<ui::MenuItem> items = BuildHistoryMenu(*h);
  ASSERT_EQ(items.size(), 42u);
  EXPECT_EQ(items[0].id, 3040);
  EXPECT_EQ(items[0].text, "Page 40");
  EXPECT_EQ(items[39].id, 3001);
  EXPECT_EQ(items[39].text, "Page 1");
  EXPECT_TRUE(items[40].separator);
  EXPECT_EQ(items[41].id, 3000);
  EXPECT_EQ(items[41].text, "&Clear History");
  for (int id : {3040, 3001, 3017}) {
    std::string opened;
    EXPECT_TRUE(OnHistoryCommand(*h, id, [&opened](const std::string& url) { opened = url; }));
    EXPECT_EQ(opened, "http://site" + std::to_string(id - 3000) + ".example/");
    EXPECT_STREQ(h->entries().back().url, opened.c_str());  // the newest now
  }
  EXPECT_FALSE(OnHistoryCommand(*h, 3041, {}));
  EXPECT_EQ(h->count(), 40);
}

TEST_F(HistoryMenuTest, ClearingAsksFirst) {
  auto h = loaded(3);
  test::MessageBoxRecorder boxes(ui::Answer::No);
  EXPECT_TRUE(OnHistoryCommand(*h, 3000, {}));
  EXPECT_EQ(boxes.calls().size(), 1u);
  EXPECT_EQ(h->count(), 3);
}

}  // namespace
}  // namespace qv::shell
