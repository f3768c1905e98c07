// Record reads at offsets and whole-file replacement through a temporary
// file and a rename.
#include "prefetch/store_files.h"

#include "platform/file_replace.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>

namespace qv::prefetch {

namespace {

// A page file is under 1 MB; anything far larger is not patched in memory.
constexpr size_t kPatchedFileMax = 64u << 20;

}  // namespace

// Seeking past the end of a file succeeds, so an offset beyond it shows up as Short from the read,
// not as SeekFailed. With 10 bytes in the file, offset 8 and n 4 also give Short, with two bytes
// already written to `out`.
ReadAt readFileAt(const std::filesystem::path& file, size_t offset, uint8_t* out, size_t n) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return ReadAt::OpenFailed;  // missing, or a folder
  std::ifstream in(file, std::ios::binary);
  if (!in) return ReadAt::OpenFailed;
  in.seekg(static_cast<std::streamoff>(offset));
  if (!in) return ReadAt::SeekFailed;
  in.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
  return static_cast<size_t>(in.gcount()) == n ? ReadAt::Ok : ReadAt::Short;
}

std::optional<std::vector<uint8_t>> readWholeFile(const std::filesystem::path& file, size_t limit) {
  try {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    // Opened at its end, so that tellg gives the size and the limit is checked before any memory
    // is taken.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<uint64_t>(size) > limit) return std::nullopt;
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A file that shrank after it was measured counts as unreadable, not as a shorter file.
    if (static_cast<size_t>(in.gcount()) != bytes.size()) return std::nullopt;
    return bytes;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool replaceFile(const std::filesystem::path& file, std::span<const uint8_t> bytes) {
  return files::replacePrivateFile(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

bool patchFile(const std::filesystem::path& file, size_t minSize, std::span<const FilePatch> patches) {
  std::optional<std::vector<uint8_t>> image = readWholeFile(file, kPatchedFileMax);
  if (!image) return false;
  try {
    size_t size = std::max(image->size(), minSize);
    // The image only grows, and before any copying, so every patch lands inside it. A 40-byte file
    // with minSize 100 and 4 bytes for offset 120 becomes 124 bytes, zero from 40 to 119.
    for (const FilePatch& p : patches) size = std::max(size, p.offset + p.bytes.size());
    image->resize(size, 0);
  } catch (const std::exception&) {
    return false;
  }
  // Patches go in by their order, so where two overlap the later one wins.
  for (const FilePatch& p : patches)
    if (!p.bytes.empty()) std::memcpy(image->data() + p.offset, p.bytes.data(), p.bytes.size());
  return replaceFile(file, *image);
}

}  // namespace qv::prefetch
