// The URL equivalence of the prefetched-entry lookup: entity and escape
// decoding, parameter-wise comparison with image-button coordinates allowed
// to differ, and the length rule for over-long keys.
#include "store/url_equivalence.h"

#include <gtest/gtest.h>

#include <string>

namespace qv::store {
namespace {

// Checks equivalentUrls with pairs of keys and decodeKeyForEquivalence with raw text. The table
// passes stored as the first argument and request as the second, and a failing row is reported by
// its name while the others still run. The later tests build their keys from kEquivalenceMaxKey
// and kEquivalenceBuffer, so they follow those limits when they change.
struct Case {
  const char* name;
  std::string stored;
  std::string request;
  bool equivalent;
};

TEST(UrlEquivalence, Table) {
  // Neighbouring rows show where a rule stops: img.x=3 against img.x=12 passes, but .x=1 against
  // .x=22 fails because that name has only two characters, and a.x against ba.x fails although one
  // name ends with the other.
  const Case cases[] = {
      {"entity in stored link", "h:80/p?a=1&amp;b=2", "h:80/p?a=1&b=2", true},
      {"numeric entity", "h:80/p?a=&#49;", "h:80/p?a=1", true},
      {"plus is blank", "h:80/s?q=two+words", "h:80/s?q=two%20words", true},
      {"percent escape", "h:80/s?q=%41b", "h:80/s?q=Ab", true},
      {"case ignored", "H:80/P?A=x", "h:80/p?a=X", true},
      {"trailing CR LF dropped", "h:80/p?a=1\r\n", "h:80/p?a=1", true},
      {"no question mark in stored", "h:80/p", "h:80/p", false},
      {"no question mark in request", "h:80/p?a=1", "h:80/p", false},
      {"different value", "h:80/p?a=1&b=2", "h:80/p?a=1&b=3", false},
      {"different path", "h:80/p?a=1", "h:80/q?a=1", false},
      {"coordinates may differ", "h:80/f?img.x=3&img.y=40&k=v", "h:80/f?img.x=12&img.y=7&k=v", true},
      {"coordinates upper case", "h:80/f?B.X=1&B.Y=2", "h:80/f?b.x=100&b.y=200", true},
      {"coordinate needs a 3-character name", "h:80/f?.x=1", "h:80/f?.x=22", false},
      {"other value must still match", "h:80/f?img.x=3&k=v", "h:80/f?img.x=12&k=w", false},
      {"request carries an extra parameter", "h:80/f?img.x=3", "h:80/f?img.x=12&z=1", false},
      {"missing parameter", "h:80/f?img.x=3&k=v", "h:80/f?img.x=3", false},
      {"name is a whole parameter name", "h:80/f?a.x=1&b=2", "h:80/f?ba.x=1&b=2", false},
      {"parameters in another order", "h:80/f?a=1&b=2", "h:80/f?b=2&a=1", true},
      {"'?' also separates", "h:80/f?a.x=1?b=2", "h:80/f?a.x=10?b=2", true},
  };
  for (const Case& c : cases) EXPECT_EQ(equivalentUrls(c.stored, c.request), c.equivalent) << c.name;
}

TEST(UrlEquivalence, KeysBeyondTheDecodeBufferAreNeverEquivalent) {
  std::string base = "h:80/p?a=1&amp;b=";
  // base has 17 characters, so the filler brings the stored key exactly to the limit; its decoded
  // form is four shorter, as &amp; becomes &.
  std::string fits = base + std::string(kEquivalenceMaxKey - base.size(), 'v');
  ASSERT_EQ(fits.size(), kEquivalenceMaxKey);
  std::string fitsDecoded = "h:80/p?a=1&b=" + std::string(kEquivalenceMaxKey - base.size(), 'v');
  EXPECT_TRUE(equivalentUrls(fits, fitsDecoded));

  std::string tooLong = fits + "v";
  std::string tooLongDecoded = fitsDecoded + "v";
  // tooLongDecoded is still three characters under the limit, so both calls fail because of
  // tooLong alone, once as the stored key and once as the request.
  EXPECT_FALSE(equivalentUrls(tooLong, tooLongDecoded));
  EXPECT_FALSE(equivalentUrls(tooLongDecoded, tooLong));
}

TEST(UrlEquivalence, DecodeDropsLineEndsAndDecodesEscapes) {
  char out[kEquivalenceBuffer];
  size_t n = 0;
  // %2F becomes a slash, while %zz (not hexadecimal) and %4 (one digit short) stay as they are.
  ASSERT_TRUE(decodeKeyForEquivalence("a+b%2Fc%zz%4\r\n", out, n));
  EXPECT_EQ(std::string(out, n), "a b/c%zz%4");
  EXPECT_FALSE(decodeKeyForEquivalence(std::string(kEquivalenceBuffer, 'x'), out, n));
}

}  // namespace
}  // namespace qv::store
