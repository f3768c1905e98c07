// The drawing layer: palettes and nearest colours, surfaces and their limits,
// lines, frames, fills and clipped copies, the stored font description,
// fonts found through fontconfig, text decoding, measurement, wrapping,
// centring and the background behind text, PNG output read back, and one
// font shared by several drawing threads.
#include "platform/gdi.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi_font.h"
#include "platform/gdi_png.h"
#include "platform/gdi_text.h"
#include "support/temp_home.h"

namespace qv::gdi {
namespace {

// The order of the entries matters to the tests: index 0 is black, 1 is red and 2 is white. A new
// indexed surface holds index 0, so it starts out black and any red or white found on it later was
// drawn.
Palette threeColours() {
  const Colour c[] = {rgb(0, 0, 0), rgb(255, 0, 0), rgb(255, 255, 255)};
  return Palette(c);
}

// Pixels set to `c` on a surface, as "x,y" strings in row order.
std::vector<std::string> pixelsOf(const Surface& s, Colour c) {
  std::vector<std::string> out;
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (s.pixel(x, y) == c) out.push_back(std::to_string(x) + "," + std::to_string(y));
  return out;
}

// The size is the em size in pixels, not the line height. Most tests use the result without a null
// check, so the machine needs a font that fontconfig can offer for Arial.
std::shared_ptr<Font> arial(int pixels) { return Font::open(FontDescription::named("Arial", pixels)); }

TEST(GdiTest, ColourComponents) {
  Colour c = rgb(181, 203, 227);
  // Red sits in the lowest byte: 181 is 0xB5, 203 is 0xCB and 227 is 0xE3, which gives 0xE3CBB5.
  EXPECT_EQ(c, 0xE3CBB5u);
  EXPECT_EQ(redOf(c), 181);
  EXPECT_EQ(greenOf(c), 203);
  EXPECT_EQ(blueOf(c), 227);
}

TEST(GdiTest, NearestPaletteEntry) {
  Palette p = threeColours();
  EXPECT_EQ(p.nearest(rgb(0, 0, 0)), 0);
  // Not a close call: the sum of squared differences is 4825 to red, 41800 to black and 104275 to
  // white.
  EXPECT_EQ(p.nearest(rgb(200, 30, 30)), 1);
  EXPECT_EQ(p.nearest(rgb(250, 250, 240)), 2);
  const Colour twins[] = {rgb(10, 10, 10), rgb(10, 10, 10)};
  EXPECT_EQ(Palette(twins).nearest(rgb(10, 10, 10)), 0);  // lowest index on a tie
  // An empty palette has nothing to choose from, yet the answer is still index 0. Reading an entry
  // past the end gives black, so the two together never fail.
  EXPECT_EQ(Palette().nearest(rgb(1, 2, 3)), 0);
  EXPECT_EQ(p[7], kBlack);  // outside the palette
}

TEST(GdiTest, SurfacesOfBothFormats) {
  auto s8 = Surface::createIndexed(6, 3, threeColours());
  ASSERT_NE(s8, nullptr);
  EXPECT_EQ(s8->format(), PixelFormat::Indexed8);
  EXPECT_EQ(s8->stride(), 8);  // rows padded to 4 bytes
  EXPECT_EQ(s8->index(5, 2), 0);
  // The surface stores an index, not the colour asked for. (240, 20, 0) becomes entry 1, and
  // reading the pixel gives that entry's exact (255, 0, 0).
  s8->setPixel(1, 1, rgb(240, 20, 0));
  EXPECT_EQ(s8->index(1, 1), 1);
  EXPECT_EQ(s8->pixel(1, 1), rgb(255, 0, 0));
  s8->setIndex(2, 1, 2);
  EXPECT_EQ(s8->pixel(2, 1), kWhite);

  auto s32 = Surface::createRgb(5, 2);
  ASSERT_NE(s32, nullptr);
  EXPECT_EQ(s32->stride(), 20);
  s32->setPixel(4, 1, rgb(1, 2, 3));
  EXPECT_EQ(s32->pixel(4, 1), rgb(1, 2, 3));
  // Pixel 4 starts at byte 4 * 4 = 16 of its row. Blue comes first in memory, while in a Colour
  // value red is in the lowest byte, so the two layouts must not be copied into each other
  // directly.
  EXPECT_EQ(s32->row(1)[16], 3);  // blue, green, red, 0
  EXPECT_EQ(s32->row(1)[18], 1);
  // A 32-bit surface has no palette, and -1 cannot be mistaken for a real index.
  EXPECT_EQ(s32->index(4, 1), -1);

  // Outside the surface nothing happens.
  s32->setPixel(5, 0, kWhite);
  // Without a bounds check, x = 5 in row 0 would reach byte 20, the first pixel of row 1, and x =
  // -1 would write before the row. The scan of the whole surface below would show the first of
  // these as "0,1".
  s32->setPixel(-1, 0, kWhite);
  EXPECT_TRUE(pixelsOf(*s32, kWhite).empty());
  EXPECT_EQ(s32->pixel(-1, 0), kBlack);
}

TEST(GdiTest, SurfaceSidesOutOfRangeAreRefused) {
  // Each side is tested at zero or below, and the width also one past the largest allowed. Both
  // create functions answer with null instead of shrinking the surface, so callers must check.
  for (auto [w, h] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-3, 4}, std::pair{kMaxSurfaceSide + 1, 1}}) {
    EXPECT_EQ(Surface::createIndexed(w, h, threeColours()), nullptr) << w << "x" << h;
    EXPECT_EQ(Surface::createRgb(w, h), nullptr) << w << "x" << h;
  }
}

