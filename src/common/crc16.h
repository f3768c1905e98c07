// CRC-16 in the CCITT-FALSE form (polynomial 0x1021, initial 0xFFFF, most
// significant bit first, no reflection, no final XOR). It keys the small
// lookup tables of ad verdicts, page records and crawl lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qv {

// Builds the 256-entry table; called once at start-up (crc16 also builds it
// on first use, so tests and tools need not).
void initCrc16();

uint16_t crc16(const void* data, size_t size, uint16_t crc = 0xFFFF);
inline uint16_t crc16(std::string_view s) { return crc16(s.data(), s.size()); }

}  // namespace qv
