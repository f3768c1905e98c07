// The History menu: the visited sites newest first, numbered 3000 plus their
// place in the list's menu copy (the newest the highest), and its commands:
// 3000 clears the list, the others open their page again.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui.h"
#include "settings/history.h"

namespace qv::shell {

inline constexpr int kHistoryTitleShown = 50;  // longer titles: 25 + "..." + 25

// A title as the menu shows it.
std::string historyMenuText(std::string_view title);

// The menu's items, to hang under the tray menu's "History" entry.
std::vector<ui::MenuItem> BuildHistoryMenu(const settings::History& history);

// A History command: the entry's page opened through `open`, the entry
// made the newest; 3000 clears the list (after the question) when it holds
// any. false for an id that names no entry.
bool OnHistoryCommand(settings::History& history, int id, const std::function<void(const std::string& url)>& open);

}  // namespace qv::shell
