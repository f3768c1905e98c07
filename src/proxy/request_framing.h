// Where a browser's request ends: its header block decides whether a body
// follows and how it is delimited (a Content-Length, or the chunked coding),
// and refuses the blocks whose framing two readers could take differently,
// so that no byte of one request is ever taken for part of another.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv::proxy {

struct RequestFrame {
  enum class Body { None, Length, Chunked };
  Body body = Body::None;
  uint64_t length = 0;          // of a Length body
  bool valid = true;            // false: answer 400 and close
  bool http11 = false;          // the request line says HTTP/1.1 (or later)
  bool expectContinue = false;  // "Expect: 100-continue"
  bool idempotent = false;      // GET or HEAD: may be sent again
  bool head = false;            // HEAD: the answer has no body
};

// Reads the framing of a request from its header block (request line,
// header lines and blank line).
RequestFrame frameRequest(std::string_view head);

}  // namespace qv::proxy
