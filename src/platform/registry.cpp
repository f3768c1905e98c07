// The registry service: the three hives of one home held in memory as trees of
// keys and values, each written through to its own text file after every
// change. This file owns the in-memory tree, the hive file format (reading,
// writing, and moving aside a file that cannot be read) and the one lock that
// makes every operation safe to call from any thread.

// Hive file format
// ----------------
// One file per hive, single-byte text, lines ending "\n" (a "\r\n" written by
// an editor is accepted on reading). Blanks at either end of a line are
// ignored, and so are blank lines and lines starting with ';'.
//
//   ; Quorvanta registry hive HKCU          first line: what the file is
//
//   [Software\Quorvanta]                    a key: its full path from the root
//   @="default value"                       the key's default (unnamed) value
//   "Port"=dword:00000018                   Dword of exactly 4 bytes
//   "Name"="a \"quoted\" \\ path\n"         String
//   "Blob"=hex:00,01,ff                     Binary
//   "Multi"=hex(7):61,00,00,00              any other type, number in hex
//
//   ; end                                   last line: the file is complete
//
// Every key is written, empty ones too, parents before children and the
// subkeys of one key in creation order; a key's values follow its line in
// creation order. The root key appears as "[]" only when it holds values. On
// reading, a key line names its missing parents too, so a hand-written
// "[A\B\C]" alone is enough.
//
// Quoted text (value names and String data): '\\' and '"' are escaped with a
// backslash, newline, CR and tab as \n \r \t, other bytes below 0x20 and 0x7f
// as \xHH (two hex digits). Bytes of 0x80 and above are written as they are.
// A value of type Dword whose data is not exactly 4 bytes is written as
// hex(4):... so that any data round-trips exactly. On reading, "dword:" takes
// one to eight hex digits and the type words are accepted in any case.
//
// Hex data is a comma-separated list of two-digit bytes; a long list wraps
// after a comma with a trailing '\' and continues on the next line.
//
// Key path components escape bytes below 0x20, 0x7f, '%', '[' and ']' as %XX,
// so the brackets of a key line are never ambiguous.
//
// Keys nest at most 512 levels deep (kMaxKeyDepth): a key line deeper than
// that does not parse, and creating a deeper key fails. The tree is walked
// recursively when it is written and freed, so an unbounded depth would let
// one line of a hand-edited file overflow the stack.
//
// A file whose last non-blank line is not "; end", or that has any line that
// does not parse, is not loaded at all: it is moved aside (see loadHive).

#include "platform/registry.h"

#include "platform/file_replace.h"
#include "platform/private_files.h"
#include "platform/sync.h"

#include "common/split.h"

#include <fcntl.h>
#include <unistd.h>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace qv::registry {

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- names

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerName(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lowerAscii(c);
  return out;
}

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

// The components of a key path; empty components (from leading, trailing or
// doubled backslashes) are dropped.
std::vector<std::string> splitPath(std::string_view path) { return splitNonEmpty(path, '\\'); }

// The deepest a key may lie below its hive's root.
constexpr size_t kMaxKeyDepth = 512;

std::string joinPath(const std::string& base, const std::string& sub) {
  if (base.empty()) return sub;
  if (sub.empty()) return base;
  return base + '\\' + sub;
}

// ---------------------------------------------------------------- tree

struct Node {
  std::string name;  // as first created
  std::vector<std::unique_ptr<Node>> children;  // creation order
  std::unordered_map<std::string, Node*> byName;  // lower-case name -> child
  std::vector<Value> values;  // creation order

  Node* child(std::string_view n) const {
    auto it = byName.find(lowerName(n));
    return it == byName.end() ? nullptr : it->second;
  }

  Node* addChild(const std::string& n) {
    children.push_back(std::make_unique<Node>());
    Node* c = children.back().get();
    c->name = n;
    byName.emplace(lowerName(n), c);
    return c;
  }

  bool removeChild(std::string_view n) {
    auto it = byName.find(lowerName(n));
    if (it == byName.end()) return false;
    Node* c = it->second;
    byName.erase(it);
    for (auto ci = children.begin(); ci != children.end(); ++ci) {
      if (ci->get() == c) {
        children.erase(ci);
        break;
      }
    }
    return true;
  }

  Value* value(std::string_view n) {
    for (Value& v : values)
      if (sameName(v.name, n)) return &v;
    return nullptr;
  }

