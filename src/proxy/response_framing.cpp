// The response framing as a small state machine over the received bytes:
// the header block is held until whole (the store does not show it to
// readers before that either), then decides the body.
#include "proxy/response_framing.h"

#include <algorithm>
#include <cstring>

#include "common/text_search.h"
#include "proxy/message_head.h"

namespace qv::proxy {
namespace {

constexpr std::string_view kHttp = "HTTP/";
constexpr std::string_view kContentLength = "Content-Length";
constexpr std::string_view kTransferEncoding = "Transfer-Encoding";

int32_t statusOf(std::string_view head) {
  const size_t blank = head.find(' ');
  int32_t code = 0;
  for (size_t i = blank + 1; blank != std::string_view::npos && i < head.size() && i < blank + 4; ++i) {
    if (head[i] < '0' || head[i] > '9') return -1;
    code = code * 10 + (head[i] - '0');
  }
  return blank == std::string_view::npos ? -1 : code;
}

void renameLines(std::string& head, size_t end, std::string_view name, std::string_view replacement) {
  forEachHeadLine(std::string_view(head).substr(0, end), [&](const HeadLine& l) {
    if (isHeader(l, name)) std::memcpy(head.data() + l.offset, replacement.data(), replacement.size());
  });
}

}  // namespace

void ResponseFraming::giveUpHead(std::string& out) {
  out += head_;
  head_.clear();
  state_ = State::UntilClose;
  browserLength_ = -1;
}

size_t ResponseFraming::feed(const char* in, size_t n, std::string& out) {
  if (state_ != State::Head) return feedBody(in, n, out);
  size_t used = 0;
  while (state_ == State::Head && used < n) {
    const size_t before = head_.size();
    // The search for the end only looks where new bytes can complete it.
    const size_t take = std::min(n - used, kHeadMax + 1 - std::min(before, kHeadMax));
    head_.append(in + used, take);
    used += take;
    const std::string_view h(head_);
    if (!startsWithNoCase(kHttp, h.substr(0, std::min(h.size(), kHttp.size())))) {
      giveUpHead(out);  // no HTTP response: its bytes pass as they come
      break;
    }
    const size_t lineEnd = h.find('\n');
    if ((lineEnd == std::string_view::npos && h.size() >= kStatusLineMax) ||
        (lineEnd != std::string_view::npos && lineEnd >= kStatusLineMax)) {
      giveUpHead(out);  // a status line too long to be one
      break;
    }
    const size_t from = before > 3 ? before - 3 : 0;
    const size_t found = headEnd(h.substr(from));
    if (found == std::string_view::npos) {
      if (head_.size() > kHeadMax) giveUpHead(out);
      continue;
    }
    const size_t end = from + found;
    // Bytes past the header block go back to be read as body.
    const size_t extra = head_.size() - end;
    used -= extra;
    head_.resize(end);
    startBody(end, out);
  }
  if (state_ != State::Head && used < n) used += feedBody(in + used, n - used, out);
  return used;
}

void ResponseFraming::startBody(size_t end, std::string& out) {
  status_ = statusOf(head_);
  if (status_ >= 100 && status_ < 200 && status_ != 101) {
    // An interim answer: the browser waits for the final one only.
    head_.clear();
    return;
  }
  bool lengthSeen = false, lengthsAgree = true, codingsSeen = false;
  uint64_t length = 0;
  Codings codings;
  forEachHeadLine(std::string_view(head_).substr(0, end), [&](const HeadLine& l) {
    if (isHeader(l, kContentLength)) {
      uint64_t v = 0;
      if (!parseLength(l.value, &v) || (lengthSeen && v != length)) lengthsAgree = false;
      length = v;
      lengthSeen = true;
    } else if (isHeader(l, kTransferEncoding)) {
      codingsSeen = true;
      addCodings(l.value, codings);
    }
  });
  const bool noBody = headRequest_ || status_ == 204 || status_ == 304 || (status_ >= 100 && status_ < 200 && status_ != 101);
  if (noBody) {
    state_ = State::Complete;
    browserLength_ = 0;
  } else if (status_ == 101) {
    state_ = State::UntilClose;
  } else if (codingsSeen) {
    // The coding decides; a length beside it does not hold.
    if (lengthSeen) renameLines(head_, end, kContentLength, kRemovedLengthName);
    if (codings.chunkedLast) {
      renameLines(head_, end, kTransferEncoding, kRemovedCodingName);
      state_ = State::Chunked;
    } else {
      state_ = State::UntilClose;
    }
  } else if (lengthSeen && lengthsAgree) {
    left_ = length;
    browserLength_ = static_cast<int64_t>(length);
    state_ = length == 0 ? State::Complete : State::Length;
  } else {
    // Lengths that disagree tell nothing: no line of them reaches the browser.
    if (lengthSeen) renameLines(head_, end, kContentLength, kRemovedLengthName);
    state_ = State::UntilClose;
  }
  out += head_;
  head_.clear();
  head_.shrink_to_fit();
}

size_t ResponseFraming::take(size_t n) {
  switch (state_) {
    case State::UntilClose:
      return n;
    case State::Length: {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, left_));
      left_ -= k;
      if (left_ == 0) state_ = State::Complete;
      if (k < n) excess_ = true;
      return k;
    }
    default:
      if (n > 0) excess_ = true;
      return 0;
  }
}

size_t ResponseFraming::feedBody(const char* in, size_t n, std::string& out) {
  if (state_ == State::Head) return 0;
  if (state_ != State::Chunked) {
    const size_t k = take(n);
    out.append(in, k);
    return k;
  }
  size_t used = 0;
  const size_t base = out.size();
  out.resize(base + n);  // decoded data is never longer than its input
  size_t produced = 0;
  while (used < n && !chunks_.done() && !chunks_.failed()) {
    const ChunkedDecoder::Step s = chunks_.decode(in + used, n - used, out.data() + base + produced, n - produced);
    used += s.consumed;
    produced += s.produced;
    if (s.consumed == 0 && s.produced == 0) break;
  }
  out.resize(base + produced);
  if (chunks_.done()) {
    state_ = State::Complete;
    if (used < n) excess_ = true;
  } else if (chunks_.failed()) {
    // A malformed chunk ends the body where it stands; nothing of what
    // follows is trusted, and the connection is not reused.
    state_ = State::Complete;
    excess_ = true;
    broken_ = true;
    used = n;
  }
  return used;
}

}  // namespace qv::proxy
