// Fuzz target for what a whois server or a registration reply sends back:
// the referral found in an answer, the parts a reply is shown in, and the
// cleaning that makes any bytes plain text. Whatever comes in, the shown
// text is valid UTF-8 without control characters but line breaks and tabs,
// a status line is one line, and the parts come from the reply itself.
// Input: an answer as the server sent it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "tools/domain_lookup.h"
#include "tools/plain_text.h"
#include "tools/whois_client.h"

namespace {

// Valid UTF-8, and no C0, DEL or C1 character unless allowed.
bool plain(const std::string& s, bool lineBreaks) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0x80) {
      n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
      if (n == 0 || i + n > s.size()) return false;
      cp = c & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) {
        const unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3F);
      }
    }
    const bool control = cp < 0x20 || (cp >= 0x7F && cp < 0xA0);
    if (control && !(lineBreaks && (cp == '\r' || cp == '\n' || cp == '\t'))) return false;
    i += n;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view answer(reinterpret_cast<const char*>(data), size);
  const std::string referral = qv::tools::whoisReferral(answer);
  QV_FUZZ_CHECK(referral.size() <= size);
  QV_FUZZ_CHECK(referral.empty() || answer.find(referral) != std::string_view::npos);

  const qv::tools::ReplyParts parts = qv::tools::splitReply(answer);
  QV_FUZZ_CHECK(parts.body.size() <= size);
  if (parts.info) QV_FUZZ_CHECK(parts.info->size() <= 127);

  QV_FUZZ_CHECK(plain(qv::tools::plainText(answer), true));
  QV_FUZZ_CHECK(plain(qv::tools::plainLine(answer), false));
  return 0;
}
