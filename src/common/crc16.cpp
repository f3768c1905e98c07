// Table-driven CRC-16/CCITT-FALSE. The table is immutable once built and is
// built exactly once, whichever thread asks first.
#include "common/crc16.h"

#include <array>

namespace qv {
namespace {

std::array<uint16_t, 256> buildTable() {
  std::array<uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i << 8);
    for (int b = 0; b < 8; ++b) c = (c & 0x8000) ? static_cast<uint16_t>((c << 1) ^ 0x1021) : static_cast<uint16_t>(c << 1);
    t[i] = c;
  }
  return t;
}

const std::array<uint16_t, 256>& table() {
  static const std::array<uint16_t, 256> t = buildTable();
  return t;
}

}  // namespace

void initCrc16() { (void)table(); }

uint16_t crc16(const void* data, size_t size, uint16_t crc) {
  const auto& t = table();
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < size; ++i) crc = static_cast<uint16_t>((crc << 8) ^ t[((crc >> 8) ^ p[i]) & 0xFF]);
  return crc;
}

}  // namespace qv
