// Outside text (a host name from a request, a name from the settings, a value
// taken from a page) placed into a page the proxy writes itself, escaped for
// the spot it lands in so that it always reads as the text it is and never as
// markup: text content, a quoted attribute value, or a value in the query of
// a link's URL; and the test that a URL placed in a link names no script.
#pragma once

#include <cstddef>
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

// The length of the well-formed character reference that begins at `at` (a
// '&'): "&#" and decimal digits, "&#x" or "&#X" and hexadecimal digits, or
// '&', a letter and letters or digits, each ended by ';' (at most 32
// characters between '&' and ';'). 0 when none begins there.
size_t characterReferenceLength(std::string_view text, size_t at);

// Markup text taken from a page (an attribute value as the page wrote it)
// placed back into markup: as appendHtmlText and appendHtmlAttribute, except
// that a well-formed character reference stays as written, so the browser
// reads the same character the page meant ("&amp;" in a link stays "&amp;").
// A reference only ever stands for a character of the value or the text,
// never for markup, so keeping it is as safe as escaping it.
void appendHtmlTextKeepingReferences(std::string& out, std::string_view source);
void appendHtmlAttributeKeepingReferences(std::string& out, std::string_view source);

// Whether a URL may stand in a link or a picture of a page the proxy writes:
// relative, or with the scheme http, https or ftp, read as a browser reads a
// URL (blanks and control characters before it and tabs and line breaks
// anywhere in it do not count). A URL whose scheme cannot be told for
// certain is refused: a control character or (in markup) a named reference
// we cannot read before the scheme's end.
bool isSafeURL(std::string_view url);
// The same for an attribute value as the page wrote it, which the browser
// reads with its character references decoded ("&#106;avascript:" is
// "javascript:"). For values placed with appendHtmlAttributeKeepingReferences.
bool isSafeURLAttribute(std::string_view source);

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
inline std::string htmlTextKeepingReferences(std::string_view source) {
  std::string out;
  appendHtmlTextKeepingReferences(out, source);
  return out;
}
inline std::string htmlAttributeKeepingReferences(std::string_view source) {
  std::string out;
  appendHtmlAttributeKeepingReferences(out, source);
  return out;
}

}  // namespace qv
