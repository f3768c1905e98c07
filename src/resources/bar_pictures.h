// The resource-bar window's pictures, drawn in code into a rectangle of the
// window's image: the phase pictures of a transfer that has not started to
// arrive (stretched over its bar), the activity indicator of the title
// strip, and the hint panel's arrows.
#pragma once

#include "platform/gdi.h"

namespace qv::resources {

inline constexpr int kPhasePictures = 6;  // started, resolving, connecting, connected, sending, waiting

// Phase picture `phase` (0 to 5) over `r`: lit steps for the phases done
// so far, the current one brightest.
void drawPhasePicture(gdi::Surface& s, const gdi::Rect& r, int phase);

enum class Activity { None, Browser, Receiving, Both };
inline constexpr int kIndicatorSize = 12;
// The indicator, kIndicatorSize square with its top left at `at`: an arrow
// up for a browser's request, down for data arriving, both for both.
void drawActivity(gdi::Surface& s, gdi::Point at, Activity a);

// A hint arrow in `r`, pointing right (next) or left (previous).
void drawHintArrow(gdi::Surface& s, const gdi::Rect& r, bool next);

}  // namespace qv::resources
