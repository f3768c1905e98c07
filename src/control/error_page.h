// The answer the proxy writes itself when a fetch cannot reach its server:
// a redirect to the commercial domain for a bare host name that did not
// resolve, else an HTML page naming the reason and listing hints. Also the
// statistics footer that the crawler's result pages carry.
#pragma once

#include <cstdint>
#include <string>

#include "proxy/progress.h"

namespace qv::settings {
class Settings;
}
namespace qv::store {
class ResourceStore;
}

namespace qv::control {

// Named values under the program's key that a user may set to change the
// two addresses the generated pages point at.
inline constexpr char kWhoisHostValue[] = "WhoisHost";
inline constexpr char kContactAddressValue[] = "ContactAddress";

struct ErrorPageSettings {
  // Host of the domain registry's whois Web service (also the domain lookup's).
  std::string whoisHost = "whois.internic.net";
  // Mail address of the footer's contact link.
  std::string contactAddress = "support@quorvanta.example";
};

// The two values from the registry (WhoisHost, ContactAddress, strings under
// Software\Quorvanta); each absent or empty value keeps its default.
ErrorPageSettings loadErrorPageSettings(settings::Settings& settings);

// The generic-domain test of the domain lookup: the top-level label begins
// with com, gov, org or edu, ignoring case.
bool isGenericDomain(const char* tld);

class ErrorPage {
 public:
  ErrorPage(settings::Settings& settings, store::ResourceStore& store, ErrorPageSettings values = {});

  const ErrorPageSettings& values() const { return values_; }
  void setValues(ErrorPageSettings v) { values_ = std::move(v); }

  // Appends the answer for the failed transfer to the writer's entry and
  // finishes it. 1 when the answer was stored, 0 when the handle or entry is
  // gone (the entry is finished anyway when it still exists). The answer is
  // appended as the proxy's own, without the transfer's progress record, so
  // that the header processing never takes it for a reveal fetch.
  int writeErrorPage(int handle, proxy::PROGRESS* progress);

  // HTML fragments, appended to `out`. A missing progress record counts as
  // no reason and an empty host.
  void reasonText(std::string& out, const proxy::PROGRESS* progress);
  void hints(std::string& out, const proxy::PROGRESS* progress);
  // Ads blocked, seconds saved as hours/minutes/seconds, prefetched pages
  // now held (`gPrefetches` of the store), and the contact link.
  void statisticsFooter(std::string& out);

 private:
  settings::Settings& settings_;
  store::ResourceStore& store_;
  ErrorPageSettings values_;
};

}  // namespace qv::control
