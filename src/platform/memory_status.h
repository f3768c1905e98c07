// Physical memory figures for the memory-load statistic: what is installed
// and what is still available to new work, read from the kernel's
// /proc/meminfo (or any file in its format, so tests can supply one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace qv::memory {

inline constexpr char kMeminfoPath[] = "/proc/meminfo";

struct MemoryStatus {
  uint64_t totalBytes = 0;      // never 0 in a status the functions below give
  uint64_t availableBytes = 0;  // never above totalBytes

  // The fraction of physical memory in use, 0 to 1.
  double load() const;
};

// The figures of a meminfo text ("MemTotal:  16318812 kB" lines). Available
// memory is MemAvailable; a kernel too old to report it gives MemFree plus
// Buffers plus Cached instead. No status when MemTotal is missing or 0, or
// when neither form of available memory is there.
std::optional<MemoryStatus> parseMeminfo(std::string_view text);

// The figures of the file (the kernel's by default); no status when it
// cannot be read or parsed.
std::optional<MemoryStatus> readMemoryStatus(const std::filesystem::path& file = kMeminfoPath);

}  // namespace qv::memory