  // Sets a value keeping the position and spelling of an existing one.
  // Returns false when it already held exactly this type and data.
  bool setValue(const std::string& n, Type type, std::vector<uint8_t> data) {
    if (Value* v = value(n)) {
      if (v->type == type && v->data == data) return false;
      v->type = type;
      v->data = std::move(data);
      return true;
    }
    values.push_back(Value{n, type, std::move(data)});
    return true;
  }
};

// ---------------------------------------------------------------- text helpers

const char kHexDigits[] = "0123456789abcdef";
const char kHexUpper[] = "0123456789ABCDEF";

void appendHexByte(std::string& out, uint8_t b) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 15];
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Parses 1..maxDigits hex digits making up all of s.
bool parseHexNumber(std::string_view s, size_t maxDigits, uint32_t& out) {
  if (s.empty() || s.size() > maxDigits) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = hexValue(c);
    if (d < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  out = v;
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && sameName(s.substr(0, prefix.size()), prefix);
}

void appendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          appendHexByte(out, c);
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// Reads a quoted text starting at s[pos] == '"'; leaves pos after the closing
// quote.
bool parseQuoted(std::string_view s, size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  out.clear();
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= s.size()) return false;
    char e = s[pos++];
    switch (e) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'x': {
        if (pos + 2 > s.size()) return false;
        int hi = hexValue(s[pos]), lo = hexValue(s[pos + 1]);
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi * 16 + lo);
        pos += 2;
        break;
      }
      default: return false;
    }
  }
  return false;  // no closing quote
}

std::string escapeKeyName(std::string_view name) {
  std::string out;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f || c == '%' || c == '[' || c == ']') {
      out += '%';
      out += kHexUpper[c >> 4];
      out += kHexUpper[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

bool unescapeKeyName(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '[' || c == ']') return false;
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    char d = static_cast<char>(hi * 16 + lo);
    if (d == '\\') return false;  // a separator cannot be part of a name
    out += d;
    i += 2;
  }
  return !out.empty();
}

// ---------------------------------------------------------------- writing

constexpr size_t kHexLineWidth = 78;

void appendHexData(std::string& out, size_t column, const std::vector<uint8_t>& data) {
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) {
      out += ',';
      ++column;
      // Room for the next byte and a "\" continuation mark.
      if (column + 3 > kHexLineWidth) {
        out += "\\\n  ";
        column = 2;
      }
    }
    appendHexByte(out, data[i]);
    column += 2;
  }
}

void appendValueLine(std::string& out, const Value& v) {
  size_t lineStart = out.size();
  if (v.name.empty())
    out += '@';
  else
    appendQuoted(out, v.name);
  out += '=';
  if (v.type == Type::String) {
    appendQuoted(out, std::string_view(reinterpret_cast<const char*>(v.data.data()), v.data.size()));
  } else if (v.type == Type::Dword && v.data.size() == 4) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "dword:%08x", *v.asDword());
    out += buf;
  } else {
    if (v.type == Type::Binary) {
      out += "hex:";
    } else {
      char buf[24];
      std::snprintf(buf, sizeof buf, "hex(%x):", static_cast<unsigned>(v.type));
      out += buf;
    }
    appendHexData(out, out.size() - lineStart, v.data);
  }
  out += '\n';
}

void appendKey(std::string& out, const Node& node, const std::string& path) {
  out += "\n[";
  out += path;
  out += "]\n";
  for (const Value& v : node.values) appendValueLine(out, v);
  for (const auto& c : node.children) appendKey(out, *c, joinPath(path, escapeKeyName(c->name)));
}

std::string serializeHive(const Node& root, const std::string& label) {
  std::string out = "; Quorvanta registry hive " + label + "\n";
  if (!root.values.empty()) {
    out += "\n[]\n";
    for (const Value& v : root.values) appendValueLine(out, v);
  }
  for (const auto& c : root.children) appendKey(out, *c, escapeKeyName(c->name));
  out += "\n; end\n";
  return out;
}

// ---------------------------------------------------------------- reading

