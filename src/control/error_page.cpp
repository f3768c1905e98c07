// The generated error page and the statistics footer: the answer texts, the
// reason of a failed transfer as its progress record gives it (with the
// names it shows escaped for the page), the hints that go with that reason,
// and the numbers of the footer.
#include "control/error_page.h"

#include <cstring>
#include <string_view>

#include "common/fixed_text.h"
#include "common/html_escape.h"
#include "common/string_format.h"
#include "common/text_search.h"
#include "settings/settings.h"
#include "store/resource_store.h"

namespace qv::control {

namespace {

std::string domainOf(const proxy::PROGRESS* p) { return p ? std::string(textOf(p->domain)) : std::string(); }
uint32_t reasonOf(const proxy::PROGRESS* p) { return p ? p->reason.load() : 0u; }

// A bare word that may be tried in the commercial domain: no dot, not an
// address literal ("[::1]" and the like), and nothing that cannot stand in
// the Location line of the redirect.
bool isSingleWord(std::string_view domain) {
  for (char c : domain) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '.' || c == ':' || c == '[' || c == ']' || b <= ' ' || b == 0x7f) return false;
  }
  return true;
}

}  // namespace

bool isGenericDomain(const char* tld) {
  static constexpr const char* kGeneric[] = {"com", "gov", "org", "edu"};
  if (!tld) return false;
  for (const char* g : kGeneric)
    if (startsWithNoCase(tld, g)) return true;
  return false;
}

ErrorPageSettings loadErrorPageSettings(settings::Settings& settings) {
  ErrorPageSettings v;
  if (auto key = settings.openProgramKey()) {
    if (auto s = key->getString(kWhoisHostValue); s && !s->empty()) v.whoisHost = *s;
    if (auto s = key->getString(kContactAddressValue); s && !s->empty()) v.contactAddress = *s;
  }
  return v;
}

ErrorPage::ErrorPage(settings::Settings& settings, store::ResourceStore& store, ErrorPageSettings values)
    : settings_(settings), store_(store), values_(std::move(values)) {}

int ErrorPage::writeErrorPage(int handle, proxy::PROGRESS* progress) {
  static constexpr char kRedirectAnswer[] =
      "HTTP/1.0 302 Moved Temporarily\r\nContent-Length: 0\r\nLocation: http://www.%s.com/\r\nPragma: no-cache\r\n\r\n";
  static constexpr char kPageAnswer[] =
      "HTTP/1.0 400 Bad Request\r\nContent-type: text/html\r\nPragma: no-cache\r\n\r\n<html><body "
      "bgColor='#FFFFFF'><hr><font size='+1'><b>The page you requested could not be "
      "loaded.</b></font><br><hr><br>%s<br><br>%s<br><hr></body></html>";

  std::string domain = domainOf(progress);
  std::string answer;
  if (reasonOf(progress) == proxy::REASON_NOT_RESOLVED && isSingleWord(domain)) {
    // A single word that did not resolve: try it in the commercial domain.
    appendFormat(answer, kRedirectAnswer, domain.c_str());
  } else {
    std::string reason, hint;
    reasonText(reason, progress);
    hints(hint, progress);
    appendFormat(answer, kPageAnswer, reason.c_str(), hint.c_str());
  }
  // The answer is the proxy's own, not bytes of the failed transfer: written
  // without its progress record (and without a blocked flag) it is neither
  // URL-blocked nor taken for a reveal fetch, whose redirects get the reveal
  // marker appended to their Location.
  int32_t written = 0;
  int ok = store_.writeData(handle, answer.data(), static_cast<int32_t>(answer.size()), &written, nullptr, nullptr);
  store_.finishEntry(handle, progress);
  return ok;
}

