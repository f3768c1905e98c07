// Reading the three HTTP date forms far enough to find their year (to move
// it in place) or all their fields (to compare them with the unmoved limit).
// Every scan stops at the line end, so a date is never read past its header.
#include "prefetch/date_years.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace qv::prefetch {

namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The unmoved limit as fields: year, month, day, hour, minute, second.
constexpr std::array<int, 6> kUnmovedFrom = {1989, 12, 27, 0, 0, 0};
constexpr int kTwoDigitPivot = 70;  // two-digit years below it are 20xx

bool isLineEnd(char c) { return c == '\0' || c == '\r' || c == '\n'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

template <typename C>
C* skipBlanks(C* p) {
  while (isBlank(*p)) ++p;
  return p;
}
template <typename C>
C* skipWord(C* p) {
  while (!isLineEnd(*p) && !isBlank(*p)) ++p;
  return p;
}
int countDigits(const char* p) {
  int n = 0;
  while (isDigit(p[n])) ++n;
  return n;
}

enum class Form { None, Asctime, Rfc850, Rfc1123 };

struct DateStart {
  Form form = Form::None;
  size_t at = 0;  // offset of the first character after the weekday and its blanks
};

// Skips blanks, the weekday and the blanks after it; the next character
// tells the form.
DateStart locate(const char* text) {
  DateStart d;
  const char* p = skipBlanks(text);
  if (isLineEnd(*p)) return d;
  p = skipBlanks(skipWord(p));
  if (isLineEnd(*p)) return d;
  d.at = static_cast<size_t>(p - text);
  if (isLetter(*p))
    d.form = Form::Asctime;
  else if (!isLineEnd(p[1]) && p[2] == '-')
    d.form = Form::Rfc850;
  else
    d.form = Form::Rfc1123;
  return d;
}

// Two-digit years: 70 to 99 are 1970 to 1999, 00 to 69 are 2000 to 2069.
int fullYear(int twoDigits) { return twoDigits + (twoDigits < kTwoDigitPivot ? 2000 : 1900); }

int movedYear(int year, bool forward) {
  if (year < kFirstMovedYear) return year;
  if (!forward) return year - kMoveYears;
  return year < kForwardBelowYear ? year + kMoveYears : year;
}

int digitsValue(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}
void writeDigits(char* p, int n, int value) {
  for (int i = n - 1; i >= 0; --i) {
    p[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The RFC 850 year: two digits seven characters after the day's start. A
// server that writes four digits there gets them moved as a four-digit year
// instead of having its century taken for the year.
char* rfc850Year(char* at, int* digits) {
  for (int i = 0; i < 7; ++i)
    if (isLineEnd(at[i])) return nullptr;
  *digits = countDigits(at + 7);
  return at + 7;
}

char* rfc1123Year(char* at, int* digits) {
  char* p = skipBlanks(skipWord(at));  // past the day
  p = skipBlanks(skipWord(p));         // past the month
  *digits = countDigits(p);
  return p;
}

// The last blank-separated word of the line, when it is all digits.
char* asctimeYear(char* at, int* digits) {
  char* end = at;
  while (!isLineEnd(*end)) ++end;
  while (end > at && isBlank(end[-1])) --end;
  char* word = end;
  while (word > at && !isBlank(word[-1])) --word;
  *digits = countDigits(word) == end - word ? static_cast<int>(end - word) : 0;
  return word;
}

// ---- reading all fields, for the comparison ----

struct Reader {
  const char* p;

  bool number(int maxDigits, int* out) {
    int n = 0;
    int v = 0;
    while (n < maxDigits && isDigit(p[n])) v = v * 10 + (p[n++] - '0');
    if (n == 0) return false;
    p += n;
    *out = v;
    return true;
  }
  bool month(int* out) {
    for (size_t i = 0; i < kMonths.size(); ++i) {
      if (std::strncmp(p, kMonths[i], 3) == 0) {
        p += 3;
        *out = static_cast<int>(i) + 1;
        return true;
      }
    }
    return false;
  }
  bool literal(char c) {
    if (*p != c) return false;
    ++p;
    return true;
  }
  bool blanks() {
    if (!isBlank(*p)) return false;
    p = skipBlanks(p);
    return true;
  }
  bool clock(int* h, int* m, int* s) {
    return number(2, h) && literal(':') && number(2, m) && literal(':') && number(2, s);
  }
};

// year, month, day, hour, minute, second; false when the text is not read whole.
bool readFields(const char* text, const DateStart& d, std::array<int, 6>& f) {
  Reader r{text + d.at};
  switch (d.form) {
    case Form::Asctime:
      return r.month(&f[1]) && r.blanks() && r.number(2, &f[2]) && r.blanks() && r.clock(&f[3], &f[4], &f[5]) &&
             r.blanks() && r.number(4, &f[0]);
    case Form::Rfc850: {
      if (!(r.number(2, &f[2]) && r.literal('-') && r.month(&f[1]) && r.literal('-'))) return false;
      const char* yearAt = r.p;
      if (!r.number(4, &f[0])) return false;
      if (r.p - yearAt == 2) f[0] = fullYear(f[0]);
      return r.blanks() && r.clock(&f[3], &f[4], &f[5]);
    }
    case Form::Rfc1123:
      return r.number(2, &f[2]) && r.blanks() && r.month(&f[1]) && r.blanks() && r.number(4, &f[0]) &&
             r.blanks() && r.clock(&f[3], &f[4], &f[5]);
    case Form::None:
      break;
  }
  return false;
}

// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar.
int64_t daysSinceEpoch(int year, int month, int day) {
  const int y = year - (month <= 2 ? 1 : 0);
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yearOfEra = y - era * 400;
  const int dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return int64_t{era} * 146097 + dayOfEra - 719468;
}

}  // namespace

void shiftYear(char* text, int forward) {
  if (!text) return;
  const DateStart d = locate(text);
  char* at = text + d.at;
  int digits = 0;
  char* year = nullptr;
  switch (d.form) {
    case Form::Asctime: year = asctimeYear(at, &digits); break;
    case Form::Rfc850: year = rfc850Year(at, &digits); break;
    case Form::Rfc1123: year = rfc1123Year(at, &digits); break;
    case Form::None: return;
  }
  if (!year) return;
  if (digits == 4) {
    writeDigits(year, 4, movedYear(digitsValue(year, 4), forward != 0));
  } else if (digits == 2 && d.form == Form::Rfc850) {
    writeDigits(year, 2, movedYear(fullYear(digitsValue(year, 2)), forward != 0) % 100);
  }
}

bool isEarlierThanUnmoved(const char* text) {
  if (!text) return true;
  const DateStart d = locate(text);
  std::array<int, 6> fields{};
  if (d.form == Form::None || !readFields(text, d, fields)) return true;
  return fields < kUnmovedFrom;  // lexicographic: year first, second last
}

int64_t dateSeconds(const char* text) {
  if (!text) return -1;
  const DateStart d = locate(text);
  std::array<int, 6> f{};
  if (d.form == Form::None || !readFields(text, d, f)) return -1;
  const auto [year, month, day, hour, minute, second] = f;
  if (year < 1970 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return -1;
  return ((daysSinceEpoch(year, month, day) * 24 + hour) * 60 + minute) * 60 + second;
}

}  // namespace qv::prefetch
