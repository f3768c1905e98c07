// Moving HTTP date years by 20 and telling moved dates from unmoved ones.
#include <gtest/gtest.h>

#include <string>

#include "prefetch/date_years.h"

namespace qv::prefetch {
namespace {

// Pins down how HTTP dates are moved 20 years back and forward, how moved dates are told from
// delivered ones, and how a date becomes seconds. Tables of cases feed literal texts to the three
// functions under test, and the two that move years go through this helper, which works on its own
// copy because the year is rewritten in place. One test chains the steps, moving a date back and
// then asking whether it still counts as moved. The tests share no state, so their order does not
// matter.
std::string shifted(std::string text, int forward) {
  // The string keeps its length whatever happens here, so a year has to be replaced by one with as
  // many digits.
  shiftYear(text.data(), forward);
  return text;
}

// Only the year changes, so the weekday stops matching: 6 Nov 1974 was a Wednesday but still reads
// Sun. Two-digit years wrap within their two digits, 05 going to 85 and back.
TEST(DateYearsTest, EachFormMovesBackAndForwardAgain) {
  struct Case {
    const char* delivered;  // as the server sent it
    const char* moved;      // 20 years back
  } cases[] = {
      {" Sun, 06 Nov 1994 08:49:37 GMT", " Sun, 06 Nov 1974 08:49:37 GMT"},
      {" Sunday, 06-Nov-94 08:49:37 GMT", " Sunday, 06-Nov-74 08:49:37 GMT"},
      {" Sun Nov  6 08:49:37 1994", " Sun Nov  6 08:49:37 1974"},
      {"Sun Nov  6 08:49:37 1994  ", "Sun Nov  6 08:49:37 1974  "},
      {" Thursday, 05-May-05 10:00:00 GMT", " Thursday, 05-May-85 10:00:00 GMT"},  // 2005 -> 1985
      {" Sun, 27 Dec 2009 00:00:00 GMT", " Sun, 27 Dec 1989 00:00:00 GMT"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shifted(c.delivered, 0), c.moved) << c.delivered;
    EXPECT_EQ(shifted(c.moved, 1), c.delivered) << c.moved;
  }
}

// Moving back applies from 1970 on, moving forward only to 1970 through 1989. The upper limit
// keeps a date that was never moved, such as one from 1994, from ending up in 2014.
TEST(DateYearsTest, YearsOutsideTheMovedRangesStay) {
  struct Case {
    const char* text;
    // 0 moves 20 years back, 1 moves 20 years forward.
    int forward;
    const char* result;
  } cases[] = {
      {" Sat, 01 Jan 1965 00:00:00 GMT", 0, " Sat, 01 Jan 1965 00:00:00 GMT"},  // below 1970
      {" Sat, 01 Jan 1965 00:00:00 GMT", 1, " Sat, 01 Jan 1965 00:00:00 GMT"},
      {" Thu, 01 Jan 1970 00:00:00 GMT", 0, " Thu, 01 Jan 1950 00:00:00 GMT"},  // and 1950 never comes back
      {" Thu, 01 Jan 1950 00:00:00 GMT", 1, " Thu, 01 Jan 1950 00:00:00 GMT"},
      {" Mon, 01 Jan 1990 00:00:00 GMT", 1, " Mon, 01 Jan 1990 00:00:00 GMT"},  // 1990 on: not moved forward
      {" Mon, 01 Jan 1989 00:00:00 GMT", 1, " Mon, 01 Jan 2009 00:00:00 GMT"},
      {" Sunday, 06-Nov-94 08:49:37 GMT", 1, " Sunday, 06-Nov-94 08:49:37 GMT"},
      {" Friday, 01-Jan-69 00:00:00 GMT", 0, " Friday, 01-Jan-49 00:00:00 GMT"},  // 2069 -> 2049
      {" Friday, 01-Jan-70 00:00:00 GMT", 0, " Friday, 01-Jan-50 00:00:00 GMT"},  // 1970 -> 1950
  };
  for (const Case& c : cases) EXPECT_EQ(shifted(c.text, c.forward), c.result) << c.text;
}

// Both directions must return the text byte for byte, including when the year is cut off, stands
// behind a line break or has two digits in the form that needs four.
TEST(DateYearsTest, TextThatIsNoDateIsLeftAlone) {
  for (const char* text : {"", "   ", " Sun,\r\n 06 Nov 1994 08:49:37 GMT", " Sun, 06 Nov", " Sun, 06 Nov 94 08:49:37",
                           " garbage", " Sun Nov  6 08:49:37 GMT", " Sun, 06-N\r\n"}) {
    EXPECT_EQ(shifted(text, 0), text) << text;
    EXPECT_EQ(shifted(text, 1), text) << text;
  }
  // Only the date's own line is read.
  EXPECT_EQ(shifted(" Sun Nov  6 08:49:37 1994\r\nX: 1994", 0), " Sun Nov  6 08:49:37 1974\r\nX: 1994");
}

// Read as two digits, the 19 of 1994 would mean 2019, move to 1999 and be written as 99 in front
// of the remaining 94.
TEST(DateYearsTest, FourDigitYearInTheRfc850FormMovesAsFourDigits) {
  // Taking its century for a two-digit year would have made it 9994.
  EXPECT_EQ(shifted(" Sunday, 06-Nov-1994 08:49:37 GMT", 0), " Sunday, 06-Nov-1974 08:49:37 GMT");
  EXPECT_EQ(shifted(" Sunday, 06-Nov-1974 08:49:37 GMT", 1), " Sunday, 06-Nov-1994 08:49:37 GMT");
}

// The limit is a day, not a year: 26 Dec 1989 is earlier, midnight of the 27th is not. shiftYear
// goes by the year alone and would still move 27 Dec 1989 forward.
TEST(DateYearsTest, UnmovedDatesStartOn19891227) {
  struct Case {
    const char* text;
    // Also true for text that cannot be read as a date.
    bool earlier;
  } cases[] = {
      {"Tue, 26 Dec 1989 23:59:59 GMT", true},
      {"Wed, 27 Dec 1989 00:00:00 GMT", false},
      {" Wed, 27 Dec 1989 00:00:01 GMT", false},
      {"Sun, 06 Nov 1974 08:49:37 GMT", true},
      {"Mon, 01 Jan 1990 00:00:00 GMT", false},
      {"Tuesday, 26-Dec-89 23:59:59 GMT", true},
      {"Wednesday, 27-Dec-89 00:00:00 GMT", false},
      {"Saturday, 01-Jan-00 00:00:00 GMT", false},  // 2000
      {"Friday, 01-Jan-69 00:00:00 GMT", false},    // 2069
      {"Thursday, 01-Jan-70 00:00:00 GMT", true},   // 1970
      {"Tue Dec 26 23:59:59 1989", true},
      {"Wed Dec 27 00:00:00 1989", false},
      {"Sun Nov  6 08:49:37 1994", false},
      {"garbage", true},                          // no blank at all
      {"Sun, 06 Nov 1994\r\n", true},             // not read whole
      {"Wed, 27 dec 1989 00:00:00 GMT", true},    // month names are case-sensitive
      {"", true},
  };
  for (const Case& c : cases) EXPECT_EQ(isEarlierThanUnmoved(c.text), c.earlier) << c.text;
}

// Moving back 20 years puts 27 Dec 2009 exactly on the limit, so from that day on a moved date
// looks like an unmoved one. The day before still lands on 26 Dec 1989 and is recognised.
TEST(DateYearsTest, DatesFrom20091227OnNoLongerCountAsMovedWhenTheyReturn) {
  EXPECT_FALSE(isEarlierThanUnmoved(shifted(" Sun, 27 Dec 2009 00:00:00 GMT", 0).c_str()));
  EXPECT_FALSE(isEarlierThanUnmoved(shifted(" Mon, 01 Mar 2021 10:00:00 GMT", 0).c_str()));
  EXPECT_TRUE(isEarlierThanUnmoved(shifted(" Sat, 26 Dec 2009 23:59:59 GMT", 0).c_str()));
  EXPECT_TRUE(isEarlierThanUnmoved(shifted(" Sunday, 06-Nov-94 08:49:37 GMT", 0).c_str()));
}

// Seconds count from 1970 in GMT. The 7305 days are 20 * 365 plus the five leap days from 1976 to
// 1992.
TEST(DateYearsTest, DatesReadAsSeconds) {
  struct Case {
    const char* text;
    // Needs 64 bits, as the 2038 case is one past the largest signed 32-bit value. -1 means no
    // usable date, while 0 is a valid result.
    int64_t seconds;
  } cases[] = {
      {" Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"  Sun Nov  6 08:49:37 1994", 784111777},
      {" Sun, 06 Nov 1974 08:49:37 GMT", 784111777 - 7305 * 86400},  // moved back: 20 years of days
      {" Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {" Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
      {" Tue, 19 Jan 2038 03:14:08 GMT", int64_t{1} << 31},
      {" Friday, 01-Jan-69 00:00:00 GMT", 3124224000},  // 2069
      {" Sun, 06 Nov 1994 08:49:37 GMT\r\nX: 1", 784111777},  // its own line only
      // Not a whole date, a field out of range, or before 1970.
      {"", -1},
      {" garbage", -1},
      {" Sun, 06 Nov 1994", -1},
      {" Sun, 06 Nov 1994 08:49 GMT", -1},
      {" Sun, 06 nov 1994 08:49:37 GMT", -1},
      {" Sun, 06 Nov 1994 24:00:00 GMT", -1},
      {" Sun, 00 Nov 1994 08:49:37 GMT", -1},
      {" Wed, 31 Dec 1969 23:59:59 GMT", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(dateSeconds(c.text), c.seconds) << c.text;
}

}  // namespace
}  // namespace qv::prefetch
