// Drawing the placeholder pictures: frame, box, the fit test and the label's
// layout, the logo, and the hand-over of the pixels to the GIF encoder.
#include "filter/placeholder.h"

#include <cstring>
#include <vector>

#include "filter/gif_writer.h"
#include "filter/palette.h"
#include "filter/placeholder_logo.h"
#include "platform/gdi_text.h"
#include "settings/settings.h"

namespace qv::filter {

// Draws ad boxes on an indexed surface and turns them into GIFs. drawPlaceholder has drawPicture
// paint the frame, background, label and logo, then packs the rows and hands them to writeGIF. The
// brush colour and the label font are cached in the object, and each labelled draw compares them
// with the current settings, so a changed setting takes effect at the next picture.
PlaceholderGenerator::PlaceholderGenerator(settings::Settings& settings)
    : settings_(settings), logo_(makeLogoPicture()) {
  rebuildBrush();
}

PlaceholderGenerator::~PlaceholderGenerator() = default;

void PlaceholderGenerator::rebuildBrush() {
  brushColour_ = settings_.AdBkRGB.load() & 0xFFFFFF;
  brushBuilds_ += 1;
}

// The cache key is a "font set" byte followed by the description. The returned shared_ptr keeps
// the font alive for its caller even if another thread replaces font_ meanwhile.
std::shared_ptr<gdi::Font> PlaceholderGenerator::labelFont() {
  uint8_t key[sizeof fontKey_] = {};
  const auto stored = settings_.adFont();
  key[0] = stored ? 1 : 0;
  if (stored) std::memcpy(key + 1, stored->data(), gdi::kFontDescriptionSize);

  std::lock_guard<std::mutex> lock(fontLock_);
  // fontLoaded_ is needed because the initial all-zero fontKey_ equals the key of an unset font. A
  // failed load is cached too, so a null font_ is returned until the setting changes.
  if (fontLoaded_ && std::memcmp(key, fontKey_, sizeof key) == 0) return font_;
  std::shared_ptr<gdi::Font> font;
  if (key[0]) font = gdi::Font::open(gdi::FontDescription::fromBytes(key + 1, gdi::kFontDescriptionSize));
  if (!font) font = gdi::Font::smallestWithLineHeight(kDefaultLabelFace, kDefaultLabelLineHeight);
  std::memcpy(fontKey_, key, sizeof key);
  fontLoaded_ = true;
  font_ = std::move(font);
  return font_;
}

void PlaceholderGenerator::drawLabel(gdi::Surface& s, const gdi::Font& font, std::string_view label) {
  const int w = s.width(), h = s.height();
  // Inside the frame, 4 pixels from every edge.
  const gdi::Rect inner{4, 4, w - 4, h - 4};
  // The comparison is strict: in a box 100 wide, a label of 89 pixels stays on one line and one of
  // 90 wraps.
  const bool fits = gdi::textWidth(font, label) + kFitMargin < w;
  int top = 4;
  if (!fits) {
    int wrapped = gdi::measureText(font, label, inner, gdi::kTextWordBreak).height;
    // Centres the wrapped block by hand: height 60 and text 30 give top 15. Text of 50 or more
    // keeps top 4, so its beginning stays visible.
    if (wrapped + kFitMargin < h) top = h / 2 - wrapped / 2;
  }
  const gdi::Rect area{4, top, w - 4, h - 4};
  const unsigned format =
      fits ? gdi::kTextSingleLine | gdi::kTextCenter | gdi::kTextVCenter : gdi::kTextWordBreak | gdi::kTextCenter;
  gdi::TextColours colours;
  colours.text = settings_.AdFgRGB.load() & 0xFFFFFF;
  colours.background = settings_.AdBkRGB.load() & 0xFFFFFF;
  colours.opaque = true;
  gdi::drawText(s, font, label, area, format, colours);
}

std::unique_ptr<gdi::Surface> PlaceholderGenerator::drawPicture(int width, int height, std::string_view label,
                                                                bool logo, int* transparent) {
  if (transparent) *transparent = -1;
  auto s = gdi::Surface::createIndexed(width, height, placeholderPalette());
  if (!s) return nullptr;
  if (label.empty()) {
    s->fill(gdi::kWhite);
    if (transparent) *transparent = 0;
    return s;
  }
  // Both sides are masked to 24 bits; an unmasked setting with high bits set would rebuild the
  // brush on every draw.
  if ((settings_.AdBkRGB.load() & 0xFFFFFF) != brushColour_.load()) rebuildBrush();

  s->frameRect(gdi::Rect{0, 0, width, height}, gdi::kBlackPen);
  s->frameRect(gdi::Rect{1, 1, width - 1, height - 1}, gdi::kGrayPen);
  s->frameRect(gdi::Rect{2, 2, width - 2, height - 2}, gdi::kWhitePen);
  s->fillRect(gdi::Rect{3, 3, width - 3, height - 3}, brush());
  if (auto font = labelFont()) drawLabel(*s, *font, label);
  // Copied last, so the logo covers any label text beneath it.
  if (logo && logo_) s->copyRect(*logo_, logo_->bounds(), gdi::Point{kLogoX, kLogoY});
  return s;
}

int PlaceholderGenerator::drawPlaceholder(const ByteSink& out, int width, int height, std::string_view label,
                                          bool logo) {
  int transparent = -1;
  auto s = drawPicture(width, height, label, logo, &transparent);
  if (!s) return 0;
  // Rows from the top, each exactly `width` bytes.
  std::vector<uint8_t> pixels(size_t(width) * size_t(height));
  for (int y = 0; y < height; ++y) std::memcpy(pixels.data() + size_t(y) * size_t(width), s->row(y), size_t(width));
  return writeGIF(out, width, height, 0, 0, transparent, 8, kPlaceholderPalette.red, kPlaceholderPalette.green,
                  kPlaceholderPalette.blue, pixels.data());
}

}  // namespace qv::filter