// Builds the tree from a hive file's text; false when any line does not parse
// or the end marker is missing.
bool parseHive(std::string_view text, Node& root) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // an editor's BOM
  std::vector<std::string_view> lines;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }

  Node* current = nullptr;
  bool complete = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = trim(lines[i]);
    if (line.empty()) continue;
    complete = false;
    if (line.front() == ';') {
      complete = line == "; end";
      continue;
    }

    if (line.front() == '[') {
      if (line.size() < 2 || line.back() != ']') return false;
      const std::vector<std::string> parts = splitPath(line.substr(1, line.size() - 2));
      if (parts.size() > kMaxKeyDepth) return false;
      Node* n = &root;
      for (const std::string& raw : parts) {
        std::string name;
        if (!unescapeKeyName(raw, name)) return false;
        Node* c = n->child(name);
        n = c ? c : n->addChild(name);
      }
      current = n;
      continue;
    }

    if (line.front() != '@' && line.front() != '"') return false;
    if (!current) return false;  // a value before any key line
    std::string name;
    size_t pos = 0;
    if (line.front() == '@') {
      pos = 1;
    } else if (!parseQuoted(line, pos, name)) {
      return false;
    }
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != '=') return false;
    ++pos;
    while (pos < line.size() && isBlank(line[pos])) ++pos;
    std::string_view rest = line.substr(pos);

    Type type;
    std::vector<uint8_t> data;
    if (!rest.empty() && rest.front() == '"') {
      std::string textData;
      size_t p = 0;
      if (!parseQuoted(rest, p, textData) || p != rest.size()) return false;
      type = Type::String;
      data.assign(textData.begin(), textData.end());
    } else if (startsWithNoCase(rest, "dword:")) {
      uint32_t v;
      if (!parseHexNumber(rest.substr(6), 8, v)) return false;
      type = Type::Dword;
      data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
              static_cast<uint8_t>(v >> 24)};
    } else if (startsWithNoCase(rest, "hex")) {
      rest.remove_prefix(3);
      uint32_t typeNumber = static_cast<uint32_t>(Type::Binary);
      if (!rest.empty() && rest.front() == '(') {
        size_t close = rest.find(')');
        if (close == std::string_view::npos || !parseHexNumber(rest.substr(1, close - 1), 8, typeNumber))
          return false;
        rest.remove_prefix(close + 1);
      }
      if (rest.empty() || rest.front() != ':') return false;
      rest.remove_prefix(1);
      // Gather continuation lines.
      std::string list(trim(rest));
      while (!list.empty() && list.back() == '\\') {
        list.pop_back();
        if (++i >= lines.size()) return false;
        list += trim(lines[i]);
      }
      type = static_cast<Type>(typeNumber);
      std::string_view l = list;
      if (!trim(l).empty()) {
        size_t start = 0;
        while (true) {
          size_t comma = l.find(',', start);
          std::string_view item = trim(l.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                         : comma - start));
          uint32_t b;
          if (!parseHexNumber(item, 2, b)) return false;
          data.push_back(static_cast<uint8_t>(b));
          if (comma == std::string_view::npos) break;
          start = comma + 1;
        }
      }
    } else {
      return false;
    }
    current->setValue(name, type, std::move(data));
  }
  return complete;
}

std::string timeStamp() {
  std::time_t t = std::time(nullptr);
  std::tm tmv{};
  localtime_r(&t, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tmv);
  return buf;
}

const char* hiveLabel(Hive h) {
  switch (h) {
    case Hive::CurrentUser: return "HKCU";
    case Hive::LocalMachine: return "HKLM";
    case Hive::ClassesRoot: return "HKCR";
  }
  return "HKCU";
}

