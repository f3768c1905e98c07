// Reading /proc/meminfo: one "Name: number kB" pair per line; only the totals
// the memory load needs are taken, everything else is skipped.
#include "platform/memory_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

namespace qv::memory {
namespace {

constexpr uint64_t kKilobyte = 1024;
constexpr size_t kMostRead = 1 << 20;  // the kernel's file is a few kilobytes

// The value of "name:" in kilobytes converted to bytes, when the text has it.
std::optional<uint64_t> field(std::string_view text, std::string_view name) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.size() <= name.size() || line.substr(0, name.size()) != name || line[name.size()] != ':') continue;
    line.remove_prefix(name.size() + 1);
    const size_t digits = line.find_first_not_of(" \t");
    if (digits == std::string_view::npos) return std::nullopt;
    line.remove_prefix(digits);
    uint64_t v = 0;
    const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
    if (ec != std::errc() || ptr == line.data()) return std::nullopt;
    std::string_view unit(ptr, line.data() + line.size() - ptr);
    const size_t u = unit.find_first_not_of(" \t");
    unit = u == std::string_view::npos ? std::string_view() : unit.substr(u);
    // Every memory line is in kB; a bare number (no unit) is taken as bytes.
    if (unit.substr(0, 2) == "kB") {
      if (v > UINT64_MAX / kKilobyte) return std::nullopt;
      v *= kKilobyte;
    }
    return v;
  }
  return std::nullopt;
}

}  // namespace

double MemoryStatus::load() const {
  if (totalBytes == 0) return 0.0;
  const double used = 1.0 - static_cast<double>(availableBytes) / static_cast<double>(totalBytes);
  return used < 0.0 ? 0.0 : (used > 1.0 ? 1.0 : used);
}

std::optional<MemoryStatus> parseMeminfo(std::string_view text) {
  const std::optional<uint64_t> total = field(text, "MemTotal");
  if (!total || *total == 0) return std::nullopt;
  std::optional<uint64_t> available = field(text, "MemAvailable");
  if (!available) {
    const std::optional<uint64_t> free = field(text, "MemFree");
    if (!free) return std::nullopt;
    available = *free + field(text, "Buffers").value_or(0) + field(text, "Cached").value_or(0);
  }
  MemoryStatus s;
  s.totalBytes = *total;
  s.availableBytes = *available < *total ? *available : *total;
  return s;
}

std::optional<MemoryStatus> readMemoryStatus(const std::filesystem::path& file) {
  struct Fd {
    int fd;
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  } in{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::nullopt;
  // The kernel's file reports a size of 0: read it to its end instead.
  std::string text;
  char block[4096];
  while (text.size() < kMostRead) {
    const ssize_t n = ::read(in.fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;  // a folder, or a read error
    if (n == 0) break;
    text.append(block, static_cast<size_t>(n));
  }
  return parseMeminfo(text);
}

}  // namespace qv::memory
