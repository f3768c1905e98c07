// Unit tests of the registry: values and keys surviving a restart, names
// compared without case, creation order, deletion, and what happens to hive
// files that are damaged, half written or written by hand.
// Every test works in a temporary folder of its own.

#include "platform/registry.h"

#include <gtest/gtest.h>

#include "support/file_modes.h"
#include "support/temp_home.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>

namespace qv::registry {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
const auto readText = test::readFile;
const auto writeText = test::writeFile;

// Copies the characters as they are, without a terminator; a NUL is included only if the view
// contains one.
std::vector<uint8_t> bytes(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Sorted, because directories are read in no fixed order. Tests compare the whole list, so a
// temporary file left behind makes them fail.
std::vector<std::string> filesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Finds the files a damaged hive was moved to, by the prefix before the time stamp, sorted by
// name.
std::vector<fs::path> corruptFiles(const fs::path& dir, const std::string& hiveFile) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(hiveFile + ".corrupt-", 0) == 0) found.push_back(e.path());
  std::sort(found.begin(), found.end());
  return found;
}

void expectSameValues(const std::vector<Value>& got, const std::vector<Value>& want) {
  // Stops this helper before the loop could index past the shorter list. It does not end the
  // calling test.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("value " + std::to_string(i) + " \"" + want[i].name + "\"");
    EXPECT_EQ(got[i].name, want[i].name);
    // Compared as numbers because some cases carry types that have no enumerator.
    EXPECT_EQ(static_cast<uint32_t>(got[i].type), static_cast<uint32_t>(want[i].type));
    EXPECT_EQ(got[i].data, want[i].data);
  }
}

constexpr Hive kHives[] = {Hive::CurrentUser, Hive::LocalMachine, Hive::ClassesRoot};

// Bytes 0x01 to 0x1f and 0x7f, 32 in all. NUL is left out and has a case of its own.
std::string allControlBytes() {
  std::string s;
  for (int c = 1; c < 0x20; ++c) s += static_cast<char>(c);
  s += '\x7f';
  return s;
}

// The 128 bytes from 0x80 to 0xff in a row are not valid UTF-8, so a writer or reader that assumed
// an encoding would change them.
std::string allHighBytes() {
  std::string s;
  for (int c = 0x80; c <= 0xff; ++c) s += static_cast<char>(c);
  return s;
}

std::vector<uint8_t> everyByte() {
  std::vector<uint8_t> b;
  // The counter is an int because a byte would wrap from 255 to 0 and never end the loop.
  for (int c = 0; c < 256; ++c) b.push_back(static_cast<uint8_t>(c));
  return b;
}

// Values of every kind the file must carry exactly, in the order they are set.
std::vector<Value> valueCases() {
  using namespace std::string_literals;
  // The less obvious cases: the empty name is the key's default value, which the file writes as @,
  // so a value really named "@" must stay apart from it. Dwords shorter or longer than four bytes
  // keep their exact length, and type numbers without an enumerator come back unchanged. One
  // string ends in a backslash, right where the closing quote follows in the file.
  return {
      {"", Type::String, bytes("the default value")},
      {"Plain", Type::String, bytes("hello world")},
      {"Empty", Type::String, {}},
      {"Quotes and backslashes", Type::String, bytes(R"(C:\Program Files\"Q" \\server\share\)")},
      {"Control bytes", Type::String, bytes(allControlBytes())},
      {"High bytes", Type::String, bytes(allHighBytes())},
      {"Embedded NUL", Type::String, bytes("before\0after"s)},
      {"Trailing blanks", Type::String, bytes("  padded\t ")},
      {"Expand", Type::ExpandString, bytes("%TEMP%\\qv\0"s)},
      {"Port", Type::Dword, {0x18, 0, 0, 0}},
      {"Max", Type::Dword, {0xff, 0xff, 0xff, 0xff}},
      {"Short dword", Type::Dword, {1, 2, 3}},
      {"Long dword", Type::Dword, {1, 2, 3, 4, 5, 6}},
      {"No bytes", Type::Binary, {}},
      {"Every byte", Type::Binary, everyByte()},
      {"Multi", Type::MultiString, bytes("one\0two\0\0"s)},
      {"None", Type::None, {9, 8, 7}},
      {"Odd type", static_cast<Type>(0x12345678u), {0xde, 0xad}},
      {"Top type", static_cast<Type>(0xffffffffu), {}},
      {"name \"with\" \\ = [x] @ ;" + allControlBytes() + allHighBytes(), Type::Dword, {1, 0, 0, 0}},
      {"@", Type::String, bytes("a value named @, not the default")},
  };
}

TEST(RegistryFiles, FreshRegistryCreatesItsFolderAndWritesNothingUntilAChange) {
  TempDir tmp;
  fs::path dir = tmp.path() / "home" / "registry";
  {
    Registry reg(dir);
    ASSERT_TRUE(fs::is_directory(dir));
    for (Hive h : kHives) {
      // Failed lookups and deletions change nothing, so they must not write a file either; the
      // empty folder below proves it.
      EXPECT_FALSE(reg.open(h, "Software").has_value());
      EXPECT_TRUE(reg.root(h).exists());
      EXPECT_TRUE(reg.root(h).subKeyNames().empty());
      EXPECT_FALSE(reg.root(h).deleteValue("x"));
      EXPECT_FALSE(reg.remove(h, "Software"));
    }
    EXPECT_TRUE(filesIn(dir).empty());
    reg.create(Hive::LocalMachine, "Software");
    // A change writes the file of its own hive and leaves the other two unwritten.
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"HKLM.reg"});
  }
  // Opening a registry again must not write files for the empty hives.
  Registry again(dir);
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"HKLM.reg"});
  EXPECT_EQ(again.fileOf(Hive::CurrentUser), dir / "HKCU.reg");
  EXPECT_EQ(again.fileOf(Hive::LocalMachine), dir / "HKLM.reg");
  EXPECT_EQ(again.fileOf(Hive::ClassesRoot), dir / "HKCR.reg");
}

