// What the logs and the header viewer never show: the values of the headers
// that carry credentials or session cookies, and the password of a URL
// ("http://user:password@host/"). Each is replaced by "(hidden)"; every other
// byte stays, so the records keep their form.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// What stands in the place of a credential.
inline constexpr char kHiddenValue[] = "(hidden)";

// `text` (a request or a response header block) with
// - the whole value of every Authorization, Proxy-Authorization, Cookie and
//   Set-Cookie header line (name matched letter case aside, continuation
//   lines included) replaced by "(hidden)";
// - the password in the URL of the first line (the request line's target)
//   and of every Referer value hidden as hideUrlPassword does.
// Only the header part is looked at: the lines up to the first empty one.
std::string hideCredentials(std::string_view text);

// `url` with the password of its user information, the text between the
// first ':' and the last '@' of the authority, replaced by "(hidden)". The
// authority follows "scheme://", or starts the text in the logs' own
// host:port/path form, and ends at the first '/', '?', '#' or blank; an '@'
// after it (in the path or query) is no password. A URL without a password
// comes back unchanged.
std::string hideUrlPassword(std::string_view url);

}  // namespace qv
