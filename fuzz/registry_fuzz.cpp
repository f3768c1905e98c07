// Fuzz target for the registry's hive file reader. Input: the text of a hive
// file. It is loaded, every key and value is walked and read back, one value
// is written so the hive is saved, and a second load of the saved file must
// give exactly the same keys and values. A file that cannot be read must
// leave an empty hive, not part of one.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;
using qv::registry::Hive;
using qv::registry::Key;
using qv::registry::Type;
using qv::registry::Value;

// Every key as "path", then one line per value, in enumeration order.
void walk(const Key& key, std::vector<std::string>& out) {
  out.push_back("[" + key.path() + "]");
  for (const Value& v : key.values()) {
    std::string line = v.name;
    line += '=';
    line += std::to_string(static_cast<uint32_t>(v.type));
    line += ':';
    line.append(v.data.begin(), v.data.end());
    out.push_back(std::move(line));

    // Looking a value up by its name finds that value.
    auto again = key.get(v.name);
    QV_FUZZ_CHECK(again && again->type == v.type && again->data == v.data);
    if (v.type == Type::String) QV_FUZZ_CHECK(key.getString(v.name) == v.asString());
    QV_FUZZ_CHECK(key.getDword(v.name) == v.asDword());
  }
  for (const std::string& name : key.subKeyNames()) {
    auto sub = key.openSubKey(name);
    QV_FUZZ_CHECK(sub.has_value());
    walk(*sub, out);
  }
}

std::vector<std::string> snapshot(qv::registry::Registry& reg) {
  std::vector<std::string> out;
  walk(reg.root(Hive::CurrentUser), out);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const fs::path dir = qv::fuzz::freshFolder("registry");
  const fs::path file = dir / "HKCU.reg";
  qv::fuzz::writeBytes(file, std::string_view(reinterpret_cast<const char*>(data), size));

  std::vector<std::string> saved;
  {
    qv::registry::Registry reg(dir);
    const bool accepted = fs::exists(file);  // one that cannot be read is moved aside
    const std::vector<std::string> loaded = snapshot(reg);
    if (!accepted) QV_FUZZ_CHECK(loaded.size() == 1);  // the root alone
    QV_FUZZ_CHECK(reg.root(Hive::CurrentUser).setDword("written by the fuzz target", 1));
    saved = snapshot(reg);
  }
  qv::registry::Registry reread(dir);
  QV_FUZZ_CHECK(fs::exists(file));
  QV_FUZZ_CHECK(snapshot(reread) == saved);
  return 0;
}