// The hives hold the user's settings: whatever the umask, the folders the
// registry makes and every hive file it writes are its owner's alone, and a
// hive left readable by others is tightened the next time it is written.
TEST(RegistryFiles, FoldersAndHiveFilesAreOwnerOnlyWhateverTheUmask) {
  TempDir tmp;
  // With a umask of 0, anything created without an explicit mode would be open to all, so the
  // checks below cannot pass by luck of the environment. It has to be set before the registry
  // makes its folders.
  test::ScopedUmask permissive(0);
  const fs::path dir = tmp.path() / "home" / "registry";
  Registry reg(dir);
  EXPECT_EQ(test::modeOf(tmp.path() / "home"), 0700u);
  EXPECT_EQ(test::modeOf(dir), 0700u);
  ASSERT_TRUE(reg.create(Hive::CurrentUser, "Software").setString("s", "v"));
  EXPECT_EQ(test::modeOf(reg.fileOf(Hive::CurrentUser)), 0600u);

  fs::permissions(reg.fileOf(Hive::CurrentUser), static_cast<fs::perms>(0644));
  // The new file replaces the readable one and does not take over its 0644.
  ASSERT_TRUE(reg.create(Hive::CurrentUser, "Software").setString("s", "w"));
  EXPECT_EQ(test::modeOf(reg.fileOf(Hive::CurrentUser)), 0600u);
  // A folder removed while the program runs comes back owner-only with the next write.
  fs::remove_all(dir);
  ASSERT_TRUE(reg.create(Hive::ClassesRoot, "http").setString("", "x"));
  EXPECT_EQ(test::modeOf(dir), 0700u);
  EXPECT_EQ(test::modeOf(reg.fileOf(Hive::ClassesRoot)), 0600u);
  // Only the changed hive is written again; HKCU stays in memory and its file does not come back
  // with this change.
  EXPECT_EQ(filesIn(dir), std::vector<std::string>{"HKCR.reg"});
}

TEST(RegistryFiles, ValuesOfEveryTypeSurviveARestartInEveryHive) {
  TempDir tmp;
  const std::vector<Value> cases = valueCases();
  {
    Registry reg(tmp.path());
    for (Hive h : kHives) {
      // Creating the deep path makes the keys above it as well.
      Key k = reg.create(h, "Software\\Quorvanta\\Values");
      for (const Value& v : cases) ASSERT_TRUE(k.set(v.name, v.type, v.data.data(), v.data.size())) << v.name;
      // Values on the root key itself, which has no key line of its own.
      ASSERT_TRUE(reg.root(h).setString("root value", "at the top"));
    }
  }
  // The first pass reads files written from the calls above, the second a current-user hive
  // written from loaded data. That tells a fault that needs two rounds, such as an escape applied
  // twice, from one that shows at once.
  for (int restart = 1; restart <= 2; ++restart) {
    SCOPED_TRACE("restart " + std::to_string(restart));
    Registry reg(tmp.path());
    for (Hive h : kHives) {
      auto k = reg.open(h, "Software\\Quorvanta\\Values");
      ASSERT_TRUE(k.has_value());
      expectSameValues(k->values(), cases);
      EXPECT_EQ(reg.root(h).getString("root value"), "at the top");
    }
    // Rewrite the hive from what was read, so the second pass reads a file
    // written from loaded data rather than from the original calls.
    ASSERT_TRUE(reg.create(Hive::CurrentUser, "Touched").exists());
    ASSERT_TRUE(reg.remove(Hive::CurrentUser, "Touched"));
  }
  // 256 bytes cannot sit on one readable line: the writer wrapped them.
  EXPECT_NE(readText(tmp.path() / "HKCU.reg").find(",\\\n"), std::string::npos);
}

TEST(RegistryFiles, KeyNamesWithAwkwardBytesSurviveARestart) {
  TempDir tmp;
  // The percent sign is the escape character in key lines, so "%41" must not come back as "A". A
  // raw line break or a closing bracket would end the key line early, and the outer blanks of "
  // spaced " must not be trimmed.
  const std::vector<std::string> names = {
      "100%", "%41", "[bracketed]", "]", "tab\there", "new\nline", "cr\rreturn", "del\x7f",
      "high\xe9\xff\x80", " spaced ", "semi;colon", "quote\"d", "eq=sign", "@", "hash#",
  };
  {
    Registry reg(tmp.path());
    Key parent = reg.create(Hive::CurrentUser, "Names");
    for (size_t i = 0; i < names.size(); ++i)
      ASSERT_TRUE(parent.createSubKey(names[i]).setDword("index", static_cast<uint32_t>(i))) << names[i];
  }
  std::istringstream file(readText(tmp.path() / "HKCU.reg"));
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line[0] != '[') continue;
    // Brackets inside names are escaped, so a key line has exactly one pair.
    EXPECT_EQ(line.back(), ']') << line;
    // The search starts behind the opening bracket, so the first bracket it meets has to be the
    // closing one at the end of the line.
    EXPECT_EQ(line.find_first_of("[]", 1), line.size() - 1) << line;
  }
  Registry reg(tmp.path());
  auto parent = reg.open(Hive::CurrentUser, "Names");
  ASSERT_TRUE(parent.has_value());
  // Compares the bytes of the names and their creation order together.
  EXPECT_EQ(parent->subKeyNames(), names);
  for (size_t i = 0; i < names.size(); ++i) {
    auto k = parent->openSubKey(names[i]);
    ASSERT_TRUE(k.has_value()) << names[i];
    EXPECT_EQ(k->getDword("index"), i) << names[i];
  }
}

