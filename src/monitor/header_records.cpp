// Header record texts and the own-traffic test.
#include "monitor/header_records.h"

#include "common/text_search.h"

namespace qv::monitor {

// Tests URLs for the program's own traffic by substring and joins the pieces of request and
// response records as they come.
bool isOwnTraffic(std::string_view url) {
  return findNoCase(url, kOwnWebDomain) != npos || findNoCase(url, kPseudoHost) != npos;
}

std::string requestRecord(std::string_view url, std::string_view asctimeLine, std::string_view request) {
  std::string r;
  r.reserve(url.size() + asctimeLine.size() + request.size() + 1);
  r.append(url).append(" ").append(asctimeLine).append(request);
  return r;
}

std::string responseRecord(std::string_view url, std::string_view asctimeLine, std::string_view headers) {
  std::string r = requestRecord(url, asctimeLine, headers);
  // The blank line this makes is the boundary trimLog looks for in TrimMode::Blocks.
  r += "\n\n";
  return r;
}

}  // namespace qv::monitor
