// Reading a request body on its way to the server: a Length body is taken
// as it arrives, never beyond its end; a chunked one is decoded and written
// again as plain chunks, so that the server reads exactly the chunks the
// proxy read, and whatever follows its end is kept for the next request.
#include "proxy/body_stream.h"

#include <algorithm>
#include <cstring>

namespace qv::proxy {

BodyStream::BodyStream(net::Socket browser, RequestFrame::Body kind, uint64_t length, std::string prefix)
    : browser_(browser), kind_(kind), left_(length), input_(std::move(prefix)) {
  if (kind_ == RequestFrame::Body::None || (kind_ == RequestFrame::Body::Length && left_ == 0)) complete_ = true;
}

std::string BodyStream::takeSurplus() {
  std::lock_guard<std::mutex> g(m_);
  return std::move(surplus_);
}

void BodyStream::abandon() {
  std::lock_guard<std::mutex> g(m_);
  abandoned_ = true;
}

long BodyStream::receive(char* into, size_t room, const std::function<bool()>& keepGoing) {
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (abandoned_) return -1;
      const long n = net::recv(browser_, into, room);
      if (n > 0) {
        timeouts_ = 0;
        return n;
      }
      if (n == 0 || net::lastErrorKind() != net::Error::WouldBlock) return -1;  // gone, or failed
    }
    if (keepGoing && !keepGoing()) return -1;
    // A wait on a socket taken back meanwhile only wakes early: the next
    // look under the lock sees the stream abandoned.
    const net::Wait w = net::waitReadable(browser_, kWaitMs);
    if (w == net::Wait::Failed) return -1;
    if (w == net::Wait::TimedOut && ++timeouts_ > kMaxTimeouts) return -1;
  }
}

long BodyStream::next(char* out, size_t room, const std::function<bool()>& keepGoing) {
  if (complete_) return 0;
  const long n = kind_ == RequestFrame::Body::Chunked ? nextChunked(out, room, keepGoing)
                                                       : nextLength(out, room, keepGoing);
  if (n > 0) started_ = true;
  return n;
}

long BodyStream::nextLength(char* out, size_t room, const std::function<bool()>& keepGoing) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(left_, room));
  long n = 0;
  if (inputAt_ < input_.size()) {
    n = static_cast<long>(std::min(want, input_.size() - inputAt_));
    std::memcpy(out, input_.data() + inputAt_, static_cast<size_t>(n));
    inputAt_ += static_cast<size_t>(n);
    if (inputAt_ == input_.size()) {
      input_.clear();
      input_.shrink_to_fit();
      inputAt_ = 0;
    }
  } else {
    n = receive(out, want, keepGoing);
    if (n < 0) return -1;
  }
  left_ -= static_cast<uint64_t>(n);
  if (left_ == 0) complete_ = true;
  return n;
}

long BodyStream::nextChunked(char* out, size_t room, const std::function<bool()>& keepGoing) {
  // Room for the size line (at most 16 digits and CR LF) before the data and
  // the line end after it; the data is decoded in place behind the longest
  // size line and moved up to the one it gets.
  constexpr size_t kHeadMax = 18;
  constexpr size_t kFraming = kHeadMax + 2;
  if (room < kFraming + 1) return -1;
  for (;;) {
    if (decoder_.done()) {
      if (lastChunkSent_) return 0;
      std::memcpy(out, ChunkedDecoder::kLastChunk, sizeof ChunkedDecoder::kLastChunk - 1);
      lastChunkSent_ = true;
      {
        std::lock_guard<std::mutex> g(m_);
        surplus_.assign(input_, inputAt_, std::string::npos);
      }
      input_.clear();
      inputAt_ = 0;
      complete_ = true;
      return static_cast<long>(sizeof ChunkedDecoder::kLastChunk - 1);
    }
    if (decoder_.failed()) return -1;
    if (inputAt_ < input_.size()) {
      const ChunkedDecoder::Step s = decoder_.decode(input_.data() + inputAt_, input_.size() - inputAt_,
                                                     out + kHeadMax, room - kFraming);
      inputAt_ += s.consumed;
      if (s.produced > 0) {
        const std::string head = ChunkedDecoder::chunkHead(s.produced);
        std::memmove(out + head.size(), out + kHeadMax, s.produced);
        std::memcpy(out, head.data(), head.size());
        std::memcpy(out + head.size() + s.produced, ChunkedDecoder::kChunkTail, 2);
        return static_cast<long>(head.size() + s.produced + 2);
      }
      if (s.consumed > 0) continue;
    }
    if (decoder_.done() || decoder_.failed()) continue;
    // Everything received is decoded: more is needed.
    if (inputAt_ > 0) {
      input_.erase(0, inputAt_);
      inputAt_ = 0;
    }
    const size_t have = input_.size();
    input_.resize(have + kInputBuffer);
    const long n = receive(input_.data() + have, kInputBuffer, keepGoing);
    input_.resize(have + static_cast<size_t>(std::max<long>(n, 0)));
    if (n < 0) return -1;
  }
}

}  // namespace qv::proxy
