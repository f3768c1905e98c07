// The placeholder pictures decoded from the GIFs the generator writes: the
// static ad's white square, the header of a 468 by 60 box, the palette, the
// frame and box colours, the fit test and the wrapped layout, the logo
// flag, the colour and font settings with the brush rebuilt on a colour
// change, labels in either encoding, failures, and many drawing threads.
#include "filter/placeholder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "filter/gif_decoder.h"
#include "filter/palette.h"
#include "platform/gdi_text.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "support/temp_home.h"

namespace qv::filter {
namespace {

// Draws labelled boxes through one PlaceholderGenerator, collects the GIF bytes in memory and
// checks them either raw or decoded to palette indexes. Tests go through gif() for bytes or
// picture() for pixels, then use at(), nearest() and ink() to compare colours and to find where
// the label landed. Expected positions are computed from the generator's own label font, so they
// hold for whatever metrics that font has. The generator reads the fixture's settings object, so a
// test changes colours or font there and draws again.
class PlaceholderTest : public ::testing::Test {
 protected:
  // The sink appends each block it is handed and returns true to accept it, so the result is the
  // complete GIF in writing order. A return of 1 from drawPlaceholder means success.
  std::string gif(int w, int h, std::string_view label, bool logo = false) {
    std::string out;
    ByteSink sink = [&out](const uint8_t* b, size_t n) {
      out.append(reinterpret_cast<const char*>(b), n);
      return true;
    };
    EXPECT_EQ(gen.drawPlaceholder(sink, w, h, label, logo), 1);
    return out;
  }
  // Checks that decoding gave exactly w * h indexes, because at() computes y * width + x without a
  // range check.
  test::DecodedGif picture(int w, int h, std::string_view label, bool logo = false) {
    test::DecodedGif d = test::decodeGif(gif(w, h, label, logo));
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.pixels.size(), size_t(w) * size_t(h));
    return d;
  }
  static int at(const test::DecodedGif& d, int x, int y) { return d.pixels[size_t(y) * size_t(d.width) + size_t(x)]; }
  // Expected colours pass through the same palette search, since a pixel holds an index and the
  // exact colour may have no entry.
  static int nearest(gdi::Colour c) { return placeholderPalette().nearest(c); }

  // Bounding box of the pixels of `index` inside the frame.
  static gdi::Rect ink(const test::DecodedGif& d, int index) {
    // Starts inverted, so the first hit sets all four edges; with no hit the rectangle stays
    // inverted and the tests read it as empty. Right and bottom are exclusive, hence the + 1
    // below.
    gdi::Rect r{d.width, d.height, 0, 0};
    // Skips the three frame rings, whose indexes could equal the one searched for and would
    // stretch the box to the whole picture.
    for (int y = 3; y < d.height - 3; ++y)
      for (int x = 3; x < d.width - 3; ++x)
        if (at(d, x, y) == index) {
          r.left = std::min(r.left, x);
          r.top = std::min(r.top, y);
          r.right = std::max(r.right, x + 1);
          r.bottom = std::max(r.bottom, y + 1);
        }
    return r;
  }
  int labelWidth(std::string_view label) { return gdi::textWidth(*gen.labelFont(), label); }
  int lineHeight() { return gen.labelFont()->lineHeight(); }

