// Profile (ini) files as other programs on the machine read and write them:
// "[Section]" headers followed by "key=value" lines. This file owns reading
// such a file line by line and rewriting it atomically with one change made
// and every other line, comment and line ending left as it was.

#include "platform/profile.h"

#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <system_error>

namespace qv::profile {

namespace fs = std::filesystem;

namespace {

// A file as lines without their terminators, and the terminator it uses.
struct Document {
  std::vector<std::string> lines;
  std::string eol = "\r\n";  // new files are Windows-format files
};

enum class ReadResult { Ok, Missing, Failed };

// Serialises the read-modify-write of every writer in this process, so two
// threads changing the same file do not lose each other's change.
std::mutex& writeMutex() {
  static std::mutex m;
  return m;
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// "[name]" (blanks allowed around and inside the brackets) gives the name.
bool sectionOf(std::string_view line, std::string_view& name) {
  line = trim(line);
  if (line.empty() || line.front() != '[') return false;
  size_t close = line.find(']');
  if (close == std::string_view::npos) return false;
  name = trim(line.substr(1, close - 1));
  return true;
}

// "key=value" gives the trimmed key and value; comments and headers are not
// key lines, nor is a line without '=' or with nothing before it.
bool keyOf(std::string_view line, std::string_view& key, std::string_view& value) {
  std::string_view t = trim(line);
  if (t.empty() || t.front() == ';' || t.front() == '[') return false;
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return false;
  key = trim(t.substr(0, eq));
  value = trim(t.substr(eq + 1));
  return !key.empty();
}

ReadResult readDocument(const fs::path& file, Document& doc) {
  std::error_code ec;
  fs::file_status st = fs::status(file, ec);
  if (st.type() == fs::file_type::not_found) return ReadResult::Missing;
  if (st.type() != fs::file_type::regular) return ReadResult::Failed;
  std::ifstream in(file, std::ios::binary);
  if (!in) return ReadResult::Failed;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return ReadResult::Failed;

  size_t firstBreak = text.find('\n');
  if (firstBreak != std::string::npos) doc.eol = (firstBreak > 0 && text[firstBreak - 1] == '\r') ? "\r\n" : "\n";
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    doc.lines.push_back(std::move(line));
    start = end + 1;
  }
  return ReadResult::Ok;
}

// Writes the new text beside the file and renames it over the file, so a
// reader sees the old file or the new one and never half of one.
bool writeDocument(const fs::path& file, const Document& doc) {
  std::string text;
  for (const std::string& line : doc.lines) {
    text += line;
    text += doc.eol;
  }

  std::error_code ec;
  if (!file.parent_path().empty()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return false;
  }
  return files::replaceFile(file, text, true);
}

std::string cut(std::string s, size_t maxLen) {
  if (maxLen > 0 && s.size() > maxLen - 1) s.resize(maxLen - 1);
  return s;
}

}  // namespace

std::string getString(const std::filesystem::path& file, const std::string& section, const std::string& key,
                      const std::string& def, size_t maxLen) {
  try {
    Document doc;
    if (readDocument(file, doc) != ReadResult::Ok) return cut(def, maxLen);
    std::string_view wantSection = trim(section), wantKey = trim(key);
    bool inSection = false;
    for (const std::string& line : doc.lines) {
      std::string_view name, k, v;
      if (sectionOf(line, name)) {
        inSection = sameName(name, wantSection);
      } else if (inSection && keyOf(line, k, v) && sameName(k, wantKey)) {
        return cut(std::string(v), maxLen);
      }
    }
    return cut(def, maxLen);
  } catch (...) {
    return std::string();
  }
}

bool writeString(const std::filesystem::path& file, const std::string& section, const std::string& key,
                 const std::optional<std::string>& value) {
  std::string_view wantSection = trim(section), wantKey = trim(key);
  // Names and values that could not be read back as written are refused.
  if (wantSection.empty() || hasLineBreak(wantSection) || wantSection.find(']') != std::string_view::npos)
    return false;
  if (wantKey.empty() || hasLineBreak(wantKey) || wantKey.find('=') != std::string_view::npos ||
      wantKey.front() == ';' || wantKey.front() == '[')
    return false;
  if (value && hasLineBreak(*value)) return false;

  try {
    std::lock_guard lock(writeMutex());
    Document doc;
    ReadResult r = readDocument(file, doc);
    if (r == ReadResult::Failed) return false;

    bool inSection = false;
    bool inFirst = false;                     // inside the first matching section
    size_t firstHeader = std::string::npos;  // its header line
    size_t afterLastKey = 0;                  // where a new key goes in it
    bool changed = false;
    for (size_t i = 0; i < doc.lines.size(); ++i) {
      std::string_view name, k, v;
      if (sectionOf(doc.lines[i], name)) {
        inSection = sameName(name, wantSection);
        inFirst = inSection && firstHeader == std::string::npos;
        if (inFirst) {
          firstHeader = i;
          afterLastKey = i + 1;
        }
        continue;
      }
      if (!inSection || !keyOf(doc.lines[i], k, v)) continue;
      if (inFirst) afterLastKey = i + 1;
      if (!sameName(k, wantKey)) continue;
      if (value) {
        std::string replaced = std::string(k) + "=" + std::string(trim(*value));
        if (replaced == doc.lines[i] && r == ReadResult::Ok) return true;
        doc.lines[i] = std::move(replaced);
        return writeDocument(file, doc);
      }
      doc.lines.erase(doc.lines.begin() + static_cast<long>(i));
      --i;
      changed = true;
    }

    if (!value) return changed ? writeDocument(file, doc) : true;

    std::string line = std::string(wantKey) + "=" + std::string(trim(*value));
    if (firstHeader != std::string::npos) {
      doc.lines.insert(doc.lines.begin() + static_cast<long>(afterLastKey), std::move(line));
    } else {
      doc.lines.push_back("[" + std::string(wantSection) + "]");
      doc.lines.push_back(std::move(line));
    }
    return writeDocument(file, doc);
  } catch (...) {
    return false;
  }
}

bool deleteSection(const std::filesystem::path& file, const std::string& section) {
  std::string_view wantSection = trim(section);
  try {
    std::lock_guard lock(writeMutex());
    Document doc;
    ReadResult r = readDocument(file, doc);
    if (r == ReadResult::Missing) return true;
    if (r == ReadResult::Failed) return false;
    std::vector<std::string> kept;
    bool inSection = false, changed = false;
    for (std::string& line : doc.lines) {
      std::string_view name;
      if (sectionOf(line, name)) inSection = sameName(name, wantSection);
      if (inSection)
        changed = true;
      else
        kept.push_back(std::move(line));
    }
    if (!changed) return true;
    doc.lines = std::move(kept);
    return writeDocument(file, doc);
  } catch (...) {
    return false;
  }
}

std::vector<std::string> sectionKeys(const std::filesystem::path& file, const std::string& section) {
  std::vector<std::string> keys;
  try {
    Document doc;
    if (readDocument(file, doc) != ReadResult::Ok) return keys;
    std::string_view wantSection = trim(section);
    bool inSection = false;
    for (const std::string& line : doc.lines) {
      std::string_view name, k, v;
      if (sectionOf(line, name)) {
        inSection = sameName(name, wantSection);
      } else if (inSection && keyOf(line, k, v)) {
        bool seen = false;
        for (const std::string& have : keys) seen = seen || sameName(have, k);
        if (!seen) keys.emplace_back(k);
      }
    }
  } catch (...) {
    keys.clear();
  }
  return keys;
}

}  // namespace qv::profile
