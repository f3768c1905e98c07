// The Logging tab of the setup dialog without its layout: what the controls
// hold (each log's on/off toggle and limit field, the column checkboxes),
// what the toggles, arrows and "Browse..." buttons do to them, and Apply,
// which turns them into the `SiteSaver` block and saves it. The dialog calls
// these; closing the tab applies it, as OK does.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "monitor/site_saver.h"

namespace qv::monitor {

class Logs;

inline constexpr char kNoLimitText[] = "(none)";
inline constexpr int32_t kLimitArrowMax = 100;  // the up arrow stops here

// What the Logging tab's controls show.
struct LoggingTab {
  bool on[kLogKinds] = {};
  std::string limit[kLogKinds];  // the limit fields' text
  uint16_t checked = 0;          // `LogColumns` bits of the ticked checkboxes
  bool changed = false;          // set by every change: enables the dialog's Apply button
};

// The tab as it opens: toggles from the low bits of `LogFlags`, limits in
// decimal ("(none)" when negative), checkboxes from `LogColumns`.
LoggingTab openLoggingTab(const SiteSaver& b);

// A section's controls are enabled while its toggle is on.
inline bool sectionEnabled(const LoggingTab& t, LogKind k) { return t.on[k]; }

void toggleLog(LoggingTab& t, LogKind k);
void setColumnChecked(LoggingTab& t, uint16_t bit, bool ticked);
// Text typed into a limit field.
void typeLimit(LoggingTab& t, LogKind k, std::string_view text);

// The value of a limit field's text: -1 when it begins with "(", else its
// leading decimal number (0 when there is none).
int32_t readLimit(std::string_view text);
// A limit as the arrows show it: "(none)" below 1, else decimal.
std::string arrowLimitText(int32_t limit);

// The arrows: 1 when the field changed, 0 when the arrow beeped instead (up
// at 100 or more, down at "(none)").
int limitUp(LoggingTab& t, LogKind k);
int limitDown(LoggingTab& t, LogKind k);

// What the save-file chooser of "Browse..." is asked.
struct LogFileChoice {
  std::string title;
  std::string filterName;
  std::string filterPattern;
  std::string fileName;                 // the current path
  std::filesystem::path initialFolder;  // its folder, or the current directory
};
// The chooser: the chosen path, or nothing when the user gave up.
using LogFileChooser = std::function<std::optional<std::string>(const LogFileChoice&)>;

// The chooser's request for a log's "Browse..." button.
LogFileChoice logFileChoice(const SiteSaver& b, LogKind k);
// "Browse...": a chosen path replaces the log's path in the block at once.
// 1 when a path was chosen.
int browseLogFile(LoggingTab& t, Logs& logs, LogKind k, const LogFileChooser& chooser);

// Apply: the columns (URL always), a title line pending when they changed,
// the limits, the flags of the logs switched on, the reserved field 0; then
// the block is saved.
void applyLoggingTab(LoggingTab& t, Logs& logs);

}  // namespace qv::monitor
