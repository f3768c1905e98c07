// The GIF encoder checked against an independent reader: exact header and
// extension bytes, 254-byte sub-blocks, code widths and clear codes at the
// dictionary limit, pixels that decode back unchanged (also interlaced and
// at fewer bits per pixel), refused arguments and sinks, and appending to a
// store entry.
#include "filter/gif_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/gif_decoder.h"
#include "filter/palette.h"
#include "platform/registry.h"
#include "settings/settings.h"
#include "store/resource_store.h"
#include "store/response_headers.h"
#include "support/bytes.h"
#include "support/temp_home.h"

namespace qv::filter {
namespace {

// Drives the encoder with in-memory sinks and, in the last test, one backed by a store entry, then
// checks the stream in two ways. Fixed offsets pin the header, colour table and extension bytes,
// while decodeGif reads the rest back so that codes, block sizes and pixels can be compared.
// Capture gathers the bytes and the size of each sink call; encode wraps it with the shared
// palette and returns the bytes. The sink keeps a pointer to its Capture, so the Capture must stay
// in place and outlive it.
struct Capture {
  std::string bytes;
  std::vector<size_t> calls;  // size of each sink call
  ByteSink sink() {
    return [this](const uint8_t* b, size_t n) {
      bytes.append(reinterpret_cast<const char*>(b), n);
      calls.push_back(n);
      return true;
    };
  }
};

// The pixel vector must hold w * h bytes, since writeGIF gets a bare pointer without a length. A
// failed encoding is reported here, but the bytes captured so far are still returned and the
// calling test goes on.
std::string encode(int w, int h, const std::vector<uint8_t>& pixels, int transparent = -1, int interlace = 0,
                   int bpp = 8, int background = 0) {
  Capture c;
  EXPECT_EQ(writeGIF(c.sink(), w, h, interlace, background, transparent, bpp, kPlaceholderPalette.red,
                     kPlaceholderPalette.green, kPlaceholderPalette.blue, pixels.data()),
            1);
  return c.bytes;
}

// The mask keeps the values inside a smaller table: 0x03 leaves the indices 0 to 3.
std::vector<uint8_t> noise(size_t n, unsigned seed, int mask = 0xFF) {
  std::string b = test::bodyBytes(n, seed);
  std::vector<uint8_t> v(b.begin(), b.end());
  for (auto& x : v) x = uint8_t(x & mask);
  return v;
}

// The range is not checked, so from + n must not pass the end of s.
std::vector<uint8_t> bytesOf(const std::string& s, size_t from, size_t n) {
  return std::vector<uint8_t>(s.begin() + long(from), s.begin() + long(from + n));
}

TEST(GifWriterTest, HeaderWithoutTransparencyIsGif87aWithTheFullColourTable) {
  std::vector<uint8_t> px(468 * 60, 7);
  std::string g = encode(468, 60, px);
  // Sizes are stored low byte first: 468 is 0x01D4, hence D4 01. In 0xE7 the top bit announces a
  // global colour table and the low three bits, 7, give it 2^(7+1) = 256 entries.
  const std::vector<uint8_t> head = {'G', 'I', 'F', '8', '7', 'a', 0xD4, 0x01, 0x3C, 0x00, 0xE7, 0, 0};
  EXPECT_EQ(bytesOf(g, 0, 13), head);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(uint8_t(g[13 + 3 * i]), kPlaceholderPalette.red[i]);
    EXPECT_EQ(uint8_t(g[14 + 3 * i]), kPlaceholderPalette.green[i]);
    EXPECT_EQ(uint8_t(g[15 + 3 * i]), kPlaceholderPalette.blue[i]);
  }
  // Straight to the image: separator, position 0/0, size, no flags, code size 8.
  const std::vector<uint8_t> image = {0x2C, 0, 0, 0, 0, 0xD4, 0x01, 0x3C, 0x00, 0x00, 8};
  // The 13 header bytes and 256 * 3 table bytes put the image at offset 781. These 11 bytes end at
  // 792, where the sub-blocks begin.
  EXPECT_EQ(bytesOf(g, 781, 11), image);
  // A zero-length sub-block closes the image data, and the trailer byte 0x3B closes the stream.
  EXPECT_EQ(uint8_t(g[g.size() - 2]), 0);
  EXPECT_EQ(uint8_t(g.back()), 0x3B);
}

TEST(GifWriterTest, TransparentIndexGivesGif89aAndTheControlExtension) {
  std::vector<uint8_t> px(40 * 40, 255);
  // Index 0 is a real transparent colour and must not be taken for "none", which is -1.
  std::string g = encode(40, 40, px, 0);
  EXPECT_EQ(g.substr(0, 6), "GIF89a");
  // Introducer, label, length 4, then the flag byte with the transparency bit, two delay bytes,
  // the index and a terminator. These 8 bytes move the image separator from 781 to 789.
  const std::vector<uint8_t> gce = {0x21, 0xF9, 4, 1, 0, 0, 0, 0};
  EXPECT_EQ(bytesOf(g, 781, 8), gce);
  EXPECT_EQ(uint8_t(g[789]), 0x2C);

  std::string g2 = encode(40, 40, px, 200);
  EXPECT_EQ(uint8_t(g2[781 + 6]), 200);
  test::DecodedGif d = test::decodeGif(g2);
  ASSERT_EQ(d.error, "");
  EXPECT_TRUE(d.hasControl);
  EXPECT_EQ(d.control, (std::vector<uint8_t>{1, 0, 0, 200}));
}

TEST(GifWriterTest, TinyStreamHasTheExactCodes) {
  // 0 0 0 0: clear, 0, the string "0 0" (258), 0, end; five 9-bit codes.
  std::string g = encode(4, 1, {0, 0, 0, 0});
  // The codes 256, 0, 258, 0, 257 take 45 bits, so 6 bytes follow the length byte. Bits fill from
  // the low end: the top bit of 256 is stream bit 8, which makes the second byte 0x01. Code 258 is
  // used before the decoder has stored it, the one case where a code may equal the table size.
  const std::vector<uint8_t> data = {6, 0x00, 0x01, 0x08, 0x04, 0x10, 0x10, 0, 0x3B};
  EXPECT_EQ(bytesOf(g, 792, g.size() - 792), data);
}

TEST(GifWriterTest, PixelsDecodeBackUnchanged) {
  struct Case {
    const char* name;
    int w, h;
    std::vector<uint8_t> px;
  };
  std::vector<uint8_t> gradient(320 * 200);
  // Scales each row to the full index range: column 0 gives 0 and column 319 gives 319 * 256 / 320
  // = 255.
  for (size_t i = 0; i < gradient.size(); ++i) gradient[i] = uint8_t((i % 320) * 256 / 320);
  std::vector<uint8_t> stripes(96 * 96);
  // Every third row, starting with row 0, is 255 and the others are 183.
  for (size_t i = 0; i < stripes.size(); ++i) stripes[i] = (i / 96) % 3 == 0 ? 255 : 183;
  const Case cases[] = {
      {"one pixel", 1, 1, {42}},
      {"one column", 1, 300, noise(300, 3)},
      {"uniform", 640, 480, std::vector<uint8_t>(640 * 480, 183)},
      {"gradient", 320, 200, gradient},
      {"stripes", 96, 96, stripes},
      {"noise", 400, 300, noise(400 * 300, 9)},
      {"few colours", 256, 256, noise(256 * 256, 5, 0x03)},
  };
  for (const Case& c : cases) {
    test::DecodedGif d = test::decodeGif(encode(c.w, c.h, c.px));
    // The decoder returns early on an error with its fields only partly filled, so the comparisons
    // below need a clean parse first.
    ASSERT_EQ(d.error, "") << c.name;
    EXPECT_EQ(d.width, c.w) << c.name;
    EXPECT_EQ(d.height, c.h) << c.name;
    EXPECT_EQ(d.pixels, c.px) << c.name;
    EXPECT_EQ(d.trailingBytes, 0u) << c.name;
  }
}

TEST(GifWriterTest, DataComesIn254ByteSubBlocksEachInOneWrite) {
  std::vector<uint8_t> px = noise(200 * 100, 17);
  Capture c;
  ASSERT_EQ(writeGIF(c.sink(), 200, 100, 0, 0, -1, 8, kPlaceholderPalette.red, kPlaceholderPalette.green,
                     kPlaceholderPalette.blue, px.data()),
            1);
  test::DecodedGif d = test::decodeGif(c.bytes);
  ASSERT_EQ(d.error, "");
  // At least three blocks are needed for the loop below to see more than one full block; it leaves
  // out the last, which may be shorter.
  ASSERT_GT(d.blockSizes.size(), 2u);
  for (size_t i = 0; i + 1 < d.blockSizes.size(); ++i) EXPECT_EQ(d.blockSizes[i], 254) << i;
  EXPECT_GE(d.blockSizes.back(), 1);
  EXPECT_LE(d.blockSizes.back(), 254);
  // Header, one call per sub-block, then terminator and trailer together.
  ASSERT_EQ(c.calls.size(), d.blockSizes.size() + 2);
  // 13 header bytes, 768 of colour table and 11 of image descriptor with code size make 792.
  EXPECT_EQ(c.calls.front(), 792u);
  // The extra byte is the length that goes out in the same call as its block.
  for (size_t i = 0; i < d.blockSizes.size(); ++i) EXPECT_EQ(c.calls[i + 1], size_t(d.blockSizes[i]) + 1);
  EXPECT_EQ(c.calls.back(), 2u);
}

TEST(GifWriterTest, CodesWidenFromNineToTwelveBitsAndClearAtTheTableLimit) {
  // Noise fills the dictionary many times over.
  test::DecodedGif d = test::decodeGif(encode(300, 300, noise(300 * 300, 21)));
  ASSERT_EQ(d.error, "");
  ASSERT_FALSE(d.codes.empty());
  EXPECT_EQ(d.codes.front().code, 256);
  EXPECT_EQ(d.codes.front().width, 9);
  EXPECT_EQ(d.codes.back().code, 257);

  int clears = 0;
  int widest = 0;
  // Starts at 1 because the opening clear code comes with a fresh table of 258 entries and would
  // fail the full-table check.
  for (size_t i = 1; i < d.codes.size(); ++i) {
    const test::GifCode& prev = d.codes[i - 1];
    const test::GifCode& cur = d.codes[i];
    widest = std::max(widest, cur.width);
    if (prev.code == 256) {
      EXPECT_EQ(cur.width, 9) << i;  // back to 9 bits after every clear
    } else {
      EXPECT_TRUE(cur.width == prev.width || cur.width == prev.width + 1) << i;
      // One bit more exactly when the table has outgrown the width.
      if (cur.width == prev.width + 1) { EXPECT_EQ(cur.tableSize, 1 << prev.width) << i; }
    }
    if (cur.code == 256) {
      ++clears;
      // Only a full table is cleared, and the clear code is written at 12 bits.
      EXPECT_EQ(cur.tableSize, 4096) << i;
      EXPECT_EQ(cur.width, 12) << i;
    }
  }
  // More than one clear shows that the encoder also starts over properly after an earlier restart.
  EXPECT_GE(clears, 2);
  EXPECT_EQ(widest, 12);
}

TEST(GifWriterTest, InterlacedRowsFollowTheFourPasses) {
  // The small heights leave passes empty: with 1 row only the first pass has any, with 2 rows the
  // second and third have none. Height 17 puts three rows, 0, 8 and 16, in the first pass.
  for (int h : {1, 2, 5, 11, 17}) {
    std::vector<uint8_t> px(16 * size_t(h));
    // The first pixel of a row is ten times its number, so a misplaced row can be told by its
    // value. The largest, 16 * 10 + 1 = 161, still fits a byte.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 16; ++x) px[size_t(y) * 16 + size_t(x)] = uint8_t(y * 10 + (x & 1));
    std::string g = encode(16, h, px, -1, 1);
    test::DecodedGif d = test::decodeGif(g);
    ASSERT_EQ(d.error, "") << h;
    EXPECT_EQ(d.imageFlags, 0x40) << h;
    // decodeGif leaves the rows in stream order, so they are put back before the comparison.
    EXPECT_EQ(test::deinterlace(d.pixels, 16, h), px) << h;
    if (h == 11) {
      // Stored order: rows 0 and 8, then 4, then 2, 6 and 10, then the odd ones.
      const int order[] = {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9};
      for (int r = 0; r < 11; ++r) EXPECT_EQ(d.pixels[size_t(r) * 16], uint8_t(order[r] * 10)) << r;
    }
  }
}

TEST(GifWriterTest, FewerBitsPerPixelShrinkTheTableAndTheCodes) {
  for (int bpp : {1, 2, 4, 7}) {
    std::vector<uint8_t> px = noise(64 * 48, 30 + unsigned(bpp), (1 << bpp) - 1);
    test::DecodedGif d = test::decodeGif(encode(64, 48, px, -1, 0, bpp));
    ASSERT_EQ(d.error, "") << bpp;
    EXPECT_EQ(d.screenFlags, 0xE0 | (bpp - 1)) << bpp;
    EXPECT_EQ(d.colourTable.size(), size_t(3) << bpp) << bpp;
    // The code size never goes below 2, even for one-bit pixels, as the GIF format demands.
    EXPECT_EQ(d.minCodeSize, bpp < 2 ? 2 : bpp) << bpp;
    EXPECT_EQ(d.pixels, px) << bpp;
  }
  // Values beyond the table are cut to its bits instead of corrupting the stream.
  test::DecodedGif d = test::decodeGif(encode(4, 1, {0, 5, 6, 7}, -1, 0, 2));
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{0, 1, 2, 3}));
}

