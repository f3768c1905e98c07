// PNG encoding and decoding of surfaces through libpng's simplified
// interface, which reports errors by return value rather than by longjmp.
#include "platform/gdi_png.h"

#include "platform/file_replace.h"

#include <png.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <system_error>

namespace qv::gdi {

// Copies the surface into tightly packed rows, as palette indexes or RGB triples, then has libpng
// encode them in memory.
std::vector<uint8_t> encodePng(const Surface& s) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(s.width());
  image.height = png_uint_32(s.height());

  std::vector<uint8_t> pixels;
  std::vector<uint8_t> colourMap;
  png_int_32 rowStride = 0;
  if (s.format() == PixelFormat::Indexed8) {
    image.format = PNG_FORMAT_RGB_COLORMAP;
    // An empty palette still gets one entry, black from the zero fill, so the colour map is never
    // empty.
    int entries = s.palette().size() > 0 ? s.palette().size() : 1;
    image.colormap_entries = png_uint_32(entries);
    colourMap.resize(size_t(entries) * 3, 0);
    for (int i = 0; i < s.palette().size(); ++i) {
      colourMap[size_t(i) * 3] = uint8_t(redOf(s.palette()[i]));
      colourMap[size_t(i) * 3 + 1] = uint8_t(greenOf(s.palette()[i]));
      colourMap[size_t(i) * 3 + 2] = uint8_t(blueOf(s.palette()[i]));
    }
    pixels.resize(size_t(s.width()) * size_t(s.height()));
    for (int y = 0; y < s.height(); ++y) {
      for (int x = 0; x < s.width(); ++x) {
        int v = s.row(y)[x];
        // An index beyond the palette has no colour in the map, so it becomes entry 0: with 16
        // entries, 20 is written as 0.
        pixels[size_t(y) * size_t(s.width()) + size_t(x)] = uint8_t(v < entries ? v : 0);
      }
    }
    rowStride = s.width();
  } else {
    image.format = PNG_FORMAT_RGB;
    pixels.resize(size_t(s.width()) * size_t(s.height()) * 3);
    for (int y = 0; y < s.height(); ++y) {
      const uint8_t* src = s.row(y);
      uint8_t* dst = pixels.data() + size_t(y) * size_t(s.width()) * 3;
      for (int x = 0; x < s.width(); ++x) {
        // Surface pixels take four bytes in the order blue, green, red; the fourth is left out.
        dst[x * 3] = src[x * 4 + 2];
        dst[x * 3 + 1] = src[x * 4 + 1];
        dst[x * 3 + 2] = src[x * 4];
      }
    }
    rowStride = s.width() * 3;
  }

  png_alloc_size_t size = 0;
  const void* map = colourMap.empty() ? nullptr : colourMap.data();
  // With a null buffer libpng only reports the size needed; the second call writes the data.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), rowStride, map)) return {};
  std::vector<uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), rowStride, map)) return {};
  // The second call sets `size` to the bytes actually written.
  out.resize(size);
  return out;
}

bool writePng(const Surface& s, const std::filesystem::path& path) {
  std::vector<uint8_t> bytes = encodePng(s);
  // A failed encoding returns here, before the file at `path` is touched.
  if (bytes.empty()) return false;
  return files::replaceFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::unique_ptr<Surface> decodePng(std::string_view bytes) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
  // Chosen between reading the header and the pixels, so libpng converts palette and grey pictures
  // to three bytes per pixel.
  image.format = PNG_FORMAT_RGB;
  auto s = Surface::createRgb(int(image.width), int(image.height));
  if (!s || image.width > png_uint_32(kMaxSurfaceSide) || image.height > png_uint_32(kMaxSurfaceSide)) {
    // Once reading has begun the image holds libpng's own state, which an early return has to
    // release.
    png_image_free(&image);
    return nullptr;
  }
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return nullptr;
  }
  for (int y = 0; y < s->height(); ++y) {
    for (int x = 0; x < s->width(); ++x) {
      // The row stride of 0 passed above means rows without padding, so a pixel's offset follows
      // from the width alone.
      const uint8_t* p = pixels.data() + (size_t(y) * size_t(s->width()) + size_t(x)) * 3;
      s->setPixel(x, y, rgb(p[0], p[1], p[2]));
    }
  }
  return s;
}

}  // namespace qv::gdi
