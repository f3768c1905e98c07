// The Drop popup: greyed for the tools there are and for where the link's
// user stands on the ignore list, shown after a link was dropped on a
// window that takes drops, its choice carried out for the link or its host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui.h"
#include "platform/ui_window.h"
#include "resources/respopup.h"
#include "shell/drop_popup.h"

namespace qv::shell {
namespace {

using namespace resources;

TEST(DropPopupTest, ItemsAreGreyedForTheToolsThereAreAndTheIgnoreList) {
  std::vector<std::string> calls;
  DropPopup::Hooks all;
  const auto note = [&calls](const char* what) {
    return [&calls, what](const std::string& arg) { calls.push_back(std::string(what) + " " + arg); };
  };
  all.prefetch = note("prefetch");
  all.traceroute = note("traceroute");
  all.ping = note("ping");
  all.registration = note("registration");
  all.ferret = note("ferret");
  bool ferretOn = false;
  all.ferretOn = [&ferretOn] { return ferretOn; };
  IgnoreState user = IgnoreState::NoUser;
  all.ignoreState = [&user](const std::string&) { return user; };
  all.ignoreAdd = note("ignore");
  all.ignoreDelete = note("unignore");

  const std::string link = "http://www.example.com:8080/page.html";
  struct Case {
    bool ferret;
    IgnoreState user;
    std::vector<int> greyed;
  };
  for (const Case& c : {Case{false, IgnoreState::NoUser, {IDM_DROP_FERRET, IDM_DROP_IGNORE_ADD, IDM_DROP_IGNORE_DELETE}},
                        Case{true, IgnoreState::NotListed, {IDM_DROP_IGNORE_DELETE}},
                        Case{false, IgnoreState::Listed, {IDM_DROP_FERRET, IDM_DROP_IGNORE_ADD}}}) {
    DropPopup popup(all);
    ferretOn = c.ferret;
    user = c.user;
    const ui::Menu m = popup.menuFor(link);
    for (int id : {IDM_DROP_PREFETCH, IDM_DROP_TRACEROUTE, IDM_DROP_PING, IDM_DROP_REGISTRATION, IDM_DROP_FERRET,
                   IDM_DROP_IGNORE_ADD, IDM_DROP_IGNORE_DELETE, IDM_DROP_CANCEL}) {
      const bool expected = std::find(c.greyed.begin(), c.greyed.end(), id) != c.greyed.end();
      EXPECT_EQ(m.find(id)->grayed, expected) << id;
    }
  }
  // Tools not built in are greyed, and so are the host's tools for a link
  // that names no host.
  DropPopup bare({});
  for (int id : {IDM_DROP_PREFETCH, IDM_DROP_TRACEROUTE, IDM_DROP_PING, IDM_DROP_REGISTRATION, IDM_DROP_FERRET})
    EXPECT_TRUE(bare.menuFor(link).find(id)->grayed) << id;
  DropPopup full(all);
  for (int id : {IDM_DROP_TRACEROUTE, IDM_DROP_PING, IDM_DROP_REGISTRATION})
    EXPECT_TRUE(full.menuFor("http:///nohost").find(id)->grayed) << id;
  EXPECT_FALSE(full.menuFor("http:///nohost").find(IDM_DROP_PREFETCH)->grayed);
  // The host is what follows "http://" up to a port or a path.
  for (const auto& [l, host] : {std::pair{"http://a.example:81/x", "a.example"}, std::pair{"HTTP://b.example/y", "b.example"},
                                std::pair{"http://c.example", "c.example"}, std::pair{"ftp://d.example/", ""}})
    EXPECT_EQ(DropPopup::hostOf(l), host) << l;
}

TEST(DropPopupTest, ADroppedLinkShowsThePopupAndItsChoiceActsOnTheLinkOrItsHost) {
  std::vector<std::string> calls;
  DropPopup::Hooks h;
  h.prefetch = [&calls](const std::string& l) { calls.push_back("prefetch " + l); };
  h.ping = [&calls](const std::string& host) { calls.push_back("ping " + host); };
  DropPopup popup(h);

  std::vector<uint32_t> ownerHeard;
  const ui::WindowId owner = ui::createWindow("DropOwnerForTest", "", [&](ui::WindowId w, uint32_t msg, uintptr_t wp, intptr_t) -> intptr_t {
    ownerHeard.push_back(msg);
    if (msg == MSG_LINK_DROPPED) popup.showFor(w);
    if (msg == ui::kMsgCommand) popup.command(wp);
    return 0;
  });
  const ui::WindowId bar = ui::createWindow("DropBarForTest", "", [](ui::WindowId, uint32_t, uintptr_t, intptr_t) -> intptr_t {
    return 0;
  }, ui::WindowStyle{});
  ASSERT_NE(owner, 0u);
  ASSERT_NE(bar, 0u);
  EXPECT_FALSE(ui::deliverDrop(bar, "text/uri-list", "http://a.example/\r\n", {1, 1}));  // not registered yet
  ASSERT_TRUE(popup.registerFor(bar, owner));

  std::vector<ui::Menu> shown;
  int pick = IDM_DROP_PING;
  ui::MenuResponder previous = ui::setMenuResponder([&](const ui::Menu& m) -> std::optional<int> {
    shown.push_back(m);
    return pick;
  });
  ASSERT_TRUE(ui::deliverDrop(bar, "text/uri-list", "# a comment\r\nhttp://b.example:81/x\r\nhttp://c.example/\r\n", {3, 4}));
  EXPECT_TRUE(shown.empty());  // not inside the drop itself
  ui::dispatchPending();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(popup.link(), "http://b.example:81/x");
  EXPECT_FALSE(shown[0].find(IDM_DROP_PING)->grayed);
  EXPECT_TRUE(shown[0].find(IDM_DROP_TRACEROUTE)->grayed);
  pick = IDM_DROP_PREFETCH;
  // Only Web links are taken; a long one is cut to its first 1023 characters.
  EXPECT_FALSE(ui::deliverDrop(bar, "text/plain", "www.d.example/y", {3, 4}));
  EXPECT_FALSE(ui::deliverDrop(bar, "text/plain", "ftp://d.example/y", {3, 4}));
  const std::string longLink = "Http://d.example/" + std::string(2000, 'y');
  ASSERT_TRUE(ui::deliverDrop(bar, "text/plain", "  " + longLink + "  ", {3, 4}));
  ui::dispatchPending();
  ui::dispatchPending();  // the empty message posted after the menu
  EXPECT_EQ(calls, (std::vector<std::string>{"ping b.example", "prefetch " + longLink.substr(0, 1023)}));
  EXPECT_NE(std::find(ownerHeard.begin(), ownerHeard.end(), 0u), ownerHeard.end());

  // Cancel and a greyed tool do nothing; after revoke the window takes no drops.
  EXPECT_TRUE(popup.command(IDM_DROP_CANCEL));
  EXPECT_TRUE(popup.command(IDM_DROP_REGISTRATION));
  EXPECT_FALSE(popup.command(40050));
  EXPECT_EQ(calls.size(), 2u);
  popup.revoke(bar);
  EXPECT_FALSE(ui::deliverDrop(bar, "text/plain", "http://e.example/", {0, 0}));
  ui::setMenuResponder(previous);
  ui::destroyWindow(bar);
  ui::destroyWindow(owner);
}

}  // namespace
}  // namespace qv::shell
