// Where a response ends as its bytes arrive: the stored bytes (header block
// with the framing headers the browser must not act on renamed, de-chunked
// data), the length the browser is told, completeness and excess, for every
// kind of framing and every split of the bytes.
#include <gtest/gtest.h>

#include <string>

#include "proxy/response_framing.h"

namespace qv::proxy {
namespace {

// What one run over a response leaves behind. The -2 of browserLength means that the header block
// never ended, which keeps it apart from -1, the value when there is no length to tell the
// browser.
struct Framed {
  std::string stored;
  size_t used = 0;
  bool complete = false, whole = false, excess = false, untilClose = false;
  int64_t browserLength = -2;
};

// Feeds `bytes` in pieces of `step`, as received.
Framed frame(const std::string& bytes, size_t step, bool headRequest = false) {
  ResponseFraming f(headRequest);
  Framed r;
  // Goes on to the last byte even when the response is complete, so that bytes beyond its end are
  // offered as well and must show up as excess, not in stored.
  for (size_t at = 0; at < bytes.size(); at += step) {
    const size_t n = std::min(step, bytes.size() - at);
    // Asked again for each piece, since the answer can change once the header block has been read.
    // In pass-through the framing gets only a count, take says how many of the n bytes still
    // belong to the response, and this side stores them; otherwise feed looks at the bytes and
    // appends to stored itself.
    if (f.passThrough()) {
      const size_t k = f.take(n);
      r.stored.append(bytes, at, k);
      r.used += k;
    } else {
      r.used += f.feed(bytes.data() + at, n, r.stored);
    }
  }
  r.complete = f.complete();
  r.whole = f.whole();
  r.excess = f.excess();
  r.untilClose = f.untilClose();
  r.browserLength = f.headDone() ? f.browserLength() : -2;
  return r;
}

TEST(ResponseFraming, EachKindOfFraming) {
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  struct {
    const char* what;
    std::string response;
    bool headRequest;
    // A renamed header keeps its length: X-Removed-Framing has the 17 characters of
    // Transfer-Encoding, and Removed-Header the 14 of Content-Length. Interim answers such as 100
    // do not appear here at all.
    std::string stored;  // what the store gets
    bool complete, excess;
    // 5 for a body of that length, 0 for an answer without a body even if it names 500, and -1
    // when the header block gives no usable length, as with chunked data or a body that runs until
    // the connection closes.
    int64_t browserLength;
  } cases[] = {
      {"a length", ok + "Content-Length: 5\r\n\r\nhello", false, ok + "Content-Length: 5\r\n\r\nhello", true, false, 5},
      {"bytes beyond the length", ok + "Content-Length: 5\r\n\r\nhelloHTTP/1.1 200 OK\r\n\r\n", false,
       ok + "Content-Length: 5\r\n\r\nhello", true, true, 5},
      {"an empty body", ok + "Content-Length: 0\r\n\r\n", false, ok + "Content-Length: 0\r\n\r\n", true, false, 0},
      {"a body cut short", ok + "Content-Length: 9\r\n\r\nhello", false, ok + "Content-Length: 9\r\n\r\nhello", false,
       false, 9},
      {"HEAD with a length", ok + "Content-Length: 500\r\n\r\n", true, ok + "Content-Length: 500\r\n\r\n", true, false,
       0},
      {"204 with a length", "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", false,
       "HTTP/1.1 204 No Content\r\nContent-Length: 7\r\n\r\n", true, false, 0},
      {"304 with a body that follows", "HTTP/1.1 304 Not Modified\r\n\r\nextra", false,
       "HTTP/1.1 304 Not Modified\r\n\r\n", true, true, 0},
      {"chunked", ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", false,
       ok + "X-Removed-Framing: chunked\r\n\r\nhello world", true, false, -1},
      {"chunked with a length beside", ok + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\n",
       false, ok + "Removed-Header: 3\r\nX-Removed-Framing: chunked\r\n\r\nhi", true, false, -1},
      {"chunked and then more", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nhi\r\n0\r\n\r\nHTTP/1.1", false,
       ok + "X-Removed-Framing: chunked\r\n\r\nhi", true, true, -1},
      {"a malformed chunk", ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nhiX", false,
       ok + "X-Removed-Framing: chunked\r\n\r\nhi", true, true, -1},
      {"another coding", ok + "Transfer-Encoding: gzip\r\nContent-Length: 4\r\n\r\nabcdefgh", false,
       ok + "Transfer-Encoding: gzip\r\nRemoved-Header: 4\r\n\r\nabcdefgh", false, false, -1},
      {"lengths that disagree", ok + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", false,
       ok + "Removed-Header: 5\r\nRemoved-Header: 6\r\n\r\nhello!", false, false, -1},
      {"equal lengths", ok + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", false,
       ok + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", true, false, 5},
      {"no length", ok + "Content-Type: text/plain\r\n\r\nuntil close", false,
       ok + "Content-Type: text/plain\r\n\r\nuntil close", false, false, -1},
      {"an interim answer first", "HTTP/1.1 100 Continue\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok", false,
       ok + "Content-Length: 2\r\n\r\nok", true, false, 2},
      {"two interim answers", "HTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\nHTTP/1.1 100 Continue\n\n" + ok +
       "Content-Length: 0\r\n\r\n", false, ok + "Content-Length: 0\r\n\r\n", true, false, 0},
      {"not HTTP", "ICY 200 OK\r\n\r\nmusic", false, "ICY 200 OK\r\n\r\nmusic", false, false, -1},
      {"a status line too long", "HTTP/1.0 200 " + std::string(70, 'x') + "\r\n\r\nbody", false,
       "HTTP/1.0 200 " + std::string(70, 'x') + "\r\n\r\nbody", false, false, -1},
  };
  for (const auto& c : cases)
    for (size_t step : {size_t{1}, size_t{3}, size_t{17}, size_t{4096}}) {
      // A step of 1 puts a break between every two bytes, also inside a CRLF, and 4096 hands over
      // each of these responses in one piece. The outcome has to be the same for all four steps.
      const Framed r = frame(c.response, step, c.headRequest);
      EXPECT_EQ(r.stored, c.stored) << c.what << ", step " << step;
      EXPECT_EQ(r.complete, c.complete) << c.what << ", step " << step;
      EXPECT_EQ(r.excess, c.excess) << c.what << ", step " << step;
      EXPECT_EQ(r.browserLength, c.browserLength) << c.what << ", step " << step;
    }
}

// A body can be complete, with nothing more to be taken, and still not whole. After the one-byte
// chunk a, XY stands where a CRLF must be, so the second response ends broken.
TEST(ResponseFraming, OnlyABadChunkMakesACompleteBodyBroken) {
  EXPECT_TRUE(frame("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\na\r\n0\r\n\r\n", 4).whole);
  EXPECT_FALSE(frame("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\naXY", 4).whole);
  EXPECT_TRUE(frame("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na", 4).whole);
}

// A header block that does not end is given up at the limit: its bytes
// pass on (the store then refuses to hold them) instead of piling up here.
TEST(ResponseFraming, EndlessHeaderBlockIsGivenUp) {
  ResponseFraming f(false);
  std::string out;
  const std::string start = "HTTP/1.1 200 OK\r\nX-Endless: ";
  f.feed(start.data(), start.size(), out);
  const std::string block(64 * 1024, 'x');
  size_t fed = start.size();
  // The bound of twice the limit ends the loop if the header block is never given up, so that the
  // test fails below and does not hang.
  while (!f.headDone() && fed <= 2 * ResponseFraming::kHeadMax) {
    f.feed(block.data(), block.size(), out);
    fed += block.size();
  }
  EXPECT_TRUE(f.headDone());
  EXPECT_TRUE(f.untilClose());
  // Giving up may come late by the piece in hand, so one block of 65536 bytes and the 28 bytes of
  // start are allowed over the limit.
  EXPECT_LE(fed, ResponseFraming::kHeadMax + block.size() + start.size());
  EXPECT_EQ(out.size(), fed) << "everything held passes on";
}

}  // namespace
}  // namespace qv::proxy