TEST(GdiTest, LinesLeaveOutTheirEndPoint) {
  auto s = Surface::createRgb(6, 6);
  s->line(kWhitePen, {1, 1}, {4, 1});
  EXPECT_EQ(pixelsOf(*s, kWhite), (std::vector<std::string>{"1,1", "2,1", "3,1"}));
  s->fill(kBlack);
  // Drawn upwards, the line still leaves out the point it was told to end at, (2,2), and not the
  // one with the larger coordinate. The list reads 3, 4, 5 because pixelsOf scans rows from the
  // top.
  s->line(kWhitePen, {2, 5}, {2, 2});
  EXPECT_EQ(pixelsOf(*s, kWhite), (std::vector<std::string>{"2,3", "2,4", "2,5"}));
  s->fill(kBlack);
  s->line(kWhitePen, {0, 0}, {3, 3});
  EXPECT_EQ(pixelsOf(*s, kWhite), (std::vector<std::string>{"0,0", "1,1", "2,2"}));
  s->fill(kBlack);
  // The line covers x = -2 to 7. Clipping keeps 0 to 5, which is the full width of six; the end
  // point left out lies off the surface.
  s->line(kWhitePen, {-2, 0}, {8, 0});  // clipped
  EXPECT_EQ(pixelsOf(*s, kWhite).size(), 6u);
}

TEST(GdiTest, FrameIsTheOutlineJustInsideTheRectangle) {
  struct Case {
    Rect r;
    std::vector<std::string> pixels;
  };
  // Right and bottom are exclusive, so {1,1,4,4} is a 3 by 3 square and its outline is every pixel
  // but the centre (2,2). A rectangle one pixel wide or high must come out as a single plain line.
  const Case cases[] = {
      {{1, 1, 4, 4}, {"1,1", "2,1", "3,1", "1,2", "3,2", "1,3", "2,3", "3,3"}},
      {{0, 0, 2, 2}, {"0,0", "1,0", "0,1", "1,1"}},
      {{2, 1, 3, 4}, {"2,1", "2,2", "2,3"}},  // one column
      {{1, 2, 4, 3}, {"1,2", "2,2", "3,2"}},  // one row
      {{3, 3, 3, 5}, {}},                     // empty
  };
  for (const Case& c : cases) {
    auto s = Surface::createIndexed(5, 5, threeColours());
    s->frameRect(c.r, kWhitePen);
    EXPECT_EQ(pixelsOf(*s, kWhite), c.pixels) << c.r.left << "," << c.r.top << "," << c.r.right << "," << c.r.bottom;
  }
}