TEST(RegistryNames, KeysAreFoundWhateverTheCaseAndKeepTheirFirstSpelling) {
  TempDir tmp;
  {
    Registry reg(tmp.path());
    bool created = false;
    reg.create(Hive::CurrentUser, "Software\\Quorvanta\\Proxy", &created);
    EXPECT_TRUE(created);
    // The same path in another case finds the existing key, clears the created flag and returns a
    // handle that still gives the first spelling.
    Key again = reg.create(Hive::CurrentUser, "SOFTWARE\\quorvanta\\pRoXy", &created);
    EXPECT_FALSE(created);
    EXPECT_EQ(again.path(), "Software\\Quorvanta\\Proxy");
  }
  Registry reg(tmp.path());
  // Separators at the start, at the end or repeated count for nothing, so all five spellings lead
  // to one key.
  for (const char* spelling : {"Software\\Quorvanta\\Proxy", "SOFTWARE\\QUORVANTA\\PROXY", "software\\quorvanta\\proxy",
                               "\\Software\\\\Quorvanta\\Proxy\\", "\\\\software\\QUORVANTA\\\\\\proxy\\\\"}) {
    auto k = reg.open(Hive::CurrentUser, spelling);
    ASSERT_TRUE(k.has_value()) << spelling;
    EXPECT_EQ(k->path(), "Software\\Quorvanta\\Proxy") << spelling;
  }
  EXPECT_EQ(reg.open(Hive::CurrentUser, "software")->subKeyNames(), std::vector<std::string>{"Quorvanta"});
  // Only ASCII letters fold: these are two different keys.
  reg.create(Hive::CurrentUser, "Latin\\\xc9");
  // In Latin-1 these two bytes are the capital and small form of one accented letter. Folding them
  // would depend on an encoding that the names do not declare.
  reg.create(Hive::CurrentUser, "Latin\\\xe9");
  EXPECT_EQ(reg.open(Hive::CurrentUser, "Latin")->subKeyNames().size(), 2u);
  // The hives are separate trees.
  EXPECT_FALSE(reg.open(Hive::LocalMachine, "Software\\Quorvanta").has_value());
}

TEST(RegistryNames, ValueNamesIgnoreCaseAndSettingAgainKeepsTheFirstSpelling) {
  TempDir tmp;
  {
    Registry reg(tmp.path());
    Key k = reg.create(Hive::CurrentUser, "Settings");
    ASSERT_TRUE(k.setDword("Port", 1));
    ASSERT_TRUE(k.setDword("PORT", 2));
    ASSERT_TRUE(k.setString("port", "now text"));
  }
  Registry reg(tmp.path());
  auto k = reg.open(Hive::CurrentUser, "settings");
  ASSERT_TRUE(k.has_value());
  // Three calls left one value: the name comes from the first, the type and data from the last.
  expectSameValues(k->values(), {{"Port", Type::String, bytes("now text")}});
  EXPECT_EQ(k->getString("pOrT"), "now text");
  EXPECT_TRUE(k->deleteValue("PORT"));
  EXPECT_TRUE(k->values().empty());
}

TEST(RegistryOrder, SubkeysAndValuesEnumerateInCreationOrder) {
  TempDir tmp;
  {
    Registry reg(tmp.path());
    Key k = reg.create(Hive::CurrentUser, "Order");
    // The names are neither sorted nor all of one case, so a container that sorted its entries
    // would give another order.
    for (const char* name : {"b", "A", "c", "B2", "a1"}) k.createSubKey(name);
    ASSERT_TRUE(k.setDword("z", 1));
    ASSERT_TRUE(k.setDword("a", 2));
    ASSERT_TRUE(k.setDword("m", 3));
    // Setting an existing value keeps its place but takes the new type.
    ASSERT_TRUE(k.setString("A", "two"));
    // Deleting and setting again puts a value at the end; likewise a key.
    ASSERT_TRUE(k.deleteValue("z"));
    ASSERT_TRUE(k.setDword("Z", 4));
    ASSERT_TRUE(k.deleteSubKey("A"));
    k.createSubKey("A");
  }
  Registry reg(tmp.path());
  auto k = reg.open(Hive::CurrentUser, "Order");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->subKeyNames(), (std::vector<std::string>{"b", "c", "B2", "a1", "A"}));
  // Set as z, a, m: "a" took a new type in its place, and "z" was deleted and set again as "Z"
  // behind "m".
  expectSameValues(k->values(), {{"a", Type::String, bytes("two")},
                                 {"m", Type::Dword, {3, 0, 0, 0}},
                                 {"Z", Type::Dword, {4, 0, 0, 0}}});
}

