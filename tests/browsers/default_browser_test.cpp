// Tests for finding the default browser in our classes hive (the protocol
// key rules, the Internet Shortcut fallback, cutting the command to its
// program) and for seeding the hive from the desktop's default browser.
#include "browsers/default_browser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "browsers/recording_desktop.h"
#include "platform/registry.h"
#include "support/temp_home.h"

namespace qv::browsers {
namespace {

using registry::Hive;

struct KeyDef {
  std::string name;
  std::optional<std::string> defaultValue;  // nothing: the key has no default value
};

// One hive and the result expected from it. When found is false, path is the empty string the
// search must leave behind.
struct HiveCase {
  const char* what;
  std::vector<KeyDef> keys;  // created in this order
  bool found;
  std::string path;
};

// Fills the classes hive in list order. An empty defaultValue string still writes the key's
// default value, while nullopt leaves the key without one, so the two http cases differ in what is
// stored. The empty value name stands for the key's default value.
void build(registry::Registry& reg, const std::vector<KeyDef>& keys) {
  for (const KeyDef& k : keys) {
    registry::Key key = reg.create(Hive::ClassesRoot, k.name);
    if (k.defaultValue) key.setString("", *k.defaultValue);
  }
}

// Runs the search over one small hive per case. A key counts by the name http or by its
// description, both compared ignoring case, but an http key described as something else is passed
// over: there /wrong is skipped and webproto gives /usr/bin/chromium. The Internet Shortcut
// fallback reads the print command, not the open one. Cutting keeps what stands between the
// quotes, blanks included, or the part before the arguments: /usr/lib/browser/run -new-window "%1"
// gives /usr/lib/browser/run.
TEST(DetectDefaultBrowser, ReadsTheProtocolKeysCommand) {
  const std::string cmd = "\\shell\\open\\command";
  const HiveCase cases[] = {
      {"http with an empty description",
       {{"http", ""}, {"http" + cmd, "\"/usr/bin/firefox\" \"%1\""}}, true, "/usr/bin/firefox"},
      {"http without any description",
       {{"http", std::nullopt}, {"http" + cmd, "\"/usr/bin/firefox\" \"%1\""}}, true, "/usr/bin/firefox"},
      {"name compared ignoring case",
       {{"HTTP", ""}, {"HTTP" + cmd, "/usr/bin/opera %1"}}, true, "/usr/bin/opera"},
      {"any key described as the protocol",
       {{"http", "something else"},
        {"http" + cmd, "/wrong"},
        {"webproto", "url:hypertext transfer PROTOCOL"},
        {"webproto" + cmd, "\"/usr/bin/chromium\" \"%1\""}},
       true, "/usr/bin/chromium"},
      {"the first protocol key wins",
       {{"aaa", "URL:Hypertext Transfer Protocol"},
        {"aaa" + cmd, "/first"},
        {"http", ""},
        {"http" + cmd, "/second"}},
       true, "/first"},
      {"arguments after the program",
       {{"http", ""}, {"http" + cmd, "/usr/lib/browser/run -new-window \"%1\""}}, true, "/usr/lib/browser/run"},
      {"quoted program with arguments",
       {{"http", ""}, {"http" + cmd, "\"/usr/bin/firefox\" -remote \"openURL(%1)\""}}, true, "/usr/bin/firefox"},
      {"folders with spaces",
       {{"http", ""}, {"http" + cmd, "\"/opt/My Browser/bin/browse\" \"%1\""}}, true, "/opt/My Browser/bin/browse"},
      {"a Windows-style command",
       {{"http", ""}, {"http" + cmd, "\"C:\\Program Files\\Netscape\\netscape.exe\" -h \"%1\""}},
       true, "C:\\Program Files\\Netscape\\netscape.exe"},
      {"a bare program", {{"http", ""}, {"http" + cmd, "/usr/bin/firefox"}}, true, "/usr/bin/firefox"},
      {"Internet Shortcut prints",
       {{"other", "Other"},
        {"InternetShortcut", "Internet Shortcut"},
        {"InternetShortcut\\shell\\open\\command", "/wrong"},
        {"InternetShortcut\\shell\\print\\command", "\"/usr/bin/lynx\" -print \"%1\""}},
       true, "/usr/bin/lynx"},
      {"protocol key without a command", {{"http", ""}}, false, ""},
      {"nothing registered", {{"txtfile", "Text Document"}}, false, ""},
      {"empty hive", {}, false, ""},
  };
  for (const HiveCase& c : cases) {
    // A new folder for each case keeps the keys of one hive out of the next.
    test::TempDir dir;
    registry::Registry reg(dir.path());
    build(reg, c.keys);
    // Filled beforehand so that the cases that find nothing prove the path is emptied, not merely
    // left alone.
    std::string path = "left over";
    EXPECT_EQ(DetectDefaultBrowser(reg, path), c.found) << c.what;
    EXPECT_EQ(path, c.path) << c.what;
  }
}

TEST(SeedDefaultBrowser, WritesTheDesktopsDefaultWhenNoProtocolKeyExists) {
  test::TempDir dir;
  {
    // This registry ends with the block, so the one opened below on the same folder can find just
    // what was stored there.
    registry::Registry reg(dir.path());
    test::RecordingDesktop desktop;
    desktop.setDefaultBrowser("/opt/My Browser/browse");
    seedDefaultBrowser(reg, desktop);
  }
  registry::Registry reg(dir.path());  // written through to the hive file
  auto http = reg.open(Hive::ClassesRoot, "http");
  ASSERT_TRUE(http);
  EXPECT_EQ(http->getString(""), "URL:Hypertext Transfer Protocol");
  // On Windows a value of this name marks a key as a URL protocol; its text is empty.
  EXPECT_EQ(http->getString("URL Protocol"), "");
  auto command = reg.open(Hive::ClassesRoot, "http\\shell\\open\\command");
  ASSERT_TRUE(command);
  // The quotes matter because the folder name has a blank: without them /opt/My could be taken for
  // the whole program.
  EXPECT_EQ(command->getString(""), "\"/opt/My Browser/browse\" \"%1\"");
  std::string path;
  // Reading the seeded keys back through the search shows that both sides agree on the format.
  EXPECT_TRUE(DetectDefaultBrowser(reg, path));
  EXPECT_EQ(path, "/opt/My Browser/browse");
}

TEST(SeedDefaultBrowser, KeepsAnExistingProtocolKey) {
  test::TempDir dir;
  registry::Registry reg(dir.path());
  // The key is not named http, so it is its description that must stop the seeding.
  build(reg, {{"webproto", "URL:Hypertext Transfer Protocol"}, {"webproto\\shell\\open\\command", "/usr/bin/mine"}});
  test::RecordingDesktop desktop;
  desktop.setDefaultBrowser("/usr/bin/firefox");
  seedDefaultBrowser(reg, desktop);
  // Had an http key been added, the hive would hold two protocol keys, and the desktop's browser
  // could compete with the one already registered.
  EXPECT_FALSE(reg.open(Hive::ClassesRoot, "http"));
  std::string path;
  EXPECT_TRUE(DetectDefaultBrowser(reg, path));
  EXPECT_EQ(path, "/usr/bin/mine");
}

TEST(SeedDefaultBrowser, WritesNothingWithoutADesktopDefault) {
  test::TempDir dir;
  registry::Registry reg(dir.path());
  test::RecordingDesktop desktop;
  // The recording desktop has no default browser until a test sets one, so defaultBrowserPath()
  // gives nullopt here.
  seedDefaultBrowser(reg, desktop);
  // Checking for no keys at all also catches a half-made http key without a command.
  EXPECT_TRUE(reg.root(Hive::ClassesRoot).subKeyNames().empty());
}

}  // namespace
}  // namespace qv::browsers
