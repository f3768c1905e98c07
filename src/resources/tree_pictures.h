// The tree list's picture strip, drawn in code over the tree's window colour:
// the four 16-pixel node icons (site, page, link, prefetched link) along the
// first row and the three pictures of a batch button row below them.
#pragma once

#include <memory>

#include "platform/gdi.h"

namespace qv::resources {

inline constexpr int kTreeIconSide = 16;
inline constexpr int kTreeIcons = 4;  // icon numbers 1 to 4
// Icon n sits at x = (n - 1) * 16 + 17 of the strip's first row.
inline constexpr int kTreeIconLeft = 17;

enum TreeIcon : int { kIconSite = 1, kIconPage = 2, kIconLink = 3, kIconPrefetched = 4 };

// A batch button row's three pictures: the next-batch, fewer and all
// buttons side by side, the ones that would change nothing greyed.
enum class TreeButtons : int {
  SomeHidden = 0,  // all three live
  AllShown = 1,    // only fewer
  RootSingle = 2,  // the root's list showing one child: fewer greyed
};
inline constexpr int kTreeButtonsWidth = 126;
inline constexpr int kTreeButtonsHeight = 16;
// Where each button lies inside its picture, from its left edge (inclusive
// columns); the picture is drawn 12 pixels right of the row's indent, so
// these are the hit zones 12-51, 60-96 and 105-137 of the row.
inline constexpr int kNextLeft = 0, kNextRight = 39;
inline constexpr int kFewerLeft = 48, kFewerRight = 84;
inline constexpr int kAllLeft = 93, kAllRight = 125;

inline constexpr int kTreeStripWidth = kTreeButtonsWidth;
inline constexpr int kTreeStripHeight = kTreeIconSide + 3 * kTreeButtonsHeight;

// Where icon `icon` (1 to 4) and button picture `which` lie in the strip.
gdi::Rect treeIconRect(int icon);
gdi::Rect treeButtonsRect(TreeButtons which);

// The whole strip with `background` behind the drawings; nullptr when no
// memory could be had.
std::unique_ptr<gdi::Surface> makeTreeStrip(gdi::Colour background);

}  // namespace qv::resources
