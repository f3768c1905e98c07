// The text windows' button pictures: each one 15x15 with its own drawing
// over the transparent key colour, and its resource name.
#include <gtest/gtest.h>

#include <string>

#include "platform/gdi.h"
#include "resources/tool_pictures.h"

namespace qv::resources {
namespace {

// Both loops of the first test run over this list, so a picture missing from it goes unchecked
// there.
constexpr ToolPicture kAll[] = {ToolPicture::PinUp, ToolPicture::PinDown, ToolPicture::Close, ToolPicture::Copy,
                                ToolPicture::Break};

// Walks the size of the first surface, so the second must be at least as large.
int differing(const gdi::Surface& a, const gdi::Surface& b) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) ++n;
  return n;
}

TEST(ToolPictures, AreOurOwnDrawingsOverTheKeyColour) {
  for (ToolPicture p : kAll) {
    auto s = toolPicture(p);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->width(), kToolPictureSide);
    EXPECT_EQ(s->height(), kToolPictureSide);
    int drawn = 0;
    for (int y = 0; y < s->height(); ++y)
      for (int x = 0; x < s->width(); ++x)
        if (s->pixel(x, y) != kToolTransparent) ++drawn;
    // At 15 pixels a side there are 225 in all: 16 to 224 of them must differ from the key, which
    // rules out both an empty picture and a solid square.
    EXPECT_GT(drawn, 15) << toolPictureName(p);
    EXPECT_LT(drawn, kToolPictureSide * kToolPictureSide) << toolPictureName(p);
    EXPECT_EQ(toolPicture(p), s);  // made once
  }
  for (ToolPicture a : kAll)
    for (ToolPicture b : kAll) {
      if (a != b) {
        EXPECT_GT(differing(*toolPicture(a), *toolPicture(b)), 10);
      }
    }
  EXPECT_EQ(std::string(toolPictureName(ToolPicture::Close)), "TR_CLOSE");
  EXPECT_EQ(std::string(toolPictureName(ToolPicture::Copy)), "TR_COPY");
  EXPECT_EQ(std::string(toolPictureName(ToolPicture::Break)), "TR_BREAK");
  // The stop sign is red with a white bar across its middle.
  auto stop = toolPicture(ToolPicture::Break);
  // (7, 7) is the exact centre, on the bar; (7, 3) lies four rows higher, in the red.
  EXPECT_EQ(stop->pixel(7, 7), gdi::kWhite);
  EXPECT_GT(gdi::redOf(stop->pixel(7, 3)), 150);
  EXPECT_LT(gdi::greenOf(stop->pixel(7, 3)), 80);
}

TEST(ToolPictures, DrawLeavesTheTransparentPixelsAlone) {
  // The picture goes at (2, 2) and covers 2 to 16 each way, leaving a border of the fill colour to
  // compare with.
  auto s = gdi::Surface::createRgb(20, 20);
  s->fill(gdi::rgb(1, 2, 3));
  drawToolPicture(*s, ToolPicture::Close, 2, 2);
  auto pic = toolPicture(ToolPicture::Close);
  for (int y = 0; y < kToolPictureSide; ++y)
    for (int x = 0; x < kToolPictureSide; ++x) {
      const gdi::Colour c = pic->pixel(x, y);
      // Where the picture holds the key colour the old fill must show through; elsewhere its own
      // pixel must.
      EXPECT_EQ(s->pixel(x + 2, y + 2), c == kToolTransparent ? gdi::rgb(1, 2, 3) : c);
    }
  EXPECT_EQ(s->pixel(0, 0), gdi::rgb(1, 2, 3));
}

}  // namespace
}  // namespace qv::resources