size_t hiveIndex(Hive h) {
  switch (h) {
    case Hive::CurrentUser: return 0;
    case Hive::LocalMachine: return 1;
    case Hive::ClassesRoot: return 2;
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- Registry

struct Registry::Impl {
  struct HiveData {
    Node root;
    bool unsaved = false;        // in memory but not yet in the file
    bool saveReported = false;   // a failed save has been reported
  };

  fs::path dir;
  uint32_t writeDelayMs = 0;
  std::mutex mu;  // guards the hives; never held while a file is written by the writer
  HiveData hives[3];
  std::atomic<uint64_t> changes{0};
  std::function<void(Hive)> writeHook;  // set before any change, read under fileMu or mu

  // One round of writes at a time, whoever runs it (the writer, flush(), the
  // destructor): a later round's file is never overtaken by an earlier one's.
  // Taken before `mu`, never under it.
  std::mutex fileMu;
  std::vector<std::pair<int, std::function<void()>>> tasks;  // under fileMu
  int nextTaskId = 1;

  // The writer thread and what wakes it.
  std::mutex wakeMu;
  std::condition_variable wake;
  std::atomic<bool> due{false};  // a round is wanted
  bool stopping = false;         // under wakeMu
  std::thread writer;

  HiveData& hive(Hive h) { return hives[hiveIndex(h)]; }

  fs::path fileOf(Hive h) const { return dir / (std::string(hiveLabel(h)) + ".reg"); }

  // The node at a path and, in canonical, the path as the keys spell it.
  Node* find(Hive h, const std::string& path, std::string* canonical = nullptr) {
    Node* n = &hive(h).root;
    std::string spelled;
    for (const std::string& part : splitPath(path)) {
      n = n->child(part);
      if (!n) return nullptr;
      spelled = joinPath(spelled, n->name);
    }
    if (canonical) *canonical = std::move(spelled);
    return n;
  }

  // Every change ends here, with `mu` held. Without a delay the hive goes
  // to its file at once; with one the writer is told.
  bool save(Hive h) {
    changes.fetch_add(1, std::memory_order_release);
    HiveData& hv = hive(h);
    hv.unsaved = true;
    if (writeDelayMs != 0) {
      requestRound();
      return true;
    }
    std::string error;
    const bool ok = writeFile(h, serializeHive(hv.root, hiveLabel(h)), &error);
    noteWritten(hv, h, ok, error);
    if (ok && writeHook) writeHook(h);
    return ok;
  }

  bool writeFile(Hive h, const std::string& text, std::string* error) {
    fs::path file = fileOf(h);
    files::makePrivateDirs(file.parent_path());
    return files::replacePrivateFile(file, text, true, error);
  }

  // With `mu` held: a failure is reported once until a later save works; the
  // change stays in memory and goes to the file with the next save that does.
  void noteWritten(HiveData& hv, Hive h, bool ok, const std::string& error) {
    if (ok) {
      hv.saveReported = false;
      if (writeDelayMs == 0) hv.unsaved = false;
      return;
    }
    hv.unsaved = true;
    if (!hv.saveReported) {
      std::fprintf(stderr, "registry: could not write %s: %s\n", fileOf(h).c_str(), error.c_str());
      hv.saveReported = true;
    }
  }

  void requestRound() {
    if (due.exchange(true, std::memory_order_acq_rel)) return;  // already due
    std::lock_guard g(wakeMu);
    wake.notify_one();
  }

  // Runs the tasks, then writes each changed hive from a copy of its text
  // made under `mu`, with `mu` released while the disk works. false when a
  // hive could not be written.
  bool writeRound() {
    std::lock_guard files(fileMu);
    due.store(false, std::memory_order_release);  // a change from here on asks again
    for (auto& [id, task] : tasks) task();
    bool allOk = true;
    for (Hive h : {Hive::CurrentUser, Hive::LocalMachine, Hive::ClassesRoot}) {
      std::string text;
      {
        std::lock_guard g(mu);
        HiveData& hv = hive(h);
        if (!hv.unsaved) continue;
        text = serializeHive(hv.root, hiveLabel(h));
        hv.unsaved = false;  // set again by any change made while this one is written
      }
      std::string error;
      const bool ok = writeFile(h, text, &error);
      {
        std::lock_guard g(mu);
        noteWritten(hive(h), h, ok, error);
      }
      if (ok && writeHook) writeHook(h);
      allOk = allOk && ok;
    }
    return allOk;
  }

  // The writer: a round when one is due, the next no sooner than the delay
  // after the last began. A round that failed is tried again a delay later.
  void runWriter() {
    auto last = std::chrono::steady_clock::now() - std::chrono::milliseconds(writeDelayMs);
    std::unique_lock lk(wakeMu);
    for (;;) {
      wake.wait(lk, [&] { return stopping || due.load(std::memory_order_acquire); });
      if (stopping) return;
      const auto next = last + std::chrono::milliseconds(writeDelayMs);
      if (wake.wait_until(lk, next, [&] { return stopping; })) return;
      last = std::chrono::steady_clock::now();
      lk.unlock();
      if (!writeRound()) due.store(true, std::memory_order_release);
      lk.lock();
    }
  }

  void startWriter() {
    writer = std::thread([this] { runWriter(); });
    pthread_setname_np(writer.native_handle(), sync::threadName("registry").c_str());
  }

  void stopWriter() {
    if (!writer.joinable()) return;
    {
      std::lock_guard g(wakeMu);
      stopping = true;
    }
    wake.notify_one();
    writer.join();
  }

  // Loads one hive from its file. A missing file is an empty hive. A file
  // that cannot be read as a whole is moved aside so that it is kept for a
  // person to look at, is never overwritten, and is reported exactly once.
  void load(Hive h) {
    fs::path file = fileOf(h);
    std::error_code ec;
    files::removeLeftovers(file);  // left by a crash before its rename: the old file stands

    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) return;
    std::string text;
    bool readOk = false;
    if (fs::is_regular_file(file, ec)) {
      std::ifstream in(file, std::ios::binary);
      if (in) {
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        readOk = !in.bad();
      }
    }
    Node parsed;
    if (readOk && parseHive(text, parsed)) {
      hive(h).root = std::move(parsed);
      return;
    }

    fs::path base = file;
    base += ".corrupt-" + timeStamp();
    fs::path target = base;
    for (int n = 1; fs::exists(fs::symlink_status(target, ec)); ++n) {
      target = base;
      target += "-" + std::to_string(n);
    }
    fs::rename(file, target, ec);
    if (ec) {
      std::fprintf(stderr, "registry: %s could not be read; could not be moved aside (%s); starting with an empty hive\n",
                   file.c_str(), ec.message().c_str());
    } else {
      std::fprintf(stderr, "registry: %s could not be read; moved aside as %s; starting with an empty hive\n",
                   file.c_str(), target.filename().c_str());
    }
  }
};

Registry::Registry(std::filesystem::path dir, uint32_t writeDelayMs) : impl_(std::make_unique<Impl>()) {
  impl_->dir = std::move(dir);
  impl_->writeDelayMs = writeDelayMs;
  files::makePrivateDirs(impl_->dir);
  {
    std::lock_guard lock(impl_->mu);
    for (Hive h : {Hive::CurrentUser, Hive::LocalMachine, Hive::ClassesRoot}) impl_->load(h);
  }
  if (writeDelayMs != 0) impl_->startWriter();
}

Registry::~Registry() {
  impl_->stopWriter();
  impl_->writeRound();
}

bool Registry::flush() { return impl_->writeRound(); }

bool Registry::deferred() const { return impl_->writeDelayMs != 0; }

int Registry::addWriteTask(std::function<void()> task) {
  std::lock_guard files(impl_->fileMu);
  const int id = impl_->nextTaskId++;
  impl_->tasks.emplace_back(id, std::move(task));
  return id;
}

void Registry::removeWriteTask(int id) {
  std::lock_guard files(impl_->fileMu);
  std::erase_if(impl_->tasks, [id](const auto& t) { return t.first == id; });
}

void Registry::writeSoon() {
  if (impl_->writeDelayMs != 0) impl_->requestRound();
  else impl_->writeRound();
}

void Registry::reload() {
  std::lock_guard files(impl_->fileMu);
  std::lock_guard lock(impl_->mu);
  for (Hive h : {Hive::CurrentUser, Hive::LocalMachine, Hive::ClassesRoot}) {
    impl_->hive(h) = Impl::HiveData{};
    impl_->load(h);
  }
  impl_->changes.fetch_add(1, std::memory_order_release);  // answers kept from the old contents go stale
}

void Registry::setWriteHook(std::function<void(Hive)> hook) {
  std::lock_guard files(impl_->fileMu);
  std::lock_guard lock(impl_->mu);
  impl_->writeHook = std::move(hook);
}

std::optional<Key> Registry::open(Hive hive, const std::string& path) { return root(hive).openSubKey(path); }

Key Registry::create(Hive hive, const std::string& path, bool* created) {
  return root(hive).createSubKey(path, created);
}

bool Registry::remove(Hive hive, const std::string& path) { return root(hive).deleteSubKey(path); }

Key Registry::root(Hive hive) { return Key(this, hive, std::string()); }

std::filesystem::path Registry::fileOf(Hive hive) const { return impl_->fileOf(hive); }

uint64_t Registry::changeCount() const { return impl_->changes.load(std::memory_order_acquire); }

// ---------------------------------------------------------------- Value

std::string Value::asString() const {
  std::string s(data.begin(), data.end());
  size_t nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  return s;
}

std::optional<uint32_t> Value::asDword() const {
  if (data.size() < 4) return std::nullopt;
  return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
         static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

// ---------------------------------------------------------------- Key

std::optional<Value> Key::get(const std::string& name) const {
  if (!reg_) return std::nullopt;
  Registry::Impl& im = *reg_->impl_;
  std::lock_guard lock(im.mu);
  Node* n = im.find(hive_, path_);
  if (!n) return std::nullopt;
  Value* v = n->value(name);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<std::string> Key::getString(const std::string& name) const {
  auto v = get(name);
  if (!v || (v->type != Type::String && v->type != Type::ExpandString)) return std::nullopt;
  return v->asString();
}

std::optional<uint32_t> Key::getDword(const std::string& name) const {
  auto v = get(name);
  if (!v) return std::nullopt;
  return v->asDword();
}

bool Key::set(const std::string& name, Type type, const void* data, size_t size) {
  if (!reg_ || (!data && size > 0)) return false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  std::vector<uint8_t> copy(bytes, bytes + size);
  Registry::Impl& im = *reg_->impl_;
  std::lock_guard lock(im.mu);
  Node* n = im.find(hive_, path_);
  if (!n) return false;
  if (!n->setValue(name, type, std::move(copy)) && !im.hive(hive_).unsaved) return true;
  return im.save(hive_);
}

bool Key::setString(const std::string& name, const std::string& text) {
  return set(name, Type::String, text.data(), text.size());
}

bool Key::setDword(const std::string& name, uint32_t v) {
  const uint8_t le[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                         static_cast<uint8_t>(v >> 24)};
  return set(name, Type::Dword, le, sizeof le);
}

bool Key::setBinary(const std::string& name, const std::vector<uint8_t>& bytes) {
  return set(name, Type::Binary, bytes.data(), bytes.size());
}

bool Key::deleteValue(const std::string& name) {
  if (!reg_) return false;
  Registry::Impl& im = *reg_->impl_;
  std::lock_guard lock(im.mu);
  Node* n = im.find(hive_, path_);
  if (!n) return false;
  for (auto it = n->values.begin(); it != n->values.end(); ++it) {
    if (sameName(it->name, name)) {
      n->values.erase(it);
      return im.save(hive_);
    }
  }
  return false;
}

std::optional<Key> Key::openSubKey(const std::string& sub) const {
  if (!reg_) return std::nullopt;
  Registry::Impl& im = *reg_->impl_;
  std::lock_guard lock(im.mu);
  std::string canonical;
  if (!im.find(hive_, joinPath(path_, sub), &canonical)) return std::nullopt;
  return Key(reg_, hive_, std::move(canonical));
}

Key Key::createSubKey(const std::string& sub, bool* created) {
  if (created) *created = false;
  if (!reg_) return Key();
  Registry::Impl& im = *reg_->impl_;
  std::lock_guard lock(im.mu);
  std::string canonical;
  Node* n = im.find(hive_, path_, &canonical);
  if (!n) return Key();
  const std::vector<std::string> parts = splitPath(sub);
  if (splitPath(path_).size() + parts.size() > kMaxKeyDepth) return Key();
  bool made = false;
  for (const std::string& part : parts) {
    Node* c = n->child(part);
    if (!c) {
      c = n->addChild(part);
      made = true;
    }
    n = c;
    canonical = joinPath(canonical, n->name);
  }
  if (made) im.save(hive_);
  if (created) *created = made;
  return Key(reg_, hive_, std::move(canonical));
}

bool Key::deleteSubKey(const std::string& sub) {
  if (!reg_) return false;
  std::vector<std::string> parts = splitPath(sub);
  if (parts.empty()) return false;
  Registry::Impl& im = *reg_->impl_;
  std::lock_guard lock(im.mu);
  Node* parent = im.find(hive_, path_);
  for (size_t i = 0; parent && i + 1 < parts.size(); ++i) parent = parent->child(parts[i]);
  if (!parent || !parent->removeChild(parts.back())) return false;
  return im.save(hive_);
}

std::vector<std::string> Key::subKeyNames() const {
  std::vector<std::string> names;
  if (!reg_) return names;
  Registry::Impl& im = *reg_->impl_;
  std::lock_guard lock(im.mu);
  if (Node* n = im.find(hive_, path_))
    for (const auto& c : n->children) names.push_back(c->name);
  return names;
}

std::vector<Value> Key::values() const {
  if (!reg_) return {};
  Registry::Impl& im = *reg_->impl_;
  std::lock_guard lock(im.mu);
  Node* n = im.find(hive_, path_);
  return n ? n->values : std::vector<Value>{};
}

bool Key::exists() const {
  if (!reg_) return false;
  Registry::Impl& im = *reg_->impl_;
  std::lock_guard lock(im.mu);
  return im.find(hive_, path_) != nullptr;
}

}  // namespace qv::registry
