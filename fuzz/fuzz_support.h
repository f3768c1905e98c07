// Shared pieces of the fuzz targets: a scratch folder made once per process
// under the temporary directory (removed again when the process ends), file
// helpers for the readers that only read files, and a reader that takes the
// control bytes at the front of a fuzz input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include <sanitizer/common_interface_defs.h>

namespace qv::fuzz {

// Stops the run when a target finds a result that must not happen. The
// message goes out through the sanitizers' report channel, which reaches the
// log even when the fuzzer has closed the target's stderr; libFuzzer then
// reports the abort as a crash and keeps the input.
#define QV_FUZZ_CHECK(cond)                                              \
  do {                                                                   \
    if (!(cond)) ::qv::fuzz::checkFailed(#cond, __FILE__, __LINE__);     \
  } while (0)

[[noreturn]] inline void checkFailed(const char* cond, const char* file, int line) {
  char message[512];
  std::snprintf(message, sizeof message, "fuzz check failed: %s (%s:%d)", cond, file, line);
  __sanitizer_report_error_summary(message);
  std::abort();
}

// The process's scratch folder: a fresh folder under the temporary directory
// ($TMPDIR), never the user's own folders.
class ScratchDir {
 public:
  static const std::filesystem::path& path() {
    static ScratchDir dir;
    return dir.path_;
  }

 private:
  ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvfuzz-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) {
      std::perror("qvfuzz: no scratch folder");
      std::abort();
    }
    path_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::filesystem::path path_;
};

// A subfolder of the scratch folder, emptied: what one input leaves behind
// does not reach the next, so every run starts from the same state.
inline std::filesystem::path freshFolder(const std::string& name) {
  std::filesystem::path dir = ScratchDir::path() / name;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  std::filesystem::create_directories(dir, ec);
  return dir;
}

inline void writeBytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "qvfuzz: cannot write %s\n", file.c_str());
    std::abort();
  }
}

// Reads every byte of a view where the optimizer cannot drop the reads, so
// the sanitizers check that a view handed out stays inside its buffer.
inline void consume(std::string_view s) {
  unsigned sum = 0;
  for (char c : s) sum += static_cast<unsigned char>(c);
  static volatile unsigned sink;
  sink = sink + sum;
}

// Reads control bytes from the front of an input; past the end it gives 0.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  // The bytes not taken yet.
  std::string_view rest() const {
    return std::string_view(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_);
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace qv::fuzz
