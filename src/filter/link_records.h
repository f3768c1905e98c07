// Link extraction from a page as the scanner meets its tags: anchors and
// their texts (with images standing in for text), frames, image-map areas,
// and the base URL that relative links are resolved against. Records go to
// the page's PAGESTATE, at most 512 per page.
#pragma once

#include <string_view>

#include "filter/page_state.h"

namespace qv::filter {

inline constexpr std::string_view kFrameLinkText = "(Frame)";
inline constexpr std::string_view kImagemapText = "Imagemap";
inline constexpr std::string_view kSelectionText = "Selection #";

// Each takes the complete tag text, from "<" to ">".

// An anchor: opens a link when it has an href that is neither a fragment
// nor a mailto: address (closing the link open before it).
void openLink(PAGESTATE& st, std::string_view tag);
// Closes the open link and records it; 1 when a link was open. The closed
// link's URL stays in `linkUrl` until the next anchor.
int closeLink(PAGESTATE& st);
// A text character while a link is open: part of the link's text, except
// that a blank or control character right after a tag is dropped.
void appendLinkChar(PAGESTATE& st, char c);
// An image inside an open link: its ALT (else SRC) value becomes the link's
// image text, marked by the image marker.
void imageLinkText(PAGESTATE& st, std::string_view tag);
// A frame with "src=": a link with the text "(Frame)".
void frameLink(PAGESTATE& st, std::string_view tag);
// "map" with a name: the map later areas belong to.
void mapStart(PAGESTATE& st, std::string_view tag);
// "area" of a named map: a link when it has an HREF.
void areaLink(PAGESTATE& st, std::string_view tag);
// "base" with "href=": replaces the base host and, when it has a path, the
// base path.
void setBase(PAGESTATE& st, std::string_view tag);

}  // namespace qv::filter
