// The header logs' record formats, the test that leaves the program's own
// traffic out of them, and the hiding of credentials: the values of the
// Authorization and Proxy-Authorization headers never reach a log file or
// the header viewer.
#pragma once

#include <string>
#include <string_view>

namespace qv::monitor {

// The product's own Web domain and the pseudo-host of the command interface:
// a URL that contains either (letter case aside) is neither logged nor shown.
inline constexpr char kOwnWebDomain[] = "quorvanta.example";
inline constexpr char kPseudoHost[] = "---quorvanta---";

// What stands in the place of a credential.
inline constexpr char kHiddenValue[] = "(hidden)";

bool isOwnTraffic(std::string_view url);

// `text` with the value of every Authorization and Proxy-Authorization
// header line (name matched letter case aside, continuation lines included)
// replaced by "(hidden)"; every other byte stays. Only the header part is
// looked at: the lines up to the first empty one.
std::string hideCredentials(std::string_view text);

// "%s %s%s": the URL, a space, the local time in asctime form with its line
// feed, then the request text.
std::string requestRecord(std::string_view url, std::string_view asctimeLine, std::string_view request);
// "%s %s%s\n\n": the same with the response header text and two line feeds.
std::string responseRecord(std::string_view url, std::string_view asctimeLine, std::string_view headers);

}  // namespace qv::monitor
