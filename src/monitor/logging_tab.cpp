// The Logging tab's behaviour: its controls' state and Apply.
#include "monitor/logging_tab.h"

#include <climits>
#include <system_error>

#include "common/fixed_text.h"
#include "monitor/activity_record.h"
#include "monitor/logs.h"
#include "platform/ui.h"

namespace qv::monitor {
namespace {

// Moves the logs' settings between the SiteSaver block and an editable LoggingTab. openLoggingTab
// fills the tab from the block, the toggles, arrows and typed text then alter only the tab, and
// applyLoggingTab writes it back and saves. A log file chosen through browseLogFile is the
// exception: it goes into the block straight away. Limits stay text until readLimit parses them
// for an arrow or for Apply.
constexpr char kRequestChooserTitle[] = "Select HHTP Request Header Logfile";
constexpr char kResponseChooserTitle[] = "Select HHTP Response Header Logfile";
constexpr char kActivityChooserTitle[] = "Select the Browsing Activity Logfile";
constexpr char kLogFilterName[] = "Log Files (*.txt)";
constexpr char kLogFilterPattern[] = "*.txt";

// The flags Apply sets for a log switched on: both bits of its pair.
uint16_t appliedFlags(LogKind k) { return static_cast<uint16_t>(logBit(k) | storedLogBit(k)); }

}  // namespace

LoggingTab openLoggingTab(const SiteSaver& b) {
  LoggingTab t;
  for (int i = 0; i < kLogKinds; ++i) {
    const LogKind k = static_cast<LogKind>(i);
    t.on[i] = (b.LogFlags & logBit(k)) != 0;
    const int32_t limit = b.limitKB(k);
    t.limit[i] = limit < 0 ? std::string(kNoLimitText) : std::to_string(limit);
  }
  t.checked = static_cast<uint16_t>(b.LogColumns & ~COL_URL);
  return t;
}

void toggleLog(LoggingTab& t, LogKind k) {
  t.on[k] = !t.on[k];
  t.changed = true;
}

void setColumnChecked(LoggingTab& t, uint16_t bit, bool ticked) {
  if (bit == COL_URL) return;  // always written; it has no checkbox
  t.checked = static_cast<uint16_t>(ticked ? t.checked | bit : t.checked & ~bit);
  t.changed = true;
}

void typeLimit(LoggingTab& t, LogKind k, std::string_view text) {
  t.limit[k] = std::string(text);
  t.changed = true;
}

int32_t readLimit(std::string_view text) {
  if (!text.empty() && text.front() == '(') return -1;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    v = v * 10 + (text[i] - '0');
    // Once past the range, v is held at 2147483648, so further digits cannot overflow it however
    // many there are; the returns below turn it into INT32_MAX or INT32_MIN.
    if (v > INT32_MAX) v = static_cast<int64_t>(INT32_MAX) + 1;  // clamp a number too long to hold
  }
  if (negative) return v > INT32_MAX ? INT32_MIN : static_cast<int32_t>(-v);
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

std::string arrowLimitText(int32_t limit) { return limit < 1 ? std::string(kNoLimitText) : std::to_string(limit); }

int limitUp(LoggingTab& t, LogKind k) {
  const int32_t v = readLimit(t.limit[k]);
  if (v >= kLimitArrowMax) {
    ui::beep();
    return 0;
  }
  // From "(none)", read as -1, or from 0 the first step is to 1.
  t.limit[k] = arrowLimitText(v < 1 ? 1 : v + 1);
  t.changed = true;
  return 1;
}

int limitDown(LoggingTab& t, LogKind k) {
  const int32_t v = readLimit(t.limit[k]);
  if (v < 1) {
    ui::beep();
    return 0;
  }
  // Stepping down from 1 gives 0, which arrowLimitText shows as "(none)"; the next press then
  // beeps.
  t.limit[k] = arrowLimitText(v - 1);
  t.changed = true;
  return 1;
}

LogFileChoice logFileChoice(const SiteSaver& b, LogKind k) {
  LogFileChoice c;
  c.title = k == REQUEST_LOG ? kRequestChooserTitle : k == RESPONSE_LOG ? kResponseChooserTitle : kActivityChooserTitle;
  c.filterName = kLogFilterName;
  c.filterPattern = kLogFilterPattern;
  c.fileName = std::string(textOf(b.path(k)));
  std::filesystem::path folder = std::filesystem::path(c.fileName).parent_path();
  // A bare file name has no parent folder; the error_code overload keeps a failed lookup from
  // throwing.
  if (folder.empty()) {
    std::error_code ec;
    folder = std::filesystem::current_path(ec);
  }
  c.initialFolder = folder;
  return c;
}

int browseLogFile(LoggingTab& t, Logs& logs, LogKind k, const LogFileChooser& chooser) {
  if (!chooser) return 0;
  std::optional<std::string> chosen = chooser(logFileChoice(logs.block(), k));
  if (!chosen) return 0;
  // Only the block in memory changes here; this function does not save it.
  logs.changeBlock([&](SiteSaver& b) { copyText(b.path(k), *chosen); });
  t.changed = true;
  return 1;
}

void applyLoggingTab(LoggingTab& t, Logs& logs) {
  logs.changeBlock([&](SiteSaver& b) {
    const uint16_t columns = static_cast<uint16_t>(COL_URL | (t.checked & kAllColumns));
    // Compared before the assignment below overwrites the old choice. The mark is only set here,
    // not cleared, so one still pending from earlier survives an Apply with unchanged columns.
    if (columns != b.LogColumns) b.HeaderPending = 1;
    b.LogColumns = columns;
    uint16_t flags = 0;
    for (int i = 0; i < kLogKinds; ++i) {
      const LogKind k = static_cast<LogKind>(i);
      b.limitKB(k) = readLimit(t.limit[i]);
      if (t.on[i]) flags |= appliedFlags(k);
    }
    b.LogFlags = flags;
    b.reserved1046 = 0;
  });
  // saveSiteSaver locks the same non-recursive mutex as changeBlock, so it must wait until the
  // change has returned.
  logs.saveSiteSaver();
  t.changed = false;
}

}  // namespace qv::monitor
