// The pictures of the ping and traceroute windows' buttons, drawn in code at
// 15x15 over the magenta key colour (the transparent one): the pin of
// "Always On Top" lying (off) and pressed in (on), "TR_CLOSE" (a cross),
// "TR_COPY" (two pages) and "TR_BREAK" (a red stop sign with a white bar).
#pragma once

#include <memory>

#include "platform/gdi.h"

namespace qv::resources {

enum class ToolPicture { PinUp, PinDown, Close, Copy, Break };

inline constexpr gdi::Colour kToolTransparent = gdi::rgb(255, 0, 255);
inline constexpr int kToolPictureSide = 15;

// The picture's resource name: "TR_PIN_UP", "TR_PIN_DOWN", "TR_CLOSE",
// "TR_COPY", "TR_BREAK".
const char* toolPictureName(ToolPicture which);
// The picture, made once and shared.
std::shared_ptr<const gdi::Surface> toolPicture(ToolPicture which);
// Draws the picture with its top left at (x, y), leaving its transparent
// pixels alone.
void drawToolPicture(gdi::Surface& s, ToolPicture which, int x, int y);

}  // namespace qv::resources