TEST(GdiTest, FillsAreClippedAndMapToThePalette) {
  auto s = Surface::createIndexed(4, 4, threeColours());
  // On a 4 by 4 surface the rectangle shrinks to x 2 to 3 and y 0 to 1. The brush colour is not in
  // the palette and lands on red.
  s->fillRect(Rect{2, -5, 9, 2}, Brush(rgb(250, 10, 10)));
  EXPECT_EQ(pixelsOf(*s, rgb(255, 0, 0)), (std::vector<std::string>{"2,0", "3,0", "2,1", "3,1"}));
  s->fillRect(Rect{3, 3, 1, 1}, Brush(kWhite));  // inverted: nothing
  EXPECT_TRUE(pixelsOf(*s, kWhite).empty());
  s->fill(kWhite);
  EXPECT_EQ(pixelsOf(*s, kWhite).size(), 16u);
}

TEST(GdiTest, CopiesAreClippedOnBothSidesAndConvertColours) {
  auto src = Surface::createRgb(4, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x) src->setPixel(x, y, rgb(x * 80, y * 100, 0));
  auto dst = Surface::createIndexed(5, 5, threeColours());
  // Source rectangle sticks out of the source, destination off the right edge.
  dst->copyRect(*src, Rect{2, -1, 6, 2}, Point{3, 1});
  // Source (2,0) lands at (3,2), (3,0) at (4,2), (2,1) at (3,3), (3,1) at (4,3).
  EXPECT_EQ(dst->index(3, 2), threeColours().nearest(rgb(160, 0, 0)));
  EXPECT_EQ(dst->index(4, 2), threeColours().nearest(rgb(240, 0, 0)));
  EXPECT_EQ(dst->index(3, 3), threeColours().nearest(rgb(160, 100, 0)));
  EXPECT_EQ(dst->index(4, 3), threeColours().nearest(rgb(240, 100, 0)));
  // All four copied colours are nearer to red than to black, so each leaves a non-zero index.
  // Counting those therefore counts the pixels written, and a fifth would mean that clipping had
  // failed.
  int changed = 0;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) changed += dst->index(x, y) != 0;
  EXPECT_EQ(changed, 4);

  auto back = Surface::createRgb(4, 3);
  // The negative target shifts (3,2) to (0,0) and (4,3) to (1,1). The colours come back as palette
  // red, not as the values in src, because the indexed copy kept only the nearest entry.
  back->copyRect(*dst, dst->bounds(), Point{-3, -2});
  EXPECT_EQ(back->pixel(0, 0), rgb(255, 0, 0));
  EXPECT_EQ(back->pixel(1, 1), rgb(255, 0, 0));
}

TEST(GdiTest, BlendingMixesOnlyOn32BitSurfaces) {
  auto s = Surface::createRgb(2, 1);
  // White over black at 128 of 255 gives 128 in each component, and a weight of 0 leaves the pixel
  // alone.
  s->blendPixel(0, 0, kWhite, 128);
  EXPECT_EQ(s->pixel(0, 0), rgb(128, 128, 128));
  s->blendPixel(1, 0, kWhite, 0);
  EXPECT_EQ(s->pixel(1, 0), kBlack);
  auto p = Surface::createIndexed(2, 1, threeColours());
  // An indexed surface cannot hold a mixture, so the weight acts as a switch: 127 leaves the pixel
  // as it was, 128 sets it to the full colour.
  p->blendPixel(0, 0, kWhite, 127);
  p->blendPixel(1, 0, kWhite, 128);
  EXPECT_EQ(p->index(0, 0), 0);
  EXPECT_EQ(p->index(1, 0), 2);
}

