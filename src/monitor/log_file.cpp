// Log files: one open, one write and one close per record, and the trim that
// follows it. Every failure is silent: a record or a trim that cannot be done
// is skipped. The logs show what the user browsed, so a log the program
// creates, or rewrites when trimming it, is readable by its owner only.
#include "monitor/log_file.h"

#include <memory>
#include <new>

#include "platform/file_replace.h"
#include "platform/private_files.h"

namespace qv::monitor {

std::string withCrLf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16 + 2);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool LogFile::open(std::string_view path, Mode mode) {
  close();
  if (path.empty()) return false;
  f_ = files::openPrivateAppend(std::filesystem::path(path), mode == Mode::AppendAndUpdate);
  return f_ != nullptr;
}

bool LogFile::write(std::string_view text) {
  if (!f_) return false;
  const std::string bytes = withCrLf(text);
  if (bytes.empty()) return true;
  return std::fwrite(bytes.data(), 1, bytes.size(), f_) == bytes.size();
}

void LogFile::close() {
  if (f_) std::fclose(f_);
  f_ = nullptr;
}

size_t trimPoint(std::string_view window, TrimMode mode) {
  if (mode == TrimMode::Lines) {
    const size_t lf = window.find('\n');
    return lf == std::string_view::npos ? 0 : lf + 1;
  }
  for (size_t i = 0; i + 1 < window.size(); ++i) {
    if (window[i] != '\n' || (window[i + 1] != '\n' && window[i + 1] != '\r')) continue;
    size_t at = i;
    while (at < window.size() && (window[at] == '\r' || window[at] == '\n')) ++at;
    return at;
  }
  return 0;
}

void trimLog(std::string_view path, int64_t byteCount, TrimMode mode) {
  if (byteCount < 0 || path.empty()) return;
  const std::string p(path);
  std::FILE* f = std::fopen(p.c_str(), "r+b");  // only an existing file
  if (!f) return;
  struct Closer {
    std::FILE*& f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{f};

  if (std::fseek(f, 0, SEEK_END) != 0) return;
  const long size = std::ftell(f);
  if (size < 0 || size < byteCount) return;

  const size_t count = static_cast<size_t>(byteCount);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[count ? count : 1]);
  if (!buffer) return;
  if (std::fseek(f, size - static_cast<long>(count), SEEK_SET) != 0) return;
  if (std::fread(buffer.get(), 1, count, f) != count) return;
  std::fclose(f);
  f = nullptr;

  // The trimmed copy replaces the log by a rename: a crash at any moment
  // leaves the old log or the trimmed one, never an empty or half one.
  const std::string_view window(buffer.get(), count);
  files::replacePrivateFile(p, window.substr(trimPoint(window, mode)));
}

}  // namespace qv::monitor