  // Declaration order matters: the registry lives in the temporary directory, the settings use the
  // registry and the generator uses the settings. Each must be built before the next and destroyed
  // after it.
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  PlaceholderGenerator gen{settings};
};

TEST_F(PlaceholderTest, StaticAdIsAWhiteSquareWithTransparentIndexZero) {
  test::DecodedGif d = picture(40, 40, "");
  EXPECT_EQ(d.signature, "GIF89a");
  EXPECT_TRUE(d.hasControl);
  // Graphic control fields: packed byte 1 sets the transparency flag, two bytes give a zero delay,
  // and the last names index 0 as transparent.
  EXPECT_EQ(d.control, (std::vector<uint8_t>{1, 0, 0, 0}));
  // White is not entry 0, so although index 0 is transparent no pixel of the square is.
  EXPECT_EQ(std::count(d.pixels.begin(), d.pixels.end(), uint8_t(kPaletteWhite)), 40 * 40);
}

TEST_F(PlaceholderTest, BannerHeaderBytes) {
  std::string g = gif(468, 60, "[AD]");
  // Sizes are little-endian: D4 01 is 0x01D4 = 468 and 3C 00 is 60. In E7 the top bit announces a
  // global colour table and the low three bits, 7, give 2^(7+1) = 256 entries. The explicit length
  // 13 is needed because the text contains zero bytes and would otherwise end after 3C.
  const std::string head("GIF87a\xD4\x01\x3C\x00\xE7\x00\x00", 13);
  EXPECT_TRUE(g.compare(0, 13, head) == 0);
  for (int i = 0; i < kPaletteSize; ++i) {
    // The colour table follows the 13 header bytes with three bytes per entry in red, green, blue
    // order; entry 2 starts at byte 19.
    EXPECT_EQ(uint8_t(g[13 + 3 * i]), kPlaceholderPalette.red[i]) << i;
    EXPECT_EQ(uint8_t(g[14 + 3 * i]), kPlaceholderPalette.green[i]) << i;
    EXPECT_EQ(uint8_t(g[15 + 3 * i]), kPlaceholderPalette.blue[i]) << i;
  }
  test::DecodedGif d = test::decodeGif(g);
  ASSERT_EQ(d.error, "");
  EXPECT_FALSE(d.hasControl);
}

TEST_F(PlaceholderTest, PaletteLevels) {
  // An index is 32 * red level + 4 * green level + blue level. Index 77 gives red 77 / 32 = 2
  // (96), green 19 % 8 = 3 (128) and blue 77 % 4 = 1 (128).
  const int rg[8] = {32, 64, 96, 128, 160, 192, 224, 255};
  const int b[4] = {64, 128, 192, 255};
  for (int i = 0; i < kPaletteSize; ++i) {
    EXPECT_EQ(kPlaceholderPalette.red[i], rg[i / 32]) << i;
    EXPECT_EQ(kPlaceholderPalette.green[i], rg[(i / 4) % 8]) << i;
    EXPECT_EQ(kPlaceholderPalette.blue[i], b[i % 4]) << i;
    EXPECT_EQ(placeholderPalette()[i],
              gdi::rgb(kPlaceholderPalette.red[i], kPlaceholderPalette.green[i], kPlaceholderPalette.blue[i]));
  }
  EXPECT_EQ(placeholderPalette().size(), 256);
  EXPECT_EQ(placeholderPalette()[kPaletteWhite], gdi::kWhite);
  // The darkest entry is (32, 32, 64), so black in a drawing has to be looked up with nearest().
  EXPECT_NE(placeholderPalette()[nearest(gdi::kBlack)], gdi::kBlack);  // no pure black
}

TEST_F(PlaceholderTest, FrameOfBlackGrayAndWhiteAroundTheBox) {
  const int w = 120, h = 64;
  test::DecodedGif d = picture(w, h, "Sale");
  // Outermost ring first: ring n lies n pixels in from each edge and is one pixel thick, corners
  // included.
  const int rings[3] = {nearest(gdi::kBlack), nearest(gdi::kGray), nearest(gdi::kWhite)};
  for (int ring = 0; ring < 3; ++ring) {
    for (int x = ring; x < w - ring; ++x) {
      EXPECT_EQ(at(d, x, ring), rings[ring]) << ring << " " << x;
      EXPECT_EQ(at(d, x, h - 1 - ring), rings[ring]) << ring << " " << x;
    }
    for (int y = ring; y < h - ring; ++y) {
      EXPECT_EQ(at(d, ring, y), rings[ring]) << ring << " " << y;
      EXPECT_EQ(at(d, w - 1 - ring, y), rings[ring]) << ring << " " << y;
    }
  }
  // Inside the white line only the box colour and the label colour occur,
  // right up to the frame on every side.
  const int box = nearest(settings.AdBkRGB), fg = nearest(settings.AdFgRGB);
  // Exactly two indexes may occur, which also rules out blended edge pixels around the letters.
  for (int y = 3; y < h - 3; ++y)
    for (int x = 3; x < w - 3; ++x) ASSERT_TRUE(at(d, x, y) == box || at(d, x, y) == fg) << x << "," << y;
  // The last row and column inside the frame, y = 60 and x = 116 here, must be plain box colour. A
  // fill that ends one pixel short on the right or bottom fails here.
  for (int x = 3; x < w - 3; ++x) EXPECT_EQ(at(d, x, h - 4), box) << x;
  for (int y = 3; y < h - 3; ++y) EXPECT_EQ(at(d, w - 4, y), box) << y;
  EXPECT_FALSE(ink(d, fg).empty());
}

TEST_F(PlaceholderTest, FittingLabelIsCentredOnOneLine) {
  struct Case {
    int w, h;
    const char* label;
  };
  const Case cases[] = {{468, 60, "[AD]"}, {120, 64, "Sale"}, {200, 40, "Buy now"}, {88, 100, "Tall"}};
  const int fg = nearest(settings.AdFgRGB);
  for (const Case& c : cases) {
    // Guards the case itself: only a label whose width plus the margin is strictly below the box
    // width takes the one-line path.
    ASSERT_LT(labelWidth(c.label) + kFitMargin, c.w) << c.label;
    gdi::Rect r = ink(picture(c.w, c.h, c.label), fg);
    ASSERT_FALSE(r.empty()) << c.label;
    EXPECT_LE(r.height(), lineHeight()) << c.label;
    EXPECT_NEAR((r.left + r.right) / 2.0, c.w / 2.0, 2.0) << c.label;
    // Looser than the horizontal check because letters need not fill the line height evenly;
    // "Sale" has nothing below the baseline.
    EXPECT_NEAR((r.top + r.bottom) / 2.0, c.h / 2.0, 3.0) << c.label;
  }
}

TEST_F(PlaceholderTest, FitAndRoomTestsAreStrictlyTenPixels) {
  // One word stays one line either way. In a box exactly 10 pixels higher
  // than the line a fitting label is centred in the text area (one pixel
  // down), while a wrapped one has no room to be centred and starts at 4.
  const std::string label = "Sale";
  const int tw = labelWidth(label), lh = lineHeight();
  const int fg = nearest(settings.AdFgRGB);
  // One pixel decides the path: tw + kFitMargin + 1 passes the strict width test, while tw +
  // kFitMargin fails it and takes the wrapping path.
  gdi::Rect fits = ink(picture(tw + kFitMargin + 1, lh + kFitMargin, label), fg);
  gdi::Rect wraps = ink(picture(tw + kFitMargin, lh + kFitMargin, label), fg);
  ASSERT_FALSE(fits.empty());
  ASSERT_FALSE(wraps.empty());
  // Comparing two tops cancels the blank space above the letters. The text area is lh + 10 - 8 =
  // lh + 2 high, so the fitting line moves down (lh + 2 - lh) / 2 = 1 pixel.
  EXPECT_EQ(fits.top - wraps.top, (4 + (lh + kFitMargin - 8 - lh) / 2) - 4);
  // One pixel more height leaves room: the wrapped line moves down to
  // h / 2 - lh / 2.
  gdi::Rect room = ink(picture(tw + kFitMargin, lh + kFitMargin + 1, label), fg);
  // Both halves round down separately, so the shift depends on parity: lh = 16 gives 13 - 8 - 4 =
  // 1, lh = 17 gives 14 - 8 - 4 = 2.
  EXPECT_EQ(room.top - wraps.top, ((lh + kFitMargin + 1) / 2 - lh / 2) - 4);
  EXPECT_GT(room.top, wraps.top);
}

TEST_F(PlaceholderTest, LongLabelWrapsInsideTheMarginAndIsCentredVerticallyWhenThereIsRoom) {
  const std::string label = "Save big on everything in the spring sale";
  const int w = 120, h = 100, fg = nearest(settings.AdFgRGB);
  ASSERT_GE(labelWidth(label) + kFitMargin, w);
  // Measures in the box inset by 4 pixels per side, the same area the label is expected to stay
  // in. The assertions around it make sure the text wraps to at least two lines and still leaves
  // room to be centred.
  const int wrapped = gdi::measureText(*gen.labelFont(), label, gdi::Rect{4, 4, w - 4, h - 4}, gdi::kTextWordBreak).height;
  ASSERT_GE(wrapped, 2 * lineHeight());
  ASSERT_LT(wrapped + kFitMargin, h);

  test::DecodedGif d = picture(w, h, label);
  gdi::Rect r = ink(d, fg);
  const int top = h / 2 - wrapped / 2;
  EXPECT_GE(r.top, top);
  // The ink may start a little below the line's top, but less than half a line, or the block is
  // placed too low.
  EXPECT_LT(r.top, top + lineHeight() / 2);
  EXPECT_LE(r.bottom, top + wrapped);
  EXPECT_GT(r.bottom, top + wrapped - lineHeight());
  EXPECT_GE(r.left, 4);
  EXPECT_LE(r.right, w - 4);
  EXPECT_NEAR((r.left + r.right) / 2.0, w / 2.0, 3.0);
  // Each line is centred on its own.
  for (int line = 0; line < wrapped / lineHeight(); ++line) {
    // x0 and x1 start crossed over, so a line without any label pixel fails the assertion below.
    int y0 = top + line * lineHeight(), x0 = w, x1 = 0;
    for (int y = y0; y < y0 + lineHeight(); ++y)
      for (int x = 3; x < w - 3; ++x)
        if (at(d, x, y) == fg) x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
    ASSERT_LT(x0, x1) << line;
    EXPECT_NEAR((x0 + x1) / 2.0, w / 2.0, 3.0) << line;
  }
}

TEST_F(PlaceholderTest, WrappedLabelWithoutRoomStartsAtTheTopAndIsClipped) {
  const std::string label = "Save big on everything in the spring sale today only";
  const int w = 88, h = 32, fg = nearest(settings.AdFgRGB);
  const int wrapped = gdi::measureText(*gen.labelFont(), label, gdi::Rect{4, 4, w - 4, h - 4}, gdi::kTextWordBreak).height;
  // The measured height plus the margin reaches the box height, so there is no vertical centring
  // and the text starts at 4; whatever passes h - 4 = 28 must be cut off.
  ASSERT_GE(wrapped + kFitMargin, h);
  gdi::Rect r = ink(picture(w, h, label), fg);
  ASSERT_FALSE(r.empty());
  EXPECT_GE(r.top, 4);
  EXPECT_LT(r.top, 4 + lineHeight() / 2);
  EXPECT_LE(r.bottom, h - 4);
  EXPECT_GE(r.left, 4);
  EXPECT_LE(r.right, w - 4);
}

TEST_F(PlaceholderTest, WordWiderThanTheBoxStaysInsideTheMargin) {
  const int w = 40, h = 100, fg = nearest(settings.AdFgRGB);
  // There is no space to wrap at, so the word itself has to be split to stay within the margin.
  test::DecodedGif d = picture(w, h, "Supercalifragilisticexpialidocious");
  gdi::Rect r = ink(d, fg);
  ASSERT_FALSE(r.empty());
  EXPECT_GE(r.left, 4);
  EXPECT_LE(r.right, w - 4);
  EXPECT_GT(r.height(), 2 * lineHeight());  // broken over several lines
}

TEST_F(PlaceholderTest, LogoFlagCopiesTheLogoToTheTopLeft) {
  const gdi::Surface* logo = gen.logoPicture();
  ASSERT_NE(logo, nullptr);
  ASSERT_EQ(logo->width(), 100);
  ASSERT_EQ(logo->height(), 21);
  // The second box is smaller than the 100 by 21 logo, so the copy must be clipped at the right
  // and bottom edges; the std::min bounds below follow that.
  for (auto [w, h] : {std::pair{468, 60}, std::pair{40, 20}}) {
    test::DecodedGif with = picture(w, h, "[AD]", true);
    test::DecodedGif without = picture(w, h, "[AD]", false);
    int differing = 0;
    for (int y = kLogoY; y < std::min(h, kLogoY + 21); ++y)
      for (int x = kLogoX; x < std::min(w, kLogoX + 100); ++x) {
        ASSERT_EQ(at(with, x, y), nearest(logo->pixel(x - kLogoX, y - kLogoY))) << x << "," << y;
        // Counts pixels the logo really changed; without it, a logo that looks like the plain box
        // would pass.
        differing += at(with, x, y) != at(without, x, y);
      }
    EXPECT_GT(differing, 0);
    // Nothing outside the logo's area changes.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (!(x >= kLogoX && x < kLogoX + 100 && y >= kLogoY && y < kLogoY + 21)) {
          ASSERT_EQ(at(with, x, y), at(without, x, y)) << x << "," << y;
        }
  }
  // The logo has the marks of a picture, not a flat area.
  std::vector<gdi::Colour> seen;
  for (int y = 0; y < 21; ++y)
    for (int x = 0; x < 100; ++x)
      if (std::find(seen.begin(), seen.end(), logo->pixel(x, y)) == seen.end()) seen.push_back(logo->pixel(x, y));
  EXPECT_GE(seen.size(), 4u);
}

