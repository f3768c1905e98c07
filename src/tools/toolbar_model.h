// The toolbar's tools and their places, apart from how they are drawn: the
// buttons in display order with their captions, x positions and widths, the
// stored tool list and per-tool captions under the toolbar's registry key,
// the default set, adding, removing and reordering with their rules, and
// which tools may never be removed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "resources/toolbar_tools.h"

namespace qv::registry {
class Registry;
}
namespace qv::settings {
class Settings;
}

namespace qv::tools {

inline constexpr char kToolbarKey[] = "Software\\Quorvanta\\Toolbar";
inline constexpr char kToolListValue[] = "ToolList";
inline constexpr char kToolVerValue[] = "ToolVer";
inline constexpr char kToolVer[] = "2";
inline constexpr size_t kToolListSize = 256;
inline constexpr size_t kCaptionRecordSize = 580;

// Geometry.
inline constexpr int kToolbarHeight = 29;
inline constexpr int kGripperWidth = 37;
inline constexpr int kFirstToolX = 38;
inline constexpr int kButtonWidth = 21;
inline constexpr int kButtonHeight = 25;
inline constexpr int kButtonTop = 2;
inline constexpr int kButtonPitch = 22;  // a button and its gap
inline constexpr int kSearchExtra = 30;  // the find button beside the field
inline constexpr int kIdleButtonsWidth = 48;
inline constexpr int kPanelExtra = 2;

enum class CaptionKind : uint32_t { Code = 1, Name = 2, Text = 4 };

struct ToolButton {
  resources::Tool tool;
  CaptionKind captionKind = CaptionKind::Name;
  std::string caption;  // the control's text; buttons draw only their picture
  int x = 0;
  int width = 0;
  bool stored = false;  // goes into the stored tool list
};

struct ToolbarModelHooks {
  std::function<bool()> trayIconHidden;   // the program stays reachable through the toolbar
  std::function<bool()> shopMenuExists;   // the shopping menu was built
  std::function<int()> searchFieldWidth;  // the search box's field (0: none)
  std::function<int()> panelWidth;        // the resource-bar window's width
};

class ToolbarModel {
 public:
  ToolbarModel(registry::Registry& registry, settings::Settings& settings, ToolbarModelHooks hooks = {});

  // The tools as stored: the panel, the stored list's tools (the default
  // set when there is none, or one from before the list's version), the
  // tools that keep a program with a hidden tray icon reachable, the
  // shopping tool when its menu exists, and the idle buttons last.
  void loadToolbar();
  // The default set, saved and stored, and the toolbar centred across the
  // screen (its top unchanged); winx and winy saved.
  void placeDefaultTools();
  // false when the key is 0, not a tool, or already on the toolbar. A
  // caption record (kCaptionRecordSize bytes) gives the caption; the tool's
  // own record is written; `save` writes the stored list.
  bool addTool(int32_t key, bool save, bool stored, const std::vector<uint8_t>* captionRecord = nullptr);
  // false when the tool is not there or is protected. `save` writes the
  // stored list and keeps the toolbar's right end as far from the screen's
  // right edge as it was, when that was the nearer edge.
  bool removeTool(int32_t key, bool save);
  // Moves the button at `from` to `to`, never in front of the first button
  // nor behind the idle buttons; writes the stored list.
  bool moveTool(size_t from, size_t to);
  bool isProtected(int32_t key) const;
  bool has(int32_t key) const { return indexOf(key) >= 0; }
  int indexOf(int32_t key) const;
  // The button whose place holds x (toolbar coordinates), or -1.
  int buttonAt(int x) const;

  const std::vector<ToolButton>& buttons() const { return buttons_; }
  // The whole toolbar: the gripper and every tool.
  int width() const;
  // The stored tool list as written: the stored tools' numbers, ended by 0.
  std::vector<uint8_t> storedToolList() const;
  // A caption record for a tool: its kind, then its text.
  static std::vector<uint8_t> captionRecord(CaptionKind kind, const std::string& text);

 private:
  int widthOf(const resources::Tool& t) const;
  void layOut();
  void saveToolList();
  void writeCaption(const ToolButton& b);

  registry::Registry& registry_;
  settings::Settings& settings_;
  ToolbarModelHooks hooks_;
  std::vector<ToolButton> buttons_;
};

}  // namespace qv::tools