TEST(RegistryDelete, DeletingAKeyRemovesEverythingBelowIt) {
  TempDir tmp;
  {
    Registry reg(tmp.path());
    reg.create(Hive::CurrentUser, "A\\B\\C").setDword("deep", 1);
    reg.create(Hive::CurrentUser, "A\\D").setString("s", "x");
    reg.create(Hive::CurrentUser, "A").setDword("top", 1);
    reg.create(Hive::CurrentUser, "E\\F\\G");
    reg.create(Hive::CurrentUser, "Keep\\Inner");

    EXPECT_TRUE(reg.root(Hive::CurrentUser).deleteSubKey("a"));
    // The same key again in another case: the first deletion left nothing to find, so this one has
    // to report failure.
    EXPECT_FALSE(reg.root(Hive::CurrentUser).deleteSubKey("A"));
    // A path below the key deletes only its last component.
    EXPECT_TRUE(reg.remove(Hive::CurrentUser, "e\\f"));
    EXPECT_FALSE(reg.remove(Hive::CurrentUser, "E\\F"));
    EXPECT_FALSE(reg.remove(Hive::CurrentUser, "Missing\\Path"));
    // The root cannot be deleted, nor a key delete itself through "".
    EXPECT_FALSE(reg.remove(Hive::CurrentUser, ""));
    EXPECT_FALSE(reg.remove(Hive::CurrentUser, "\\"));
    // An empty path leads to the key itself, so treating it as a subkey would let a handle delete
    // its own key.
    EXPECT_FALSE(reg.open(Hive::CurrentUser, "Keep")->deleteSubKey(""));
  }
  Registry reg(tmp.path());
  for (const char* gone : {"A", "A\\B", "A\\B\\C", "A\\D", "E\\F", "E\\F\\G"})
    EXPECT_FALSE(reg.open(Hive::CurrentUser, gone).has_value()) << gone;
  // Removing "e\f" took F and G below it but left E, while A went with all its branches.
  EXPECT_EQ(reg.root(Hive::CurrentUser).subKeyNames(), (std::vector<std::string>{"E", "Keep"}));
  EXPECT_TRUE(reg.open(Hive::CurrentUser, "Keep\\Inner").has_value());
  // A re-created key starts empty.
  bool created = false;
  Key fresh = reg.create(Hive::CurrentUser, "A\\B", &created);
  EXPECT_TRUE(created);
  EXPECT_TRUE(fresh.subKeyNames().empty());
  EXPECT_FALSE(fresh.getDword("deep").has_value());
}

// Every operation of a key handle, each reporting whether it did anything.
struct KeyOperation {
  const char* name;
  // Returns whether the call gave a result or changed something. One table can then show that an
  // operation works on a live key and fails on a dead one.
  std::function<bool(Key&)> succeeded;
};

std::vector<KeyOperation> keyOperations() {
  return {
      {"get", [](Key& k) { return k.get("v").has_value(); }},
      {"getString", [](Key& k) { return k.getString("s").has_value(); }},
      {"getDword", [](Key& k) { return k.getDword("v").has_value(); }},
      {"set", [](Key& k) { return k.set("n", Type::Binary, "x", 1); }},
      {"setString", [](Key& k) { return k.setString("s", "y"); }},
      {"setDword", [](Key& k) { return k.setDword("v", 2); }},
      {"setBinary", [](Key& k) { return k.setBinary("b", {1, 2}); }},
      {"deleteValue", [](Key& k) { return k.deleteValue("v"); }},
      {"openSubKey(\"\")", [](Key& k) { return k.openSubKey("").has_value(); }},
      {"openSubKey", [](Key& k) { return k.openSubKey("Sub").has_value(); }},
      {"createSubKey", [](Key& k) {
         // Starts as true so that a call on a deleted key has to clear it. A valid handle or a
         // flag left set both count as success, which the test then reports.
         bool created = true;
         bool valid = k.createSubKey("New", &created).valid();
         return valid || created;
       }},
      {"deleteSubKey", [](Key& k) { return k.deleteSubKey("Sub"); }},
      {"subKeyNames", [](Key& k) { return !k.subKeyNames().empty(); }},
      {"values", [](Key& k) { return !k.values().empty(); }},
      {"exists", [](Key& k) { return k.exists(); }},
  };
}

TEST(RegistryDelete, EveryOperationOnADeletedKeyFails) {
  TempDir tmp;
  Registry reg(tmp.path());
  // This handle is held across the deletion of its parent, so it has to notice that its key is
  // gone although it was not deleted through the handle.
  Key doomed = reg.create(Hive::CurrentUser, "Gone\\Child");
  ASSERT_TRUE(doomed.setDword("v", 1));
  ASSERT_TRUE(doomed.setString("s", "text"));
  doomed.createSubKey("Sub");
  // Each operation works while the key is there...
  for (const KeyOperation& op : keyOperations()) {
    // Left out so that "v" and "Sub" are still there when the key is deleted; the failures
    // afterwards then come from the deletion and not from an earlier step.
    if (std::string(op.name) == "deleteSubKey" || std::string(op.name) == "deleteValue") continue;
    EXPECT_TRUE(op.succeeded(doomed)) << op.name;
  }
  ASSERT_TRUE(reg.remove(Hive::CurrentUser, "GONE"));
  Key never;  // and a handle that was never opened behaves the same
  for (Key* k : {&doomed, &never}) {
    // Failure is reported through the return value for both handles. For the writing calls it also
    // means that they do not create the path again.
    for (const KeyOperation& op : keyOperations()) EXPECT_FALSE(op.succeeded(*k)) << op.name;
  }
  // None of them brought the key back.
  EXPECT_FALSE(reg.open(Hive::CurrentUser, "Gone").has_value());
  EXPECT_TRUE(reg.root(Hive::CurrentUser).subKeyNames().empty());
}

struct TypedCase {
  const char* what;
  Type type;
  std::vector<uint8_t> data;
  // No value means that the getter has to refuse this type or this length.
  std::optional<std::string> asText;
  std::optional<uint32_t> asNumber;
};

