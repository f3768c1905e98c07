// Fuzz target for the cut-region matcher: isCutBegin and isCutEnd over an
// ad keyword list and a comment. Besides staying inside both texts, the
// answers are 0 or 1, ignore letter case, are 0 for comments longer than
// 256 characters and without any cut rule, and a rule made from a piece of
// the comment opens (and, as end marker, closes) a region there.
//
// Input: a control byte (the length of the word list, at most the rest),
// the word list, then the comment.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_search.h"
#include "filter/cut_regions.h"
#include "fuzz_support.h"

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

bool hasBlankOrPlus(std::string_view s) { return s.find_first_of(" \t\r\n+|") != std::string_view::npos; }

// Both answers for the comment held in a buffer of exactly its size.
void match(std::string_view words, std::string_view comment, int* begin, int* end) {
  std::vector<char> exact(comment.begin(), comment.end());
  const char* p = exact.empty() ? "" : exact.data();
  *begin = qv::filter::isCutBegin(words, p, exact.size());
  *end = qv::filter::isCutEnd(words, p, exact.size());
  QV_FUZZ_CHECK(*begin == 0 || *begin == 1);
  QV_FUZZ_CHECK(*end == 0 || *end == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::ByteReader in(data, size);
  const size_t wordsLength = in.byte();
  const std::string_view rest = in.rest();
  const std::string_view words = rest.substr(0, wordsLength);
  const std::string_view comment = rest.substr(words.size());

  int begin = 0, end = 0;
  match(words, comment, &begin, &end);
  if (comment.size() > qv::filter::kCutCommentMax) QV_FUZZ_CHECK(begin == 0 && end == 0);
  if (qv::findNoCase(words, qv::filter::kCutRulePrefix) == qv::npos) QV_FUZZ_CHECK(begin == 0 && end == 0);

  // Letter case does not matter, in the comment or in the list.
  std::string upperComment(comment), upperWords(words);
  for (char& c : upperComment) c = upper(c);
  for (char& c : upperWords) c = upper(c);
  int b2 = 0, e2 = 0;
  match(words, upperComment, &b2, &e2);
  QV_FUZZ_CHECK(b2 == begin && e2 == end);
  match(upperWords, comment, &b2, &e2);
  QV_FUZZ_CHECK(b2 == begin && e2 == end);

  // A rule whose markers are a piece of the comment matches it.
  if (comment.size() <= qv::filter::kCutCommentMax && comment.size() > 2) {
    const std::string_view piece = comment.substr(comment.size() / 3, comment.size() / 3 + 1);
    if (!piece.empty() && !hasBlankOrPlus(piece)) {
      const std::string rule = std::string(words) + " cp:" + std::string(piece) + "|" + std::string(piece);
      match(rule, comment, &b2, &e2);
      QV_FUZZ_CHECK(b2 == 1 && e2 == 1);
    }
  }
  return 0;
}
