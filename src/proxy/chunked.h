// The chunked transfer coding, read incrementally: a body of chunks, each a
// hexadecimal size line (with optional extensions) and that many bytes, up
// to the chunk of size 0 and its trailer lines. Requests and responses both
// use it: the proxy always knows where such a body ends and what its data is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::proxy {

class ChunkedDecoder {
 public:
  // Limits on the text around the data: a size line, its extensions, and the
  // trailer, each far beyond what real senders use.
  static constexpr size_t kLineMax = 4096;
  static constexpr size_t kTrailerMax = 65536;

  struct Step {
    size_t consumed = 0;  // input bytes taken
    size_t produced = 0;  // data bytes written to the output
  };

  // Decodes from `in` (n bytes) into `out` (room for `room` bytes of data),
  // stopping at the end of the body, at a fault, when the output is full or
  // the input is used up. Bytes after the body's end are left unconsumed.
  Step decode(const char* in, size_t n, char* out, size_t room);

  bool done() const { return state_ == State::Done; }
  bool failed() const { return state_ == State::Failed; }
  // Data bytes of the body decoded so far.
  uint64_t dataBytes() const { return data_; }

  // The chunk framing of `n` data bytes as a sender writes it: the size line
  // before them and the line end after them, and the last chunk.
  static std::string chunkHead(size_t n);
  static constexpr char kChunkTail[] = "\r\n";
  static constexpr char kLastChunk[] = "0\r\n\r\n";

 private:
  enum class State { Size, Extension, SizeLineEnd, Data, DataCr, DataLf, Trailer, Done, Failed };
  bool fail() {
    state_ = State::Failed;
    return false;
  }

  State state_ = State::Size;
  uint64_t size_ = 0;       // of the chunk being read
  uint64_t left_ = 0;       // of its data still to come
  size_t digits_ = 0;       // of its size line
  size_t lineBytes_ = 0;    // of the current size or trailer line
  size_t trailerBytes_ = 0;
  bool sawCr_ = false;      // the size or trailer line's CR came, its LF is next
  uint64_t data_ = 0;
};

}  // namespace qv::proxy
