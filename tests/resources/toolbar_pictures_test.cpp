// The toolbar's pictures: an icon per picture number of the tool table at both
// sizes, the button faces' edges, the gripper's ridges, the idle buttons'
// pressed states; and one PNG sheet of them all in the build's test-artefacts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/gdi_png.h"
#include "resources/emblem.h"
#include "resources/toolbar_pictures.h"
#include "resources/toolbar_tools.h"

namespace qv::resources {
namespace {

// Marks pixels that nothing has drawn on. A drawing that used this very colour would pass for
// untouched, so it has to stay unlike the toolbar's colours.
constexpr gdi::Colour kSentinel = gdi::rgb(1, 2, 3);

std::unique_ptr<gdi::Surface> canvas(int w, int h) {
  auto s = gdi::Surface::createRgb(w, h);
  s->fill(kSentinel);
  return s;
}

// The counts add up to width times height, and a colour that does not occur has no entry, so the
// map's size is the number of different colours.
std::map<gdi::Colour, int> colourCounts(const gdi::Surface& s) {
  std::map<gdi::Colour, int> n;
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) ++n[s.pixel(x, y)];
  return n;
}

// The loops follow the first surface's size, so callers pass surfaces of equal size.
int differing(const gdi::Surface& a, const gdi::Surface& b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) ++n;
  return n;
}

// Whether any pixel outside `r` has changed from the sentinel.
bool touchedOutside(const gdi::Surface& s, const gdi::Rect& r) {
  // An empty rectangle contains no pixel, so passing one asks whether the whole surface is still
  // untouched.
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (!r.contains(x, y) && s.pixel(x, y) != kSentinel) return true;
  return false;
}

TEST(ToolbarPictures, EveryIconOfTheToolTableHasAPictureAtBothSizes) {
  int withIcon = 0;
  for (const Tool& t : kToolTable) {
    // Icon number 0 marks a tool without a picture, and asking for picture 0 must give null.
    if (t.icon == 0) {
      EXPECT_EQ(toolIcon(0), nullptr) << t.name;
      continue;
    }
    ++withIcon;
    for (int side : {kToolIconSide, kToolIconLargeSide}) {
      auto s = toolIcon(t.icon, side);
      ASSERT_NE(s, nullptr) << t.name << " at " << side;
      EXPECT_EQ(s->width(), side);
      EXPECT_EQ(s->height(), side);
      // This compares pointers, not pixels: a repeated request must return the same surface.
      EXPECT_EQ(toolIcon(t.icon, side), s) << "made once";
    }
  }
  // The set comparison below cannot see repeats, but this count can: two tools sharing icon 11,
  // listed once, would make it one too many.
  EXPECT_EQ(withIcon, int(std::size(kToolIconNumbers)));
  // The list of numbers is exactly the table's.
  std::set<int> table, listed(std::begin(kToolIconNumbers), std::end(kToolIconNumbers));
  for (const Tool& t : kToolTable)
    if (t.icon) table.insert(t.icon);
  EXPECT_EQ(table, listed);
}

TEST(ToolbarPictures, UnknownNumbersAndSizesHaveNoPicture) {
  for (int n : {0, -1, 2, 3, 10, 21, 25, 30, 99})
    EXPECT_EQ(toolIcon(n), nullptr) << n;
  // Icon 11 exists, so the size alone is the reason for the null. Sizes next to the real 16 and
  // between 16 and 32 are refused, not rounded to the nearest.
  for (int side : {0, -16, 8, 15, 17, 24, 48}) EXPECT_EQ(toolIcon(11, side), nullptr) << side;
  auto s = canvas(20, 20);
  // An unknown number is reported by the return value, and the canvas is left as it was.
  EXPECT_FALSE(drawToolIcon(*s, 2, gdi::Point{0, 0}));
  EXPECT_FALSE(touchedOutside(*s, gdi::Rect{}));
}

