// The program's key for the commands that change something (turning the
// proxy off, opening an address, starting a crawl, running a network tool,
// changing the ignore list). Any page can make the browser request a
// pseudo-host or vendor-host address, with a picture or a script; only the
// program's own pages and scripts know the key, made afresh at every start,
// so a command without it is refused.
#pragma once

#include <string>
#include <string_view>

namespace qv::control {

inline constexpr char kKeyName[] = "qvkey=";

class CommandKey {
 public:
  CommandKey();  // a new random key
  explicit CommandKey(std::string value) : value_(std::move(value)) {}

  const std::string& value() const { return value_; }
  // "qvkey=" and the key: the parameter the program's own command addresses
  // carry in their path ("...?qvkey=K" or "...&qvkey=K").
  std::string parameter() const { return kKeyName + value_; }
  // Takes the key's parameter out of `path` (with the '&' or '?' that joins
  // it, keeping the rest of the path as it would read without it); true when
  // the path carried the key. A parameter with another value stays.
  bool take(std::string& path) const;

 private:
  std::string value_;
};

}  // namespace qv::control
