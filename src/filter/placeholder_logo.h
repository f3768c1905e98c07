// The program's logo as the placeholder pictures show it in their map form:
// a 100 by 21 pixel picture drawn here in code from a small letter table.
#pragma once

#include <memory>

#include "platform/gdi.h"

namespace qv::filter {

inline constexpr int kLogoWidth = 100;
inline constexpr int kLogoHeight = 21;

// The logo on a 32-bit surface; nullptr when the surface cannot be made.
std::unique_ptr<gdi::Surface> makeLogoPicture();

}  // namespace qv::filter
