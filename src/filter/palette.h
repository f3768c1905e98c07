// The 256 colours of the generated placeholder pictures: entry r*32 + g*4 + b
// has red and green levels r and g of eight, blue level b of four. There is
// no pure black; white is the last entry.
#pragma once

#include <cstdint>

#include "platform/gdi.h"

namespace qv::filter {

inline constexpr int kPaletteSize = 256;
inline constexpr int kPaletteWhite = 255;
inline constexpr uint8_t kRedGreenLevels[8] = {32, 64, 96, 128, 160, 192, 224, 255};
inline constexpr uint8_t kBlueLevels[4] = {64, 128, 192, 255};

// The palette as three component arrays, the form the GIF encoder takes.
struct PaletteTable {
  uint8_t red[kPaletteSize];
  uint8_t green[kPaletteSize];
  uint8_t blue[kPaletteSize];
};

constexpr PaletteTable makePaletteTable() {
  PaletteTable t{};
  for (int r = 0; r < 8; ++r)
    for (int g = 0; g < 8; ++g)
      for (int b = 0; b < 4; ++b) {
        int i = r * 32 + g * 4 + b;
        t.red[i] = kRedGreenLevels[r];
        t.green[i] = kRedGreenLevels[g];
        t.blue[i] = kBlueLevels[b];
      }
  return t;
}

inline constexpr PaletteTable kPlaceholderPalette = makePaletteTable();

// The same colours for drawing surfaces.
const gdi::Palette& placeholderPalette();

}  // namespace qv::filter