TEST(GdiTest, FontDescriptionLayout) {
  FontDescription d;
  d.height = -11;
  d.width = 5;
  d.escapement = 900;
  d.orientation = -900;
  d.weight = 700;
  d.italic = 1;
  d.underline = 1;
  d.charSet = 0xEE;
  d.pitchAndFamily = 0x22;
  // Six bytes include the terminating zero.
  std::memcpy(d.faceName, "Arial", 6);
  uint8_t b[kFontDescriptionSize];
  d.toBytes(b);
  const uint8_t head[28] = {0xF5, 0xFF, 0xFF, 0xFF, 5, 0, 0, 0, 0x84, 0x03, 0, 0, 0x7C, 0xFC, 0xFF, 0xFF,
                            0xBC, 0x02, 0, 0, 1, 1, 0, 0xEE, 0, 0, 0, 0x22};
  EXPECT_EQ(std::memcmp(b, head, 28), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(b + 28)), "Arial");
  // The buffer was not initialised, so a zero here shows that toBytes also writes the unused tail
  // of the face name.
  EXPECT_EQ(b[59], 0);

  FontDescription r = FontDescription::fromBytes(b, sizeof b);
  EXPECT_EQ(r.height, -11);
  EXPECT_EQ(r.orientation, -900);
  EXPECT_EQ(r.weight, 700);
  EXPECT_EQ(r.italic, 1);
  EXPECT_EQ(r.charSet, 0xEE);
  EXPECT_STREQ(r.faceName, "Arial");

  // A short value leaves the rest 0; a face without terminator is cut to 31.
  FontDescription shortOne = FontDescription::fromBytes(b, 17);
  // Weight starts at byte 16, so 17 bytes hold just its lowest byte. Of 700, which is 0x2BC, only
  // 0xBC arrives, and the face name is not reached at all.
  EXPECT_EQ(shortOne.weight, 0xBC);
  EXPECT_EQ(shortOne.faceName[0], '\0');
  uint8_t full[kFontDescriptionSize];
  std::memset(full, 'A', sizeof full);
  EXPECT_EQ(std::strlen(FontDescription::fromBytes(full, sizeof full).faceName), 31u);
  EXPECT_EQ(FontDescription::fromBytes(nullptr, 0).height, 0);
}

TEST(GdiTest, PointsToPixels) {
  // There are 96 pixels to 72 points, rounded to the nearest: 1 point is 1.33 and gives 1, 8
  // points are 10.67 and give 11.
  EXPECT_EQ(pointsToPixels(1), 1);
  EXPECT_EQ(pointsToPixels(8), 11);
  EXPECT_EQ(pointsToPixels(9), 12);
  EXPECT_EQ(pointsToPixels(72), 96);
}

TEST(GdiTest, ArialResolvesToLiberationSansAndUnknownFacesFallBack) {
  auto a = arial(12);
  ASSERT_NE(a, nullptr);
  // The family is the one fontconfig settled on, not the name asked for, so this test depends on
  // Liberation Sans being installed.
  EXPECT_EQ(a->family(), "Liberation Sans");
  EXPECT_EQ(a->emPixels(), 12);
  EXPECT_GT(a->ascent(), a->descent());
  EXPECT_EQ(a->lineHeight(), a->ascent() + a->descent());

  auto bold = Font::open(FontDescription::named("Arial", 12, 700));
  ASSERT_NE(bold, nullptr);
  EXPECT_NE(bold->file().find("Bold"), std::string::npos);
  EXPECT_GT(bold->advance(U'W'), 0);

  // A face that does not exist is no error: open still returns a usable font, whichever one is
  // substituted.
  auto unknown = Font::open(FontDescription::named("No Such Face At All", 12));
  ASSERT_NE(unknown, nullptr);
  EXPECT_FALSE(unknown->family().empty());
  EXPECT_GT(unknown->advance(U'a'), 0);

  // Empty face: the default sans serif face; height 0: the default size.
  auto plain = Font::open(FontDescription{});
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->family(), "Liberation Sans");
  EXPECT_EQ(plain->emPixels(), kDefaultEmPixels);
}