TEST(ToolbarPictures, EachIconUsesTheKeyAndAtLeastTwoOtherColours) {
  for (int n : kToolIconNumbers)
    for (int side : {kToolIconSide, kToolIconLargeSide}) {
      auto counts = colourCounts(*toolIcon(n, side));
      // Must come before the lookup on the next line: operator[] would insert a missing key colour
      // with count 0, and that entry would then be counted among the three colours.
      ASSERT_TRUE(counts.count(kToolbarTransparent)) << n << " at " << side;
      const int drawn = side * side - counts[kToolbarTransparent];
      EXPECT_GE(counts.size(), 3u) << n << " at " << side;
      // A real drawing: a good part of the square, not all of it.
      EXPECT_GT(drawn, side * side / 4) << n << " at " << side;
      // For the small icon of 256 pixels the two bounds allow 65 to 255 drawn ones; for the large
      // one of 1024 they allow 257 to 1023.
      EXPECT_LT(drawn, side * side) << n << " at " << side;
    }
}

TEST(ToolbarPictures, NoTwoIconsAreAlike) {
  for (int side : {kToolIconSide, kToolIconLargeSide})
    for (int a : kToolIconNumbers)
      for (int b : kToolIconNumbers)
        if (a < b) {
          // Taking a below b visits each pair once and skips an icon against itself. The pair must
          // differ in more than 32 pixels at the small size and more than 128 at the large.
          EXPECT_GT(differing(*toolIcon(a, side), *toolIcon(b, side)), side * side / 8)
              << a << " and " << b << " at " << side;
        }
}

// The large icon is drawn afresh, not the small one doubled, yet it is the
// same picture: halved, it mostly covers the same pixels.
TEST(ToolbarPictures, TheLargeIconIsTheSamePictureDrawnAfresh) {
  for (int n : kToolIconNumbers) {
    auto small = toolIcon(n, kToolIconSide), large = toolIcon(n, kToolIconLargeSide);
    int notDoubled = 0, coverAgrees = 0;
    for (int y = 0; y < kToolIconLargeSide; ++y)
      for (int x = 0; x < kToolIconLargeSide; ++x) {
        // Each small pixel stands for a block of 2 by 2 large ones: the large pixel (5, 9) is
        // compared with the small pixel (2, 4).
        const gdi::Colour l = large->pixel(x, y), s = small->pixel(x / 2, y / 2);
        if (l != s) ++notDoubled;
        // Compares only drawn against transparent, so a change of shade inside the outline does
        // not count against the match.
        if ((l == kToolbarTransparent) == (s == kToolbarTransparent)) ++coverAgrees;
      }
    EXPECT_GE(notDoubled, 12) << n;
    // Multiplying before dividing keeps the integer sum right: 1024 * 85 / 100 is 870, so at least
    // 871 pixels must agree.
    EXPECT_GT(coverAgrees, kToolIconLargeSide * kToolIconLargeSide * 85 / 100) << n;
  }
}

