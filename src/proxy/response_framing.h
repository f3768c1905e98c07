// Where a server's response ends, read as its bytes arrive, before they are
// stored: no body for HEAD and the statuses that have none, a Content-Length
// body up to its last byte, a chunked body up to its last chunk (stored
// de-chunked), anything else until the server closes. Interim 1xx answers
// are dropped. So a fetch ends exactly where its response does, bytes beyond
// it are never stored, and a connection goes back to the pool only when
// nothing of the next message has been read with this one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "proxy/chunked.h"

namespace qv::proxy {

// Same-length names for the framing headers the browser must not act on:
// a Content-Length that does not hold (chunked, or lines that disagree),
// and the Transfer-Encoding of a body that is stored de-chunked.
inline constexpr char kRemovedLengthName[] = "Removed-Header";
inline constexpr char kRemovedCodingName[] = "X-Removed-Framing";
static_assert(sizeof kRemovedLengthName == sizeof "Content-Length");
static_assert(sizeof kRemovedCodingName == sizeof "Transfer-Encoding");

class ResponseFraming {
 public:
  // A header block that has not ended within this many bytes is given up:
  // its bytes pass on unprocessed (the store then refuses to hold them).
  static constexpr size_t kHeadMax = 1024 * 1024;
  static constexpr size_t kStatusLineMax = 64;

  explicit ResponseFraming(bool headRequest) : headRequest_(headRequest) {}

  // Takes the next received bytes and appends to `out` what is to be stored
  // of them (the header block once whole, with its framing headers renamed
  // where they must not reach the browser; body data). Returns how many of
  // the `n` bytes belong to the message; any beyond are excess.
  size_t feed(const char* in, size_t n, std::string& out);
  // Body bytes that are stored as they arrive: the fetcher may receive them
  // straight into the store and only count them with take().
  bool passThrough() const { return state_ == State::Length || state_ == State::UntilClose; }
  // In pass-through: how many of `n` just received bytes belong to the
  // message (the rest is excess).
  size_t take(size_t n);

  bool headDone() const { return state_ != State::Head; }
  bool complete() const { return state_ == State::Complete; }
  // Complete, and ended where its framing said (not cut by a bad chunk).
  bool whole() const { return complete() && !broken_; }
  // Bytes came after the message's end, or its chunks were malformed.
  bool excess() const { return excess_; }
  // The body ends when the server closes: the connection is never reused.
  bool untilClose() const { return state_ == State::UntilClose; }
  // The body length the browser learns from the headers as stored: 0 for a
  // message without a body, -1 when only the close tells the end.
  int64_t browserLength() const { return browserLength_; }
  int32_t status() const { return status_; }

 private:
  enum class State { Head, Length, Chunked, UntilClose, Complete };
  // The header block in head_ is whole (ending at `end`): decides the body.
  void startBody(size_t end, std::string& out);
  size_t feedBody(const char* in, size_t n, std::string& out);
  // The bytes held so far are no HTTP header block: they pass on as they are.
  void giveUpHead(std::string& out);

  bool headRequest_;
  State state_ = State::Head;
  std::string head_;
  uint64_t left_ = 0;
  int64_t browserLength_ = -1;
  int32_t status_ = -1;
  bool excess_ = false;
  bool broken_ = false;
  ChunkedDecoder chunks_;
};

}  // namespace qv::proxy
