// The placeholder picture generator: the framed box of the requested size
// with an ad's label centred or wrapped in it (optionally with the logo), or
// the plain white square of a static ad, drawn in the placeholder palette
// and written GIF-encoded. Owns the box brush and the label font, both made
// from the settings and shared by every fetcher thread that draws.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "common/relaxed.h"
#include "filter/gif_lzw.h"
#include "platform/gdi.h"
#include "platform/gdi_font.h"

namespace qv::settings {
class Settings;
}

namespace qv::filter {

// The label font when none is chosen: this face at the smallest point size
// whose line is at least this many pixels high.
inline constexpr char kDefaultLabelFace[] = "Arial";
inline constexpr int kDefaultLabelLineHeight = 11;
// A label fits on one line when its width plus this is less than the box's.
inline constexpr int kFitMargin = 10;
inline constexpr int kLogoX = 4;
inline constexpr int kLogoY = 4;

class PlaceholderGenerator {
 public:
  // Makes the box brush from `AdBkRGB` and the logo picture.
  explicit PlaceholderGenerator(settings::Settings& settings);
  ~PlaceholderGenerator();
  PlaceholderGenerator(const PlaceholderGenerator&) = delete;
  PlaceholderGenerator& operator=(const PlaceholderGenerator&) = delete;

  // Draws the picture and writes it as a GIF to `out` (entrySink for a store
  // entry). An empty label is a static ad: all white, transparent index 0.
  // 1 when the whole picture was written; 0 when the surface could not be
  // made (nothing written) or the sink refused.
  int drawPlaceholder(const ByteSink& out, int width, int height, std::string_view label, bool logo);

  // The picture alone; *transparent gets the transparent index or -1.
  // nullptr when the surface cannot be made.
  std::unique_ptr<gdi::Surface> drawPicture(int width, int height, std::string_view label, bool logo,
                                            int* transparent);

  // The brush made again from `AdBkRGB`, for when the colour has changed.
  // Drawing also makes it again when it finds the colour changed.
  void rebuildBrush();
  gdi::Brush brush() const { return gdi::Brush(brushColour_.load()); }
  unsigned brushBuilds() const { return brushBuilds_.load(); }

  // The label font for the current `AdFont` (or the default when none is
  // set or it cannot be opened); nullptr when no font can be loaded at all.
  std::shared_ptr<gdi::Font> labelFont();
  const gdi::Surface* logoPicture() const { return logo_.get(); }

 private:
  void drawLabel(gdi::Surface& s, const gdi::Font& font, std::string_view label);

  settings::Settings& settings_;
  Relaxed<uint32_t> brushColour_;
  Relaxed<unsigned> brushBuilds_;
  std::unique_ptr<gdi::Surface> logo_;

  std::mutex fontLock_;  // the three font fields
  bool fontLoaded_ = false;
  uint8_t fontKey_[1 + gdi::kFontDescriptionSize] = {};  // whether set, then the description
  std::shared_ptr<gdi::Font> font_;
};

}  // namespace qv::filter