TEST_F(PlaceholderTest, LabelColourComesFromTheSettings) {
  settings.AdFgRGB = gdi::rgb(255, 0, 0);
  test::DecodedGif d = picture(120, 64, "Sale");
  EXPECT_FALSE(ink(d, nearest(gdi::rgb(255, 0, 0))).empty());
  EXPECT_TRUE(ink(d, nearest(gdi::kBlack)).empty());
}

TEST_F(PlaceholderTest, BrushIsRebuiltWhenTheColourChanges) {
  // Later checks are relative to this count, so they don't depend on how often the brush was built
  // before.
  const unsigned builds = gen.brushBuilds();
  EXPECT_EQ(gen.brush().colour(), gdi::rgb(181, 203, 227));
  EXPECT_EQ(at(picture(60, 40, "x"), 5, 5), nearest(gdi::rgb(181, 203, 227)));

  // The setup dialog's change.
  settings.AdBkRGB = gdi::rgb(0, 255, 0);
  // An explicit rebuild counts once, and the drawing after it finds the colour unchanged and
  // builds nothing.
  gen.rebuildBrush();
  EXPECT_EQ(gen.brush().colour(), gdi::rgb(0, 255, 0));
  EXPECT_EQ(gen.brushBuilds(), builds + 1);
  EXPECT_EQ(at(picture(60, 40, "x"), 5, 5), nearest(gdi::rgb(0, 255, 0)));
  EXPECT_EQ(gen.brushBuilds(), builds + 1);

  // A change nobody announced (settings loaded after start-up) is found by
  // the next drawing, and the brush is made once for it.
  settings.AdBkRGB = gdi::rgb(255, 255, 0);
  // Three drawings but one build: the first notices the new colour and the other two reuse its
  // brush, for builds + 2 in total.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(at(picture(60, 40, "x"), 5, 5), nearest(gdi::rgb(255, 255, 0)));
  EXPECT_EQ(gen.brush().colour(), gdi::rgb(255, 255, 0));
  EXPECT_EQ(gen.brushBuilds(), builds + 2);
}