TEST(RegistryValues, TypedGettersFollowTheStoredType) {
  using namespace std::string_literals;
  // Text comes only from the two string types and ends at the first NUL, with no variables
  // expanded. A number comes from the first four bytes of any type, lowest byte first: "abcd" is
  // 61 62 63 64 and so 0x64636261. Fewer than four bytes give no number, and bytes after the
  // fourth are ignored.
  const std::vector<TypedCase> cases = {
      {"string", Type::String, bytes("abc"), "abc", std::nullopt},
      {"string of four bytes", Type::String, bytes("abcd"), "abcd", 0x64636261u},
      {"string cut at NUL", Type::String, bytes("ab\0cd"s), "ab", 0x63006261u},
      {"expand string", Type::ExpandString, bytes("%TEMP%\0junk"s), "%TEMP%", 0x4d455425u},
      {"binary text", Type::Binary, bytes("abc"), std::nullopt, std::nullopt},
      {"dword", Type::Dword, {0x18, 0, 0, 0}, std::nullopt, 24u},
      {"dword little-endian", Type::Dword, {0x78, 0x56, 0x34, 0x12}, std::nullopt, 0x12345678u},
      {"long binary", Type::Binary, {1, 0, 0, 0, 9}, std::nullopt, 1u},
      {"short binary", Type::Binary, {1, 2}, std::nullopt, std::nullopt},
      {"multi string", Type::MultiString, bytes("a\0b\0\0"s), std::nullopt, 0x00620061u},
  };
  TempDir tmp;
  Registry reg(tmp.path());
  Key k = reg.create(Hive::CurrentUser, "Typed");
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the same value, so nothing of the type or length before it may remain.
    ASSERT_TRUE(k.set("v", c.type, c.data.data(), c.data.size()));
    auto v = k.get("V");
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->data, c.data);
    EXPECT_EQ(k.getString("v"), c.asText);
    EXPECT_EQ(k.getDword("v"), c.asNumber);
    EXPECT_EQ(v->asDword(), c.asNumber);
  }
  EXPECT_FALSE(k.get("missing").has_value());
  EXPECT_FALSE(k.getString("missing").has_value());
  EXPECT_FALSE(k.getDword("missing").has_value());
  // A null pointer is refused when bytes are promised, but accepted for a length of zero, which
  // stores an empty value.
  EXPECT_FALSE(k.set("null data", Type::Binary, nullptr, 3));
  EXPECT_TRUE(k.set("no data", Type::Binary, nullptr, 0));
}

