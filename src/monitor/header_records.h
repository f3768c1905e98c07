// The header logs' record formats and the test that leaves the program's own
// traffic out of them.
#pragma once

#include <string>
#include <string_view>

namespace qv::monitor {

// The product's own Web domain and the pseudo-host of the command interface:
// a URL that contains either (letter case aside) is neither logged nor shown.
inline constexpr char kOwnWebDomain[] = "quorvanta.example";
inline constexpr char kPseudoHost[] = "---quorvanta---";

bool isOwnTraffic(std::string_view url);

// "%s %s%s": the URL, a space, the local time in asctime form with its line
// feed, then the request text.
std::string requestRecord(std::string_view url, std::string_view asctimeLine, std::string_view request);
// "%s %s%s\n\n": the same with the response header text and two line feeds.
std::string responseRecord(std::string_view url, std::string_view asctimeLine, std::string_view headers);

}  // namespace qv::monitor
