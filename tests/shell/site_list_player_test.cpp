// The site-list player: the address each word of a list becomes, the first
// site opened at once and each next one when the page before it reported
// that it loaded (or when the wait for it ran out), a second start during
// a run going on to the next site, and a run that stays active after its
// list and ends with the player.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shell/site_list_player.h"
#include "support/temp_home.h"

namespace qv::shell {
namespace {

TEST(SiteListUrlTest, EachWordBecomesAnAddressThatAsksForThePageLoadedNotice) {
  struct Case {
    const char* word;
    const char* url;
  };
  for (const Case& c : {Case{"example.com", "www.example.com/?_qvopt_0_n_"},
                        Case{"www.example.com", "www.example.com/?_qvopt_0_n_"},
                        Case{"WWW.Example.com/a/b.html", "WWW.Example.com/a/b.html?_qvopt_0_n_"},
                        Case{"http://host.example", "http://host.example?_qvopt_0_n_"},
                        Case{"HTTP://host.example/x", "HTTP://host.example/x?_qvopt_0_n_"},
                        Case{"example.org/news", "www.example.org/news?_qvopt_0_n_"},
                        Case{"", ""}})
    EXPECT_EQ(siteListUrl(c.word), c.url) << c.word;
}

class SiteListPlayerTest : public ::testing::Test {
 protected:
  std::filesystem::path list(const std::string& text) {
    const std::filesystem::path f = tmp.dir() / "sites.txt";
    std::ofstream(f) << text;
    return f;
  }
  SiteListPlayer::Hooks hooks(std::optional<std::filesystem::path> chosen) {
    SiteListPlayer::Hooks h;
    h.chooseList = [this, chosen] {
      ++asked;
      return chosen;
    };
    h.openUrl = [this](const std::string& url) {
      std::lock_guard<std::mutex> lock(m);
      opened.push_back(url);
    };
    h.eventMade = [this](sync::Event* e) { made = e; };
    return h;
  }
  size_t openedCount() {
    std::lock_guard<std::mutex> lock(m);
    return opened.size();
  }
  // Waits (real time, generously) until n sites were opened.
  bool openedReaches(size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (openedCount() < n)
      if (std::chrono::steady_clock::now() > end) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  }

  test::TempHome tmp;
  std::mutex m;
  std::vector<std::string> opened;
  int asked = 0;
  sync::Event* made = nullptr;
};

TEST_F(SiteListPlayerTest, NoListChosenOrOneThatCannotBeReadStartsNoRun) {
  for (std::optional<std::filesystem::path> chosen :
       {std::optional<std::filesystem::path>{}, std::optional<std::filesystem::path>{tmp.dir() / "missing.txt"}}) {
    SiteListPlayer player(hooks(chosen));
    player.PlaySiteList();
    EXPECT_FALSE(player.running());
    // The event exists from the first start, set, for the notices.
    ASSERT_NE(player.pageLoadedEvent(), nullptr);
    EXPECT_EQ(made, player.pageLoadedEvent());
    EXPECT_TRUE(made->isSet());
  }
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(openedCount(), 0u);
}

TEST_F(SiteListPlayerTest, EachSiteOpensWhenThePageBeforeItHasLoaded) {
  SiteListPlayer player(hooks(list("first.example\n  www.second.example/a \t http://third.example/\n")));
  player.PlaySiteList();
  EXPECT_TRUE(player.running());
  ASSERT_TRUE(openedReaches(1));
  EXPECT_EQ(opened[0], "www.first.example/?_qvopt_0_n_");
  EXPECT_FALSE(player.pageLoadedEvent()->isSet());
  // No notice, no next site (the wait for one is three minutes here).
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(openedCount(), 1u);
  player.pageLoadedEvent()->set();  // the page's notice
  ASSERT_TRUE(openedReaches(2));
  EXPECT_EQ(opened[1], "www.second.example/a?_qvopt_0_n_");
  // "Open a SiteList" again during the run: no second list is asked for,
  // and the next site opens at once.
  player.PlaySiteList();
  EXPECT_EQ(asked, 1);
  ASSERT_TRUE(openedReaches(3));
  EXPECT_EQ(opened[2], "http://third.example/?_qvopt_0_n_");
  // After the list the run stays active, opening nothing more.
  player.pageLoadedEvent()->set();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(openedCount(), 3u);
  EXPECT_TRUE(player.running());
  player.stop();  // returns: the run's thread has ended
  EXPECT_EQ(openedCount(), 3u);
}

TEST_F(SiteListPlayerTest, WithoutANoticeTheNextSiteOpensWhenTheWaitRunsOut) {
  // 1800 waits of 1 ms instead of 100 ms.
  SiteListPlayer player(hooks(list("one.example two.example")), 1);
  player.PlaySiteList();
  ASSERT_TRUE(openedReaches(2));
  EXPECT_EQ(opened[1], "www.two.example/?_qvopt_0_n_");
}

}  // namespace
}  // namespace qv::shell