// A few icons are known by their main colour.
TEST(ToolbarPictures, IconsShowTheirToolsColours) {
  // The matcher is a plain function pointer, so the lambdas in the table cannot capture anything.
  struct Case {
    int icon;
    const char* what;
    bool (*matches)(gdi::Colour);
  };
  const Case cases[] = {
      {4, "a red stop sign", [](gdi::Colour c) { return gdi::redOf(c) > 150 && gdi::greenOf(c) < 80; }},
      {11, "a blue disc", [](gdi::Colour c) { return gdi::blueOf(c) > 150 && gdi::redOf(c) < 100; }},
      {14, "a blue globe", [](gdi::Colour c) { return gdi::blueOf(c) > 150 && gdi::redOf(c) < 100; }},
      {20, "a yellow bulb", [](gdi::Colour c) { return gdi::redOf(c) > 200 && gdi::greenOf(c) > 180 && gdi::blueOf(c) < 100; }},
      {12, "a white page", [](gdi::Colour c) { return c == gdi::kWhite; }},
      {27, "a white disc", [](gdi::Colour c) { return c == gdi::kWhite; }},
  };
  for (const Case& k : cases)
    for (int side : {kToolIconSide, kToolIconLargeSide}) {
      auto counts = colourCounts(*toolIcon(k.icon, side));
      // Without this the transparent background could win as the most frequent colour.
      counts.erase(kToolbarTransparent);
      // Orders the entries by count, not by colour. The iterator is dereferenced below, which
      // needs at least one colour besides the key.
      const auto top = std::max_element(counts.begin(), counts.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
      EXPECT_TRUE(k.matches(top->first)) << k.icon << " should be " << k.what << " at " << side;
    }
  // The question mark and the "i" are white and blue in the middle.
  EXPECT_EQ(toolIcon(11)->pixel(7, 12), gdi::kWhite);
  // With no side given the small icon is meant, so these positions are on the grid of 16.
  EXPECT_NE(toolIcon(27)->pixel(7, 8), gdi::kWhite);
  // The gear has a hole.
  EXPECT_EQ(toolIcon(26)->pixel(8, 8), kToolbarTransparent);
}

TEST(ToolbarPictures, TheSystemMenuShowsTheProgramsEmblem) {
  for (int side : {kToolIconSide, kToolIconLargeSide}) {
    auto s = gdi::Surface::createRgb(side, side);
    // The emblem is drawn straight onto the surface, so the key colour must be there first to
    // match the icon's own background.
    s->fill(kToolbarTransparent);
    drawEmblem(*s, gdi::Point{0, 0}, side);
    EXPECT_EQ(differing(*s, *toolIcon(22, side)), 0) << side;
  }
}

TEST(ToolbarPictures, DrawingAnIconLeavesItsTransparentPixelsAlone) {
  // The large icon at (3, 5) ends at 35 and 37, inside the 40 by 40 canvas, so nothing is clipped
  // and a margin is left on all sides.
  auto s = canvas(40, 40);
  ASSERT_TRUE(drawToolIcon(*s, 26, gdi::Point{3, 5}, kToolIconLargeSide));
  auto icon = toolIcon(26, kToolIconLargeSide);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      const gdi::Colour c = icon->pixel(x, y);
      ASSERT_EQ(s->pixel(x + 3, y + 5), c == kToolbarTransparent ? kSentinel : c) << x << "," << y;
    }
  // Right and bottom are exclusive here: 3 + 32 = 35 and 5 + 32 = 37.
  EXPECT_FALSE(touchedOutside(*s, gdi::Rect{3, 5, 35, 37}));
  // Half off the surface: clipped, no harm.
  EXPECT_TRUE(drawToolIcon(*s, 26, gdi::Point{30, -10}, kToolIconLargeSide));
}

TEST(ToolbarPictures, ButtonFacesHaveTheirEdgesWhereTheyBelong) {
  struct Case {
    Face face;
    gdi::Colour top, left, bottom, right, inside;
  };
  // A raised button is light at the top and left and in shadow at the bottom and right; a pushed
  // one swaps the two and has a face colour of its own; a flat one has no visible edge.
  const Case cases[] = {
      {Face::Raised, kToolbarLight, kToolbarLight, kToolbarShadow, kToolbarShadow, kToolbarFace},
      {Face::Pushed, kToolbarShadow, kToolbarShadow, kToolbarLight, kToolbarLight, kToolbarPushedFace},
      {Face::Flat, kToolbarFace, kToolbarFace, kToolbarFace, kToolbarFace, kToolbarFace},
  };
  const gdi::Rect r{4, 2, 25, 27};  // 21 x 25
  for (const Case& k : cases) {
    auto s = canvas(30, 30);
    drawButtonFace(*s, r, k.face);
    const int face = int(k.face);
    // The loops leave out the corners, where two edges of different colours meet, so the test does
    // not fix which of them wins there.
    for (int x = r.left + 1; x < r.right - 1; ++x) {
      EXPECT_EQ(s->pixel(x, r.top), k.top) << face << " x " << x;
      EXPECT_EQ(s->pixel(x, r.bottom - 1), k.bottom) << face << " x " << x;
    }
    for (int y = r.top + 1; y < r.bottom - 1; ++y) {
      EXPECT_EQ(s->pixel(r.left, y), k.left) << face << " y " << y;
      EXPECT_EQ(s->pixel(r.right - 1, y), k.right) << face << " y " << y;
    }
    EXPECT_EQ(s->pixel(14, 14), k.inside) << face;
    // One pixel in from the corner is already the face, so the edges are a single pixel thick.
    EXPECT_EQ(s->pixel(r.left + 1, r.top + 1), k.inside) << face;
    EXPECT_EQ(s->pixel(r.right - 2, r.bottom - 2), k.inside) << face;
    EXPECT_FALSE(touchedOutside(*s, r)) << face;
  }
  // Nothing for an empty rectangle; clipped at the surface's edge.
  auto s = canvas(10, 10);
  // The height is 4 but the width is 0, which is enough to make the rectangle empty.
  drawButtonFace(*s, gdi::Rect{5, 5, 5, 9}, Face::Raised);
  EXPECT_FALSE(touchedOutside(*s, gdi::Rect{}));
  // The edges fall at -5 and 29, off the surface, so even the last pixel (9, 9) shows the inside
  // of the face.
  drawButtonFace(*s, gdi::Rect{-5, -5, 30, 30}, Face::Pushed);
  EXPECT_EQ(s->pixel(9, 9), kToolbarPushedFace);
}

