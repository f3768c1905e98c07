// The tray icon's four pictures, drawn in code at 16x16: the program's
// emblem (a blue disc with a white ring and a forward arrow) as it is when
// the proxy is enabled, greyed when disabled, with a green prefetch spark,
// and with a red ad bar. The magenta key colour is the transparent one.
#pragma once

#include <memory>

#include "platform/gdi.h"

namespace qv::shell {

enum class TrayPicture { Normal, Disabled, Prefetch, AdBlocked };  // "SMALL", "SMALLDIS", "SMALLPRF", "SMALLADB"

inline constexpr gdi::Colour kTrayTransparent = gdi::rgb(255, 0, 255);
inline constexpr int kTrayPictureSide = 16;

// The picture, made once and shared.
std::shared_ptr<const gdi::Surface> trayPicture(TrayPicture which);

}  // namespace qv::shell
