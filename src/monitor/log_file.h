// The file side of the three logs: a record file opened for one record and
// closed again, every line feed written as CR LF (the text-file convention the
// logs keep), and `trimLog`, which cuts a log back to its newest bytes at a
// record boundary.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace qv::monitor {

// Where `trimLog` lets the remaining part begin.
enum class TrimMode {
  Lines,   // the activity log: after the first line feed
  Blocks,  // the header logs: after the first blank line and the line breaks that follow it
};

// Every LF of `text` as CR LF; carriage returns already there stay as they are.
std::string withCrLf(std::string_view text);

// One log file, open for one record. Opening an empty path fails; a missing
// file is created readable by its owner only.
class LogFile {
 public:
  enum class Mode {
    Append,           // append, created if missing
    AppendAndUpdate,  // append with reading allowed, created if missing
  };
  LogFile() = default;
  ~LogFile() { close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  bool open(std::string_view path, Mode mode);
  bool isOpen() const { return f_ != nullptr; }
  // One write of `text` with its line feeds as CR LF; false when it failed.
  bool write(std::string_view text);
  void close();

 private:
  std::FILE* f_ = nullptr;
};

// Cuts the file at `path` to at most `byteCount` bytes, the newest ones,
// starting at a record boundary found inside those bytes (or all of them
// when there is none). A negative count is no limit. Nothing happens when the
// file is missing or smaller than the count, when memory or a read fails, or
// when the file cannot be re-created. The kept bytes replace the file whole
// (files::replacePrivateFile), so it is never seen empty or cut short. The
// caller keeps other writers of the file out meanwhile.
void trimLog(std::string_view path, int64_t byteCount, TrimMode mode);

// The offset in `window` (the last bytes of a log) where the remaining part
// begins.
size_t trimPoint(std::string_view window, TrimMode mode);

}  // namespace qv::monitor
