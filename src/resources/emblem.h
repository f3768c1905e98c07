// The program's emblem, drawn in code at any size: a blue disc with a darker
// rim, a white ring and a forward arrow through it. The tray icon and the
// toolbar's "System Menu" button both show it; this file owns its drawing.
#pragma once

#include "platform/gdi.h"

namespace qv::resources {

// The emblem in the `side` x `side` square with its top left at `at`; the
// pixels around the disc are left alone. `greyed` draws it in greys, as the
// tray shows it while the proxy is switched off.
void drawEmblem(gdi::Surface& s, gdi::Point at, int side, bool greyed = false);

}  // namespace qv::resources
