// The placeholder markup that an ad slot's rewrite point inserts into a page:
// a picture of the ad's label, drawn by the program at the ad's declared
// size, inside a link to the ad's own link, with a timer script that swaps
// in the real ad (its URL with the reveal marker) once the mouse has rested
// on the picture long enough.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "filter/rewrite_points.h"

namespace qv::filter {

// Prefixes of a slot's link telling where the link came from: the image's
// usemap or ismap value (a plain link has none).
inline constexpr std::string_view kUsemapPrefix = "[UM]";
inline constexpr std::string_view kIsmapPrefix = "[IM]";

// The hover time in milliseconds when `AdTimeout` is 0.
inline constexpr int32_t kDefaultAdTimeout = 1000;

// The markup for one slot; `adTimeout` is the setting `AdTimeout`. The
// slot's values came from the page: each is escaped for where it lands (see
// slotScriptName for the name); a link or an image URL whose scheme is not
// http, https or ftp is left out (the anchor then leads nowhere, as without
// a link, and the reveal has no URL).
std::string adMarkup(const AdSlot& slot, int32_t adTimeout);

// The name the markup gives the slot's picture and its timer and reveal
// functions: the slot's name when it can stand as a script identifier
// (isScriptIdentifier), else "qvimg" and the slot's offset. The ad rewriter
// already names such images as it names unnamed ones; this keeps a slot
// made anywhere else from reaching the script.
std::string slotScriptName(const AdSlot& slot);

// The URL of the label picture for a slot: the vendor host's "/AD=" path
// with the form-encoded alt text (or "[AD]") and the declared size.
std::string placeholderPictureURL(const AdSlot& slot);

}  // namespace qv::filter
