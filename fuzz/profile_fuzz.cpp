// Fuzz target for the profile (ini) file reader and writer. Input: a first
// line "section|key|value" naming what to change, then the text of the file.
// Every key the file lists must be found again, a value written must read
// back as written, a key removed must be gone, and a section deleted must
// list no keys.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/profile.h"

namespace {

namespace fs = std::filesystem;

// No value read from a file holds a line break, so this default is never
// mistaken for one.
constexpr char kMissing[] = "\nmissing\n";

std::string_view field(std::string_view& line) {
  const size_t bar = line.find('|');
  std::string_view f = line.substr(0, bar);
  line = bar == std::string_view::npos ? std::string_view() : line.substr(bar + 1);
  return f;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

void checkListedKeysAreFound(const fs::path& file, const std::string& section) {
  for (const std::string& key : qv::profile::sectionKeys(file, section))
    QV_FUZZ_CHECK(qv::profile::getString(file, section, key, kMissing) != kMissing);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t lineEnd = input.find('\n');
  std::string_view control = input.substr(0, lineEnd);
  const std::string_view text = lineEnd == std::string_view::npos ? std::string_view() : input.substr(lineEnd + 1);
  const std::string section(field(control));
  const std::string key(field(control));
  const std::string value(control);

  const fs::path file = qv::fuzz::freshFolder("profile") / "win.ini";
  qv::fuzz::writeBytes(file, text);

  checkListedKeysAreFound(file, section);
  checkListedKeysAreFound(file, "netqv");
  qv::profile::getString(file, section, key, "default", 1 + size % 300);

  if (qv::profile::writeString(file, section, key, value)) {
    QV_FUZZ_CHECK(qv::profile::getString(file, section, key, kMissing) == trimmed(value));
    checkListedKeysAreFound(file, section);
    QV_FUZZ_CHECK(qv::profile::writeString(file, section, key, std::nullopt));
    QV_FUZZ_CHECK(qv::profile::getString(file, section, key, kMissing) == kMissing);
  }
  QV_FUZZ_CHECK(qv::profile::deleteSection(file, section));
  QV_FUZZ_CHECK(qv::profile::sectionKeys(file, section).empty());
  return 0;
}
