// The search services of the box's menu and the addresses they make. The
// defaults are today's public services; each template can be replaced by a
// named value under the program's key, read when the box is made, and is
// checked before use so that a bad value never becomes the address opened.
#include "tools/search_services.h"

#include "common/host_name.h"
#include "common/text_search.h"
#include "filter/form_encode.h"
#include "platform/debug.h"
#include "platform/registry.h"
#include "settings/settings.h"

namespace qv::tools {

namespace {

// The two characters searchAddress swaps for the encoded term. isValidSearchTemplate makes sure a
// template holds them exactly once, so the swap has one clear place.
constexpr char kTermMark[] = "%s";
constexpr char kHttp[] = "http://";
constexpr char kHttps[] = "https://";
constexpr char kPingFormatHead[] = "www.";  // the format "www.%s.com"
constexpr char kPingFormatTail[] = ".com";

// sizeof counts the terminator, hence the - 1: the results are 7 and 8. Zero means no known
// scheme, which isWebLink uses as its whole test.
size_t schemeLength(std::string_view address) {
  if (startsWithNoCase(address, kHttp)) return sizeof kHttp - 1;
  if (startsWithNoCase(address, kHttps)) return sizeof kHttps - 1;
  return 0;
}

}  // namespace

const std::vector<SearchService>& builtInSearchServices() {
  // Built on the first call and kept until the program ends, so the reference handed out stays
  // good. loadSearchServices changes a copy.
  static const std::vector<SearchService> table = {
      {"&Google", "SearchGoogle", "https://www.google.com/search?q=%s"},
      {"&Bing", "SearchBing", "https://www.bing.com/search?q=%s"},
      {"&DuckDuckGo", "SearchDuckDuckGo", "https://duckduckgo.com/?q=%s"},
      {kSeparatorRow, "", ""},
      {"&Wikipedia", "SearchWikipedia", "https://en.wikipedia.org/w/index.php?search=%s"},
      {"&Dictionary", "SearchDictionary", "https://en.wiktionary.org/w/index.php?search=%s"},
      {"&Maps", "SearchMaps", "https://www.openstreetmap.org/search?query=%s"},
      {kSeparatorRow, "", ""},
  };
  return table;
}

bool isValidSearchTemplate(std::string_view address) {
  if (address.size() >= kServiceAddressSize) return false;
  for (char c : address) {
    // Bytes from 0x80 up must compare as positive numbers; as signed characters they would fall
    // below ' ' and be refused.
    const auto b = static_cast<unsigned char>(c);
    if (b <= ' ' || b == 0x7f) return false;
  }
  const size_t scheme = schemeLength(address);
  if (scheme == 0) return false;
  const size_t hostEnd = address.find_first_of(":/?#", scheme);
  const std::string_view host = address.substr(scheme, hostEnd == std::string_view::npos ? address.npos : hostEnd - scheme);
  if (!isPlainHost(host)) return false;
  const size_t first = address.find(kTermMark);
  // The second search begins after the first mark; a template with none or with two fails.
  return first != std::string_view::npos && address.find(kTermMark, first + 2) == std::string_view::npos;
}

std::vector<SearchService> loadSearchServices(settings::Settings& settings, std::vector<std::string>* rejected) {
  std::vector<SearchService> table = builtInSearchServices();
  auto key = settings.openProgramKey();
  if (!key) return table;
  for (SearchService& row : table) {
    // A separator has no setting to look up.
    if (row.setting.empty()) continue;
    const std::optional<std::string> value = key->getString(row.setting);
    // An absent value is normal and is not reported. One that is present but empty fails the check
    // and is.
    if (!value) continue;
    if (isValidSearchTemplate(*value)) {
      row.address = *value;
    } else {
      debug::out("search service %s: the value is not an address with one %%s; the built-in one is used\n",
                 row.setting.c_str());
      if (rejected) rejected->push_back(row.setting);
    }
  }
  return table;
}

std::string encodeSearchTerm(std::string_view term) {
  // Room for every byte as "%XX" and the terminator, so nothing is cut.
  std::string buffer(term);
  buffer.resize(term.size() * 3 + 1, '\0');
  const size_t n = filter::formEncode(buffer.data(), buffer.size());
  buffer.resize(n);
  return buffer;
}

std::optional<std::string> searchAddress(const SearchService& service, std::string_view term) {
  // The check is repeated because a row need not come from loadSearchServices. It also guarantees
  // that find below meets a "%s".
  if (service.separator() || !isValidSearchTemplate(service.address)) return std::nullopt;
  std::string address = service.address;
  address.replace(address.find(kTermMark), 2, encodeSearchTerm(term));
  return address;
}

std::string pingHostFor(std::string_view term) {
  if (term.find('.') != std::string_view::npos) return std::string(term);
  return std::string(kPingFormatHead) + std::string(term) + kPingFormatTail;
}

bool isWebLink(std::string_view text) { return schemeLength(text) != 0; }

std::string searchTermFromDrop(std::string_view text) {
  // With no line break the whole text is taken. A text that starts with a break has an empty first
  // line and gives an empty term.
  const size_t lineEnd = text.find_first_of("\r\n");
  std::string term;
  for (char c : text.substr(0, lineEnd)) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= ' ' && b != 0x7f) term += c;
  }
  // Trimming follows the removal of control characters, so blanks that stood behind a tab go too.
  const size_t first = term.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  term = term.substr(first, term.find_last_not_of(' ') - first + 1);
  if (term.size() > kSearchTermMax) {
    // term[cut] is the first byte to be dropped. If a two-byte character lies at 126 and 127,
    // term[127] is a continuation byte, cut goes back to 126 and the whole character is left out.
    size_t cut = kSearchTermMax;
    // Back over continuation bytes to the start of the character cut through.
    while (cut > 0 && (static_cast<unsigned char>(term[cut]) & 0xC0) == 0x80) --cut;
    term.resize(cut);
    // The cut may have fallen just behind a blank, so the end is trimmed again.
    term.erase(term.find_last_not_of(' ') + 1);
  }
  return term;
}

}  // namespace qv::tools
