// A small GIF reader for the tests, written apart from the encoder: it parses
// the stream block by block, records the sub-block sizes and every LZW code
// with its width, and decodes the pixels with the standard decoder rules, so
// the tests can compare pictures and check the stream's structure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

struct GifCode {
  int code;
  int width;
  int tableSize;  // entries of the decoder's table when the code was read
};

struct DecodedGif {
  std::string error;  // empty when the stream parsed completely
  std::string signature;
  int screenWidth = 0, screenHeight = 0;
  int screenFlags = 0, background = -1, aspect = -1;
  std::vector<uint8_t> colourTable;  // RGB triples
  bool hasControl = false;
  std::vector<uint8_t> control;      // the 4 data bytes of the graphic control extension
  int left = -1, top = -1, width = 0, height = 0, imageFlags = -1;
  int minCodeSize = 0;
  std::vector<int> blockSizes;       // sub-blocks of the image data, terminator excluded
  std::vector<GifCode> codes;
  std::vector<uint8_t> pixels;       // in stream order (interlaced rows as stored)
  bool trailer = false;
  size_t trailingBytes = 0;          // bytes after the trailer
};

inline DecodedGif decodeGif(std::string_view bytes) {
  DecodedGif g;
  size_t p = 0;
  auto need = [&](size_t n) { return p + n <= bytes.size(); };
  auto u8 = [&]() { return static_cast<uint8_t>(bytes[p++]); };
  auto u16 = [&]() {
    int lo = u8();
    int hi = u8();
    return lo | (hi << 8);
  };
  if (!need(13)) return g.error = "short header", g;
  g.signature = std::string(bytes.substr(0, 6));
  p = 6;
  g.screenWidth = u16();
  g.screenHeight = u16();
  g.screenFlags = u8();
  g.background = u8();
  g.aspect = u8();
  if (g.screenFlags & 0x80) {
    size_t n = size_t(3) << ((g.screenFlags & 7) + 1);
    if (!need(n)) return g.error = "short colour table", g;
    g.colourTable.assign(bytes.begin() + long(p), bytes.begin() + long(p + n));
    p += n;
  }
  for (;;) {
    if (!need(1)) return g.error = "no image", g;
    uint8_t b = u8();
    if (b == 0x21) {
      if (!need(1)) return g.error = "short extension", g;
      uint8_t label = u8();
      for (;;) {
        if (!need(1)) return g.error = "short extension", g;
        uint8_t n = u8();
        if (n == 0) break;
        if (!need(n)) return g.error = "short extension", g;
        if (label == 0xF9) {
          g.hasControl = true;
          g.control.assign(bytes.begin() + long(p), bytes.begin() + long(p + n));
        }
        p += n;
      }
      continue;
    }
    if (b != 0x2C) return g.error = "unexpected block", g;
    break;
  }
  if (!need(10)) return g.error = "short image descriptor", g;
  g.left = u16();
  g.top = u16();
  g.width = u16();
  g.height = u16();
  g.imageFlags = u8();
  g.minCodeSize = u8();
  if (g.minCodeSize < 2 || g.minCodeSize > 8) return g.error = "bad code size", g;

  std::vector<uint8_t> data;
  for (;;) {
    if (!need(1)) return g.error = "short data", g;
    uint8_t n = u8();
    if (n == 0) break;
    if (!need(n)) return g.error = "short sub-block", g;
    g.blockSizes.push_back(n);
    data.insert(data.end(), bytes.begin() + long(p), bytes.begin() + long(p + n));
    p += n;
  }
  if (need(1) && static_cast<uint8_t>(bytes[p]) == 0x3B) {
    g.trailer = true;
    g.trailingBytes = bytes.size() - p - 1;
  }

  // LZW: codes least significant bit first.
  const int clear = 1 << g.minCodeSize, end = clear + 1;
  std::vector<std::vector<uint8_t>> table;
  auto reset = [&]() {
    table.clear();
    for (int i = 0; i < clear + 2; ++i) table.push_back(i < clear ? std::vector<uint8_t>{uint8_t(i)} : std::vector<uint8_t>{});
  };
  reset();
  int width = g.minCodeSize + 1;
  int prev = -1;
  size_t bitPos = 0;
  bool ended = false;
  while (bitPos + size_t(width) <= data.size() * 8) {
    int code = 0;
    for (int i = 0; i < width; ++i, ++bitPos)
      if (data[bitPos / 8] & (1 << (bitPos % 8))) code |= 1 << i;
    g.codes.push_back({code, width, int(table.size())});
    if (code == clear) {
      reset();
      width = g.minCodeSize + 1;
      prev = -1;
      continue;
    }
    if (code == end) {
      ended = true;
      break;
    }
    std::vector<uint8_t> entry;
    if (prev < 0) {
      if (code >= clear) return g.error = "first code not a pixel", g;
      entry = table[size_t(code)];
    } else {
      if (code < int(table.size())) {
        entry = table[size_t(code)];
      } else if (code == int(table.size())) {
        entry = table[size_t(prev)];
        entry.push_back(table[size_t(prev)][0]);
      } else {
        return g.error = "code beyond the table", g;
      }
      if (table.size() < 4096) {
        std::vector<uint8_t> added = table[size_t(prev)];
        added.push_back(entry[0]);
        table.push_back(std::move(added));
      }
      if (int(table.size()) == (1 << width) && width < 12) ++width;
    }
    g.pixels.insert(g.pixels.end(), entry.begin(), entry.end());
    prev = code;
  }
  if (!ended) return g.error = "no end code", g;
  // Whatever follows the end code in its last byte must be padding.
  if ((bitPos + 7) / 8 != data.size()) return g.error = "data after the end code", g;
  if (!g.trailer) return g.error = "no trailer", g;
  return g;
}

// Rows of an interlaced picture put back in top-to-bottom order.
inline std::vector<uint8_t> deinterlace(const std::vector<uint8_t>& stored, int width, int height) {
  std::vector<uint8_t> out(stored.size());
  const int starts[4] = {0, 4, 2, 1}, steps[4] = {8, 8, 4, 2};
  size_t row = 0;
  for (int pass = 0; pass < 4; ++pass)
    for (int y = starts[pass]; y < height; y += steps[pass], ++row)
      std::copy_n(stored.begin() + long(row * size_t(width)), width, out.begin() + long(size_t(y) * size_t(width)));
  return out;
}

}  // namespace qv::test
