// GIF's variable-width LZW compression: the code dictionary, the packing of
// codes least significant bit first, and the grouping of the packed bytes
// into the length-prefixed sub-blocks of a GIF image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qv::filter {

// Receives encoded bytes; false stops the encoding.
using ByteSink = std::function<bool(const uint8_t* bytes, size_t count)>;

inline constexpr int kSubBlockSize = 254;  // every sub-block but the last holds this many bytes
inline constexpr int kMaxCodeBits = 12;
inline constexpr int kMaxCodes = 1 << kMaxCodeBits;

// Collects bytes and hands each sub-block, its length byte first, to the
// sink in one call.
class SubBlockWriter {
 public:
  explicit SubBlockWriter(const ByteSink& out) : out_(out) {}
  bool put(uint8_t byte);
  // The partial block, if any (the terminator is the caller's).
  bool flush();

 private:
  const ByteSink& out_;
  uint8_t block_[1 + kSubBlockSize] = {};
  int used_ = 0;
};

// Compresses pixel values of `minCodeSize` bits (2 to 8): clear code
// 2^minCodeSize, end code one above, codes starting one bit wider than the
// pixels and growing to 12 bits, the dictionary emptied with a clear code
// when it is full. The stream starts with a clear code.
class LzwEncoder {
 public:
  LzwEncoder(int minCodeSize, SubBlockWriter& out);
  bool add(uint8_t pixel);
  // The pending string, the end code and the last partial byte.
  bool finish();

 private:
  bool start();
  bool emit(int code);
  void resetTable();
  int find(int prefix, uint8_t pixel, size_t* slot) const;

  SubBlockWriter& out_;
  const int minCodeSize_;
  const int clearCode_;
  const int endCode_;
  int width_;         // bits of the next code
  int maxCode_;       // largest code of that width
  int next_;          // next free code
  bool resetWidth_ = false;  // a clear code is being written
  bool started_ = false;
  int current_ = -1;  // code of the string matched so far; -1 none
  uint32_t bits_ = 0;
  int bitCount_ = 0;
  // Open-addressed dictionary: key prefix * 256 + pixel, or -1 when free.
  std::vector<int32_t> keys_;
  std::vector<uint16_t> codes_;
};

}  // namespace qv::filter
