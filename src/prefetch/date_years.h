// The 20-year move of HTTP dates that lets the proxy recognise its own
// Last-Modified dates when a browser sends them back in If-Modified-Since,
// the test that tells a moved date (earlier than 1989-12-27) from one the
// proxy never touched, and the reading of a date as seconds (for the
// lifetime a moved date stands in for). All read the three HTTP date forms: RFC 1123
// ("Sun, 06 Nov 1994 08:49:37 GMT"), RFC 850 ("Sunday, 06-Nov-94 08:49:37
// GMT") and asctime ("Sun Nov  6 08:49:37 1994").
#pragma once

#include <cstdint>

namespace qv::prefetch {

inline constexpr int kMoveYears = 20;
inline constexpr int kFirstMovedYear = 1970;   // earlier years are never moved
inline constexpr int kForwardBelowYear = 1990;  // moving forward only touches earlier years
// 1989-12-27 00:00:00 UTC, 630720000 seconds after 1970-01-01: dates from
// then on were not moved back by the proxy.
inline constexpr int64_t kUnmovedFromSeconds = 630720000;

// Moves the year of the date that starts right after a header name (blanks
// may come first) in place: forward 0 moves it 20 years back, 1 moves a
// year below 1990 20 years forward. Years below 1970 stay. The text is read
// up to its line end (CR, LF or NUL) and never lengthened; text that is no
// date is left alone.
void shiftYear(char* text, int forward);

// Whether the date after a header name is earlier than 1989-12-27 00:00:00,
// compared field by field. Text without a blank on its line, or that does not
// read whole as one of the three forms, counts as earlier.
bool isEarlierThanUnmoved(const char* text);

// The date after a header name (blanks may come first) as seconds since
// 1970-01-01 00:00:00 UTC; -1 when the text does not read whole as one of
// the three forms, a field is out of its range, or the date lies before 1970.
int64_t dateSeconds(const char* text);

}  // namespace qv::prefetch
