// The chunked-body reader: data out of well-formed bodies in any split, the
// end after the trailer with what follows left alone, and faults refused.
#include <gtest/gtest.h>

#include <string>

#include "proxy/chunked.h"

namespace qv::proxy {
namespace {

struct Decoded {
  std::string data;
  size_t consumed = 0;
  bool done = false, failed = false;
};

// Feeds `body` in pieces of `step` bytes into an output of `room` bytes per call.
Decoded decodeAll(const std::string& body, size_t step, size_t room = 7) {
  ChunkedDecoder d;
  Decoded r;
  std::string out(room, '\0');
  size_t fed = 0;
  while (fed < body.size() && !d.done() && !d.failed()) {
    const size_t n = std::min(step, body.size() - fed);
    size_t at = 0;
    while (at < n && !d.done() && !d.failed()) {
      const ChunkedDecoder::Step s = d.decode(body.data() + fed + at, n - at, out.data(), out.size());
      r.data.append(out, 0, s.produced);
      at += s.consumed;
      if (s.consumed == 0 && s.produced == 0) break;
    }
    fed += at;
    if (at < n) break;  // ended (or failed) inside this piece
  }
  r.consumed = fed;
  r.done = d.done();
  r.failed = d.failed();
  return r;
}

TEST(ChunkedDecoder, WellFormedBodiesInAnySplit) {
  struct {
    std::string body;
    std::string data;
  } cases[] = {
      {"5\r\nhello\r\n0\r\n\r\n", "hello"},
      {"5;a=b;c\r\nhello\r\n6 \r\n world\r\n0\r\n\r\n", "hello world"},
      {"A\nabcdefghij\n0\n\n", "abcdefghij"},
      {"1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Sum: 1\r\nY: 2\r\n\r\n", "abcdefghijklmnopqrstuvwxyz"},
      {"0\r\n\r\n", ""},
      {"3\r\n\r\n\r\r\n0\r\n\r\n", "\r\n\r"},  // data may hold line ends
  };
  for (const auto& c : cases)
    for (size_t step : {size_t{1}, size_t{2}, size_t{5}, size_t{1000}}) {
      const Decoded r = decodeAll(c.body + "GET next", step);
      EXPECT_TRUE(r.done) << c.body << " step " << step;
      EXPECT_EQ(r.data, c.data) << c.body << " step " << step;
      EXPECT_EQ(r.consumed, c.body.size()) << "nothing after the body is taken: " << c.body << " step " << step;
    }
}

TEST(ChunkedDecoder, FaultsAreRefused) {
  const char* faults[] = {
      "\r\nhello",                   // no size
      "x\r\n",                       // not hexadecimal
      "5\r\nhelloX\r\n0\r\n\r\n",    // no line end after the data
      "5\r\nhello\rX",               // a CR without its LF
      "-1\r\n",                      // a sign
      "1000000000000000\r\n",        // 16 digits: past any real size
      "5\rhello",                    // a size line's CR without its LF
  };
  for (const char* f : faults) {
    const Decoded r = decodeAll(f, 1000);
    EXPECT_TRUE(r.failed) << f;
    EXPECT_FALSE(r.done) << f;
  }
  // Endless size-line extensions and trailers are refused too.
  EXPECT_TRUE(decodeAll("5;" + std::string(ChunkedDecoder::kLineMax + 10, 'e') + "\r\n", 1000).failed);
  EXPECT_TRUE(decodeAll("0\r\nX: " + std::string(ChunkedDecoder::kTrailerMax + 10, 't'), 4096).failed);
}

TEST(ChunkedDecoder, ChunkFramingAsWritten) {
  EXPECT_EQ(ChunkedDecoder::chunkHead(26), "1a\r\n");
  EXPECT_EQ(ChunkedDecoder::chunkHead(65536), "10000\r\n");
  EXPECT_EQ(std::string(ChunkedDecoder::kLastChunk), "0\r\n\r\n");
}

}  // namespace
}  // namespace qv::proxy
