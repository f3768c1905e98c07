// The kinds' words and colours, the phases' shapes and the tooltip texts.
#include "monitor/bar_kinds.h"

#include <array>

#include "common/string_format.h"

namespace qv::monitor {
namespace {

// Turns a record's numeric type, status and byte counts into what a resource bar shows. The type
// picks a word and two colours from a fixed table, the status picks a shape, and the tooltip joins
// the kind's word, the site and the counts. The functions keep no state, so they can be called in
// any order.
constexpr gdi::Colour kGreyBar = gdi::rgb(128, 128, 128);
// The position is the record's type, so the order must stay; entry 0 also serves types outside the
// table, such as -1 or 9.
constexpr std::array<BarKind, 9> kKinds{{
    {"a file", gdi::kBlack, kGreyBar},
    {"a Java applet", gdi::rgb(255, 0, 255), gdi::rgb(128, 0, 128)},
    {"an image", gdi::rgb(0, 0, 255), gdi::rgb(0, 0, 128)},
    {"an HTML page", gdi::rgb(0, 128, 128), gdi::rgb(0, 128, 64)},
    {"a program", gdi::rgb(255, 0, 0), gdi::rgb(128, 0, 0)},
    {"a sound file", gdi::kBlack, kGreyBar},
    {"cgi-bin output", gdi::kBlack, kGreyBar},
    {"a text file", gdi::kBlack, kGreyBar},
    {"documentation", gdi::kBlack, kGreyBar},
}};

constexpr char kTipNoBytes[] = "Receiving %s from\r%s";
constexpr char kTipKilobytesOf[] = "Receiving %s from\r%s\r%dk of %dk Received (%d%%)";
constexpr char kTipBytesOf[] = "Receiving %s from\r%s\r%d / %d bytes Received (%d%%)";
constexpr char kTipKilobytes[] = "Receiving %s from\r%s\r%dK bytes Received";
constexpr char kTipBytes[] = "Receiving %s from\r%s\r%d bytes Received";

template <typename... Args>
std::string format(const char* f, Args... args) {
  std::string out;
  appendFormat(out, f, args...);
  return out;
}

}  // namespace

const BarKind& barKind(int32_t type) {
  return type >= 0 && static_cast<size_t>(type) < kKinds.size() ? kKinds[static_cast<size_t>(type)] : kKinds[0];
}

BarShape barShape(int32_t status) {
  if (status >= 2 && status <= 7) return BarShape::Phase;
  if (status == 8 || status > 9) return BarShape::Progress;
  return BarShape::None;
}

bool barReceiving(int32_t status) { return status == 7 || status == 8; }

std::string barTipText(int32_t type, const char* site, int64_t sent, int64_t total) {
  const char* word = barKind(type).word;
  // The cap keeps the percentage at 100 or below; a total of -1 is exempt, or a count of 0 would
  // turn into -1 and lose its text.
  if (sent > total && total != -1) sent = total;
  if (sent == -1) return format(kTipNoBytes, word, site);
  const bool known = total != 0 && total != -1;
  if (known) {
    // Multiplying first keeps the fraction: 5120 of 20480 gives 512000 / 20480 = 25, where
    // dividing first would give 0.
    const int percent = static_cast<int>(sent * 100 / total);
    if (total >= 10240)
      return format(kTipKilobytesOf, word, site, static_cast<int>(sent / 1024), static_cast<int>(total / 1024), percent);
    return format(kTipBytesOf, word, site, static_cast<int>(sent), static_cast<int>(total), percent);
  }
  if (sent >= 2048) return format(kTipKilobytes, word, site, static_cast<int>(sent / 1024));
  return format(kTipBytes, word, site, static_cast<int>(sent));
}

}  // namespace qv::monitor
