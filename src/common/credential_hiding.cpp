// The credential filter applied to header texts and URLs before they are
// written to a log or handed to the header viewer.
#include "common/credential_hiding.h"

#include <optional>
#include <utility>

#include "common/text_search.h"

namespace qv {
namespace {

// Headers whose whole value is a secret.
constexpr std::string_view kSecretHeaders[] = {"Authorization", "Proxy-Authorization", "Cookie", "Set-Cookie"};
// Headers whose value is a URL that may carry a password.
constexpr std::string_view kUrlHeaders[] = {"Referer"};

constexpr std::string_view kSchemeEnd = "://";
constexpr char kAuthorityEnds[] = "/?# \t\r\n";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The end of the line that starts at `at`: the offset of its LF, or of the end.
size_t lineEnd(std::string_view t, size_t at) {
  const size_t lf = t.find('\n', at);
  return lf == std::string_view::npos ? t.size() : lf;
}

// The line's content without a CR before its LF.
size_t contentEnd(std::string_view t, size_t at, size_t end) {
  return end > at && t[end - 1] == '\r' ? end - 1 : end;
}

// Where the value of a header line [at, end) named like one of `names`
// begins, or npos when the line is no such header.
template <size_t N>
size_t headerValue(std::string_view t, size_t at, size_t end, const std::string_view (&names)[N]) {
  const std::string_view line = t.substr(at, end - at);
  for (std::string_view name : names) {
    if (!startsWithNoCase(line, name)) continue;
    size_t p = name.size();
    while (p < line.size() && isBlank(line[p])) ++p;
    if (p >= line.size() || line[p] != ':') continue;
    ++p;
    while (p < line.size() && isBlank(line[p])) ++p;
    return at + p;
  }
  return npos;
}

using Span = std::pair<size_t, size_t>;  // [first, last) within the text looked at

// The password of a URL's user information, when it has a non-empty one.
std::optional<Span> passwordOf(std::string_view url) {
  size_t begin = 0;
  const size_t scheme = url.find(kSchemeEnd);
  if (scheme != npos && url.find_first_of(kAuthorityEnds) >= scheme) begin = scheme + kSchemeEnd.size();
  size_t end = url.find_first_of(kAuthorityEnds, begin);
  if (end == npos) end = url.size();
  const std::string_view authority = url.substr(begin, end - begin);
  const size_t at = authority.rfind('@');
  if (at == npos) return std::nullopt;
  const size_t colon = authority.find(':');
  if (colon == npos || colon + 1 >= at) return std::nullopt;  // a user name alone, or an empty password
  return Span{begin + colon + 1, begin + at};
}

// The request line's target: between its first blank and its last one (the
// line's end when there is no second blank).
Span targetOf(std::string_view line) {
  const size_t first = line.find(' ');
  if (first == npos) return {line.size(), line.size()};
  const size_t last = line.rfind(' ');
  return {first + 1, last > first ? last : line.size()};
}

// Copies `text` into `out` with spans of it replaced by "(hidden)", spans
// given in increasing order.
class Splicer {
 public:
  explicit Splicer(std::string_view text) : text_(text) { out_.reserve(text.size()); }
  void hide(size_t from, size_t to) {
    out_.append(text_.substr(copied_, from - copied_));
    out_ += kHiddenValue;
    copied_ = to < from ? from : to;
  }
  // Hides the password of the URL that is text[from, to), if any.
  void hideUrlPasswordIn(size_t from, size_t to) {
    if (auto p = passwordOf(text_.substr(from, to - from))) hide(from + p->first, from + p->second);
  }
  std::string finish() {
    if (copied_ < text_.size()) out_.append(text_.substr(copied_));
    return std::move(out_);
  }

 private:
  std::string_view text_;
  std::string out_;
  size_t copied_ = 0;  // text before this offset is in `out_`
};

}  // namespace

std::string hideUrlPassword(std::string_view url) {
  Splicer s(url);
  s.hideUrlPasswordIn(0, url.size());
  return s.finish();
}

std::string hideCredentials(std::string_view text) {
  Splicer s(text);
  size_t at = 0;
  bool firstLine = true;
  while (at < text.size()) {
    const size_t end = lineEnd(text, at);
    const size_t content = contentEnd(text, at, end);
    if (content == at) break;  // the empty line: the headers are over
    size_t next = end + 1;
    if (const size_t value = headerValue(text, at, content, kSecretHeaders); value != npos) {
      // The value runs on through any continuation lines.
      size_t valueEnd = content;
      while (next < text.size() && isBlank(text[next])) {
        const size_t e = lineEnd(text, next);
        valueEnd = contentEnd(text, next, e);
        next = e + 1;
      }
      s.hide(value, valueEnd);
    } else if (const size_t url = headerValue(text, at, content, kUrlHeaders); url != npos) {
      s.hideUrlPasswordIn(url, content);
    } else if (firstLine) {
      const Span target = targetOf(text.substr(at, content - at));
      s.hideUrlPasswordIn(at + target.first, at + target.second);
    }
    firstLine = false;
    at = next;
  }
  return s.finish();
}

}  // namespace qv
