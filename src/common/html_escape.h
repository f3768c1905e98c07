// Outside text (a host name from a request, a name from the settings) placed
// into a page the proxy writes itself, escaped for the spot it lands in so
// that it always reads as the text it is and never as markup: text content,
// a quoted attribute value, or a value in the query of a link's URL.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// Text content: '&', '<' and '>' become "&amp;", "&lt;" and "&gt;".
void appendHtmlText(std::string& out, std::string_view text);
// An attribute value in either kind of quotes: as text content, and '"' and
// '\'' become "&quot;" and "&#39;".
void appendHtmlAttribute(std::string& out, std::string_view text);
// A value in a URL's query: letters, digits and "-._~" stay, every other byte
// becomes '%' and two upper-case hexadecimal digits.
void appendQueryValue(std::string& out, std::string_view text);

inline std::string htmlText(std::string_view text) {
  std::string out;
  appendHtmlText(out, text);
  return out;
}
inline std::string htmlAttribute(std::string_view text) {
  std::string out;
  appendHtmlAttribute(out, text);
  return out;
}
inline std::string queryValue(std::string_view text) {
  std::string out;
  appendQueryValue(out, text);
  return out;
}

}  // namespace qv