TEST(ToolbarPictures, AToolButtonCentresItsIconAndPushesItDown) {
  const gdi::Rect r{0, 0, 21, 25};
  auto raised = canvas(21, 25), pushed = canvas(21, 25);
  ASSERT_TRUE(drawToolButton(*raised, r, 22, Face::Raised));
  ASSERT_TRUE(drawToolButton(*pushed, r, 22, Face::Pushed));
  auto icon = toolIcon(22);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const gdi::Colour c = icon->pixel(x, y);
      // The button's face shows through here, so there is no icon colour to compare.
      if (c == kToolbarTransparent) continue;
      // Centring 16 pixels in 21 by 25 gives (21 - 16) / 2 = 2 and (25 - 16) / 2 = 4, rounded
      // down. The pushed icon sits one pixel further right and down, at 3 and 5.
      ASSERT_EQ(raised->pixel(x + 2, y + 4), c) << x << "," << y;
      ASSERT_EQ(pushed->pixel(x + 3, y + 5), c) << x << "," << y;
    }
  EXPECT_EQ(raised->pixel(1, 1), kToolbarFace);  // between the edge and the icon
  // An unknown icon: the face alone, and false.
  auto bare = canvas(21, 25);
  // Number 3 has no picture. The false tells the caller so, but the face and its light top edge
  // are drawn all the same.
  EXPECT_FALSE(drawToolButton(*bare, r, 3, Face::Raised));
  EXPECT_EQ(bare->pixel(10, 12), kToolbarFace);
  EXPECT_EQ(bare->pixel(10, 0), kToolbarLight);
}

// The columns of a row that start a ridge: light with shadow to its right.
std::vector<int> ridgesOnRow(const gdi::Surface& s, const gdi::Rect& r, int y) {
  std::vector<int> at;
  // The range keeps clear of the panel's own light left edge and shadowed right edge, which would
  // otherwise be taken for parts of a ridge.
  for (int x = r.left + 1; x < r.right - 2; ++x)
    if (s.pixel(x, y) == kToolbarLight && s.pixel(x + 1, y) == kToolbarShadow) at.push_back(x);
  return at;
}

TEST(ToolbarPictures, TheGripperIsARaisedPanelWithRaisedGripLines) {
  const gdi::Rect r{2, 1, 39, 30};  // 37 x 29
  auto s = canvas(42, 32);
  drawGripper(*s, r);
  EXPECT_FALSE(touchedOutside(*s, r));
  EXPECT_EQ(s->pixel(20, r.top), kToolbarLight);
  EXPECT_EQ(s->pixel(20, r.bottom - 1), kToolbarShadow);
  // The middle row, 1 + 29 / 2 = 15, serves as the pattern for the other rows checked below.
  const auto ridges = ridgesOnRow(*s, r, r.top + r.height() / 2);
  ASSERT_GE(ridges.size(), 3u);
  // Evenly spaced, centred, and running most of the height.
  for (size_t i = 1; i < ridges.size(); ++i) EXPECT_EQ(ridges[i] - ridges[i - 1], ridges[1] - ridges[0]);
  // A ridge is two columns wide, light and shadow, so the right gap starts two past the last
  // ridge's first column. A difference of one is allowed because the spare width may be odd.
  const int leftGap = ridges.front() - r.left, rightGap = r.right - (ridges.back() + 2);
  EXPECT_LE(std::abs(leftGap - rightGap), 1);
  // This row and the next one checked each lie six rows in from the panel's edge row, at 7 and 23.
  // The same columns there show that the lines run straight.
  EXPECT_EQ(ridgesOnRow(*s, r, r.top + 6), ridges);
  EXPECT_EQ(ridgesOnRow(*s, r, r.bottom - 7), ridges);
  // Two rows below the top edge there is no ridge yet: the grip lines stop short of the edge.
  EXPECT_TRUE(ridgesOnRow(*s, r, r.top + 2).empty());
}

