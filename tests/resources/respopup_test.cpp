// The "RESPOPUP" menus: every popup's items in order with their ids, and
// the site menu greyed for what is known of the site, shown for its window
// with the busy cursor, its choice sent to that window as a command.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "platform/ui.h"
#include "platform/ui_window.h"
#include "resources/resource_menu.h"
#include "resources/respopup.h"

namespace qv::resources {
namespace {

// The ids and texts of a menu, depth first ("-" a separator, ">" a submenu).
std::vector<std::string> layout(const std::vector<ui::MenuItem>& items) {
  // Recursion flattens the tree: a submenu gives one ">" line and then its own lines, each with
  // two more leading spaces per level, so a wrong nesting shows up as a wrong string.
  std::vector<std::string> out;
  for (const ui::MenuItem& i : items) {
    if (i.separator) {
      out.push_back("-");
      continue;
    }
    // Tested before an id is printed, so a submenu's heading is listed by its text alone.
    if (!i.submenu.empty()) {
      out.push_back(">" + i.text);
      for (const std::string& s : layout(i.submenu)) out.push_back("  " + s);
      continue;
    }
    // An item with no text still leaves its id and a space, which is why the first expected line
    // of the resource popup is "40021 " with the blank at its end.
    out.push_back(std::to_string(i.id) + " " + i.text);
  }
  return out;
}

TEST(RespopupTest, EveryPopupHoldsItsItemsInOrder) {
  struct Case {
    Popup popup;
    const char* caption;
    std::vector<std::string> items;
  };
  const std::vector<Case> cases = {
      {Popup::Resource, "Resoure Menu",
       {"40021 ", "-", "40025 &Copy URL to Clipboard", "40020 &Domain Registration", ">&Show HTTP Headers",
        "  40026 Show Re&quest", "  40027 Show Re&sponse", "  40033 Show &Both", "-", "40019 &Traceroute",
        "40018 &Ping"}},
      {Popup::Copy, "Copy", {"40060 &Copy Header"}},
      {Popup::Tray, "Quorvanta",
       {"40050 &Disable", "-", "42015 &Toolbar...", "42037 &Web Tools...", "42038 &Blocking...", "42016 &Setup...",
        "-", "42041 History", "42018 &About", "42017 &Help", "-", "40053 &Restart", "40052 E&xit"}},
      {Popup::Drop, "Drop",
       {"42004 &Prefetch", "42002 &Traceroute", "42001 P&ing", "42003 &Registration", "42008 &Ferret", "-",
        "42012 &Add to Yahoo! Ignore List", "42013 &Delete from Yahoo! Ignore List", "-", "2 &Cancel"}},
      {Popup::Service, "(none)",
       {"40061 Show Web Delays", "40062 Enable the Ferret", "-", "40063 Open a SiteList", "40064 Generate Dumpfile"}},
      {Popup::Stats, "Stats",
       {"40071 &Auto Scroll", "-", "40072 A&ds && Prefetches", "40073 &Clock Info", "40074 &Memory Load",
        "40075 &Persistent Connections", "40076 &Browser Cache Hits", "40077 &DNS Cache Hits", "-",
        "40078 &Reset Counters", "40079 &Display a&ll", "40080 Display &none"}},
  };
  // Declared outside the loops so that it gathers ids across all six popups; a set per popup would
  // miss an id shared by two of them.
  std::set<int> ids;
  for (const Case& c : cases) {
    const ui::Menu m = respopup(c.popup);
    EXPECT_EQ(m.name, "RESPOPUP");
    EXPECT_STREQ(popupCaption(c.popup), c.caption);
    EXPECT_EQ(layout(m.items), c.items) << c.caption;
  }
  // The ferret is greyed until the crawler's switch is on.
  EXPECT_TRUE(respopup(Popup::Drop).find(IDM_DROP_FERRET)->grayed);
  // Each popup's command ids are its own (the drop popup's Cancel aside,
  // which is the standard cancel id).
  for (Popup p : {Popup::Resource, Popup::Copy, Popup::Tray, Popup::Drop, Popup::Service, Popup::Stats}) {
    std::vector<std::string> l = layout(respopup(p).items);
    for (const std::string& s : l) {
      // atoi skips leading blanks, so "  40026 Show Re&quest" gives 40026, while "-" and the ">"
      // lines give 0. The test for more than 2 then drops those zeros and the drop popup's Cancel,
      // which is 2.
      const int id = std::atoi(s.c_str());
      if (id > 2) {
        EXPECT_TRUE(ids.insert(id).second) << "id " << id << " twice";
      }
    }
  }
}

TEST(RespopupTest, TheSiteMenuIsGreyedForWhatIsKnown) {
  struct Case {
    bool request, response, url;
  };
  // Request and response are each tried alone as well as together, so an item needing both cannot
  // pass by looking at one of them.
  for (const Case c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, false},
                       Case{true, true, true}}) {
    ResourceMenuFacts f;
    f.host = "www.example.org";
    f.requestHeaders = c.request;
    f.responseHeaders = c.response;
    f.url = c.url;
    const ui::Menu m = resourceMenu(f);
    // Names the failing case by its three flags: "101" is request and URL known, response not.
    SCOPED_TRACE(std::to_string(c.request) + std::to_string(c.response) + std::to_string(c.url));
    EXPECT_EQ(m.find(IDM_SITE_NAME)->text, "www.example.org");
    EXPECT_TRUE(m.find(IDM_SITE_NAME)->grayed);
    EXPECT_EQ(m.find(IDM_SHOW_REQUEST)->grayed, !c.request);
    EXPECT_EQ(m.find(IDM_SHOW_RESPONSE)->grayed, !c.response);
    EXPECT_EQ(m.find(IDM_SHOW_BOTH)->grayed, !(c.request && c.response));
    EXPECT_EQ(m.find(IDM_COPY_URL)->grayed, !c.url);
    // These three need no more than the host name, so they stay enabled in all four cases.
    for (int id : {IDM_TRACEROUTE, IDM_PING, IDM_DOMAIN_REGISTRATION}) EXPECT_FALSE(m.find(id)->grayed) << id;
  }
}