TEST(GdiTest, PositiveHeightIsTheLineHeight) {
  for (int cell : {11, 16, 24, 40}) {
    // The height is set by hand afterwards because named takes an em size, while a positive height
    // asks for a whole line. Font sizes do not meet every line height exactly, hence the tolerance
    // of one pixel.
    FontDescription d = FontDescription::named("Arial", 0);
    d.height = cell;
    auto f = Font::open(d);
    ASSERT_NE(f, nullptr);
    EXPECT_NEAR(f->lineHeight(), cell, 1) << cell;
  }
}

TEST(GdiTest, SmallestFontWithALineHeight) {
  auto f = Font::smallestWithLineHeight("Arial", 11);
  ASSERT_NE(f, nullptr);
  EXPECT_GE(f->lineHeight(), 11);
  // Finds the point size behind the font's em size. The check after the loop proves that such a
  // size exists, and the next one makes sure pt - 1 is at least 1. The font one point smaller must
  // then miss 11 pixels, which proves that the result is the smallest.
  int pt = 1;
  while (pointsToPixels(pt) < f->emPixels()) ++pt;
  ASSERT_EQ(pointsToPixels(pt), f->emPixels());
  ASSERT_GT(pt, 1);
  EXPECT_LT(arial(pointsToPixels(pt - 1))->lineHeight(), 11);
  EXPECT_EQ(Font::smallestWithLineHeight("Arial", 5000, 100), nullptr);
}

TEST(GdiTest, DecodingUtf8OrWindows1252) {
  struct Case {
    std::string bytes;
    std::u32string chars;
  };
  // Bytes that are not valid UTF-8 are read as Windows-1252, where 0x80 is the euro sign and 0x96
  // an en dash; 0x81 has no character there and keeps its own value. The euro literal is split
  // before "5" because a hex escape would otherwise take in that digit.
  const Case cases[] = {
      {"plain", U"plain"},
      {"Caf\xC3\xA9", U"Caf\u00E9"},
      {"\xE2\x82\xAC" "5", U"\u20AC5"},
      {"Caf\xE9", U"Caf\u00E9"},        // not UTF-8: one byte each
      {"\x80\x96\x81", U"\u20AC\u2013\u0081"},
      {"\xC0\xAF", U"\u00C0\u00AF"},    // overlong form
      {"\xED\xA0\x80", U"\u00ED\u00A0\u20AC"},  // a surrogate
      {"\xE2\x82", U"\u00E2\u201A"},    // cut short
  };
  for (const Case& c : cases) EXPECT_EQ(decodeText(c.bytes), c.chars) << c.bytes;
}

TEST(GdiTest, MeasurementIsTheSumOfAdvances) {
  auto f = arial(12);
  int sum = f->advance(U'W') + f->advance(U'i') + f->advance(U' ') + f->advance(U'x');
  EXPECT_EQ(textWidth(*f, std::string_view("Wi x")), sum);
  EXPECT_GT(textWidth(*f, std::string_view("WWW")), textWidth(*f, std::string_view("iii")));
  EXPECT_EQ(textWidth(*f, std::string_view("a\tb")), textWidth(*f, std::string_view("ab")));  // controls take no room
  // The size is that of the text, not of the rectangle passed in. Empty text has no lines, so its
  // height is 0 and not one line height.
  EXPECT_EQ(measureText(*f, "Wi x", Rect{0, 0, 500, 50}, kTextSingleLine), (Size{sum, f->lineHeight()}));
  EXPECT_EQ(measureText(*f, "", Rect{0, 0, 500, 50}, kTextWordBreak), (Size{0, 0}));
}

