// Off-screen drawing: colours, pens, brushes, palettes and the surfaces that
// windows, resource bars and generated pictures draw into, in 8-bit paletted
// or 32-bit pixels, with lines, frames, rectangle fills and copies. Text lives
// in gdi_font.h and gdi_text.h, PNG output in gdi_png.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace qv::gdi {

// A colour as the stored colour settings hold it: 0x00BBGGRR.
using Colour = uint32_t;

constexpr Colour rgb(int r, int g, int b) {
  return Colour(r & 0xFF) | (Colour(g & 0xFF) << 8) | (Colour(b & 0xFF) << 16);
}
constexpr int redOf(Colour c) { return int(c & 0xFF); }
constexpr int greenOf(Colour c) { return int((c >> 8) & 0xFF); }
constexpr int blueOf(Colour c) { return int((c >> 16) & 0xFF); }

inline constexpr Colour kBlack = rgb(0, 0, 0);
inline constexpr Colour kWhite = rgb(255, 255, 255);
inline constexpr Colour kGray = rgb(128, 128, 128);

struct Point {
  int x = 0;
  int y = 0;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// A rectangle whose right column and bottom row lie just outside it.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return right <= left || bottom <= top; }
  bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  Rect intersect(const Rect& o) const;
  bool operator==(const Rect&) const = default;
};

// A solid pen one pixel wide.
struct Pen {
  Colour colour = kBlack;
};
inline constexpr Pen kBlackPen{kBlack};
inline constexpr Pen kWhitePen{kWhite};
inline constexpr Pen kGrayPen{kGray};

// A solid brush.
class Brush {
 public:
  constexpr explicit Brush(Colour c = kWhite) : colour_(c) {}
  constexpr Colour colour() const { return colour_; }

 private:
  Colour colour_;
};

// Up to 256 colours of an 8-bit surface.
class Palette {
 public:
  Palette() = default;
  explicit Palette(std::span<const Colour> colours);

  int size() const { return size_; }
  Colour operator[](int i) const { return (i >= 0 && i < size_) ? colours_[i] : kBlack; }
  // The entry closest to `c` (squared distance over red, green and blue; the
  // lowest index on a tie); 0 for an empty palette.
  int nearest(Colour c) const;

 private:
  std::array<Colour, 256> colours_{};
  int size_ = 0;
};

enum class PixelFormat { Indexed8, Rgb32 };

inline constexpr int kMaxSurfaceSide = 32767;

// A top-down pixel array. Indexed rows are padded to 4 bytes; a 32-bit pixel
// is the bytes blue, green, red, 0. Drawing is clipped to the surface, and a
// colour drawn on an indexed surface becomes its nearest palette entry.
// A surface is not locked: one thread draws on it at a time.
class Surface {
 public:
  // nullptr when a side is not 1 to kMaxSurfaceSide or memory runs out.
  // New pixels are 0: palette entry 0, or black.
  static std::unique_ptr<Surface> createIndexed(int width, int height, const Palette& palette);
  static std::unique_ptr<Surface> createRgb(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  PixelFormat format() const { return format_; }
  int stride() const { return stride_; }  // bytes per row
  const Palette& palette() const { return palette_; }
  Rect bounds() const { return Rect{0, 0, width_, height_}; }

  uint8_t* row(int y) { return bits_.data() + size_t(y) * size_t(stride_); }
  const uint8_t* row(int y) const { return bits_.data() + size_t(y) * size_t(stride_); }

  // The colour at a pixel (black outside the surface).
  Colour pixel(int x, int y) const;
  // The palette index at a pixel; -1 outside or on a 32-bit surface.
  int index(int x, int y) const;
  void setPixel(int x, int y, Colour c);
  // An indexed surface's pixel set to a palette index directly.
  void setIndex(int x, int y, uint8_t index);

  // Text drawing: `c` over the pixel with coverage 0..255. An indexed surface
  // has no in-between colours, so half coverage or more sets the pixel.
  void blendPixel(int x, int y, Colour c, int coverage);

  void fill(Colour c);
  void fillRect(const Rect& r, const Brush& brush);
  // From `from` towards `to`, the end point itself not drawn, so connected
  // lines meet without drawing a pixel twice.
  void line(const Pen& pen, Point from, Point to);
  // The one-pixel outline just inside `r`.
  void frameRect(const Rect& r, const Pen& pen);
  // Copies `from` of `src` with its top left at `to`, clipped on both sides;
  // colours map to this surface's format.
  void copyRect(const Surface& src, const Rect& from, Point to);

 private:
  Surface(int width, int height, PixelFormat format, const Palette& palette);
  bool allocate();
  // The stored value of a colour: a palette index or blue-green-red bytes.
  uint32_t deviceValue(Colour c) const;
  void putDevice(int x, int y, uint32_t v);

  int width_;
  int height_;
  PixelFormat format_;
  int stride_;
  Palette palette_;
  std::vector<uint8_t> bits_;
};

}  // namespace qv::gdi
