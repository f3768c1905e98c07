// Fuzz target for the ad test classifyAdURL over a URL and an ad keyword
// list. Besides staying inside both texts: the verdict is one of the four,
// letter case does not change it, a list word taken from the URL makes it an
// ad, and the off-site switch turns "no ad" into "off-site" exactly when the
// known-domain test does not know the URL, which it is given whole.
//
// Input: a control byte, a length byte (of the word list, at most the rest),
// the word list, then the URL.
//   control bits 0-1: the declared size: unknown, a banner's, near a
//     banner's, or a small image's
//   control bit 2: the known-domain test knows every URL
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text_search.h"
#include "filter/ad_keywords.h"
#include "filter/default_ad_list.h"
#include "fuzz_support.h"

namespace {

using namespace qv::filter;

constexpr int kSizes[4][2] = {{-1, -1}, {468, 60}, {451, 69}, {88, 31}};

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::ByteReader in(data, size);
  const uint8_t control = in.byte();
  const size_t wordsLength = in.byte();
  const std::string_view rest = in.rest();
  const std::string_view words = rest.substr(0, wordsLength);
  const std::string_view url = rest.substr(words.size());
  const int width = kSizes[control & 3][0], height = kSizes[control & 3][1];
  const int knows = (control & 4) ? 1 : 0;
  int asked = 0;
  const KnownDomainTest known = [&](std::string_view u) {
    QV_FUZZ_CHECK(u == url);
    ++asked;
    return knows;
  };

  const int verdict = classifyAdURL(url, words, width, height, known);
  QV_FUZZ_CHECK(verdict >= AD_KEYWORD && verdict <= AD_OFFSITE);
  QV_FUZZ_CHECK(classifyAdURL(url, words, width, height, known) == verdict);
  if (verdict == AD_OFFSITE) QV_FUZZ_CHECK(!knows && asked > 0);
  if (verdict == AD_SIZE) QV_FUZZ_CHECK(control & 3);

  std::string upperUrl(url), upperWords(words);
  for (char& c : upperUrl) c = upper(c);
  for (char& c : upperWords) c = upper(c);
  const int caseVerdict = classifyAdURL(upperUrl, words, width, height, [knows](std::string_view) { return knows; });
  QV_FUZZ_CHECK(caseVerdict == verdict);
  QV_FUZZ_CHECK(classifyAdURL(url, upperWords, width, height, known) == verdict);

  // The portal's image host has its fixed rule; elsewhere the list decides.
  if (qv::findNoCase(url, kYahooImageHost) != qv::npos) {
    QV_FUZZ_CHECK(verdict == AD_KEYWORD || verdict == AD_NONE);
    return 0;
  }
  if (words.find_first_not_of(" \t\r\n") == std::string_view::npos) QV_FUZZ_CHECK(verdict == AD_NONE);

  // A word that is a piece of the URL, first in the list.
  const std::string_view piece = url.substr(url.size() / 2, 6);
  bool plainWord = !piece.empty() && piece[0] != '!' && !qv::startsWithNoCase(piece, kCutRulePrefix);
  for (char c : piece) plainWord = plainWord && !isBlank(c);
  if (plainWord && !qv::equalsNoCase(piece, kSizeWord) && !qv::equalsNoCase(piece, kOffsiteWord))
    QV_FUZZ_CHECK(classifyAdURL(url, std::string(piece) + " " + std::string(words), width, height, known) ==
                  AD_KEYWORD);

  // The off-site switch at the end of the list.
  if (verdict == AD_NONE) {
    const int offsite = classifyAdURL(url, std::string(words) + " " + kOffsiteWord, width, height, known);
    QV_FUZZ_CHECK(offsite == (knows ? AD_NONE : AD_OFFSITE) || offsite == AD_SIZE);
  }
  return 0;
}
