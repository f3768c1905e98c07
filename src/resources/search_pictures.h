// The find button's picture "SEARCH" of the search box: a magnifying glass
// drawn in code over the magenta key colour (the transparent one), at 16x16
// and at twice that size for high-density screens.
#pragma once

#include <memory>

#include "platform/gdi.h"

namespace qv::resources {

inline constexpr char kSearchPictureName[] = "SEARCH";
inline constexpr gdi::Colour kSearchTransparent = gdi::rgb(255, 0, 255);
inline constexpr int kSearchPictureSide = 16;

// The glass's colours, for tests that look for them.
inline constexpr gdi::Colour kSearchRim = gdi::rgb(36, 60, 110);
inline constexpr gdi::Colour kSearchLens = gdi::rgb(196, 222, 250);
inline constexpr gdi::Colour kSearchHandle = gdi::rgb(120, 72, 28);

// The picture at `scale` 1 (16x16) or 2 (32x32), made once and shared;
// nullptr for any other scale.
std::shared_ptr<const gdi::Surface> searchPicture(int scale = 1);
// Draws the picture with its top left at (x, y), leaving its transparent
// pixels alone.
void drawSearchPicture(gdi::Surface& s, int x, int y, int scale = 1);

}  // namespace qv::resources
