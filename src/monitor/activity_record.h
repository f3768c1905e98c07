// The browsing activity log's line formats: the nine columns in their fixed
// order with their titles and the Logging tab's checkbox labels, the texts
// of the completion statuses, the title line and one resource's record.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "store/memfile.h"

namespace qv::monitor {

// `LogColumns` bits.
inline constexpr uint16_t COL_URL = 0x001;
inline constexpr uint16_t COL_TIME_REQUESTED = 0x002;
inline constexpr uint16_t COL_IP_ADDRESS = 0x004;
inline constexpr uint16_t COL_CONNECT_TIME = 0x008;
inline constexpr uint16_t COL_TRANSFER_TIME = 0x010;
inline constexpr uint16_t COL_COMPLETION = 0x020;
inline constexpr uint16_t COL_BYTES = 0x040;
inline constexpr uint16_t COL_MIME_TYPE = 0x080;
inline constexpr uint16_t COL_RESPONSE_CODE = 0x100;

struct ActivityColumn {
  uint16_t bit;
  const char* title;  // the title line's text
  const char* label;  // the Logging tab's checkbox; nullptr for the URL, which is always written
};

inline constexpr int kActivityColumns = 9;

// The columns in the order they are written.
inline constexpr ActivityColumn kActivityColumnTable[kActivityColumns] = {
    {COL_URL, "URL", nullptr},
    {COL_MIME_TYPE, "MIME Content-type", "MIME Content-Type"},
    {COL_RESPONSE_CODE, "HTTP Response Code", "HTTP response"},
    {COL_IP_ADDRESS, "Requester's IP Address", "IP address"},
    {COL_CONNECT_TIME, "Connect Time (in milliseconds)", "Connect time"},
    {COL_TRANSFER_TIME, "Transfer Time (in milliseconds)", "Transfer time (in seconds)"},
    {COL_COMPLETION, "Completion Status", "Completion status"},
    {COL_BYTES, "Bytes Transfered", "Size (in bytes)"},
    {COL_TIME_REQUESTED, "Time Requested", "Date and time"},
};

// Completion statuses: the code the fetcher records (also its event) and
// the text written for it, quotes included.
struct CompletionStatus {
  uint32_t code;
  const char* text;
};

inline constexpr CompletionStatus kCompletionStatuses[] = {
    {256, "\"500 Canceled\""},       {512, "\"300 OK\""},           {1024, "\"400 OK\""},
    {2048, "\"200 Internal Error\""}, {4096, "\"100 Aborted\""},      {8192, "\"600 Connect Failed\""},
    {16384, "\"700 Buffer Error\""},
};

// The status text of a completion code; a record without one of the seven
// statuses gets empty quotes, so its line keeps its column count.
std::string_view completionText(uint32_t code);

// The title line of the selected columns, LF-terminated ("" for none).
std::string activityTitleLine(uint16_t columns);

// The times a record is written at: the calendar time in seconds and the
// tick count (milliseconds of uptime) of the same moment.
struct RecordTime {
  time_t now = 0;
  uint32_t tick = 0;
};

// When the last fetch attempt began, in the asctime form without its line
// feed: now minus the whole seconds since `reqTick`. An entry whose fetch
// never began an attempt counts as requested now.
std::string timeRequested(uint32_t reqTick, RecordTime at);

// One resource's record with the selected columns, LF-terminated. The caller
// holds `csRMD`.
std::string activityRecord(const store::MEMFILE& m, uint16_t columns, RecordTime at);

}  // namespace qv::monitor
