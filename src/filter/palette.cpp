// The drawing form of the placeholder palette, built once from its table.
#include "filter/palette.h"

#include <array>

namespace qv::filter {

const gdi::Palette& placeholderPalette() {
  static const gdi::Palette palette = [] {
    std::array<gdi::Colour, kPaletteSize> c{};
    for (int i = 0; i < kPaletteSize; ++i)
      c[i] = gdi::rgb(kPlaceholderPalette.red[i], kPlaceholderPalette.green[i], kPlaceholderPalette.blue[i]);
    return gdi::Palette(c);
  }();
  return palette;
}

}  // namespace qv::filter
