// How a transfer shows as a resource bar: the word and the two colours of
// its kind, whether its phase draws a picture, a progress bar or nothing,
// and the text of its tooltip.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi.h"
#include "proxy/progress.h"

namespace qv::monitor {

struct BarKind {
  const char* word;   // "an image", ... as the tooltip says it
  gdi::Colour first;  // the bar's fill
  gdi::Colour second; // the part received, when the size is known
};
// The kind of a record's `type` (an unknown type is a plain file).
const BarKind& barKind(int32_t type);

enum class BarShape { None, Phase, Progress };
// What a record's `status` shows: nothing (free, taken, 9), a phase
// picture (2 to 7: picture status - 2) or a progress bar (8 and above 9).
BarShape barShape(int32_t status);
// Whether a bar in that status counts as receiving for the transfer rate.
bool barReceiving(int32_t status);
// Whether a record is shown as a bar at all.
inline bool barShown(int32_t status) { return barShape(status) != BarShape::None; }

// The tooltip of a bar, lines separated by "\r": what is received from
// where and how far it has got.
std::string barTipText(int32_t type, const char* site, int64_t sent, int64_t total);

// The label drawn in a bar: "(resource)" for an empty one.
inline constexpr char kEmptyBarLabel[] = "(resource)";

}  // namespace qv::monitor
