// The table of actions and its two readings: a link's text as words, and the
// path segments and query parameters of its URL as wholes.
#include "prefetch/action_links.h"

#include <cstddef>

#include "common/text_search.h"

namespace qv::prefetch {
namespace {

// Each action in lower case, its words separated by one space. Kept short on
// purpose: every link whose text says one of these words goes unfetched.
constexpr std::string_view kActions[] = {
    // Leaving an account or a list.
    "log out", "log off", "sign out", "sign off", "unsubscribe",
    // Changing what is stored.
    "delete", "remove",
    // Spending money.
    "add to cart", "add to basket", "buy", "buy now", "checkout", "purchase", "order now",
    // Telling others something.
    "vote", "like", "follow", "unfollow", "subscribe",
};

// Words are runs of ASCII letters and digits; everything else separates them.
bool isWordChar(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The word at or after `pos` (pos moves past it); empty at the end.
std::string_view nextWord(std::string_view text, size_t& pos) {
  while (pos < text.size() && !isWordChar(text[pos])) ++pos;
  const size_t start = pos;
  while (pos < text.size() && isWordChar(text[pos])) ++pos;
  return text.substr(start, pos - start);
}

// The action's words are the words of `text` from `pos` on.
bool wordsFrom(std::string_view text, size_t pos, std::string_view action) {
  size_t a = 0;
  for (;;) {
    const std::string_view want = nextWord(action, a);
    if (want.empty()) return true;
    if (!equalsNoCase(nextWord(text, pos), want)) return false;
  }
}

// `part` spells the action's letters and nothing else, whatever separates
// them ("log-out", "Add_To_Cart", "log%20out", "buy+now", "logout").
bool spells(std::string_view part, std::string_view action) {
  size_t i = 0, a = 0;
  for (;;) {
    while (i < part.size() && !isWordChar(part[i])) {
      const bool escape = part[i] == '%' && i + 2 < part.size() && isHexDigit(part[i + 1]) && isHexDigit(part[i + 2]);
      i += escape ? 3 : 1;
    }
    while (a < action.size() && action[a] == ' ') ++a;
    if (i >= part.size() || a >= action.size()) return i >= part.size() && a >= action.size();
    if (lower(part[i]) != action[a]) return false;
    ++i;
    ++a;
  }
}

bool textSays(std::string_view text, std::string_view action) {
  const bool severalWords = action.find(' ') != std::string_view::npos;
  size_t pos = 0;
  for (;;) {
    while (pos < text.size() && !isWordChar(text[pos])) ++pos;
    if (pos >= text.size()) return false;
    if (wordsFrom(text, pos, action)) return true;
    const std::string_view word = nextWord(text, pos);
    if (severalWords && spells(word, action)) return true;  // "Logout"
  }
}

bool isAction(std::string_view part) {
  if (part.empty()) return false;
  for (std::string_view action : kActions)
    if (spells(part, action)) return true;
  return false;
}

// Calls f for each piece of `s` between separators; true as soon as f is.
template <typename F>
bool anyPiece(std::string_view s, std::string_view separators, F f) {
  for (;;) {
    const size_t end = s.find_first_of(separators);
    if (f(s.substr(0, end))) return true;
    if (end == std::string_view::npos) return false;
    s.remove_prefix(end + 1);
  }
}

bool urlSays(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t hostAt = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t afterHost = url.find_first_of("/?#", hostAt);
  if (afterHost == std::string_view::npos) return false;
  std::string_view rest = url.substr(afterHost);
  rest = rest.substr(0, rest.find('#'));
  const size_t q = rest.find('?');
  const std::string_view path = rest.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view() : rest.substr(q + 1);
  // A segment counts without its parameters (";jsessionid=...") and its
  // extension (".php").
  const bool inPath = anyPiece(path, "/", [](std::string_view segment) {
    segment = segment.substr(0, segment.find(';'));
    const size_t dot = segment.rfind('.');
    if (dot != std::string_view::npos) segment = segment.substr(0, dot);
    return isAction(segment);
  });
  return inPath || anyPiece(query, "&;", [](std::string_view parameter) {
           const size_t eq = parameter.find('=');
           if (eq == std::string_view::npos) return isAction(parameter);
           return isAction(parameter.substr(0, eq)) || isAction(parameter.substr(eq + 1));
         });
}

}  // namespace

int actionLink(std::string_view text, std::string_view url) {
  for (std::string_view action : kActions)
    if (textSays(text, action)) return 1;
  return urlSays(url) ? 1 : 0;
}

}  // namespace qv::prefetch
