// The GIF LZW encoder and the sub-block grouping of its output.
#include "filter/gif_lzw.h"

#include <algorithm>

namespace qv::filter {
namespace {

// Twice the largest dictionary, so probes stay short.
constexpr size_t kHashSize = 8192;

size_t hashOf(int32_t key) { return (uint32_t(key) * 2654435761u) >> (32 - 13); }

}  // namespace

bool SubBlockWriter::put(uint8_t byte) {
  block_[1 + used_++] = byte;
  if (used_ < kSubBlockSize) return true;
  return flush();
}

bool SubBlockWriter::flush() {
  if (used_ == 0) return true;
  block_[0] = uint8_t(used_);
  size_t n = size_t(used_) + 1;
  used_ = 0;
  return out_(block_, n);
}

LzwEncoder::LzwEncoder(int minCodeSize, SubBlockWriter& out)
    : out_(out),
      minCodeSize_(std::clamp(minCodeSize, 2, 8)),
      clearCode_(1 << minCodeSize_),
      endCode_(clearCode_ + 1),
      width_(minCodeSize_ + 1),
      maxCode_((1 << width_) - 1),
      next_(clearCode_ + 2),
      keys_(kHashSize, -1),
      codes_(kHashSize, 0) {}

void LzwEncoder::resetTable() {
  std::fill(keys_.begin(), keys_.end(), -1);
  next_ = clearCode_ + 2;
}

int LzwEncoder::find(int prefix, uint8_t pixel, size_t* slot) const {
  int32_t key = prefix * 256 + pixel;
  size_t i = hashOf(key);
  while (keys_[i] != -1) {
    if (keys_[i] == key) return codes_[i];
    i = (i + 1) & (kHashSize - 1);
  }
  *slot = i;
  return -1;
}

// Writes one code at the current width, then applies the width change the
// code just written calls for: back to the start width after a clear code,
// one bit more once the next free code no longer fits.
bool LzwEncoder::emit(int code) {
  bits_ |= uint32_t(code) << bitCount_;
  bitCount_ += width_;
  while (bitCount_ >= 8) {
    if (!out_.put(uint8_t(bits_ & 0xFF))) return false;
    bits_ >>= 8;
    bitCount_ -= 8;
  }
  if (resetWidth_) {
    resetWidth_ = false;
    width_ = minCodeSize_ + 1;
    maxCode_ = (1 << width_) - 1;
  } else if (next_ > maxCode_ && width_ < kMaxCodeBits) {
    ++width_;
    maxCode_ = (1 << width_) - 1;
  }
  return true;
}

bool LzwEncoder::start() {
  started_ = true;
  return emit(clearCode_);
}

bool LzwEncoder::add(uint8_t pixel) {
  if (!started_ && !start()) return false;
  pixel &= uint8_t((1u << minCodeSize_) - 1);
  if (current_ < 0) {
    current_ = pixel;
    return true;
  }
  size_t slot = 0;
  int code = find(current_, pixel, &slot);
  if (code >= 0) {
    current_ = code;
    return true;
  }
  if (!emit(current_)) return false;
  if (next_ < kMaxCodes) {
    keys_[slot] = current_ * 256 + pixel;
    codes_[slot] = uint16_t(next_++);
  } else {
    resetTable();
    resetWidth_ = true;
    if (!emit(clearCode_)) return false;
  }
  current_ = pixel;
  return true;
}

bool LzwEncoder::finish() {
  if (!started_ && !start()) return false;
  if (current_ >= 0 && !emit(current_)) return false;
  current_ = -1;
  if (!emit(endCode_)) return false;
  if (bitCount_ > 0) {
    if (!out_.put(uint8_t(bits_ & 0xFF))) return false;
    bits_ = 0;
    bitCount_ = 0;
  }
  return out_.flush();
}

}  // namespace qv::filter