TEST(ToolbarPictures, TheIdleButtonsLayOutInTheirRectangle) {
  // The rectangle starts at 38, not 0, so a layout that forgot to add the left offset would fall
  // outside it.
  const gdi::Rect r{38, 0, 86, 29};  // 48 x 29
  const IdleButtonsLayout parts = idleButtonsLayout(r);
  for (const gdi::Rect& p : {parts.hide, parts.shrink, parts.gripper}) {
    EXPECT_FALSE(p.empty());
    // A part equals its intersection with the rectangle only if it lies wholly inside.
    EXPECT_EQ(p.intersect(r), p);
  }
  EXPECT_TRUE(parts.hide.intersect(parts.shrink).empty());
  EXPECT_TRUE(parts.hide.intersect(parts.gripper).empty());
  EXPECT_TRUE(parts.shrink.intersect(parts.gripper).empty());
  EXPECT_LT(parts.hide.top, parts.shrink.top);
  EXPECT_EQ(parts.gripper.right, r.right);
  EXPECT_GE(parts.gripper.width(), 12);
  // Twice the size: every part twice as big.
  const IdleButtonsLayout big = idleButtonsLayout(gdi::Rect{0, 0, 96, 58});
  // 96 by 58 is twice 48 by 29 and starts at the origin, so the sizes must follow the scale and
  // not the position.
  EXPECT_EQ(big.hide.width(), 2 * parts.hide.width());
  EXPECT_EQ(big.shrink.height(), 2 * parts.shrink.height());
}

TEST(ToolbarPictures, EachIdleButtonIsDrawnPushedWhileItsStateIsOn) {
  const gdi::Rect r{1, 1, 49, 30};
  const IdleButtonsLayout parts = idleButtonsLayout(r);
  // Holds all four combinations, indexed by the hide state and then the shrink state, so that any
  // two differing in one state can be compared.
  std::unique_ptr<gdi::Surface> drawn[2][2];
  for (int hide = 0; hide < 2; ++hide)
    for (int shrink = 0; shrink < 2; ++shrink) {
      drawn[hide][shrink] = canvas(50, 31);
      drawIdleButtons(*drawn[hide][shrink], r, hide, shrink);
      EXPECT_FALSE(touchedOutside(*drawn[hide][shrink], r));
    }
  // Copies a part's pixels row by row, so that two drawings of the same part can be compared as
  // vectors.
  auto region = [](const gdi::Surface& s, const gdi::Rect& p) {
    std::vector<gdi::Colour> v;
    for (int y = p.top; y < p.bottom; ++y)
      for (int x = p.left; x < p.right; ++x) v.push_back(s.pixel(x, y));
    return v;
  };
  // Takes the middle of the top edge, away from the corners. Light there means raised, shadow
  // means pushed.
  auto topEdge = [](const gdi::Surface& s, const gdi::Rect& p) { return s.pixel(p.left + p.width() / 2, p.top); };
  // Holds one state fixed while the other is switched, so each button is tested with its neighbour
  // both up and down.
  for (int other = 0; other < 2; ++other) {
    // Pressing "hide" changes the hide button alone.
    const auto& off = *drawn[0][other];
    const auto& on = *drawn[1][other];
    EXPECT_NE(region(off, parts.hide), region(on, parts.hide));
    EXPECT_EQ(region(off, parts.shrink), region(on, parts.shrink));
    EXPECT_EQ(region(off, parts.gripper), region(on, parts.gripper));
    EXPECT_EQ(topEdge(off, parts.hide), kToolbarLight);
    EXPECT_EQ(topEdge(on, parts.hide), kToolbarShadow);
    // Pressing "shrink" changes the shrink button alone.
    const auto& sOff = *drawn[other][0];
    const auto& sOn = *drawn[other][1];
    EXPECT_NE(region(sOff, parts.shrink), region(sOn, parts.shrink));
    EXPECT_EQ(region(sOff, parts.hide), region(sOn, parts.hide));
    EXPECT_EQ(topEdge(sOff, parts.shrink), kToolbarLight);
    EXPECT_EQ(topEdge(sOn, parts.shrink), kToolbarShadow);
  }
  // The two glyphs differ, and each button shows one.
  const auto& plain = *drawn[0][0];
  // Counts the glyph-coloured pixels inside each button. Unequal totals are enough to prove that
  // the glyphs differ.
  int hideInk = 0, shrinkInk = 0;
  for (const gdi::Rect* p : {&parts.hide, &parts.shrink})
    for (int y = p->top; y < p->bottom; ++y)
      for (int x = p->left; x < p->right; ++x)
        if (plain.pixel(x, y) == kToolbarGlyph) ++(p == &parts.hide ? hideInk : shrinkInk);
  EXPECT_GT(hideInk, 10);
  EXPECT_GT(shrinkInk, 10);
  EXPECT_NE(hideInk, shrinkInk);
  // The right-hand gripper has its grip lines.
  EXPECT_GE(ridgesOnRow(plain, parts.gripper, parts.gripper.top + parts.gripper.height() / 2).size(), 2u);
}

