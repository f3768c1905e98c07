// The Internet search box's service table: the built-in Web search services
// (menu text, the setting that may replace the address, the address
// template with "%s"), the templates as the user's settings override them,
// and the address a search term makes with a service. Also the host that
// the traceroute, ping and website-information choices use for a term.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv::settings {
class Settings;
}

namespace qv::tools {

// The menu text of a row that is a separator.
inline constexpr char kSeparatorRow[] = "*";
// The fields' sizes: a menu text of up to 63 characters, a template of up
// to 511.
inline constexpr size_t kServiceTextSize = 64;
inline constexpr size_t kServiceAddressSize = 512;
// The longest term the box searches for (bytes).
inline constexpr size_t kSearchTermMax = 127;

// One row of the table: a service, or a separator ("*", no address).
struct SearchService {
  std::string text;     // the menu text, "&" before the access key
  std::string setting;  // the named value under the program's key that replaces `address`
  std::string address;  // "https://host/path?query" with one "%s" for the encoded term
  bool separator() const { return text == kSeparatorRow; }
};

// The built-in table, in menu order; the last row is a separator that sets
// the services apart from the program's own tools.
const std::vector<SearchService>& builtInSearchServices();

// Whether `address` may stand as a service template: "http://" or
// "https://" (any case), a host, exactly one "%s", no blank or control
// character, at most 511 characters.
bool isValidSearchTemplate(std::string_view address);

// The built-in table with each service's address replaced by its setting
// where that value is present and a valid template. Values that are present
// and not valid are left unused, and each is named in `rejected` when given.
std::vector<SearchService> loadSearchServices(settings::Settings& settings,
                                              std::vector<std::string>* rejected = nullptr);

// The term form-encoded (a blank becomes "+", ASCII letters and digits stay,
// every other byte "%" and two hexadecimal digits) in full.
std::string encodeSearchTerm(std::string_view term);
// The service's address for `term`: the encoded term in place of the "%s".
// Nothing for a separator or a row without a valid template.
std::optional<std::string> searchAddress(const SearchService& service, std::string_view term);

// The host a traceroute or ping runs for: a term without any "." becomes
// "www." + term + ".com", any other is used as it is.
std::string pingHostFor(std::string_view term);

// Whether a dropped text is a Web link ("http://" or "https://", any case)
// rather than words to search for.
bool isWebLink(std::string_view text);
// The search term in a dropped text: its first line, control characters
// dropped, blanks trimmed at both ends, cut to kSearchTermMax bytes without
// splitting a UTF-8 character.
std::string searchTermFromDrop(std::string_view text);

}  // namespace qv::tools
