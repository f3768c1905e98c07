// Whether a browser's request key names the same resource as a stored
// prefetched key although the texts differ: a link taken from a page may
// still carry HTML entities or URL escapes, and an image button's click
// coordinates differ from the ones the prefetcher guessed.
#pragma once

#include <cstddef>
#include <string_view>

namespace qv::store {

// Decoding works in buffers of this size; a key of kEquivalenceMaxKey or
// more characters is never equivalent to another (only the exact comparison
// the lookup does first can match it).
inline constexpr size_t kEquivalenceBuffer = 2048;
inline constexpr size_t kEquivalenceMaxKey = kEquivalenceBuffer - 1;

// Decodes a key for the comparison: HTML entities, then '+' as blank and
// %XX escapes, then trailing CR and LF dropped. false when the key is too long.
bool decodeKeyForEquivalence(std::string_view key, char (&out)[kEquivalenceBuffer], size_t& outLen);

// true when both keys contain '?' and are equivalent (see url_equivalence.cpp).
bool equivalentUrls(std::string_view storedKey, std::string_view requestKey);

}  // namespace qv::store