TEST(GifWriterTest, OutOfRangeArgumentsWriteNothing) {
  std::vector<uint8_t> px(16, 1);
  const auto& P = kPlaceholderPalette;
  struct Case {
    const char* name;
    int w, h, background, transparent, bpp;
    const uint8_t* pixels;
    const uint8_t* red;
  };
  // Each row spoils one argument and keeps the rest valid. The limits depend on other fields:
  // transparent index 4 is refused at 2 bits, where the table ends at 3, and 65536 does not fit
  // the 16-bit width field.
  const Case cases[] = {
      {"zero width", 0, 4, 0, -1, 8, px.data(), P.red},
      {"negative height", 4, -1, 0, -1, 8, px.data(), P.red},
      {"too wide", 65536, 1, 0, -1, 8, px.data(), P.red},
      {"no bits", 4, 4, 0, -1, 0, px.data(), P.red},
      {"nine bits", 4, 4, 0, -1, 9, px.data(), P.red},
      {"transparent beyond the table", 4, 4, 0, 256, 8, px.data(), P.red},
      {"transparent below -1", 4, 4, 0, -2, 8, px.data(), P.red},
      {"transparent beyond a small table", 4, 4, 0, 4, 2, px.data(), P.red},
      {"background beyond the table", 4, 4, 256, -1, 8, px.data(), P.red},
      {"no pixels", 4, 4, 0, -1, 8, nullptr, P.red},
      {"no palette", 4, 4, 0, -1, 8, px.data(), nullptr},
  };
  for (const Case& c : cases) {
    Capture cap;
    EXPECT_EQ(writeGIF(cap.sink(), c.w, c.h, 0, c.background, c.transparent, c.bpp, c.red, P.green, P.blue, c.pixels),
              0)
        << c.name;
    // Arguments have to be checked before the header goes out, or a refused call would leave a
    // partial stream behind.
    EXPECT_TRUE(cap.bytes.empty()) << c.name;
  }
  EXPECT_EQ(writeGIF(ByteSink{}, 4, 4, 0, 0, -1, 8, P.red, P.green, P.blue, px.data()), 0);
}

