// The registry: hives of keys holding typed values, kept in memory and written
// through to one human-readable text file per hive after every change.
// Key names are case-insensitive and case-preserving, '\\' separated; keys nest
// at most 512 levels deep; subkeys and values enumerate in creation order.
// All operations are thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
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
class Registry {
 public:
  explicit Registry(std::filesystem::path dir);
  ~Registry();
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

 private:
  friend class Key;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv::registry
