// The toolbar's pictures, drawn in code: an icon per picture number of the tool
// table ("TBICON%02d") at 16x16 and 32x32 over the magenta key colour, and the
// button faces, gripper and idle buttons drawn in the toolbar's face colour.
#pragma once

#include <memory>

#include "platform/gdi.h"

namespace qv::resources {

// The icons' transparent key colour: pixels of this colour are not drawn.
inline constexpr gdi::Colour kToolbarTransparent = gdi::rgb(255, 0, 255);
inline constexpr int kToolIconSide = 16;
inline constexpr int kToolIconLargeSide = 32;

// The toolbar's face and edge colours.
inline constexpr gdi::Colour kToolbarFace = gdi::rgb(216, 220, 226);
inline constexpr gdi::Colour kToolbarPushedFace = gdi::rgb(200, 205, 214);
inline constexpr gdi::Colour kToolbarLight = gdi::rgb(255, 255, 255);
inline constexpr gdi::Colour kToolbarShadow = gdi::rgb(120, 128, 142);
inline constexpr gdi::Colour kToolbarGlyph = gdi::rgb(40, 52, 80);

// The picture numbers the tool table uses, in increasing order.
inline constexpr int kToolIconNumbers[] = {1, 4, 11, 12, 13, 14, 20, 22, 23, 24, 26, 27, 28, 29};

// Icon `iconNumber` at `size` kToolIconSide or kToolIconLargeSide, made once
// and shared; nullptr for a number without a picture or any other size.
std::shared_ptr<const gdi::Surface> toolIcon(int iconNumber, int size = kToolIconSide);
// Draws the icon with its top left at `at`, leaving its transparent pixels
// alone; false (nothing drawn) when toolIcon has no such picture.
bool drawToolIcon(gdi::Surface& s, int iconNumber, gdi::Point at, int size = kToolIconSide);

// A button's face: flat (at rest), raised (under the pointer: light top and
// left edges, dark bottom and right edges) or pushed (the edges the other
// way round over a darker face).
enum class Face { Flat, Raised, Pushed };
void drawButtonFace(gdi::Surface& s, const gdi::Rect& r, Face face);
// An icon button: the face over `r` and the icon centred on it, moved one
// pixel right and down while pushed. False when the icon has no picture
// (the face is drawn all the same).
bool drawToolButton(gdi::Surface& s, const gdi::Rect& r, int iconNumber, Face face, int iconSize = kToolIconSide);

// The gripper the toolbar is moved by: a raised panel with upright raised
// grip lines across its middle, their number fitted to its width.
void drawGripper(gdi::Surface& s, const gdi::Rect& r);

// Where the parts of the idle buttons lie in their rectangle (48x29 at the
// normal size; a larger rectangle scales the parts): the "hide when idle"
// button above the "shrink when idle" button, the gripper part on the right.
struct IdleButtonsLayout {
  gdi::Rect hide;
  gdi::Rect shrink;
  gdi::Rect gripper;
};
IdleButtonsLayout idleButtonsLayout(const gdi::Rect& r);
// The idle buttons in `r`: each raised, or pushed while its state is on;
// "hide" shows a bar sinking out of sight, "shrink" an arrow to the left end.
void drawIdleButtons(gdi::Surface& s, const gdi::Rect& r, bool hidePressed, bool shrinkPressed);

}  // namespace qv::resources