TEST(RespopupTest, TheSiteMenuShowsForItsWindowAndSendsTheChoiceThere) {
  std::vector<uintptr_t> commands;
  // The window's procedure keeps a reference to the list, so the list has to outlive the window,
  // which is destroyed at the end of the test.
  const ui::WindowId w = ui::createWindow("BarsForTest", "", [&](ui::WindowId, uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
    if (msg == ui::kMsgCommand) commands.push_back(wp);
    return 0;
  }, ui::WindowStyle{});
  ASSERT_NE(w, 0u);
  int menus = 0;
  ui::Cursor during = ui::Cursor::Arrow;
  int pick = IDM_PING;
  // The responder answers in place of a user. It reads the pick by reference, so changing that
  // variable later changes the next answer, and the responder it replaces is kept to be put back.
  ui::MenuResponder previous = ui::setMenuResponder([&](const ui::Menu& m) -> std::optional<int> {
    ++menus;
    // Read while the menu is up, because the busy cursor is gone again once ShowResourceMenu
    // returns.
    during = ui::cursorOf(w);
    EXPECT_EQ(m.find(IDM_SITE_NAME)->text, "host.example");
    return pick;
  });
  int tipsHidden = 0;
  ResourceMenuFacts f;
  f.hideTip = [&] { ++tipsHidden; };

  // No site known: no menu at all.
  EXPECT_EQ(ShowResourceMenu(w, f), 0);
  // With the host still empty the call ends before the responder is asked, and the tip is not
  // hidden either.
  EXPECT_EQ(menus, 0);
  EXPECT_EQ(tipsHidden, 0);

  f.host = "host.example";
  EXPECT_EQ(ShowResourceMenu(w, f), IDM_PING);
  EXPECT_EQ(menus, 1);
  EXPECT_EQ(tipsHidden, 1);
  EXPECT_EQ(during, ui::Cursor::Busy);
  EXPECT_EQ(ui::cursorOf(w), ui::Cursor::Arrow);
  EXPECT_EQ(ui::foregroundWindow(), w);
  // The choice is both returned and delivered to the window; no messages are pumped here, so it
  // must have arrived by the time the call returned.
  EXPECT_EQ(commands, std::vector<uintptr_t>{static_cast<uintptr_t>(IDM_PING)});

  // A greyed item cannot be chosen: nothing is sent.
  pick = IDM_SHOW_BOTH;
  // Neither header flag was set in these facts, so "Show Both" is grey. The responder still picks
  // it, and the call must turn that into 0.
  EXPECT_EQ(ShowResourceMenu(w, f), 0);
  // The one command is still the earlier ping.
  EXPECT_EQ(commands.size(), 1u);
  // The responder refers to locals of this test, so it must be taken out before they go out of
  // scope.
  ui::setMenuResponder(previous);
  ui::destroyWindow(w);
}

}  // namespace
}  // namespace qv::resources
