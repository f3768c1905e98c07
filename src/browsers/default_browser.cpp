// Default-browser detection over the classes hive, in the way the hive's
// owners laid it out: the protocol key is found by its name and description,
// its command line is cut to the program, and that program is what we start.
// Seeding fills the hive from the desktop once, so detection has one source.
#include "browsers/default_browser.h"

#include <optional>

#include "common/text_search.h"

namespace qv::browsers {
namespace {

constexpr char kHttpKey[] = "http";
constexpr char kHttpDescription[] = "URL:Hypertext Transfer Protocol";
constexpr char kInternetShortcut[] = "Internet Shortcut";
constexpr char kUrlProtocolValue[] = "URL Protocol";
constexpr char kOpenCommandKey[] = "http\\shell\\open\\command";
constexpr size_t kMaxDefaultValue = 259;  // a 260-byte buffer

// A key's default value as a 260-byte buffer would hold it; absent is empty.
std::string defaultValueOf(registry::Registry& reg, const std::string& key) {
  auto k = reg.open(registry::Hive::ClassesRoot, key);
  if (!k) return {};
  std::string v = k->getString("").value_or(std::string());
  if (v.size() > kMaxDefaultValue) v.resize(kMaxDefaultValue);
  return v;
}

// The protocol key: the first key that is "http" with an empty description,
// or any key described as the http protocol.
std::optional<std::string> findProtocolKey(registry::Registry& reg) {
  for (const std::string& name : reg.root(registry::Hive::ClassesRoot).subKeyNames()) {
    const std::string v = defaultValueOf(reg, name);
    if ((v.empty() && equalsNoCase(name, kHttpKey)) || equalsNoCase(v, kHttpDescription)) return name;
  }
  return std::nullopt;
}

std::optional<std::string> findShortcutKey(registry::Registry& reg) {
  for (const std::string& name : reg.root(registry::Hive::ClassesRoot).subKeyNames())
    if (equalsNoCase(defaultValueOf(reg, name), kInternetShortcut)) return name;
  return std::nullopt;
}

// The program of a command line: from the last folder separator (the
// folders may hold spaces) to the first space after it, without the
// surrounding quotes. Both separators count: the hive may hold either.
std::string programOfCommand(std::string command) {
  const size_t sep = command.find_last_of("\\/");
  const size_t space = command.find(' ', sep == std::string::npos ? 0 : sep);
  if (space != std::string::npos) command.resize(space);
  if (!command.empty() && command.front() == '"') command.erase(0, 1);
  if (!command.empty() && command.back() == '"') command.pop_back();
  return command;
}

}  // namespace

bool DetectDefaultBrowser(registry::Registry& reg, std::string& path) {
  path.clear();
  std::string verb = "open";
  std::optional<std::string> key = findProtocolKey(reg);
  if (!key) {
    key = findShortcutKey(reg);
    verb = "print";
  }
  if (!key) return false;
  path = programOfCommand(defaultValueOf(reg, *key + "\\shell\\" + verb + "\\command"));
  return !path.empty();
}

void seedDefaultBrowser(registry::Registry& reg, browser::Desktop& desktop) {
  if (findProtocolKey(reg)) return;
  const std::optional<std::string> browserPath = desktop.defaultBrowserPath();
  if (!browserPath || browserPath->empty()) return;
  registry::Key http = reg.create(registry::Hive::ClassesRoot, kHttpKey);
  http.setString("", kHttpDescription);
  http.setString(kUrlProtocolValue, "");
  reg.create(registry::Hive::ClassesRoot, kOpenCommandKey).setString("", "\"" + *browserPath + "\" \"%1\"");
}

}  // namespace qv::browsers
