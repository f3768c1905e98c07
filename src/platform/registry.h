// The registry: hives of keys holding typed values, kept in memory and saved
// to one human-readable text file per hive: after every change, or, for the
// running program, by a background writer that gathers the changes of up to
// a second into one write, so that no caller ever waits on the disk.
// Key names are case-insensitive and case-preserving, '\\' separated; keys nest
// at most 512 levels deep; subkeys and values enumerate in creation order.
// All operations are thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qv::registry {

enum class Hive { CurrentUser, LocalMachine, ClassesRoot };

// Value types, numbered as the stored values of other programs number them.
enum class Type : uint32_t { None = 0, String = 1, ExpandString = 2, Binary = 3, Dword = 4, MultiString = 7 };

struct Value {
  std::string name;
  Type type = Type::None;
  std::vector<uint8_t> data;  // String: the text without a terminating NUL

  std::string asString() const;         // the bytes up to the first NUL
  std::optional<uint32_t> asDword() const;  // little-endian, when 4 or more bytes
};

class Registry;

// An open key: a registry and a path. Cheap to copy. Operations on a key that
// has been deleted meanwhile fail (return false / nothing).
class Key {
 public:
  Key() = default;
  bool valid() const { return reg_ != nullptr; }
  Hive hive() const { return hive_; }
  const std::string& path() const { return path_; }

  std::optional<Value> get(const std::string& name) const;
  std::optional<std::string> getString(const std::string& name) const;
  std::optional<uint32_t> getDword(const std::string& name) const;

  bool set(const std::string& name, Type type, const void* data, size_t size);
  bool setString(const std::string& name, const std::string& text);
  bool setDword(const std::string& name, uint32_t v);
  bool setBinary(const std::string& name, const std::vector<uint8_t>& bytes);
  bool deleteValue(const std::string& name);

  // Subkey operations; `sub` may itself hold '\\'. Creating a key deeper than
  // 512 levels fails (an invalid Key, nothing created).
  std::optional<Key> openSubKey(const std::string& sub) const;
  Key createSubKey(const std::string& sub, bool* created = nullptr);
  bool deleteSubKey(const std::string& sub);  // with everything below it

  std::vector<std::string> subKeyNames() const;  // creation order
  std::vector<Value> values() const;             // creation order
  bool exists() const;

 private:
  friend class Registry;
  Key(Registry* r, Hive h, std::string p) : reg_(r), hive_(h), path_(std::move(p)) {}
  Registry* reg_ = nullptr;
  Hive hive_ = Hive::CurrentUser;
  std::string path_;
};

// The three hives of one home, stored as HKCU.reg, HKLM.reg and HKCR.reg in
// `dir` (created when missing). A file that cannot be read as a whole hive is
// moved aside as "<file>.corrupt-<time>", reported once on stderr, and the
// hive starts empty.
//
// With `writeDelayMs` 0 every change is in its file (written durably: data
// and rename flushed to the disk) before the call returns. With a delay, a
// change only marks its hive: a writer thread saves each changed hive at
// most once per delay, outside the registry's lock, and the destructor and
// flush() save what is left. Every file write is whole, through a temporary
// file and a rename, so a crash leaves the last saved hive, never a torn one.
class Registry {
 public:
  explicit Registry(std::filesystem::path dir, uint32_t writeDelayMs = 0);
  ~Registry();  // saves what is unsaved
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  std::optional<Key> open(Hive hive, const std::string& path);
  Key create(Hive hive, const std::string& path, bool* created = nullptr);
  bool remove(Hive hive, const std::string& path);  // key and all below it
  Key root(Hive hive);

  std::filesystem::path fileOf(Hive hive) const;

  // Goes up with every change to any key or value, so that an answer worked
  // out from the registry can be kept for as long as it stays the same.
  uint64_t changeCount() const;

  // ---- saving ----
  // Saves every changed hive now, after running the write tasks; false when
  // a hive could not be written (it stays marked and is tried again).
  bool flush();
  // Whether changes are gathered by the writer thread (a write delay).
  bool deferred() const;
  // A task run before each round of writes (by the writer, by flush() and
  // by the destructor), for data kept elsewhere that is saved into the
  // registry or beside it in the same rhythm: counters, say. Tasks run in
  // the order added, never two at once, never under the registry's lock.
  // The number returned removes it; removal waits for a round in progress.
  int addWriteTask(std::function<void()> task);
  void removeWriteTask(int id);
  // Something a task saves has changed: a round runs within the delay even
  // when no key did. Cheap when a round is already due. Without a delay the
  // tasks run at once.
  void writeSoon();
  // Reads every hive again from its file, dropping what is in memory: for a
  // copy of the program that has just taken its home from another, whose
  // last saves came after this registry was read.
  void reload();
  // Called after each hive file is written, on the thread that wrote it
  // (without a delay, the changing thread, with the registry's lock held).
  void setWriteHook(std::function<void(Hive)> hook);

 private:
  friend class Key;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::registry
