// Cut rule matching. The words are read from the list as they stand; the
// markers are compared with "+" read as a blank, so the list itself is
// never changed.
#include "filter/cut_regions.h"

#include "common/text_search.h"
#include "filter/tag_attributes.h"

namespace qv::filter {
namespace {

// The marker with every "+" turned into a blank (markers are at most a word
// long, and a word is at most the list's 4095 characters).
std::string_view markerText(std::string_view marker, char (&buf)[4096]) {
  size_t n = marker.size() < sizeof buf ? marker.size() : sizeof buf;
  for (size_t i = 0; i < n; ++i) buf[i] = marker[i] == '+' ? ' ' : marker[i];
  return std::string_view(buf, n);
}

int matchRule(std::string_view words, const char* comment, size_t length, bool begin) {
  if (comment == nullptr || length > kCutCommentMax) return 0;
  const std::string_view text(comment, length);
  size_t p = 0;
  while (p < words.size()) {
    while (p < words.size() && isTagSpace(words[p])) ++p;
    size_t e = p;
    while (e < words.size() && !isTagSpace(words[e])) ++e;
    const std::string_view word = words.substr(p, e - p);
    p = e;
    if (!startsWithNoCase(word, kCutRulePrefix)) continue;
    std::string_view rest = word.substr(std::string_view(kCutRulePrefix).size());
    const size_t bar = rest.find('|');
    std::string_view marker;
    if (begin) {
      marker = rest.substr(0, bar);
    } else {
      if (bar == std::string_view::npos) return 1;  // no end marker: any comment ends the region
      marker = rest.substr(bar + 1);
    }
    if (marker.empty()) return 1;
    if (marker.size() > text.size()) continue;
    char buf[4096];
    if (findNoCase(text, markerText(marker, buf)) != npos) return 1;
  }
  return 0;
}

}  // namespace

int isCutBegin(std::string_view words, const char* comment, size_t length) {
  return matchRule(words, comment, length, true);
}

int isCutEnd(std::string_view words, const char* comment, size_t length) {
  return matchRule(words, comment, length, false);
}

}  // namespace qv::filter
