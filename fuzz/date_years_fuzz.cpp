// Fuzz target for the HTTP date reading of the page-flags store: shiftYear,
// which moves a date's year in place, and isEarlierThanUnmoved, which tells
// a moved date from one the proxy never touched. On arbitrary text: nothing
// is read or written past the line's end, the length stays, only digits
// change and stay digits, and moving back then forward gives the original
// or leaves the moved date. On a well-formed date in each of the three
// forms, both give exactly the answer their rules name.
//
// Input: eight control bytes (form, year low and high, month, day, hour,
// minute, second of the well-formed date), then the arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "fuzz_support.h"
#include "prefetch/date_years.h"

namespace {

using qv::prefetch::isEarlierThanUnmoved;
using qv::prefetch::shiftYear;

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Date {
  int form, year, month, day, hour, minute, second;
};

std::string format(const Date& d, int year) {
  char text[96];
  const char* mon = kMonths[d.month - 1];
  switch (d.form) {
    case 0:
      std::snprintf(text, sizeof text, " Sun, %02d %s %04d %02d:%02d:%02d GMT", d.day, mon, year, d.hour, d.minute,
                    d.second);
      break;
    case 1:
      std::snprintf(text, sizeof text, " Sunday, %02d-%s-%02d %02d:%02d:%02d GMT", d.day, mon, year % 100, d.hour,
                    d.minute, d.second);
      break;
    default:
      std::snprintf(text, sizeof text, " Sun %s %2d %02d:%02d:%02d %04d", mon, d.day, d.hour, d.minute, d.second,
                    year);
      break;
  }
  return text;
}

int moved(int year, int forward) {
  if (year < qv::prefetch::kFirstMovedYear) return year;
  if (!forward) return year - qv::prefetch::kMoveYears;
  return year < qv::prefetch::kForwardBelowYear ? year + qv::prefetch::kMoveYears : year;
}

// A two-digit year read back: 70 to 99 are 19xx, the rest 20xx.
int twoDigitYear(int year) { return year % 100 + (year % 100 < 70 ? 2000 : 1900); }

std::string shifted(std::string text, int forward) {
  text.push_back('\0');
  shiftYear(text.data(), forward);
  text.pop_back();
  return text;
}

void checkWellFormed(qv::fuzz::ByteReader& in) {
  Date d;
  d.form = in.byte() % 3;
  const int raw = in.byte() | (in.byte() << 8);
  // Four-digit forms: 1000 to 9999; the two-digit form: what it can write.
  d.year = d.form == 1 ? 1970 + raw % 100 : 1000 + raw % 9000;
  d.month = in.byte() % 12 + 1;
  d.day = in.byte() % 31 + 1;
  d.hour = in.byte() % 24;
  d.minute = in.byte() % 60;
  d.second = in.byte() % 60;

  const std::string text = format(d, d.year);
  const bool earlier = std::tie(d.year, d.month, d.day, d.hour, d.minute, d.second) <
                       std::make_tuple(1989, 12, 27, 0, 0, 0);
  QV_FUZZ_CHECK(isEarlierThanUnmoved(text.c_str()) == earlier);

  for (int forward = 0; forward <= 1; ++forward) {
    int expected = moved(d.year, forward);
    if (d.form == 1) expected = moved(twoDigitYear(d.year), forward);
    QV_FUZZ_CHECK(shifted(text, forward) == format(d, expected));
  }
}

// shiftYear on the text in a buffer that ends with its terminator.
void checkArbitrary(std::string_view raw) {
  std::vector<char> buf(raw.begin(), raw.end());
  buf.push_back('\0');
  const size_t lineEnd = std::strcspn(buf.data(), "\r\n");
  const std::vector<char> original = buf;
  isEarlierThanUnmoved(buf.data());
  shiftYear(buf.data(), 0);
  QV_FUZZ_CHECK(std::memcmp(buf.data() + lineEnd, original.data() + lineEnd, buf.size() - lineEnd) == 0);
  bool changed = false;
  for (size_t i = 0; i < lineEnd; ++i) {
    if (buf[i] == original[i]) continue;
    changed = true;
    QV_FUZZ_CHECK(original[i] >= '0' && original[i] <= '9' && buf[i] >= '0' && buf[i] <= '9');
  }
  if (!changed) return;
  const std::vector<char> back = buf;
  isEarlierThanUnmoved(buf.data());
  shiftYear(buf.data(), 1);
  QV_FUZZ_CHECK(buf == original || buf == back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qv::fuzz::ByteReader in(data, size);
  checkWellFormed(in);
  const std::string_view raw = in.rest();
  checkArbitrary(raw);
  // The same text after a header name, as the request filter hands it over.
  checkArbitrary(std::string(" ") + std::string(raw));
  return 0;
}
