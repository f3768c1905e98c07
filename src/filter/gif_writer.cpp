// The GIF stream around the LZW data, and the sink into a store entry.
#include "filter/gif_writer.h"

#include <cstring>
#include <vector>

#include "common/byte_order.h"
#include "store/resource_store.h"

namespace qv::filter {
namespace {

constexpr uint8_t kExtensionIntroducer = 0x21;
constexpr uint8_t kGraphicControlLabel = 0xF9;
constexpr uint8_t kImageSeparator = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kInterlacedFlag = 0x40;
// Global colour table present, colour resolution field 6, not sorted.
constexpr uint8_t kScreenFlags = 0x80 | 0x60;

// The row order of an interlaced image: every 8th row from 0, every 8th from
// 4, every 4th from 2, every 2nd from 1.
std::vector<int> rowOrder(int height, bool interlace) {
  // Height 10 interlaced gives 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. In a short image a
  // pass whose start lies beyond the last row adds nothing.
  std::vector<int> rows;
  rows.reserve(size_t(height));
  if (!interlace) {
    for (int y = 0; y < height; ++y) rows.push_back(y);
    return rows;
  }
  const int starts[4] = {0, 4, 2, 1};
  const int steps[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int y = starts[pass]; y < height; y += steps[pass]) rows.push_back(y);
  return rows;
}

}  // namespace

int writeGIF(const ByteSink& out, int width, int height, int interlace, int background, int transparent,
             int bitsPerPixel, const uint8_t* red, const uint8_t* green, const uint8_t* blue, const uint8_t* pixels) {
  // Width and height are stored as 16-bit fields, hence the 65535 limit.
  if (!out || width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) return 0;
  if (bitsPerPixel < 1 || bitsPerPixel > 8 || !red || !green || !blue || !pixels) return 0;
  const int tableSize = 1 << bitsPerPixel;
  if (background < 0 || background >= tableSize || transparent < -1 || transparent >= tableSize) return 0;

  std::vector<uint8_t> head;
  // 13 is the signature (6) plus screen descriptor (7), 8 the graphic control extension, 11 the
  // image descriptor (10) plus the code size byte.
  head.reserve(13 + 3 * size_t(tableSize) + 8 + 11);
  auto put16 = [&head](int v) {
    uint8_t b[2];
    putLE16(b, uint16_t(v));
    head.insert(head.end(), b, b + 2);
  };
  // Graphic control extensions exist only from 89a on, so the signature must agree with the
  // transparency block below.
  const char* signature = transparent >= 0 ? kGif89a : kGif87a;
  head.insert(head.end(), signature, signature + 6);
  put16(width);
  put16(height);
  // The low three bits hold the table size as an exponent less one: 8 bits per pixel stores 7,
  // meaning 256 entries.
  head.push_back(uint8_t(kScreenFlags | (bitsPerPixel - 1)));
  head.push_back(uint8_t(background));
  head.push_back(0);  // pixel aspect ratio
  for (int i = 0; i < tableSize; ++i) {
    head.push_back(red[i]);
    head.push_back(green[i]);
    head.push_back(blue[i]);
  }
  if (transparent >= 0) {
    // Transparency on, no delay.
    const uint8_t gce[8] = {kExtensionIntroducer, kGraphicControlLabel, 4, 1, 0, 0, uint8_t(transparent), 0};
    head.insert(head.end(), gce, gce + 8);
  }
  head.push_back(kImageSeparator);
  put16(0);
  put16(0);
  put16(width);
  put16(height);
  head.push_back(interlace ? kInterlacedFlag : 0);
  // LzwEncoder raises a size of 1 to 2 itself, so the byte written here must say 2 as well or a
  // decoder would misread the codes.
  const int minCodeSize = bitsPerPixel < 2 ? 2 : bitsPerPixel;
  head.push_back(uint8_t(minCodeSize));
  if (!out(head.data(), head.size())) return 0;

  SubBlockWriter blocks(out);
  LzwEncoder lzw(minCodeSize, blocks);
  // With one bit per pixel the encoder still keeps two bits, so a stray 3 is cut to 1 here to stay
  // inside the two-entry table.
  const uint8_t mask = uint8_t(tableSize - 1);
  for (int y : rowOrder(height, interlace != 0)) {
    // Widened before multiplying, since 65535 x 65535 overflows an int.
    const uint8_t* row = pixels + size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x)
      if (!lzw.add(row[x] & mask)) return 0;
  }
  // Flushes the partial sub-block, so it must come before the zero-length terminator.
  if (!lzw.finish()) return 0;
  const uint8_t tail[2] = {0, kTrailer};  // block terminator, trailer
  return out(tail, 2) ? 1 : 0;
}

ByteSink entrySink(store::ResourceStore& store, int handle) {
  // The store is captured by reference and must outlive the sink.
  return [&store, handle](const uint8_t* bytes, size_t count) {
    if (count > size_t(INT32_MAX)) return false;
    int32_t written = 0;
    // A short write counts as a refusal, which makes writeGIF stop and return 0.
    return store.writeData(handle, reinterpret_cast<const char*>(bytes), int32_t(count), &written, nullptr,
                           nullptr) == 1 &&
           written == int32_t(count);
  };
}

}  // namespace qv::filter