TEST_F(PlaceholderTest, LabelFontFollowsAdFont) {
  auto standard = gen.labelFont();
  ASSERT_NE(standard, nullptr);
  EXPECT_EQ(standard->family(), "Liberation Sans");
  EXPECT_GE(standard->lineHeight(), kDefaultLabelLineHeight);
  EXPECT_EQ(gen.labelFont(), standard);  // kept while nothing changes

  gdi::FontDescription::named("DejaVu Sans", 20).toBytes(settings.AdFont);
  // The flag decides whether the stored font bytes are used. Clearing it further down brings the
  // standard font back although the bytes stay in place.
  settings.hasAdFont = true;
  auto chosen = gen.labelFont();
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->family(), "DejaVu Sans");
  EXPECT_EQ(chosen->emPixels(), 20);
  gdi::Rect r = ink(picture(200, 60, "Sale"), nearest(settings.AdFgRGB));
  gdi::Rect small;
  settings.hasAdFont = false;
  small = ink(picture(200, 60, "Sale"), nearest(settings.AdFgRGB));
  EXPECT_GT(r.height(), small.height());
  EXPECT_EQ(gen.labelFont()->family(), "Liberation Sans");
}

TEST_F(PlaceholderTest, LabelInUtf8OrWindows1252DrawsTheSame) {
  // C3 A9 is é in UTF-8 and E9 is é in Windows-1252. A lone E9 at the end is not valid UTF-8,
  // which lets the two be told apart.
  EXPECT_EQ(gif(120, 40, "Caf\xC3\xA9"), gif(120, 40, "Caf\xE9"));
  // Shows that the accent is really drawn; dropping it in both encodings would satisfy the line
  // above.
  EXPECT_NE(gif(120, 40, "Caf\xE9"), gif(120, 40, "Cafe"));
}

