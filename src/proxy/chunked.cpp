// The chunked-body state machine: size lines, data and the line end after
// it, the last chunk and the trailer. Line ends may be CR LF or a bare LF;
// anything else where a line end belongs is a fault, so that a body is never
// read two ways.
#include "proxy/chunked.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "common/url_decode.h"

namespace qv::proxy {
namespace {

// Sixteen digits fail even when the leading ones are zeros.
constexpr size_t kSizeDigitsMax = 15;  // sizes stay far below 2^64

}  // namespace

// 255 gives "ff\r\n". An n of 0 gives "0\r\n", which a decoder reads as the last chunk, so empty
// data must not be framed this way.
std::string ChunkedDecoder::chunkHead(size_t n) {
  char line[32];
  const int len = std::snprintf(line, sizeof line, "%zx\r\n", n);
  return std::string(line, static_cast<size_t>(len));
}

// Progress lives in the members, so input may be cut at any byte and the next call resumes there;
// the counts in Step are for this call alone.
ChunkedDecoder::Step ChunkedDecoder::decode(const char* in, size_t n, char* out, size_t room) {
  Step step;
  size_t& i = step.consumed;
  // Clearing lineBytes_ matters after an extension: the trailer uses the same counter, and a
  // leftover count would hide its blank line.
  auto sizeLineEnded = [this] {
    lineBytes_ = 0;
    sawCr_ = false;
    if (size_ == 0) {
      state_ = State::Trailer;
    } else {
      left_ = size_;
      state_ = State::Data;
    }
  };
  while (i < n) {
    const char c = in[i];
    switch (state_) {
      case State::Size: {
        const int v = hexDigit(c);
        if (v >= 0) {
          if (++digits_ > kSizeDigitsMax) return fail(), step;
          size_ = size_ * 16 + static_cast<uint64_t>(v);
          ++i;
          break;
        }
        // A size line needs at least one digit, so an empty line or a leading space fails.
        if (digits_ == 0) return fail(), step;
        if (c == ';' || c == ' ' || c == '\t') {
          state_ = State::Extension;
          lineBytes_ = 1;
        } else if (c == '\r') {
          state_ = State::SizeLineEnd;
        } else if (c == '\n') {
          sizeLineEnded();
        } else {
          return fail(), step;
        }
        ++i;
        break;
      }
      case State::Extension:
        if (c == '\r') {
          state_ = State::SizeLineEnd;
        } else if (c == '\n') {
          sizeLineEnded();
        } else if (++lineBytes_ > kLineMax) {
          return fail(), step;
        }
        ++i;
        break;
      case State::SizeLineEnd:
        if (c != '\n') return fail(), step;
        ++i;
        sizeLineEnded();
        break;
      case State::Data: {
        if (step.produced == room) return step;  // the output is full
        // With 10 bytes left, 4 in the input and room for 3, k is 3. It is never 0 here, so the
        // loop always advances.
        const size_t k = static_cast<size_t>(std::min<uint64_t>({left_, n - i, room - step.produced}));
        std::memcpy(out + step.produced, in + i, k);
        step.produced += k;
        i += k;
        left_ -= k;
        data_ += k;
        if (left_ == 0) state_ = State::DataCr;
        break;
      }
      case State::DataCr:
        if (c == '\r') {
          state_ = State::DataLf;
        } else if (c == '\n') {
          state_ = State::Size;
          // Digits accumulate into size_, so it must restart at 0 for each chunk.
          size_ = 0;
          digits_ = 0;
        } else {
          return fail(), step;
        }
        ++i;
        break;
      case State::DataLf:
        if (c != '\n') return fail(), step;
        ++i;
        state_ = State::Size;
        size_ = 0;
        digits_ = 0;
        break;
      case State::Trailer:
        ++i;
        if (++trailerBytes_ > kTrailerMax) return fail(), step;
        if (c == '\n') {
          // CR is not counted, so "\r\n" and "\n" both make a blank line.
          if (lineBytes_ == 0) {
            state_ = State::Done;
            return step;
          }
          lineBytes_ = 0;
        } else if (c != '\r') {
          ++lineBytes_;
        }
        break;
      // Both states are final: further calls consume nothing, and another body needs a fresh
      // decoder.
      case State::Done:
      case State::Failed:
        return step;
    }
  }
  return step;
}

}  // namespace qv::proxy
