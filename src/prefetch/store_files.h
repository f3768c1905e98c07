// File access of the page-flags store: reading one record at an offset, and
// replacing a whole file by writing its new image beside it and renaming it
// over the old one, so a crash leaves the old file or the new one and never a
// torn mixture. No exception leaves these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace qv::prefetch {

enum class ReadAt { Ok, OpenFailed, SeekFailed, Short };

// Reads exactly n bytes at offset.
ReadAt readFileAt(const std::filesystem::path& file, size_t offset, uint8_t* out, size_t n);

// The whole file; nothing when it cannot be opened or read (or is larger
// than `limit`).
std::optional<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& file, size_t limit);

// Writes `bytes` as the file's new contents (created when missing), readable
// by the owner only: the files tell which sites the user visited.
bool replaceFile(const std::filesystem::path& file, std::span<const uint8_t> bytes);

// Bytes to put at an offset of a file.
struct FilePatch {
  size_t offset = 0;
  std::span<const uint8_t> bytes;
};

// Replaces the existing file by a copy with the patches applied, padded with
// zero bytes to at least minSize; the bytes beyond stay. Fails (changing
// nothing) when the file does not exist or cannot be read.
bool patchFile(const std::filesystem::path& file, size_t minSize, std::span<const FilePatch> patches);

}  // namespace qv::prefetch
