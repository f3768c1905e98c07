// Header-block reading shared by requests and responses.
#include "proxy/message_head.h"

#include "common/text_search.h"

namespace qv::proxy {
namespace {

constexpr uint64_t kLengthMax = uint64_t{1} << 62;

// A view into the caller's bytes, empty when nothing but blanks is left. A "\r" goes only from the
// back, so one at the front stays part of the value.
std::string_view trimBlanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  return v;
}

}  // namespace

HeadEnd findHeadEnd(std::string_view bytes) {
  HeadEnd e;
  const size_t crlf = bytes.find("\r\n\r\n");
  // A "\n\n" can only come first when it ends before the "\r" at crlf.
  const size_t lf = bytes.substr(0, crlf).find("\n\n");
  // Tested first because a hit here lies before crlf: "A\n\nB\r\n\r\n" gives at 1 and sepLen 2.
  if (lf != std::string_view::npos) {
    e.at = lf;
    e.sepLen = 2;
  } else if (crlf != std::string_view::npos) {
    e.at = crlf;
    e.sepLen = 4;
  }
  return e;
}

size_t headEnd(std::string_view bytes) {
  const HeadEnd e = findHeadEnd(bytes);
  // For "GET / HTTP/1.1\r\n\r\n" the separator is at 14 and 4 long, so the result is 18.
  return e.at == std::string_view::npos ? e.at : e.at + e.sepLen;
}

void forEachHeadLine(std::string_view head, const std::function<void(const HeadLine&)>& each) {
  // The start line is skipped; without a line end there are no header lines and no calls.
  size_t at = head.find('\n');
  if (at == std::string_view::npos) return;
  ++at;
  while (at < head.size()) {
    size_t eol = head.find('\n', at);
    // A last line without its line end is still passed on, cut at the end of the block.
    if (eol == std::string_view::npos) eol = head.size();
    std::string_view line = head.substr(at, eol - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) return;  // the blank line that ends the block
    // Its views point into `head`, so they last only as long as those bytes do.
    HeadLine l;
    l.line = line;
    l.offset = at;
    l.folded = line.front() == ' ' || line.front() == '\t';
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      l.name = line.substr(0, colon);
      l.value = trimBlanks(line.substr(colon + 1));
    }
    each(l);
    at = eol + 1;
  }
}

bool isHeader(const HeadLine& l, std::string_view wanted) {
  // A continuation line may contain a colon and so get a name; the folded test keeps it from
  // passing as a header.
  return !l.folded && l.name.size() == wanted.size() && equalsNoCase(l.name, wanted);
}

bool hasPaddedName(const HeadLine& l, std::string_view wanted) {
  std::string_view n = l.name;
  if (n.empty() || (n.back() != ' ' && n.back() != '\t')) return false;
  return equalsNoCase(trimBlanks(n), wanted);
}

bool parseLength(std::string_view value, uint64_t* out) {
  bool any = false;
  uint64_t first = 0;
  for (;;) {
    const size_t comma = value.find(',');
    std::string_view member = trimBlanks(value.substr(0, comma));
    // Empty members fail the whole value, so "5," is refused as "" is. `*out` is written only on
    // success.
    if (member.empty()) return false;
    uint64_t v = 0;
    for (char c : member) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<uint64_t>(c - '0');
      if (v > kLengthMax) return false;
    }
    // "5, 5" passes with 5; "5, 6" stops here at its second member.
    if (any && v != first) return false;
    first = v;
    any = true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  *out = first;
  return true;
}

// Adds to what `c` already holds, so several header lines can be fed in order as one list. Empty
// members are skipped.
void addCodings(std::string_view value, Codings& c) {
  for (;;) {
    const size_t comma = value.find(',');
    std::string_view coding = trimBlanks(value.substr(0, comma));
    if (!coding.empty()) {
      // Must run before chunkedLast is overwritten: for "chunked, gzip" the second pass sets
      // chunkedEarlier, then clears chunkedLast.
      if (c.chunkedLast) c.chunkedEarlier = true;
      c.chunkedLast = equalsNoCase(coding, "chunked");
      c.empty = false;
    }
    if (comma == std::string_view::npos) return;
    value.remove_prefix(comma + 1);
  }
}

}  // namespace qv::proxy
