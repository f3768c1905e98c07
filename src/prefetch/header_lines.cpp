// Finding and removing header lines inside a request's header block.
#include "prefetch/header_lines.h"

#include <algorithm>
#include <cstring>

#include "common/text_search.h"

namespace qv::prefetch {

namespace {

constexpr std::string_view kCrlfBlankLine = "\r\n\r\n";
constexpr std::string_view kLfBlankLine = "\n\n";

bool isLineEndChar(char c) { return c == '\r' || c == '\n'; }

}  // namespace

size_t headerBlockEnd(std::string_view text) {
  const size_t crlf = text.find(kCrlfBlankLine);
  const size_t lf = text.find(kLfBlankLine);
  // Adding 2 keeps the last header's own CRLF inside the block and leaves the blank line out: in
  // "G\r\nA: b\r\n\r\n" the match is at 7 and the result is 9.
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) return crlf + 2;
  if (lf != std::string_view::npos) return lf + 1;
  return text.size();
}

size_t findHeaderLine(std::string_view text, size_t end, std::string_view name) {
  end = std::min(end, text.size());
  // Candidates start only after a line feed, which is what skips the request line.
  for (size_t lf = text.find('\n'); lf != std::string_view::npos && lf + 1 < end; lf = text.find('\n', lf + 1)) {
    const size_t start = lf + 1;
    // Cutting at `end` keeps a name from matching across into the body.
    if (startsWithNoCase(text.substr(start, end - start), name)) return start;
  }
  return npos;
}

size_t removeHeaderLine(char* text, size_t length, size_t pos) {
  if (pos >= length) return 0;
  size_t end = pos;
  while (end < length && !isLineEndChar(text[end])) ++end;
  // With "\n\n" only the first goes, so the blank line closing the block survives.
  if (end < length) {
    const char first = text[end++];
    if (end < length && isLineEndChar(text[end]) && text[end] != first) ++end;
  }
  // The ranges may overlap, hence memmove; `length` is then stale by the returned count.
  std::memmove(text + pos, text + end, length - end);
  return end - pos;
}

}  // namespace qv::prefetch