TEST(RegistryFiles, EveryChangeReachesTheFileAtOnce) {
  TempDir tmp;
  Registry reg(tmp.path());
  const fs::path file = reg.fileOf(Hive::CurrentUser);
  // After each step a second registry on the same folder, opened while the
  // first is still running, must see exactly what the first one holds.
  struct Step {
    // The steps build on each other and must run in this order: the key is made, its value set
    // twice and deleted, then the key goes.
    const char* what;
    std::function<void()> change;
    std::function<void(Registry&)> check;
  };
  const std::vector<Step> steps = {
      {"create", [&] { reg.create(Hive::CurrentUser, "S\\T"); },
       [](Registry& r) { EXPECT_TRUE(r.open(Hive::CurrentUser, "S\\T").has_value()); }},
      {"set", [&] { EXPECT_TRUE(reg.open(Hive::CurrentUser, "S\\T")->setDword("n", 7)); },
       [](Registry& r) { EXPECT_EQ(r.open(Hive::CurrentUser, "S\\T")->getDword("n"), 7u); }},
      {"set again", [&] { EXPECT_TRUE(reg.open(Hive::CurrentUser, "S\\T")->setDword("n", 8)); },
       [](Registry& r) { EXPECT_EQ(r.open(Hive::CurrentUser, "S\\T")->getDword("n"), 8u); }},
      {"delete value", [&] { EXPECT_TRUE(reg.open(Hive::CurrentUser, "S\\T")->deleteValue("n")); },
       [](Registry& r) { EXPECT_FALSE(r.open(Hive::CurrentUser, "S\\T")->get("n").has_value()); }},
      {"delete key", [&] { EXPECT_TRUE(reg.remove(Hive::CurrentUser, "S\\T")); },
       [](Registry& r) {
         // Deleting "T" leaves its parent, which was made only on the way to it, and the file has
         // to show that too.
         EXPECT_FALSE(r.open(Hive::CurrentUser, "S\\T").has_value());
         EXPECT_TRUE(r.open(Hive::CurrentUser, "S").has_value());
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    // Built after the change while the first registry is still open, so a write put off until
    // destruction would not be seen here.
    Registry other(tmp.path());
    step.check(other);
    std::string text = readText(file);
    EXPECT_EQ(text.rfind("; Quorvanta registry hive HKCU\n", 0), 0u);
    // Without at least 6 bytes the subtraction on the next line would wrap and substr would throw.
    ASSERT_GE(text.size(), 6u);
    // The last 6 bytes are the end marker with its line break, by which a reader can tell a whole
    // file from one cut short.
    EXPECT_EQ(text.substr(text.size() - 6), "; end\n");
    EXPECT_EQ(filesIn(tmp.path()), std::vector<std::string>{"HKCU.reg"});
  }
}

TEST(RegistryFiles, HiveFileIsTheReadableTextDescribedInTheSource) {
  TempDir tmp;
  {
    Registry reg(tmp.path());
    Key q = reg.create(Hive::CurrentUser, "Software\\Quorvanta");
    q.setString("", "default");
    q.setDword("Port", 24);
    q.setString("Path", "C:\\a \"b\"\n");
    // Covers three ways of writing a byte: tab and return have short escapes, other control bytes
    // become \x with two digits, and the high byte 0xe9 stays as it is.
    q.setString("Bytes", "\t\r\x01\x1f\x7f\xe9");
    q.setBinary("Blob", {0x00, 0x01, 0xff});
    // The length is passed because the data ends in a NUL: two bytes, written as 61,00.
    q.set("Multi", Type::MultiString, "a\0", 2);
    q.createSubKey("Empty [1] 100%");
  }
  // The exact text fixes the format, so files written earlier stay readable. "Software" gets a
  // line although it holds no values. A backslash is doubled inside a quoted string but single
  // between key names, where brackets and the percent sign become %5B, %5D and %25. Port is 24, or
  // hex 18, and types without a form of their own carry their number, as in hex(7).
  EXPECT_EQ(readText(tmp.path() / "HKCU.reg"),
            "; Quorvanta registry hive HKCU\n"
            "\n"
            "[Software]\n"
            "\n"
            "[Software\\Quorvanta]\n"
            "@=\"default\"\n"
            "\"Port\"=dword:00000018\n"
            "\"Path\"=\"C:\\\\a \\\"b\\\"\\n\"\n"
            "\"Bytes\"=\"\\t\\r\\x01\\x1f\\x7f\xe9\"\n"
            "\"Blob\"=hex:00,01,ff\n"
            "\"Multi\"=hex(7):61,00\n"
            "\n"
            "[Software\\Quorvanta\\Empty %5B1%5D 100%25]\n"
            "\n"
            "; end\n");
}

// Ways a hive file can be damaged; each gets the text of a good file.
struct Damage {
  const char* name;
  // Takes the good text and returns the damaged one, so each case starts from what the writer
  // really produced.
  std::function<std::string(const std::string& good)> apply;
};

// Lets the test framework print a parameter by its name instead of as raw bytes.
void PrintTo(const Damage& d, std::ostream* os) { *os << d.name; }

class RegistryDamagedFile : public ::testing::TestWithParam<Damage> {};

TEST_P(RegistryDamagedFile, IsMovedAsideReportedOnceAndReplacedByAGoodFile) {
  TempDir tmp;
  {
    Registry reg(tmp.path());
    Key k = reg.create(Hive::CurrentUser, "Software\\Quorvanta");
    // Forty values of 0 to 39 characters make the file long enough for the cut in half to fall
    // among them.
    for (int i = 0; i < 40; ++i) k.setString("value " + std::to_string(i), std::string(i, 'x'));
    // A second hive without damage, to show that the trouble of one does not reach the others.
    reg.create(Hive::LocalMachine, "Machine").setDword("kept", 5);
  }
  const fs::path file = tmp.path() / "HKCU.reg";
  const std::string damaged = GetParam().apply(readText(file));
  writeText(file, damaged);

  ::testing::internal::CaptureStderr();
  {
    Registry reg(tmp.path());
    // The report must be out once the constructor returns, so the hives have to be read there and
    // not at first use.
    std::string err = ::testing::internal::GetCapturedStderr();

    std::vector<fs::path> aside = corruptFiles(tmp.path(), "HKCU.reg");
    ASSERT_EQ(aside.size(), 1u);
    const std::string asideName = aside[0].filename().string();
    // The name ends in a date and a time, with one more number only if that name was taken.
    EXPECT_TRUE(std::regex_match(asideName, std::regex(R"(HKCU\.reg\.corrupt-\d{8}-\d{6}(-\d+)?)"))) << asideName;
    // The damaged text is kept byte for byte, so a user can still recover settings from it by
    // hand.
    EXPECT_EQ(readText(aside[0]), damaged);
    // The old name must be free again, or the next start would find the same damage and report it
    // once more.
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(err, "registry: " + file.string() + " could not be read; moved aside as " + asideName +
                       "; starting with an empty hive\n");

    EXPECT_TRUE(reg.root(Hive::CurrentUser).subKeyNames().empty());
    // Read from its own file, this hive keeps its value although the current-user hive starts
    // empty.
    EXPECT_EQ(reg.open(Hive::LocalMachine, "Machine")->getDword("kept"), 5u);

    // The program goes on and its next change writes a good file.
    ASSERT_TRUE(reg.create(Hive::CurrentUser, "After").setDword("x", 1));
  }
  ::testing::internal::CaptureStderr();
  Registry reg(tmp.path());
  // The second start reads the good file, so it is silent and moves nothing aside.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(reg.open(Hive::CurrentUser, "After")->getDword("x"), 1u);
  EXPECT_EQ(corruptFiles(tmp.path(), "HKCU.reg").size(), 1u);
}

// Replaces the text from the needle to the end of its line and keeps the line break. The needle
// should begin a line, and its closing quote or bracket matters: "value 3" in quotes does not
// match "value 30", and [Software] does not match the longer key line below it.
std::string replaceLine(const std::string& text, const std::string& needle, const std::string& with) {
  size_t at = text.find(needle);
  if (at == std::string::npos) return "needle not found";
  size_t end = text.find('\n', at);
  return text.substr(0, at) + with + text.substr(end);
}

// Each case breaks one rule of the format. A file without its whole end marker is refused even if
// every line before it is sound, since it may have been cut. The dword case has nine digits where
// eight is the most, and the percent case has a letter beyond F. The binary case passes its length
// because its text contains a NUL.
INSTANTIATE_TEST_SUITE_P(
    Registry, RegistryDamagedFile,
    ::testing::Values(
        Damage{"TruncatedToHalf", [](const std::string& g) { return g.substr(0, g.size() / 2); }},
        Damage{"EndMarkerCut", [](const std::string& g) { return g.substr(0, g.size() - 3); }},
        Damage{"EndMarkerMissing", [](const std::string& g) { return g.substr(0, g.rfind("; end")); }},
        Damage{"GarbageLine", [](const std::string& g) { return replaceLine(g, "\"value 7\"", "garbage here"); }},
        Damage{"ValueBeforeAnyKey",
               [](const std::string& g) { return "\"early\"=dword:00000001\n" + g; }},
        Damage{"BadEscape", [](const std::string& g) { return replaceLine(g, "\"value 3\"", "\"v\"=\"a\\qb\""); }},
        Damage{"BadHexByte", [](const std::string& g) { return replaceLine(g, "\"value 3\"", "\"v\"=hex:01,zz"); }},
        Damage{"BadDword", [](const std::string& g) { return replaceLine(g, "\"value 3\"", "\"v\"=dword:123456789"); }},
        Damage{"UnclosedKeyLine", [](const std::string& g) { return replaceLine(g, "[Software]", "[Software"); }},
        Damage{"BadPercentEscape",
               [](const std::string& g) { return replaceLine(g, "[Software]", "[Soft%G1ware]"); }},
        Damage{"Binary", [](const std::string&) { return std::string("\x01\x02\x03\x00\xff", 5); }}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// Local time in the form the moved-aside files use, such as eight digits for the date, a hyphen
// and six for the time. That is 15 characters, so the buffer has room to spare.
std::string stampAt(std::time_t t) {
  std::tm tmv{};
  localtime_r(&t, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tmv);
  return buf;
}

TEST(RegistryDamage, MovingAsideNeverOverwritesAnEarlierCorruptFile) {
  TempDir tmp;
  // Earlier moved-aside files carrying every time stamp the move could use.
  std::time_t now = std::time(nullptr);
  std::vector<fs::path> earlier;
  // Seven stamps, from one second ago to five seconds ahead, so the move finds its name taken even
  // if the clock ticks on meanwhile.
  for (std::time_t t = now - 1; t <= now + 5; ++t) {
    fs::path p = tmp.path() / ("HKCU.reg.corrupt-" + stampAt(t));
    writeText(p, "earlier");
    earlier.push_back(p);
  }
  writeText(tmp.path() / "HKCU.reg", "this is no hive\n");
  ::testing::internal::CaptureStderr();
  Registry reg(tmp.path());
  std::string err = ::testing::internal::GetCapturedStderr();

  for (const fs::path& p : earlier) EXPECT_EQ(readText(p), "earlier") << p;
  std::vector<fs::path> aside = corruptFiles(tmp.path(), "HKCU.reg");
  // The seven earlier files and one new one; a smaller count would mean that one was overwritten.
  ASSERT_EQ(aside.size(), earlier.size() + 1);
  size_t newOnes = 0;
  for (const fs::path& p : aside) {
    // The new file is known by its contents, as its name cannot be foretold.
    if (readText(p) != "this is no hive\n") continue;
    ++newOnes;
    // Here the extra number is required, since each plain stamp was already taken.
    EXPECT_TRUE(std::regex_match(p.filename().string(), std::regex(R"(HKCU\.reg\.corrupt-\d{8}-\d{6}-\d+)")))
        << p;
    // The semicolon ends the name in the message, so the report has to give the full name with its
    // number and not just the stamp.
    EXPECT_NE(err.find("moved aside as " + p.filename().string() + ";"), std::string::npos) << err;
  }
  EXPECT_EQ(newOnes, 1u);
}

TEST(RegistryDamage, LeftoverTempFileIsIgnoredAndRemoved) {
  TempDir tmp;
  {
    Registry reg(tmp.path());
    reg.create(Hive::CurrentUser, "Good").setString("s", "from the real file");
  }
  // A crash in the middle of writing the next version leaves a torn .tmp.
  writeText(tmp.path() / "HKCU.reg.tmp", "; Quorvanta registry hive HKCU\n\n[Torn]\n\"s\"=\"half");
  // A temporary file is not taken for the hive even when there is no real file to prefer, so the
  // local-machine hive starts empty.
  writeText(tmp.path() / "HKLM.reg.tmp", "[Only]\n");  // no HKLM.reg beside it
  ::testing::internal::CaptureStderr();
  Registry reg(tmp.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(reg.open(Hive::CurrentUser, "Good")->getString("s"), "from the real file");
  EXPECT_FALSE(reg.open(Hive::CurrentUser, "Torn").has_value());
  EXPECT_TRUE(reg.root(Hive::LocalMachine).subKeyNames().empty());
  // Opening the registry cleared both leftovers, and since nothing changed it wrote no other file.
  EXPECT_EQ(filesIn(tmp.path()), std::vector<std::string>{"HKCU.reg"});
}

TEST(RegistryFiles, ReadsAFileEditedByHand) {
  TempDir tmp;
  // Liberties the reader has to accept: a byte order mark, CRLF line ends, indents, blanks around
  // the equals sign, doubled and trailing separators, and type words in capitals. Numbers may be
  // short, so DWORD:18 is 0x18 and "b" is 0x0b. Hex data runs on over lines that end in a
  // backslash, and blank lines may follow the end marker.
  writeText(tmp.path() / "HKCU.reg",
            "\xEF\xBB\xBF; edited with a text editor\r\n"
            "\r\n"
            "  [Software\\\\Quorvanta\\Proxy\\]  \r\n"
            "\"Port\" = DWORD:18\r\n"
            "\t\"Name\"=\"tab\\there\"\r\n"
            "@=\"default\"\r\n"
            "\"Blob\"=HEX:0A,b,\\\r\n"
            "     FF,\\\r\n"
            "  00\r\n"
            "\"Expand\"=hex(2):25,54,00\r\n"
            "; a comment between values\r\n"
            "\"Port\"=dword:00000019\r\n"
            "\r\n"
            "[A\\B\\C]\r\n"
            "\"deep\"=hex:\r\n"
            "[]\r\n"
            "\"at root\"=\"r\"\r\n"
            "[software\\QUORVANTA\\proxy]\r\n"
            "\"Later\"=\"added\"\r\n"
            "; end\r\n"
            "\r\n");
  ::testing::internal::CaptureStderr();
  Registry reg(tmp.path());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto proxy = reg.open(Hive::CurrentUser, "Software\\Quorvanta\\Proxy");
  ASSERT_TRUE(proxy.has_value());
  // Port appears twice: the second value wins but keeps the first place. "Later" stands under a
  // second key line for the same key in another case, so it joins the values already read.
  expectSameValues(proxy->values(), {{"Port", Type::Dword, {0x19, 0, 0, 0}},
                                     {"Name", Type::String, bytes("tab\there")},
                                     {"", Type::String, bytes("default")},
                                     {"Blob", Type::Binary, {0x0a, 0x0b, 0xff, 0x00}},
                                     {"Expand", Type::ExpandString, {0x25, 0x54, 0x00}},
                                     {"Later", Type::String, bytes("added")}});
  // "A" has no line of its own and comes into being through the line for A\B\C. Key order is that
  // of first mention.
  EXPECT_EQ(reg.root(Hive::CurrentUser).subKeyNames(), (std::vector<std::string>{"Software", "A"}));
  ASSERT_TRUE(reg.open(Hive::CurrentUser, "A\\B\\C").has_value());
  expectSameValues(reg.open(Hive::CurrentUser, "A\\B\\C")->values(), {{"deep", Type::Binary, {}}});
  // The empty brackets name the root key, so values can be given to it after other keys.
  EXPECT_EQ(reg.root(Hive::CurrentUser).getString("at root"), "r");
}

TEST(RegistryFiles, AFailedWriteIsReportedOnceAndTheChangeIsSavedWithTheNextOne) {
  TempDir tmp;
  Registry reg(tmp.path());
  Key k = reg.create(Hive::CurrentUser, "K");
  // A folder where the hive file has to go makes every write fail.
  const fs::path blocker = reg.fileOf(Hive::CurrentUser);
  fs::remove(blocker);
  // A file cannot be moved onto a folder, and the entry inside keeps the folder from being removed
  // as an empty one.
  fs::create_directory(blocker);
  writeText(blocker / "inside", "x");

  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(k.setDword("a", 1));
  // The second failure is returned to the caller like the first but adds nothing to the error
  // output, which holds one line for both.
  EXPECT_FALSE(k.setDword("b", 2));
  std::string err = ::testing::internal::GetCapturedStderr();
  // Only the start is compared, because the reason after it is the system's own wording.
  EXPECT_EQ(err.rfind("registry: could not write " + reg.fileOf(Hive::CurrentUser).string() + ": ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // The running program still sees its changes.
  EXPECT_EQ(k.getDword("a"), 1u);
  // Setting the same data again still has to reach the file.
  fs::remove_all(blocker);
  // Memory already holds this value, so a shortcut for unchanged data would skip the write and
  // leave the file behind. The hive is written whole, which carries "a" along although its own
  // call failed.
  EXPECT_TRUE(k.setDword("b", 2));

  // A second registry reads from the file, so this checks what was saved and not what the first
  // one remembers.
  Registry other(tmp.path());
  EXPECT_EQ(other.open(Hive::CurrentUser, "K")->getDword("a"), 1u);
  EXPECT_EQ(other.open(Hive::CurrentUser, "K")->getDword("b"), 2u);
}

TEST(RegistryThreads, ConcurrentChangesFromManyThreadsAreAllKept) {
  TempDir tmp;
  constexpr int kThreads = 4, kValues = 25;
  {
    Registry reg(tmp.path());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The thread number is captured by value because the loop goes on changing it; the registry
      // is shared by reference and has to outlive the threads, which the joins below ensure.
      threads.emplace_back([&reg, t] {
        Key own = reg.create(Hive::CurrentUser, "Thread" + std::to_string(t));
        for (int i = 0; i < kValues; ++i) {
          own.setDword("v" + std::to_string(i), static_cast<uint32_t>(t * 1000 + i));
          // All threads create or open the same key and add values under names of their own, so a
          // lost update would show as too few values. Listing the values in between mixes reads
          // with the writes.
          reg.create(Hive::CurrentUser, "Shared").setDword("t" + std::to_string(t) + "_" + std::to_string(i), 1);
          (void)reg.open(Hive::CurrentUser, "Shared")->values();
        }
      });
    }
    // Joined inside the block, so the registry is destroyed only after the last thread is done
    // with it.
    for (auto& th : threads) th.join();
  }
  Registry reg(tmp.path());
  // Four threads with 25 values each must leave 100. The count comes from a newly loaded registry,
  // so a file written from an older state than the last change would be caught too.
  EXPECT_EQ(reg.open(Hive::CurrentUser, "Shared")->values().size(), static_cast<size_t>(kThreads * kValues));
  for (int t = 0; t < kThreads; ++t) {
    auto own = reg.open(Hive::CurrentUser, "Thread" + std::to_string(t));
    ASSERT_TRUE(own.has_value());
    // Stops before the values are compared if some were lost.
    ASSERT_EQ(own->values().size(), static_cast<size_t>(kValues));
    // The thread number times 1000 keeps the ranges apart: thread 3 ends at 3024, so a value that
    // went to another thread's key would not match.
    for (int i = 0; i < kValues; ++i)
      EXPECT_EQ(own->getDword("v" + std::to_string(i)), static_cast<uint32_t>(t * 1000 + i));
  }
}

}  // namespace
}  // namespace qv::registry
