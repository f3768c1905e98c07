// The History menu built from the list's menu copy, and its commands.
#include "shell/history_menu.h"

#include <cstring>

#include "shell/commands.h"

namespace qv::shell {

// Lengths are counted in bytes: 50 pass unchanged, while 60 become the first 25, "..." and the
// last 25, 53 in all.
std::string historyMenuText(std::string_view title) {
  constexpr size_t kEnd = kHistoryTitleShown / 2;
  if (title.size() <= static_cast<size_t>(kHistoryTitleShown)) return std::string(title);
  return std::string(title.substr(0, kEnd)) + "..." + std::string(title.substr(title.size() - kEnd));
}

std::vector<ui::MenuItem> BuildHistoryMenu(const settings::History& history) {
  const std::vector<settings::HistoryEntry>& entries = history.menuEntries();
  std::vector<ui::MenuItem> items;
  // Counts down so that the last entry comes first, and stops before the unsigned index wraps.
  // Three entries get the ids 3003, 3002 and 3001.
  for (size_t i = entries.size(); i-- > 0;) {
    ui::MenuItem item;
    item.id = static_cast<int>(IDM_HISTORY_FIRST + i + 1);
    // strnlen bounds the read to the array, even when the title fills it without a terminating
    // zero.
    item.text = historyMenuText(std::string_view(entries[i].title, strnlen(entries[i].title, sizeof entries[i].title)));
    items.push_back(item);
  }
  if (!entries.empty()) {
    ui::MenuItem separator;
    separator.separator = true;
    items.push_back(separator);
  }
  // This item keeps the id 3000 even as "( empty )"; choosing it then is harmless because
  // OnHistoryCommand checks the count before clearing.
  ui::MenuItem last;
  last.id = static_cast<int>(IDM_HISTORY_FIRST);
  last.text = entries.empty() ? "( empty )" : "&Clear History";
  items.push_back(last);
  return items;
}

bool OnHistoryCommand(settings::History& history, int id, const std::function<void(const std::string& url)>& open) {
  if (id == static_cast<int>(IDM_HISTORY_FIRST)) {
    if (history.count() > 0) history.ClearHistory();
    return true;
  }
  const std::vector<settings::HistoryEntry>& entries = history.menuEntries();
  // Reverses the numbering of BuildHistoryMenu: 3002 gives position 2, which is entries[1]. The id
  // names the right entry as long as menuEntries is unchanged since the menu was built.
  const int position = id - static_cast<int>(IDM_HISTORY_FIRST);
  if (position < 1 || position > static_cast<int>(entries.size())) return false;
  // A copy: adding the entry again may change the list it came from.
  const settings::HistoryEntry e = entries[static_cast<size_t>(position - 1)];
  const std::string url(e.url, strnlen(e.url, sizeof e.url));
  history.AddToHistory(std::string(e.title, strnlen(e.title, sizeof e.title)).c_str(), url.c_str());
  // Without an `open` function the entry is still added again and the command still counts as
  // handled.
  if (open) open(url);
  return true;
}

}  // namespace qv::shell
