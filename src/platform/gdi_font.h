// Fonts: the stored 60-byte font description that the font chooser gives and
// the settings keep, and fonts found with fontconfig and rasterised with
// FreeType ("Arial" resolves to a font with Arial's metrics, DejaVu Sans is
// the fallback). A Font may be shared by many threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::gdi {

// Logical pixels per inch for point sizes.
inline constexpr int kLogicalDpi = 96;
// Em height of a description whose height is 0.
inline constexpr int kDefaultEmPixels = 12;
inline constexpr char kFallbackFace[] = "DejaVu Sans";

// Pixels of `points` at kLogicalDpi, rounded.
int pointsToPixels(int points);

inline constexpr size_t kFontDescriptionSize = 60;
inline constexpr size_t kFaceNameSize = 32;

// A font as chosen by the user and stored. Byte layout (little-endian):
// height 0, width 4, escapement 8, orientation 12, weight 16 (32-bit signed
// each), then the bytes italic 20, underline 21, strike-out 22, character set
// 23, output precision 24, clip precision 25, quality 26, pitch and family
// 27, and the NUL-terminated face name 28..59.
struct FontDescription {
  int32_t height = 0;       // < 0 em height in pixels, > 0 cell (line) height, 0 default
  int32_t width = 0;        // average character width; kept, drawing uses the face's proportions
  int32_t escapement = 0;   // tenths of a degree; kept, text is drawn level
  int32_t orientation = 0;
  int32_t weight = 0;       // 0 default, 400 normal, 700 bold (1..1000)
  uint8_t italic = 0;
  uint8_t underline = 0;
  uint8_t strikeOut = 0;
  uint8_t charSet = 0;
  uint8_t outPrecision = 0;
  uint8_t clipPrecision = 0;
  uint8_t quality = 0;
  uint8_t pitchAndFamily = 0;
  char faceName[kFaceNameSize] = {};

  // Reads the layout above; bytes beyond `size` count as 0, and the face name
  // always ends within its 32 bytes.
  static FontDescription fromBytes(const uint8_t* bytes, size_t size);
  void toBytes(uint8_t (&out)[kFontDescriptionSize]) const;
  // A description of `face` at an em height of `pixels`.
  static FontDescription named(std::string_view face, int pixels, int weight = 400, bool italic = false);
};

// A glyph's pixels: `coverage` holds width x rows values 0..255 (only 0 and
// 255 in the two-level form that 8-bit surfaces use); left and top place the
// bitmap relative to the pen position on the baseline.
struct Glyph {
  int left = 0;
  int top = 0;
  int width = 0;
  int rows = 0;
  int advance = 0;
  std::vector<uint8_t> coverage;
};

class Font {
 public:
  // The font closest to the description; nullptr when no font file at all
  // could be loaded.
  static std::shared_ptr<Font> open(const FontDescription& d);
  // `face` at the smallest point size, counted up from 1 to maxPoints, whose
  // line is at least `minLineHeight` pixels high; nullptr when none is.
  static std::shared_ptr<Font> smallestWithLineHeight(std::string_view face, int minLineHeight, int maxPoints = 100);

  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;

  const std::string& family() const;  // of the font file actually loaded
  const std::string& file() const;
  int emPixels() const;
  int ascent() const;                 // pixels above the baseline
  int descent() const;                // pixels below it
  int lineHeight() const { return ascent() + descent(); }
  bool underline() const;
  bool strikeOut() const;

  // The pen advance of a character in pixels (the same for both forms).
  int advance(char32_t c) const;
  // The rasterised character; `twoLevel` for 8-bit surfaces. Stays valid
  // while the caller holds it.
  std::shared_ptr<const Glyph> glyph(char32_t c, bool twoLevel) const;

 private:
  struct Impl;
  explicit Font(std::unique_ptr<Impl> impl);
  // The face, weight and slant from a font file; the fallback face when the
  // first choice cannot be found or loaded. nullptr when neither can.
  static std::unique_ptr<Impl> openFace(const char* face, int weight, bool italic);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::gdi
