// The tool table's lookups and order, and the toolbar's menus as data.
#include "resources/toolbar_tools.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace qv::resources {
namespace {

// Lowers a copy byte by byte. The cast to unsigned char matters because std::tolower is undefined
// for negative values other than EOF, which a plain char may hold.
std::string folded(const char* s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

ui::MenuItem item(int id, const char* text) {
  ui::MenuItem i;
  i.id = id;
  i.text = text;
  return i;
}

}  // namespace

std::vector<Tool> sortedTools() {
  std::vector<Tool> tools(kToolTable.begin(), kToolTable.end());
  // Comparing with > puts the highest name first: "Yahoo Ignore List" leads and "--" comes last,
  // since '-' sorts below the letters. Names that fold alike would keep their table order.
  std::stable_sort(tools.begin(), tools.end(), [](const Tool& a, const Tool& b) { return folded(a.name) > folded(b.name); });
  return tools;
}

const Tool* toolByKey(int32_t key) {
  for (const Tool& t : kToolTable)
    if (t.key == key) return &t;
  return nullptr;
}

// A linear search like toolByKey, returning a pointer into the constant table, so the caller must
// not free it. Number 2 has no row and gives nullptr.
const Tool* toolByNumber(uint8_t number) {
  for (const Tool& t : kToolTable)
    if (t.number == number) return &t;
  return nullptr;
}

ui::Menu toolMenu() {
  ui::Menu m;
  m.name = "ToolMenu";
  m.items = {item(IDM_TOOL_REMOVE, "&Remove"), item(IDM_TOOL_CANCEL, "&Cancel")};
  return m;
}

ui::Menu toolSysMenu() {
  ui::Menu m;
  m.name = "ToolSysMenu";
  ui::MenuItem separator;
  separator.separator = true;
  // The one separator item is copied in twice.
  m.items = {item(IDM_SHRINK_WHEN_IDLE, "&Shrink When Idle"),
             item(IDM_HIDE_WHEN_IDLE, "&Hide When Idle"),
             item(IDM_TOOLBAR_ON_TOP, "&Always On Top"),
             separator,
             item(IDM_RESOURCE_BARS, "&Resource Bars"),
             item(IDM_TOOLBAR_TRACEROUTE, "&Traceroute"),
             item(IDM_TOOLBAR_HINTS, "Hi&nts"),
             separator,
             item(IDM_DISABLE_TOOLBAR, "&Disable Toolbar")};
  return m;
}

}  // namespace qv::resources