// Every picture on one sheet for a person to look at (the icons over the
// key colour and on raised, pushed and flat buttons), read back to be sure
// the file holds them.
TEST(ToolbarPictures, AllPicturesGoOnOneSheetInTheTestArtefacts) {
  const int n = int(std::size(kToolIconNumbers));
  // Wide enough for the widest thing in a column: two small buttons with a gap take 21 + 1 + 21 =
  // 43 pixels, the large button 42.
  const int column = 48;
  auto sheet = gdi::Surface::createRgb(n * column + 8, 250);
  ASSERT_NE(sheet, nullptr);
  sheet->fill(kToolbarFace);
  for (int i = 0; i < n; ++i) {
    const int x = 8 + i * column, icon = kToolIconNumbers[i];
    sheet->fillRect(gdi::Rect{x, 4, x + 16, 20}, gdi::Brush(kToolbarTransparent));
    sheet->copyRect(*toolIcon(icon), gdi::Rect{0, 0, 16, 16}, gdi::Point{x, 4});
    sheet->copyRect(*toolIcon(icon, kToolIconLargeSide), gdi::Rect{0, 0, 32, 32}, gdi::Point{x, 24});
    drawToolButton(*sheet, gdi::Rect{x, 62, x + 21, 87}, icon, Face::Raised);
    drawToolButton(*sheet, gdi::Rect{x + 22, 62, x + 43, 87}, icon, Face::Pushed);
    drawToolButton(*sheet, gdi::Rect{x, 90, x + 21, 115}, icon, Face::Flat);
    // 42 by 50 is the small button's 21 by 25 doubled, to go with the large icon.
    drawToolButton(*sheet, gdi::Rect{x, 118, x + 42, 168}, icon, Face::Raised, kToolIconLargeSide);
  }
  drawGripper(*sheet, gdi::Rect{8, 176, 45, 205});
  // The two low bits of i run through the four states; i & 2 gives 0 or 2, and any nonzero value
  // counts as true. The last one ends at 108 + 168 = 276, short of the large gripper at 300.
  for (int i = 0; i < 4; ++i) drawIdleButtons(*sheet, gdi::Rect{60 + i * 56, 176, 108 + i * 56, 205}, i & 1, i & 2);
  // 74 by 58 here and 96 by 58 for the buttons beside it are double the sizes used in the row's
  // first pictures.
  drawGripper(*sheet, gdi::Rect{300, 176, 374, 234});
  drawIdleButtons(*sheet, gdi::Rect{390, 176, 486, 234}, false, true);
  const std::filesystem::path dir = std::filesystem::path(QV_BINARY).parent_path() / "test-artefacts";
  std::error_code ec;
  // The error code keeps a failure from being thrown; if the directory cannot be made, the write
  // below fails and its message names the directory.
  std::filesystem::create_directories(dir, ec);
  const std::filesystem::path file = dir / "toolbar_pictures.png";
  ASSERT_TRUE(gdi::writePng(*sheet, file)) << dir;
  // Binary mode matters on Windows, where text mode would alter line-end bytes inside the PNG.
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being read as the
  // declaration of a function.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto back = gdi::decodePng(bytes);
  ASSERT_NE(back, nullptr);
  // The sizes are asserted first because the pixel comparison walks the decoded picture's size and
  // reads the sheet at the same positions.
  ASSERT_EQ(back->width(), sheet->width());
  ASSERT_EQ(back->height(), sheet->height());
  EXPECT_EQ(differing(*back, *sheet), 0);
}

}  // namespace
}  // namespace qv::resources