TEST(GdiTest, WordBreakLayout) {
  auto f = arial(12);
  // Limits are computed from the font itself, so the cases do not depend on exact glyph widths.
  auto w = [&](std::string_view s) { return textWidth(*f, s); };
  struct Case {
    const char* name;
    std::string text;
    int maxWidth;
    unsigned format;
    std::vector<std::u32string> lines;
  };
  // The width limit is inclusive: "one two" stays whole at exactly its own width. With "one" plus
  // two pixels the second word has to move down, and the blanks at the break belong to neither
  // line. At width 0 each line still takes one character, otherwise the layout would never end.
  const Case cases[] = {
      {"fits", "one two", w("one two"), kTextWordBreak, {U"one two"}},
      {"breaks before the word that crosses", "one two three", w("one two"), kTextWordBreak, {U"one two", U"three"}},
      {"blanks at the break are dropped", "one    two", w("one") + 2, kTextWordBreak, {U"one", U"two"}},
      {"trailing blanks dropped", "one two   ", w("one two"), kTextWordBreak, {U"one two"}},
      {"leading blanks kept", "  one", w("  one"), kTextWordBreak, {U"  one"}},
      {"long word broken between characters", "abcdef", w("abc"), kTextWordBreak, {U"abc", U"def"}},
      {"long word after a short one", "a abcdef", w("abc"), kTextWordBreak, {U"a", U"abc", U"def"}},
      {"line breaks", "one\r\ntwo\nthree\rfour", 1000, kTextWordBreak, {U"one", U"two", U"three", U"four"}},
      {"empty paragraph kept", "one\n\ntwo", 1000, kTextWordBreak, {U"one", U"", U"two"}},
      {"no width still progresses", "ab", 0, kTextWordBreak, {U"a", U"b"}},
      {"single line ignores breaks", "one\ntwo three", 10, kTextSingleLine, {U"one\ntwo three"}},
      {"without word break lines only end at breaks", "one two\nthree", 10, kTextLeft, {U"one two", U"three"}},
      {"empty text", "", 100, kTextWordBreak, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(layoutText(*f, c.text, c.maxWidth, c.format), c.lines) << c.name;

  // The limit is the rectangle's width, not its right edge, which is why 10 is added on both
  // sides. The result is the widest line by two lines.
  Size s = measureText(*f, "one two three", Rect{10, 10, 10 + w("one two"), 100}, kTextWordBreak);
  EXPECT_EQ(s, (Size{w("one two"), 2 * f->lineHeight()}));
}

// Bounding box of the pixels that are not `background`.
Rect inkOf(const Surface& s, Colour background) {
  // Starts inside out, so the first differing pixel sets all four sides. If there is none, the
  // rectangle stays inverted. Right and bottom get + 1 because they are exclusive.
  Rect r{s.width(), s.height(), 0, 0};
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x)
      if (s.pixel(x, y) != background) {
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x + 1);
        r.bottom = std::max(r.bottom, y + 1);
      }
  return r;
}

TEST(GdiTest, BackgroundBehindTextFillsEachLineBox) {
  auto f = arial(12);
  const Colour grey = rgb(200, 200, 200), blue = rgb(0, 0, 255);
  auto s = Surface::createRgb(200, 80);
  s->fill(grey);
  TextColours colours{kBlack, blue, true};
  const Rect r{10, 10, 190, 70};
  const int w = textWidth(*f, std::string_view("Sale"));
  EXPECT_EQ(drawText(*s, *f, "Sale", r, kTextSingleLine | kTextCenter | kTextVCenter, colours), f->lineHeight());
  // Everything not grey is the line's box: centred both ways.
  const int x = r.left + (r.width() - w) / 2, y = r.top + (r.height() - f->lineHeight()) / 2;
  EXPECT_EQ(inkOf(*s, grey), (Rect{x, y, x + w, y + f->lineHeight()}));
  // Only pure blue and pure black are counted; the blended pixels at the glyph edges are neither.
  EXPECT_GT(pixelsOf(*s, blue).size(), pixelsOf(*s, kBlack).size());

  // Transparent: only glyph pixels change, inside that box.
  auto t = Surface::createRgb(200, 80);
  t->fill(grey);
  colours.opaque = false;
  drawText(*t, *f, "Sale", r, kTextSingleLine | kTextCenter | kTextVCenter, colours);
  Rect ink = inkOf(*t, grey);
  EXPECT_TRUE(pixelsOf(*t, blue).empty());
  // The bounds are inequalities because glyphs need not fill their advance width or the line
  // height.
  EXPECT_GE(ink.left, x);
  EXPECT_LE(ink.right, x + w);
  EXPECT_GE(ink.top, y);
  EXPECT_LE(ink.bottom, y + f->lineHeight());
}

