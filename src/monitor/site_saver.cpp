// Serializer, load rule and defaults of the log settings block. Every field
// is moved at its stored offset, integers little-endian; the reserved areas
// travel with the block unchanged.
#include "monitor/site_saver.h"

#include <cstring>

#include "common/byte_order.h"
#include "common/fixed_text.h"

namespace qv::monitor {

// Moves the log settings block between its in-memory struct and its 1288-byte stored image,
// repairs a block after reading and builds a fresh one. Reading starts by writing the current
// block out, so the serializer and the reader must agree on every offset. Reading applies no rules
// by itself: applyLoadRules is a separate step to run afterwards. The per-log accessors let
// callers loop over the kinds, and treat a kind that is neither request nor response as activity.
LogPath& SiteSaver::path(LogKind k) {
  return k == REQUEST_LOG ? RequestLogPath : k == RESPONSE_LOG ? ResponseLogPath : ActivityLogPath;
}

const LogPath& SiteSaver::path(LogKind k) const {
  return k == REQUEST_LOG ? RequestLogPath : k == RESPONSE_LOG ? ResponseLogPath : ActivityLogPath;
}

int32_t& SiteSaver::limitKB(LogKind k) {
  return k == REQUEST_LOG ? RequestLogKB : k == RESPONSE_LOG ? ResponseLogKB : ActivityLogKB;
}

int32_t SiteSaver::limitKB(LogKind k) const {
  return k == REQUEST_LOG ? RequestLogKB : k == RESPONSE_LOG ? ResponseLogKB : ActivityLogKB;
}

uint16_t logBit(LogKind k) { return k == REQUEST_LOG ? LOG_REQUEST : k == RESPONSE_LOG ? LOG_RESPONSE : LOG_ACTIVITY; }

// The stored switches sit four bits above the tested ones, so 0x08 for activity becomes 0x80.
// rebuildLogFlags relies on the same distance.
uint16_t storedLogBit(LogKind k) { return static_cast<uint16_t>(logBit(k) << 4); }

// The fields lie end to end from 0 to 1064 + 224 = 1288, so every byte of `out` is written.
// siteSaverFromBytes needs that, as it passes an uninitialized buffer.
void siteSaverToBytes(const SiteSaver& b, uint8_t (&out)[kSiteSaverSize]) {
  std::memcpy(out + kRequestLogPathAt, b.RequestLogPath, kLogPathSize);
  std::memcpy(out + kResponseLogPathAt, b.ResponseLogPath, kLogPathSize);
  std::memcpy(out + kReserved522At, b.reserved522, kLogPathSize);
  std::memcpy(out + kActivityLogPathAt, b.ActivityLogPath, kLogPathSize);
  putLE16(out + kLogFlagsAt, b.LogFlags);
  putLE16(out + kReserved1046At, b.reserved1046);
  putLE16(out + kLogColumnsAt, b.LogColumns);
  out[kReserved1050At] = b.reserved1050;
  out[kHeaderPendingAt] = b.HeaderPending;
  // The cast keeps the bit pattern, so a negative limit survives the round trip: -1 is stored as
  // four 0xFF bytes.
  putLE32(out + kRequestLogKBAt, static_cast<uint32_t>(b.RequestLogKB));
  putLE32(out + kResponseLogKBAt, static_cast<uint32_t>(b.ResponseLogKB));
  putLE32(out + kActivityLogKBAt, static_cast<uint32_t>(b.ActivityLogKB));
  std::memcpy(out + kReserved1064At, b.reserved1064, kReserved1064Size);
}

void siteSaverFromBytes(SiteSaver& b, const uint8_t* data, size_t size) {
  // Start from the block's own image so that a short value changes only the
  // fields it covers.
  uint8_t img[kSiteSaverSize];
  siteSaverToBytes(b, img);
  // Null or empty data leaves every field as it was, and bytes past 1288 are ignored.
  if (data && size) std::memcpy(img, data, size < kSiteSaverSize ? size : kSiteSaverSize);

  std::memcpy(b.RequestLogPath, img + kRequestLogPathAt, kLogPathSize);
  std::memcpy(b.ResponseLogPath, img + kResponseLogPathAt, kLogPathSize);
  std::memcpy(b.reserved522, img + kReserved522At, kLogPathSize);
  std::memcpy(b.ActivityLogPath, img + kActivityLogPathAt, kLogPathSize);
  b.LogFlags = getLE16(img + kLogFlagsAt);
  b.reserved1046 = getLE16(img + kReserved1046At);
  b.LogColumns = getLE16(img + kLogColumnsAt);
  b.reserved1050 = img[kReserved1050At];
  b.HeaderPending = img[kHeaderPendingAt];
  b.RequestLogKB = static_cast<int32_t>(getLE32(img + kRequestLogKBAt));
  b.ResponseLogKB = static_cast<int32_t>(getLE32(img + kResponseLogKBAt));
  b.ActivityLogKB = static_cast<int32_t>(getLE32(img + kActivityLogKBAt));
  std::memcpy(b.reserved1064, img + kReserved1064At, kReserved1064Size);
}

// Only the high switches count: a stored 0x95 keeps 0x90 and gives 0x99, so the old low bits 0x05
// are lost.
uint16_t rebuildLogFlags(uint16_t stored) {
  const uint16_t high = stored & 0xF0;
  return static_cast<uint16_t>(high | (high >> 4));
}

void applyLoadRules(SiteSaver& b) {
  b.LogFlags = rebuildLogFlags(b.LogFlags);
  for (int k = 0; k < kLogKinds; ++k) {
    int32_t& limit = b.limitKB(static_cast<LogKind>(k));
    // Only an exact 0 is replaced; a negative limit means no limit and must stay.
    if (limit == 0) limit = kDefaultLimitKB;
  }
}

// The struct's own initializers have already zeroed the reserved areas and path buffers, so only
// values that matter are set here.
SiteSaver defaultSiteSaver(const std::filesystem::path& folder) {
  SiteSaver b;
  b.LogFlags = 0;
  b.reserved1046 = kDefaultReserved1046;
  b.LogColumns = kAllColumns;
  copyText(b.RequestLogPath, (folder / kRequestLogFile).string());
  copyText(b.ResponseLogPath, (folder / kResponseLogFile).string());
  copyText(b.ActivityLogPath, (folder / kActivityLogFile).string());
  b.RequestLogKB = b.ResponseLogKB = b.ActivityLogKB = kDefaultLimitKB;
  b.HeaderPending = 1;
  return b;
}

}  // namespace qv::monitor