TEST_F(PlaceholderTest, NoSurfaceNoPicture) {
  for (auto [w, h] : {std::pair{0, 40}, std::pair{40, 0}, std::pair{-4, 40}, std::pair{40000, 4}}) {
    int calls = 0;
    // This sink would accept everything, so a count of 0 shows that the failure came before any
    // byte was written.
    ByteSink sink = [&calls](const uint8_t*, size_t) { return ++calls > 0; };
    EXPECT_EQ(gen.drawPlaceholder(sink, w, h, "[AD]", false), 0) << w << "x" << h;
    EXPECT_EQ(calls, 0);
  }
  // Here the size is fine and the sink itself fails, which must also be reported as 0.
  ByteSink refusing = [](const uint8_t*, size_t) { return false; };
  EXPECT_EQ(gen.drawPlaceholder(refusing, 40, 40, "[AD]", false), 0);
}

TEST_F(PlaceholderTest, ManyThreadsDrawAtOnce) {
  struct Job {
    std::string label;
    int w, h;
    bool logo;
  };
  const std::vector<Job> jobs = {
      {"[AD]", 468, 60, false}, {"[AD]", 468, 60, true}, {"Sale", 120, 64, false}, {"", 40, 40, false},
      {"Save big on everything in the spring sale", 120, 100, false}, {"Buy now", 88, 32, true},
  };
  std::vector<std::string> expected;
  // Reference pictures are drawn on one thread first, so any later difference comes from drawing
  // concurrently.
  for (const Job& j : jobs) expected.push_back(gif(j.w, j.h, j.label, j.logo));

  constexpr int kThreads = 8;
  constexpr int kRounds = 12;
  // Each thread writes only its own element, so no lock is needed; the values are read after the
  // joins.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Threads start at different jobs: in round 0 thread 3 draws job 3 and thread 7 draws job
        // 1. Twelve rounds over six jobs take each thread through the list twice.
        size_t j = size_t(t + round) % jobs.size();
        std::string out;
        ByteSink sink = [&out](const uint8_t* b, size_t n) {
          out.append(reinterpret_cast<const char*>(b), n);
          return true;
        };
        // Thread 0 keeps replacing the brush while the others draw. The colour stays the same, so
        // their output must still match byte for byte.
        if (t == 0) gen.rebuildBrush();
        if (gen.drawPlaceholder(sink, jobs[j].w, jobs[j].h, jobs[j].label, jobs[j].logo) != 1 || out != expected[j])
          ++mismatches[size_t(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << t;
}

}  // namespace
}  // namespace qv::filter
