// Surfaces and the drawing of lines, frames, fills and copies on them, with
// the mapping of colours to the nearest palette entry of 8-bit surfaces.
#include "platform/gdi.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace qv::gdi {

// Disjoint inputs give a rectangle with left past right or top past bottom; returning Rect{}
// instead means an empty result is always four zeros, with no negative width or height.
Rect Rect::intersect(const Rect& o) const {
  Rect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right), std::min(bottom, o.bottom)};
  if (r.empty()) return Rect{};
  return r;
}

Palette::Palette(std::span<const Colour> colours) {
  // Colours past the 256th are dropped; entries from size_ upward stay 0 and are not searched by
  // nearest().
  size_ = int(std::min<size_t>(colours.size(), colours_.size()));
  std::copy_n(colours.begin(), size_, colours_.begin());
}

int Palette::nearest(Colour c) const {
  int best = 0;
  long bestDistance = -1;
  for (int i = 0; i < size_; ++i) {
    long dr = redOf(c) - redOf(colours_[i]);
    long dg = greenOf(c) - greenOf(colours_[i]);
    long db = blueOf(c) - blueOf(colours_[i]);
    long d = dr * dr + dg * dg + db * db;
    // The strict comparison keeps the lowest index on a tie, and the -1 start lets entry 0 win
    // whatever its distance.
    if (bestDistance < 0 || d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}

Surface::Surface(int width, int height, PixelFormat format, const Palette& palette)
    : width_(width),
      height_(height),
      format_(format),
      stride_(format == PixelFormat::Indexed8 ? (width + 3) & ~3 : width * 4),
      palette_(palette) {}

bool Surface::allocate() {
  try {
    bits_.assign(size_t(stride_) * size_t(height_), 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

std::unique_ptr<Surface> Surface::createIndexed(int width, int height, const Palette& palette) {
  // Checked before construction, so the stride is computed only from sides in range; the widest
  // 32-bit row is 32767 * 4 = 131068 bytes.
  if (width < 1 || height < 1 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) return nullptr;
  std::unique_ptr<Surface> s(new (std::nothrow) Surface(width, height, PixelFormat::Indexed8, palette));
  if (!s || !s->allocate()) return nullptr;
  return s;
}

std::unique_ptr<Surface> Surface::createRgb(int width, int height) {
  if (width < 1 || height < 1 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) return nullptr;
  std::unique_ptr<Surface> s(new (std::nothrow) Surface(width, height, PixelFormat::Rgb32, Palette{}));
  if (!s || !s->allocate()) return nullptr;
  return s;
}

uint32_t Surface::deviceValue(Colour c) const {
  if (format_ == PixelFormat::Indexed8) return uint32_t(palette_.nearest(c));
  return c & 0xFFFFFF;
}

// Does no clipping of its own: callers must have checked x and y against bounds(), and v must come
// from deviceValue() of this same surface.
void Surface::putDevice(int x, int y, uint32_t v) {
  if (format_ == PixelFormat::Indexed8) {
    row(y)[x] = uint8_t(v);
    return;
  }
  uint8_t* p = row(y) + size_t(x) * 4;
  p[0] = uint8_t(blueOf(v));
  p[1] = uint8_t(greenOf(v));
  p[2] = uint8_t(redOf(v));
  p[3] = 0;
}

Colour Surface::pixel(int x, int y) const {
  if (!bounds().contains(x, y)) return kBlack;
  // An index past the palette's size, which setIndex() accepts, reads back as black through
  // Palette's operator[].
  if (format_ == PixelFormat::Indexed8) return palette_[row(y)[x]];
  const uint8_t* p = row(y) + size_t(x) * 4;
  return rgb(p[2], p[1], p[0]);
}

int Surface::index(int x, int y) const {
  if (format_ != PixelFormat::Indexed8 || !bounds().contains(x, y)) return -1;
  return row(y)[x];
}

void Surface::setPixel(int x, int y, Colour c) {
  if (bounds().contains(x, y)) putDevice(x, y, deviceValue(c));
}

void Surface::setIndex(int x, int y, uint8_t index) {
  if (format_ == PixelFormat::Indexed8 && bounds().contains(x, y)) row(y)[x] = index;
}

void Surface::blendPixel(int x, int y, Colour c, int coverage) {
  if (coverage <= 0 || !bounds().contains(x, y)) return;
  if (format_ == PixelFormat::Indexed8 || coverage >= 255) {
    if (coverage >= 128) putDevice(x, y, deviceValue(c));
    return;
  }
  Colour under = pixel(x, y);
  // Adding 127 rounds the division to nearest: fg 200 over bg 100 at coverage 129 gives (25800 +
  // 12600 + 127) / 255 = 151, where plain truncation would give 150.
  auto mix = [coverage](int fg, int bg) { return (fg * coverage + bg * (255 - coverage) + 127) / 255; };
  putDevice(x, y, rgb(mix(redOf(c), redOf(under)), mix(greenOf(c), greenOf(under)), mix(blueOf(c), blueOf(under))));
}

void Surface::fill(Colour c) { fillRect(bounds(), Brush(c)); }

void Surface::fillRect(const Rect& r, const Brush& brush) {
  Rect area = r.intersect(bounds());
  if (area.empty()) return;
  // Converted once for the whole area, since on an indexed surface each conversion searches the
  // palette.
  uint32_t v = deviceValue(brush.colour());
  for (int y = area.top; y < area.bottom; ++y) {
    if (format_ == PixelFormat::Indexed8) {
      std::fill(row(y) + area.left, row(y) + area.right, uint8_t(v));
    } else {
      for (int x = area.left; x < area.right; ++x) putDevice(x, y, v);
    }
  }
}

void Surface::line(const Pen& pen, Point from, Point to) {
  uint32_t v = deviceValue(pen.colour);
  int dx = std::abs(to.x - from.x), sx = from.x < to.x ? 1 : -1;
  // dy is kept negative, so err holds the balance between the two axes and one step may move x, y
  // or both. From (0,0) to (3,1), err starts at 2 and the pixels drawn are (0,0), (1,0) and (2,1).
  int dy = -std::abs(to.y - from.y), sy = from.y < to.y ? 1 : -1;
  int err = dx + dy;
  int x = from.x, y = from.y;
  while (x != to.x || y != to.y) {
    // Clipping is per pixel rather than by moving the end points, so a partly hidden line keeps
    // exactly the path it would have unclipped.
    if (bounds().contains(x, y)) putDevice(x, y, v);
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

void Surface::frameRect(const Rect& r, const Pen& pen) {
  if (r.empty()) return;
  int l = r.left, t = r.top, rr = r.right - 1, b = r.bottom - 1;
  if (l == rr || t == b) {  // one pixel thick: a single line covers it
    // The end moves one past the last pixel because line() leaves its end point out; a 1 by 1
    // rectangle becomes a line from (l, t) to (l, t + 1), one pixel.
    line(pen, {l, t}, {rr + (l == rr ? 0 : 1), b + (l == rr ? 1 : 0)});
    return;
  }
  // The four sides run in a closed loop, each starting on the corner the previous one left
  // undrawn, so every corner is drawn once.
  line(pen, {l, t}, {rr, t});
  line(pen, {rr, t}, {rr, b});
  line(pen, {rr, b}, {l, b});
  line(pen, {l, b}, {l, t});
}

void Surface::copyRect(const Surface& src, const Rect& from, Point to) {
  Rect s = from.intersect(src.bounds());
  if (s.empty()) return;
  // Where the clipped source lands, clipped again to this surface.
  Rect d{to.x + (s.left - from.left), to.y + (s.top - from.top), 0, 0};
  d.right = d.left + s.width();
  d.bottom = d.top + s.height();
  Rect dc = d.intersect(bounds());
  if (dc.empty()) return;
  // Offsets from destination to source coordinates. With from.left = -5 and to.x = 10, s.left is 0
  // and d.left is 15, so ox is -15 and column 15 reads source column 0.
  int ox = s.left - d.left, oy = s.top - d.top;
  bool sameIndexed = format_ == PixelFormat::Indexed8 && src.format_ == PixelFormat::Indexed8;
  Colour lastColour = 0;
  // Seeded with the value for colour 0 so that the pair already matches when the first pixel is
  // black; after that, runs of one colour skip the palette search.
  uint32_t lastValue = deviceValue(0);
  for (int y = dc.top; y < dc.bottom; ++y) {
    for (int x = dc.left; x < dc.right; ++x) {
      int sxp = x + ox, syp = y + oy;
      // The index is copied as it stands only where both palettes hold the same colour there. This
      // also preserves an index whose colour appears earlier in the palette, which nearest() would
      // change to the lower one.
      if (sameIndexed && src.palette_[src.row(syp)[sxp]] == palette_[src.row(syp)[sxp]]) {
        row(y)[x] = src.row(syp)[sxp];
        continue;
      }
      Colour c = src.pixel(sxp, syp);
      if (c != lastColour) {
        lastColour = c;
        lastValue = deviceValue(c);
      }
      putDevice(x, y, lastValue);
    }
  }
}

}  // namespace qv::gdi
