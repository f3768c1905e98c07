// The log settings block `SiteSaver`: the three log files, which logs are on,
// the activity log's columns, its pending title line and the size limits, in
// their stored 1288-byte little-endian layout (the binary registry value
// "SiteSaver" under the program's key), with the load rule and the defaults.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace qv::monitor {

inline constexpr size_t kSiteSaverSize = 1288;
inline constexpr size_t kSiteSaverReadMax = 4096;  // a longer stored value counts as unreadable
inline constexpr size_t kLogPathSize = 261;
inline constexpr char kSiteSaverValue[] = "SiteSaver";

// Offsets of the stored fields.
inline constexpr size_t kRequestLogPathAt = 0;
inline constexpr size_t kResponseLogPathAt = 261;
inline constexpr size_t kReserved522At = 522;
inline constexpr size_t kActivityLogPathAt = 783;
inline constexpr size_t kLogFlagsAt = 1044;
inline constexpr size_t kReserved1046At = 1046;
inline constexpr size_t kLogColumnsAt = 1048;
inline constexpr size_t kReserved1050At = 1050;
inline constexpr size_t kHeaderPendingAt = 1051;
inline constexpr size_t kRequestLogKBAt = 1052;
inline constexpr size_t kResponseLogKBAt = 1056;
inline constexpr size_t kActivityLogKBAt = 1060;
inline constexpr size_t kReserved1064At = 1064;
inline constexpr size_t kReserved1064Size = 224;

// `LogFlags`: per log a low bit the loggers test and a high bit that is the
// stored switch.
inline constexpr uint16_t LOG_REQUEST = 0x01;
inline constexpr uint16_t LOG_RESPONSE = 0x02;
inline constexpr uint16_t LOG_RESERVED = 0x04;
inline constexpr uint16_t LOG_ACTIVITY = 0x08;
inline constexpr uint16_t LOG_REQUEST_STORED = 0x10;
inline constexpr uint16_t LOG_RESPONSE_STORED = 0x20;
inline constexpr uint16_t LOG_RESERVED_STORED = 0x40;
inline constexpr uint16_t LOG_ACTIVITY_STORED = 0x80;

inline constexpr uint16_t kAllColumns = 0x1FF;
inline constexpr int32_t kDefaultLimitKB = 20;
inline constexpr uint16_t kDefaultReserved1046 = 0xFF03;

inline constexpr char kRequestLogFile[] = "http_req.txt";
inline constexpr char kResponseLogFile[] = "http_res.txt";
inline constexpr char kActivityLogFile[] = "browse.txt";

// The three logs, in the order the Logging tab shows them.
enum LogKind : int { REQUEST_LOG = 0, RESPONSE_LOG = 1, ACTIVITY_LOG = 2 };
inline constexpr int kLogKinds = 3;

using LogPath = char[kLogPathSize];

struct SiteSaver {
  char RequestLogPath[kLogPathSize] = {};
  char ResponseLogPath[kLogPathSize] = {};
  uint8_t reserved522[kLogPathSize] = {};
  char ActivityLogPath[kLogPathSize] = {};
  uint16_t LogFlags = 0;
  uint16_t reserved1046 = 0;
  uint16_t LogColumns = 0;
  uint8_t reserved1050 = 0;
  uint8_t HeaderPending = 0;
  int32_t RequestLogKB = 0;   // units of 1000 bytes; negative = no limit
  int32_t ResponseLogKB = 0;
  int32_t ActivityLogKB = 0;
  uint8_t reserved1064[kReserved1064Size] = {};

  // Per-log access for code that treats the three logs alike.
  LogPath& path(LogKind k);
  const LogPath& path(LogKind k) const;
  int32_t& limitKB(LogKind k);
  int32_t limitKB(LogKind k) const;
};

// The tested (low) bit of a log, and its stored (high) twin.
uint16_t logBit(LogKind k);
uint16_t storedLogBit(LogKind k);

// The stored image of the block.
void siteSaverToBytes(const SiteSaver& b, uint8_t (&out)[kSiteSaverSize]);
// Reads a stored image as far as it goes: fields beyond `size` keep their values.
void siteSaverFromBytes(SiteSaver& b, const uint8_t* data, size_t size);

// The load rule of `LogFlags`: every stored high bit that is set sets itself
// and its low twin; every other bit is cleared.
uint16_t rebuildLogFlags(uint16_t stored);

// Applied to a block read from the registry: the load rule of the flags, and
// each limit of 0 becomes 20.
void applyLoadRules(SiteSaver& b);

// The block used when none is stored: all logs off, all nine columns, the
// default files in `folder`, limits of 20 and a title line pending.
SiteSaver defaultSiteSaver(const std::filesystem::path& folder);

}  // namespace qv::monitor