void ErrorPage::reasonText(std::string& out, const proxy::PROGRESS* progress) {
  static constexpr char kProxyTarget[] = "your HTTP proxy (%s)";
  static constexpr char kServerTarget[] = "the server";
  static constexpr char kTimeout[] = "Timeout occured while attempting connection to %s";
  static constexpr char kConnectError[] = "An error occured while attempting connection to %s";
  static constexpr char kWinsockError[] = "A Winsock error occured while attempting connection to %s";
  static constexpr char kProxyUnresolved[] =
      "Quorvanta is configured to use this HTTP proxy: <b>%s</b><br>This proxy address could not be resolved.";
  static constexpr char kUnresolved[] = "Could not resolve the hostname ( %s )";
  static constexpr char kCancelled[] = "The request was cancelled";
  static constexpr char kNotSent[] = "An error occured while issuing the request to %s";
  static constexpr char kWhoisStart[] = "Could not resolve the hostname ( <i><a href='";
  static constexpr char kWhoisScheme[] = "http://";
  static constexpr char kWhoisPath[] = "/cgi-bin/whois/whois/?STRING=%s";
  static constexpr char kWhoisMiddle[] = "'>";
  static constexpr char kWhoisEnd[] = "</a></i> )";

  uint32_t reason = reasonOf(progress);
  bool viaProxy = (reason & proxy::REASON_VIA_FIREWALL) != 0;
  // Every value that comes from the request or the settings is escaped for
  // the place it lands in; the page's own texts stand as they are.
  const std::string firewall = htmlText(settings_.text(settings_.FirewallHost));
  std::string target;
  if (viaProxy)
    appendFormat(target, kProxyTarget, firewall.c_str());
  else
    target = kServerTarget;
  std::string domain = domainOf(progress);

  switch (reason & proxy::REASON_MASK) {
    case proxy::REASON_CONNECT_TIMEOUT: appendFormat(out, kTimeout, target.c_str()); break;
    case proxy::REASON_CONNECT_ERROR: appendFormat(out, kConnectError, target.c_str()); break;
    case proxy::REASON_SOCKET_ERROR: appendFormat(out, kWinsockError, target.c_str()); break;
    case proxy::REASON_NOT_RESOLVED: {
      if (viaProxy) {
        appendFormat(out, kProxyUnresolved, firewall.c_str());
        break;
      }
      size_t last = domain.rfind('.');
      if (last != std::string::npos && last >= 2 && isGenericDomain(domain.c_str() + last + 1)) {
        // A name in a generic domain: link to the registry's record of it.
        size_t prev = last > 0 ? domain.rfind('.', last - 1) : std::string::npos;
        std::string registered = prev == std::string::npos ? domain : domain.substr(prev + 1);
        std::string href = kWhoisScheme + values_.whoisHost;
        appendFormat(href, kWhoisPath, queryValue(registered).c_str());
        out += kWhoisStart;
        appendHtmlAttribute(out, href);
        out += kWhoisMiddle;
        appendHtmlText(out, domain);
        out += kWhoisEnd;
      } else {
        appendFormat(out, kUnresolved, htmlText(domain).c_str());
      }
      break;
    }
    case proxy::REASON_BROWSER_GONE:
    case proxy::REASON_CANCELLED: out += kCancelled; break;
    case proxy::REASON_NOT_SENT: appendFormat(out, kNotSent, target.c_str()); break;
    default: break;  // no recorded reason
  }
}

void ErrorPage::hints(std::string& out, const proxy::PROGRESS* progress) {
  static constexpr char kHintsStart[] = "<font size=-1>";
  static constexpr char kSetupHint[] =
      "<li>Click the SETUP button on the Quorvanta Control panel and verify that Quorvanta is using the correct "
      "HTTP proxy";
  static constexpr char kRebootHint[] = "<li>Try rebooting the computer";
  static constexpr char kTypedHint[] = "<li>Verify that you typed the website correctly";
  static constexpr char kDnsHint[] = "<li>Make sure your DNS settings are correct";
  static constexpr char kConnectedHint[] = "<li>Make sure you are connected to the Internet";
  static constexpr char kHintsEnd[] = "</font><br>";

  uint32_t reason = reasonOf(progress);
  bool viaProxy = (reason & proxy::REASON_VIA_FIREWALL) != 0;
  uint32_t code = reason & proxy::REASON_MASK;
  out += kHintsStart;
  if (viaProxy) out += kSetupHint;
  if (code == proxy::REASON_SOCKET_ERROR) out += kRebootHint;
  if (code == proxy::REASON_NOT_RESOLVED) {
    if (!viaProxy) out += kTypedHint;
    out += kDnsHint;
  }
  if ((code >= proxy::REASON_CONNECT_TIMEOUT && code <= proxy::REASON_NOT_RESOLVED) || code == proxy::REASON_NOT_SENT)
    out += kConnectedHint;
  out += kHintsEnd;
}

void ErrorPage::statisticsFooter(std::string& out) {
  static constexpr char kFooter[] =
      "<font size=-2><br>%d Advertisements have been blocked.<br>%d hours, %d minutes, and %d seconds have been "
      "saved by prefetching<br>Currently there are %d prefetched pages<br>";
  static constexpr char kContactStart[] = "<a href='mailto:";
  static constexpr char kContactEnd[] = "'>Contact Quorvanta</a>";
  static constexpr char kFooterEnd[] = "</font><br>";

  int32_t saved = settings_.rec.SavedSeconds;
  int ads = settings_.rec.AdsBlocked.load();
  appendFormat(out, kFooter, ads, static_cast<int>(saved / 3600), static_cast<int>(saved % 3600 / 60),
          static_cast<int>(saved % 60), static_cast<int>(store_.gPrefetches.load()));
  out += kContactStart;
  out += values_.contactAddress;
  out += kContactEnd;
  out += kFooterEnd;
}

}  // namespace qv::control