TEST(GdiTest, WrappedTextIsCentredLineByLineAndClippedToItsRectangle) {
  auto f = arial(12);
  const Colour grey = rgb(200, 200, 200), blue = rgb(0, 0, 255);
  auto s = Surface::createRgb(120, 60);
  s->fill(grey);
  const Rect r{20, 5, 100, 5 + f->lineHeight() + 3};  // room for one line and a bit
  const std::string text = "Buy two get one free";
  int drawn = drawText(*s, *f, text, r, kTextWordBreak | kTextCenter, TextColours{kBlack, blue, true});
  const auto lines = layoutText(*f, text, r.width(), kTextWordBreak);
  // If a different font made the text fit on one line, the clipping checks below would prove
  // nothing, so the test stops here.
  ASSERT_GE(lines.size(), 2u);
  // The return value is the height of all the lines, including those that clipping cut off.
  EXPECT_EQ(drawn, int(lines.size()) * f->lineHeight());
  // The first line's box is centred; the second is cut off at the bottom.
  const int w0 = textWidth(*f, lines[0]);
  Rect ink = inkOf(*s, grey);
  EXPECT_EQ(ink.top, r.top);
  EXPECT_EQ(ink.bottom, r.bottom);
  EXPECT_GE(ink.left, r.left);
  EXPECT_LE(ink.right, r.right);
  EXPECT_EQ(s->pixel(r.left + (r.width() - w0) / 2, r.top), blue);

  // Without clipping the second line shows below the rectangle.
  auto u = Surface::createRgb(120, 60);
  u->fill(grey);
  drawText(*u, *f, text, r, kTextWordBreak | kTextCenter | kTextNoClip, TextColours{kBlack, blue, true});
  EXPECT_GT(inkOf(*u, grey).bottom, r.bottom);
}

TEST(GdiTest, IndexedSurfacesGetTwoLevelGlyphs) {
  auto f = arial(14);
  auto s = Surface::createIndexed(80, 30, threeColours());
  s->fill(kWhite);
  drawText(*s, *f, "Quorvanta", Rect{0, 0, 80, 30}, kTextSingleLine | kTextVCenter, TextColours{rgb(0, 0, 0), kWhite, false});
  size_t dark = 0, white = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 80; ++x) (s->index(x, y) == 0 ? dark : white) += 1;
  EXPECT_GT(dark, 20u);
  EXPECT_EQ(dark + white, 80u * 30u);  // no third colour
  // The second argument asks for the two-level form, whose coverage is only 0 or 255. Its advance
  // must equal the normal one, or text measured with advance would not match what is drawn on an
  // indexed surface.
  auto g = f->glyph(U'Q', true);
  for (uint8_t c : g->coverage) EXPECT_TRUE(c == 0 || c == 255);
  EXPECT_EQ(g->advance, f->advance(U'Q'));
}