TEST(GifWriterTest, ARefusingSinkStopsTheEncoding) {
  std::vector<uint8_t> px = noise(100 * 100, 4);
  for (int refuseAt : {1, 2, 5}) {
    int calls = 0;
    // Accepts the calls before number refuseAt and refuses that one: 1 hits the header, 2 the
    // first sub-block, 5 a later one.
    ByteSink sink = [&](const uint8_t*, size_t) { return ++calls < refuseAt; };
    EXPECT_EQ(writeGIF(sink, 100, 100, 0, 0, -1, 8, kPlaceholderPalette.red, kPlaceholderPalette.green,
                       kPlaceholderPalette.blue, px.data()),
              0)
        << refuseAt;
    // An equal count shows that nothing, not even the trailer, is sent after the refusal.
    EXPECT_EQ(calls, refuseAt);
  }
}

TEST(GifWriterTest, EntrySinkAppendsToTheStoreEntry) {
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  settings::Settings settings{reg};
  store::ResourceStore store{settings};
  store::ResponseHeaders headers{settings, store};
  headers.attach();
  int idx = -1;
  int w = store.openEntry("qv:80/AD=x", store::HANDLE_WRITER, 0, 0, nullptr, nullptr, 0, &idx, 0, 0);
  ASSERT_GE(w, 0);
  // The reader is opened on the same key while the writer is still open and the entry has no data
  // yet.
  int r = store.openEntry("qv:80/AD=x", store::HANDLE_READER, 0, 0, nullptr, nullptr, 0, &idx, 0, 0);
  ASSERT_GE(r, 0);

  std::vector<uint8_t> px = noise(120 * 64, 8);
  // The same picture encoded into memory serves as the reference for the bytes read from the
  // store.
  Capture expected;
  ASSERT_EQ(writeGIF(expected.sink(), 120, 64, 0, 0, -1, 8, kPlaceholderPalette.red, kPlaceholderPalette.green,
                     kPlaceholderPalette.blue, px.data()),
            1);
  // The answer's header first, as the command interface writes it.
  const std::string head = "HTTP/1.0 200 OK\r\nContent-type: image/gif\r\nPragma: no-cache\r\n\r\n";
  int32_t n = 0;
  ASSERT_EQ(store.writeData(w, head.data(), int32_t(head.size()), &n, nullptr, nullptr), 1);
  ASSERT_EQ(writeGIF(entrySink(store, w), 120, 64, 0, 0, -1, 8, kPlaceholderPalette.red, kPlaceholderPalette.green,
                     kPlaceholderPalette.blue, px.data()),
            1);
  // The entry is finished before the loop below, which takes a read of 0 bytes as the end.
  store.finishEntry(w, nullptr);
  std::string got;
  char chunk[700];
  for (;;) {
    int32_t n = 0;
    if (!store.readData(r, chunk, sizeof chunk, &n) || n == 0) break;
    got.append(chunk, size_t(n));
  }
  // The sizes are compared first, so a lost or doubled piece shows as a number; the check after it
  // prints no binary data on failure.
  ASSERT_EQ(got.size(), head.size() + expected.bytes.size());
  EXPECT_TRUE(got == head + expected.bytes);

  // A reader's handle is no writer: the sink refuses and the encoder stops.
  EXPECT_EQ(writeGIF(entrySink(store, r), 4, 4, 0, 0, -1, 8, kPlaceholderPalette.red, kPlaceholderPalette.green,
                     kPlaceholderPalette.blue, px.data()),
            0);
  store.closeHandle(r);
  store.closeHandle(w);
}

}  // namespace
}  // namespace qv::filter
