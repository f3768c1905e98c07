// Loading, adding, removing and reordering the toolbar's tools, and keeping
// their list and captions in the registry. Places are recomputed from the
// widths, so the toolbar is always exactly as wide as its tools.
#include "tools/toolbar_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/registry.h"
#include "platform/ui_window.h"
#include "settings/settings.h"

namespace qv::tools {

using resources::Tool;
using resources::ToolKind;

// Keeps the toolbar as a vector of buttons in display order and mirrors it to the registry.
// Loading, adding, removing and moving change that vector and then call layOut, which refreshes
// the positions and widths that width() and buttonAt() read. Changes that are to last also rewrite
// the stored list, while addTool writes the tool's caption whether or not the list is saved. The
// hooks supply outside widths and conditions, and loadToolbar adds the idle buttons last because
// addTool keeps them at the end.
ToolbarModel::ToolbarModel(registry::Registry& registry, settings::Settings& settings, ToolbarModelHooks hooks)
    : registry_(registry), settings_(settings), hooks_(std::move(hooks)) {}

int ToolbarModel::widthOf(const Tool& t) const {
  switch (t.kind) {
    case ToolKind::Button: return kButtonPitch;
    // A missing hook counts as width 0, so the search box still takes its 30 extra pixels.
    case ToolKind::SearchBox: return (hooks_.searchFieldWidth ? hooks_.searchFieldWidth() : 0) + kSearchExtra;
    case ToolKind::IdleButtons: return kIdleButtonsWidth;
    case ToolKind::Panel: return (hooks_.panelWidth ? hooks_.panelWidth() : 0) + kPanelExtra;
  }
  return 0;
}

// Must follow any change to buttons_. Two ordinary buttons land at x 38 and 60, and width() then
// gives 82. Widths from hooks are fixed here until the next call.
void ToolbarModel::layOut() {
  int x = kFirstToolX;
  for (ToolButton& b : buttons_) {
    b.x = x;
    b.width = widthOf(b.tool);
    x += b.width;
  }
}

int ToolbarModel::width() const {
  int w = kFirstToolX;
  for (const ToolButton& b : buttons_) w += b.width;
  return w;
}

int ToolbarModel::indexOf(int32_t key) const {
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (buttons_[i].tool.key == key) return static_cast<int>(i);
  return -1;
}

// The right edge is exclusive: a 22-pixel button at 38 holds 38 to 59, its gap included. The
// gripper area gives -1.
int ToolbarModel::buttonAt(int x) const {
  for (size_t i = 0; i < buttons_.size(); ++i)
    if (x >= buttons_[i].x && x < buttons_[i].x + buttons_[i].width) return static_cast<int>(i);
  return -1;
}

bool ToolbarModel::isProtected(int32_t key) const {
  if (key == resources::kToolIdle || key == resources::kToolShop) return true;
  const bool trayHidden = hooks_.trayIconHidden && hooks_.trayIconHidden();
  return trayHidden && (key == resources::kToolSetup || key == resources::kToolSystemMenu);
}

// The kind takes four bytes, lowest first, so Text is 4, 0, 0, 0. At most 575 bytes of text
// follow, which leaves the last of the 580 bytes zero as terminator.
std::vector<uint8_t> ToolbarModel::captionRecord(CaptionKind kind, const std::string& text) {
  std::vector<uint8_t> r(kCaptionRecordSize, 0);
  const uint32_t k = static_cast<uint32_t>(kind);
  for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<uint8_t>(k >> (8 * i));
  std::memcpy(r.data() + 4, text.data(), std::min(text.size(), kCaptionRecordSize - 5));
  return r;
}

void ToolbarModel::writeCaption(const ToolButton& b) {
  if (b.tool.kind == ToolKind::Panel) return;
  registry::Key key = registry_.create(registry::Hive::CurrentUser, kToolbarKey);
  key.setBinary(std::to_string(b.tool.number), captionRecord(b.captionKind, b.caption));
}

std::vector<uint8_t> ToolbarModel::storedToolList() const {
  std::vector<uint8_t> list;
  // Stops at 255 numbers so that the closing 0 still fits in the 256 bytes.
  for (const ToolButton& b : buttons_)
    if (b.stored && list.size() + 1 < kToolListSize) list.push_back(b.tool.number);
  list.push_back(0);
  return list;
}

void ToolbarModel::saveToolList() {
  std::vector<uint8_t> list = storedToolList();
  list.resize(kToolListSize, 0);
  registry_.create(registry::Hive::CurrentUser, kToolbarKey).setBinary(kToolListValue, list);
}

bool ToolbarModel::addTool(int32_t key, bool save, bool stored, const std::vector<uint8_t>* record) {
  if (key == 0 || has(key)) return false;
  const Tool* t = resources::toolByKey(key);
  if (!t) return false;
  ToolButton b;
  b.tool = *t;
  b.stored = stored;
  b.captionKind = CaptionKind::Name;
  b.caption = t->name;
  // A record too short for its kind is ignored. The record's own text is used only for kind Text;
  // Code takes the tool's code, and any other kind keeps the tool's name.
  if (record && record->size() >= 4) {
    const uint32_t kind = uint32_t((*record)[0]) | uint32_t((*record)[1]) << 8 | uint32_t((*record)[2]) << 16 |
                          uint32_t((*record)[3]) << 24;
    const char* text = reinterpret_cast<const char*>(record->data() + 4);
    // The length is bounded by the record, as the stored text may lack a terminating zero.
    const std::string given(text, strnlen(text, record->size() - 4));
    if (kind == static_cast<uint32_t>(CaptionKind::Code)) {
      b.captionKind = CaptionKind::Code;
      b.caption = t->code;
    } else if (kind == static_cast<uint32_t>(CaptionKind::Text)) {
      b.captionKind = CaptionKind::Text;
      b.caption = given;
    }
  }
  buttons_.push_back(b);
  // The idle buttons stay last.
  const size_t n = buttons_.size();
  // The new button was appended behind the idle buttons, so one swap restores the order. This
  // relies on them having been last before.
  if (n >= 2 && buttons_[n - 2].tool.key == resources::kToolIdle) std::swap(buttons_[n - 2], buttons_[n - 1]);
  layOut();
  writeCaption(b);
  if (save) saveToolList();
  return true;
}

bool ToolbarModel::removeTool(int32_t key, bool save) {
  const int i = indexOf(key);
  if (i < 0 || isProtected(key)) return false;
  // Taken before the erase, because the right-hand gap below needs the old width.
  const int before = width();
  buttons_.erase(buttons_.begin() + i);
  layOut();
  if (save) {
    saveToolList();
    const gdi::Rect screen = ui::screenRect();
    settings::SettingsRecord& rec = settings_.rec;
    const int leftGap = rec.winx - screen.left, rightGap = screen.right - (rec.winx + before);
    // On a screen from 0 to 1024, a 104-pixel toolbar at 900 has a right gap of 20. Removing a
    // 22-pixel button moves winx to 1024 - 20 - 82 = 922, so the right end stays at 1004. With
    // equal gaps winx is unchanged.
    if (leftGap > rightGap) {
      rec.winx = screen.right - rightGap - width();
      settings_.SaveSettings();
    }
  }
  return true;
}

bool ToolbarModel::moveTool(size_t from, size_t to) {
  if (from >= buttons_.size() || to >= buttons_.size() || from == to) return false;
  const auto idle = [this](size_t i) { return buttons_[i].tool.key == resources::kToolIdle; };
  // Nothing goes in front of the first button or behind the idle buttons.
  if (idle(from) || idle(to) || (to == 0 && from != 0)) return false;
  ToolButton b = buttons_[from];
  buttons_.erase(buttons_.begin() + static_cast<std::ptrdiff_t>(from));
  // `to` is the final index, counted after the erase: moving 1 to 3 in A B C D gives A C D B.
  buttons_.insert(buttons_.begin() + static_cast<std::ptrdiff_t>(to), b);
  layOut();
  saveToolList();
  return true;
}

void ToolbarModel::placeDefaultTools() {
  using namespace resources;
  for (int32_t key : {kToolPanel, kToolConfigure, kToolWebTools, kToolSetup, kToolBlocking, kToolHistory, kToolHelp,
                      kToolAbout})
    addTool(key, true, true);
  if (settings_.rec.SearchAssist != 0) addTool(kToolSearch, true, true);
  const gdi::Rect screen = ui::screenRect();
  settings_.rec.winx = screen.left + (screen.width() - width()) / 2;
  settings_.SaveSettings();
}

void ToolbarModel::loadToolbar() {
  using namespace resources;
  buttons_.clear();
  registry::Key key = registry_.create(registry::Hive::CurrentUser, kToolbarKey);
  // Added first to take index 0; a second request for it, from the defaults or the stored list, is
  // refused as a duplicate.
  addTool(kToolPanel, false, true);
  const std::optional<registry::Value> list = key.get(kToolListValue);
  if (!list) {
    key.setString(kToolVerValue, kToolVer);
    placeDefaultTools();
  } else {
    // Read before the next line overwrites it. A missing version, or one that atoi reads as below
    // 1, brings in the default set and resets two settings.
    const std::optional<std::string> version = key.getString(kToolVerValue);
    key.setString(kToolVerValue, kToolVer);
    if (!version || std::atoi(version->c_str()) < 1) {
      placeDefaultTools();
      settings_.rec.winkill = 0;
      settings_.rec.NoProgWin = 0;
      settings_.SaveSettings();
    }
    // The list was read before any defaults were saved, so its tools are still added after them.
    // Unknown numbers are skipped, as are the idle and shopping tools, which are added below under
    // their own conditions.
    for (uint8_t number : list->data) {
      if (number == 0) break;
      const Tool* t = toolByNumber(number);
      if (!t || t->key == kToolIdle || t->key == kToolShop) continue;
      const std::optional<registry::Value> caption = key.get(std::to_string(number));
      addTool(t->key, false, true, caption ? &caption->data : nullptr);
    }
  }
  if (hooks_.trayIconHidden && hooks_.trayIconHidden()) {
    // Not marked as stored, so the saved list does not bring them back once the tray icon shows.
    // If the list already held one, this call is refused and that button stays stored.
    addTool(kToolSetup, true, false);
    addTool(kToolSystemMenu, true, false);
  }
  if (hooks_.shopMenuExists && hooks_.shopMenuExists()) addTool(kToolShop, false, false);
  addTool(kToolIdle, false, true);
}

}  // namespace qv::tools