TEST(GdiTest, UnderlineAndStrikeOut) {
  FontDescription d = FontDescription::named("Arial", 14);
  auto plain = Font::open(d);
  d.underline = 1;
  auto under = Font::open(d);
  d.underline = 0;
  d.strikeOut = 1;
  auto struck = Font::open(d);
  auto draw = [](const Font& f) {
    auto s = Surface::createRgb(60, 20);
    s->fill(kWhite);
    drawText(*s, f, "ooo", Rect{0, 0, 60, 20}, kTextLeft, TextColours{kBlack, kWhite, false});
    return s;
  };
  auto a = draw(*plain), b = draw(*under), c = draw(*struck);
  const int w = textWidth(*plain, std::string_view("ooo"));
  // Collects the rows that are black across the whole text width. The gaps in and between the
  // letters "ooo" keep a plain row from qualifying, so only a drawn line can.
  auto fullRows = [w](const Surface& s) {
    std::vector<int> rows;
    for (int y = 0; y < s.height(); ++y) {
      int n = 0;
      for (int x = 0; x < w; ++x) n += s.pixel(x, y) == kBlack;
      if (n == w) rows.push_back(y);
    }
    return rows;
  };
  EXPECT_TRUE(fullRows(*a).empty());
  ASSERT_FALSE(fullRows(*b).empty());
  // The text starts at row 0, so rows 0 to ascent - 1 lie above the baseline. The underline must
  // begin at row ascent or lower, the strike-out above it.
  EXPECT_GT(fullRows(*b).front(), plain->ascent() - 1);  // below the baseline
  ASSERT_FALSE(fullRows(*c).empty());
  EXPECT_LT(fullRows(*c).front(), plain->ascent());      // across the letters
}

TEST(GdiTest, OneFontDrawsFromManyThreads) {
  auto f = arial(13);
  // Every call draws on a surface of its own; the font is the only thing the threads share. The
  // text has a two-byte and a three-byte character, and i % 4 limits it to four variants.
  auto render = [&f](int i) {
    auto s = Surface::createRgb(160, 40);
    s->fill(kWhite);
    std::string text = "Thread " + std::to_string(i % 4) + " \xC3\xA9\xE2\x82\xAC wraps here";
    drawText(*s, *f, text, Rect{2, 2, 80, 38}, kTextWordBreak | kTextCenter, TextColours{kBlack, kWhite, false});
    return encodePng(*s);
  };
  // The reference pictures are made before any thread starts, so a later difference comes from
  // drawing at the same time.
  std::vector<std::vector<uint8_t>> expected;
  for (int i = 0; i < 4; ++i) expected.push_back(render(i));
  // Each thread adds only to its own element, and the values are read after join, so no lock or
  // atomic is needed.
  std::vector<int> bad(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i)
        if (render(t + i) != expected[size_t((t + i) % 4)]) ++bad[size_t(t)];
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[size_t(t)], 0) << t;
}

TEST(GdiTest, PngOfBothFormatsReadsBack) {
  auto p = Surface::createIndexed(7, 5, threeColours());
  auto c = Surface::createRgb(7, 5);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) {
      // Seven pixels are padded to eight bytes in an indexed row, so an encoder that wrote out the
      // padding would shift the picture.
      p->setIndex(x, y, uint8_t((x + y) % 3));
      // The components stay within a byte: at most 180 and 200, and blue no lower than 255 - 24 =
      // 231.
      c->setPixel(x, y, rgb(x * 30, y * 50, 255 - x * y));
    }
  for (const Surface* s : {p.get(), c.get()}) {
    std::vector<uint8_t> png = encodePng(*s);
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1A\n", 8), 0);
    auto back = decodePng(std::string_view(reinterpret_cast<const char*>(png.data()), png.size()));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->width(), 7);
    ASSERT_EQ(back->height(), 5);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 7; ++x) EXPECT_EQ(back->pixel(x, y), s->pixel(x, y)) << x << "," << y;
  }
  EXPECT_EQ(decodePng("not a png"), nullptr);
  EXPECT_EQ(decodePng(""), nullptr);

  test::TempDir dir;
  auto path = dir.path() / "shot.png";
  ASSERT_TRUE(writePng(*c, path));
  auto fromFile = decodePng(test::readFile(path));
  ASSERT_NE(fromFile, nullptr);
  EXPECT_EQ(fromFile->pixel(6, 4), c->pixel(6, 4));
  // Nothing but the picture is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  // A missing folder makes writePng return false; it does not create the folder.
  EXPECT_FALSE(writePng(*c, dir.path() / "no-such-folder" / "x.png"));
}

}  // namespace
}  // namespace qv::gdi
