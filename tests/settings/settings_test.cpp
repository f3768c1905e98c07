// Loading, saving and the installation-time write of the settings, against
// a real registry in a temporary home.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "filter/default_ad_list.h"
#include "settings/features_dialog.h"
#include "settings/settings.h"
#include "settings/settings_startup.h"
#include "support/responders.h"
#include "support/temp_home.h"

namespace qv::settings {
namespace {

// Runs start-up, loading and saving against registry files in a temporary home, with hooks
// standing in for the installer, the site rules and the browser search. A typical test prepares
// the program's key, calls startSettings or LoadSettings, and then checks both the Settings object
// and the record bytes stored in the registry. Whether the key exists beforehand decides between a
// first start and an ordinary one, so the order of key() and startSettings matters. restart()
// reopens the registry from its files to show what was really written.
class SettingsTest : public ::testing::Test {
 protected:
  test::TempHome tmp;
  // Only the name matters here: it does not look like a setup program, so the installer runs only
  // when the key is absent.
  std::filesystem::path exe = "/opt/qv/quorvanta";
  // Held by pointer so that restart() can replace it. A Settings made before that was built on the
  // old registry and must not be used afterwards.
  std::unique_ptr<registry::Registry> reg = std::make_unique<registry::Registry>(tmp.dir() / "registry");
  int installerRuns = 0;
  int siteRuleRuns = 0;

  // The browser search gives a fixed answer, so the results do not depend on what the machine has
  // installed.
  Settings make() { return Settings(*reg, SettingsHooks{[] { return std::string("/usr/bin/firefox"); }}); }

  // The argument is the installer's answer: 1 lets start-up go on, 0 makes startSettings return 0.
  // The counters belong to the fixture and add up over all starts in a test.
  StartupHooks hooks(int installed = 1) {
    StartupHooks h;
    h.runInstaller = [this, installed] { ++installerRuns; return installed; };
    h.registerBuiltInSiteRules = [this] { ++siteRuleRuns; };
    return h;
  }

  // The record as stored in the registry now.
  std::vector<uint8_t> stored() {
    // Opens without creating, so looking at the record can't turn a first start into an ordinary
    // one. A missing key and a missing value both give an empty vector.
    auto k = reg->open(registry::Hive::CurrentUser, kProgramKey);
    if (!k) return {};
    auto v = k->get(kRecordValue);
    return v ? v->data : std::vector<uint8_t>{};
  }

  // Creates the key when it is absent. Calling this before startSettings therefore means the
  // program counts as installed.
  registry::Key key() { return reg->create(registry::Hive::CurrentUser, kProgramKey); }

  // A new Registry on the same files, as after a restart.
  void restart() { reg = std::make_unique<registry::Registry>(tmp.dir() / "registry"); }
};

TEST_F(SettingsTest, FirstStartStoresTheInstallationDefaults) {
  int dialogs = 0;
  // The responder answers the dialog that startSettings raises, and must stay in scope until that
  // call has returned.
  test::DialogResponderScope seeDialog([&](ui::Dialog& d) -> std::optional<int> {
    ++dialogs;
    EXPECT_EQ(d.tmpl().name, "FEATURES");
    return std::nullopt;  // boxes as they stand, OK
  });
  Settings s = make();
  ASSERT_EQ(startSettings(s, exe, hooks()), 1);
  EXPECT_EQ(installerRuns, 1);
  EXPECT_EQ(siteRuleRuns, 1);
  EXPECT_EQ(dialogs, 1);

  // Reading through a new Registry shows that the values reached the files and not only the old
  // object's memory.
  restart();
  auto rec = stored();
  ASSERT_EQ(rec.size(), kRecordSize);
  struct { size_t off; size_t width; uint32_t value; } fields[] = {
      {300, 4, 1},     // Prefetch (dialog: on)
      {304, 4, 5000},  // reserved
      {312, 4, 865},   // version
      {316, 4, 1}, {320, 4, 1}, {324, 4, 1},  // alwaysontop, winx, winy
      {328, 4, 0},     // winkill
      {332, 4, 0},     // eatcookies (dialog: off)
      {348, 4, 15},    // moresize
      {364, 4, 5},     // LaunchDelay
      {368, 4, 1},     // SetClock (dialog: on)
      {372, 4, 1},     // Persistent Con (dialog: on)
      {388, 4, 0},     // DontCacheDNS (caching on)
      {392, 4, 10},    // prefetch_max
      {401, 1, 0},     // UseFirewall
      {402, 1, 1},     // FWVerified
      {404, 1, 1},     // OPT_Tab
      {412, 1, 24},    // ToolsFlags
      {413, 1, FILTER_ADS | FILTER_BLINK},
      {416, 4, 0},     // no POPUP
      {447, 1, 1},     // HideTraceroute
      {448, 1, 5},     // PrefetchThreads
      {449, 1, 1},     // PrefetchDepth
      {450, 1, 0},     // HideResBars (shown)
      {458, 1, 1},     // SearchAssist
  };
  for (const auto& f : fields) {
    // The width keeps neighbours apart: offset 413 is read as one byte because 414 is already
    // another field, while offset 312 is read as four, 61 03 00 00 giving 865.
    uint32_t got = f.width == 1 ? rec[f.off] : getLE32(&rec[f.off]);
    EXPECT_EQ(got, f.value) << "offset " << f.off;
  }
  EXPECT_STREQ(reinterpret_cast<const char*>(&rec[285]), "81");
  EXPECT_STREQ(reinterpret_cast<const char*>(&rec[0]), "/usr/bin/firefox");
  // The working copies hold the same defaults.
  EXPECT_EQ(s.prefetch_max, 10);
  EXPECT_EQ(s.PrefetchThreads, 5);
  EXPECT_EQ(s.PrefetchDepth, 1);
  EXPECT_STREQ(s.BindingPort, "81");
  // The built-in lists are stored with the new key.
  auto k = reg->open(registry::Hive::CurrentUser, kProgramKey);
  EXPECT_EQ(k->getString("AdList"), std::string(filter::kDefaultAdList));
  EXPECT_EQ(k->getString("PrefetchPhraseList"), std::string("next"));
}

TEST_F(SettingsTest, FeaturesDialogChoicesBecomeSettings) {
  // Each box is set to the opposite of its template state, so every choice comes out reversed from
  // the first-start defaults.
  test::DialogResponderScope untickAll([](ui::Dialog& d) -> std::optional<int> {
    for (const auto& c : d.tmpl().controls)
      if (c.kind == ui::ControlKind::CheckBox) d.setChecked(c.id, !c.checked);
    return ui::kIdOk;
  });
  Settings s = make();
  ASSERT_EQ(startSettings(s, exe, hooks()), 1);
  // The box offers caching while the field forbids it, so clearing the box stores 1. HideResBars
  // is reversed in the same way.
  EXPECT_EQ(s.DontCacheDNS, 1);
  EXPECT_EQ(s.rec.SetClock, 0);
  EXPECT_EQ(s.PersistentCon, 0);
  EXPECT_EQ(s.rec.eatcookies, 1);
  EXPECT_EQ(s.rec.Prefetch, 0);
  EXPECT_EQ(s.rec.FILTER, FILTER_POPUP);  // ADS and BLINK off, POPUP on, nothing else
  EXPECT_EQ(s.rec.HideResBars, 1);
  // Only bit 0 belongs to the dialog's choice, so the other bits are left out of the check.
  EXPECT_EQ(s.rec.SearchAssist & 1, 0);
}

TEST_F(SettingsTest, ExistingKeyWithoutRecordStoresZerosWithVersionAndToolsFlags) {
  // Writing any value creates the key, which is enough to skip the installer and the features
  // dialog even though no record exists.
  key().setString("UserDataDirectory", "/data/qv");
  key().setString("AdList", "/onlythis/");  // after "1" in the read order: not read
  int dialogs = 0;
  test::DialogResponderScope count([&](ui::Dialog&) -> std::optional<int> { ++dialogs; return std::nullopt; });
  Settings s = make();
  ASSERT_EQ(startSettings(s, exe, hooks()), 1);
  EXPECT_EQ(installerRuns, 0);
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(siteRuleRuns, 1);
  auto rec = stored();
  ASSERT_EQ(rec.size(), kRecordSize);
  for (size_t i = 0; i < kRecordSize; ++i) {
    // Bytes 312 to 315 are the version, which start-up fills in; offset 412 is ToolsFlags, filled
    // in as well.
    if (i >= 312 && i < 316) continue;
    if (i == 412) continue;
    ASSERT_EQ(rec[i], 0) << "byte " << i;
  }
  EXPECT_EQ(getLE32(&rec[312]), 865u);
  EXPECT_EQ(rec[412], 24);
  EXPECT_STREQ(s.BindingPort, "");  // an empty port: the listener takes 81
  EXPECT_STREQ(s.UserDataDirectory, "/data/qv");
  // The stored "/onlythis/" is passed over because reading stops at the missing record, so the
  // built-in list stays.
  EXPECT_STREQ(s.AdList, filter::kDefaultAdList);
}

TEST_F(SettingsTest, OldFirewallFieldsServeWhenTheNamedValuesAreAbsent) {
  SettingsRecord r;
  r.version = 865;
  r.ToolsFlags = 24;
  // The record has its own places for the proxy host and port, used only while the separately
  // named values are absent.
  std::strcpy(r.OldFirewallHost, "gate.example");
  std::strcpy(r.OldFirewallPort, "3128");
  uint8_t img[kRecordSize];
  recordToBytes(r, img);
  key().set(kRecordValue, registry::Type::Binary, img, sizeof img);

  Settings s = make();
  ASSERT_EQ(startSettings(s, exe, hooks()), 1);
  EXPECT_STREQ(s.FirewallHost, "gate.example");
  EXPECT_STREQ(s.FirewallPort, "3128");

  // Once the named host exists it wins, and a missing port reads empty.
  key().setString("ProxyFirewallIP", "proxy.example");
  Settings s2 = make();
  ASSERT_EQ(startSettings(s2, exe, hooks()), 1);
  EXPECT_STREQ(s2.FirewallHost, "proxy.example");
  EXPECT_STREQ(s2.FirewallPort, "");
}

TEST_F(SettingsTest, LoadReadsValuesInOrderAndAsFarAsTheyGo) {
  key().setString("ShortcutDirectory", std::string(400, 's'));  // longer than its 260-byte buffer
  key().setDword("AdBkRGB", 0x00112233);
  // 320 bytes cover the record up to alwaysontop, so winx and everything after it are absent from
  // the image.
  uint8_t shortRec[320] = {};
  std::strcpy(reinterpret_cast<char*>(shortRec), "/usr/bin/chromium");
  // 0x0361 is 3 * 256 + 97 = 865.
  shortRec[312] = 0x61; shortRec[313] = 0x03;  // version 865
  key().set(kRecordValue, registry::Type::Binary, shortRec, sizeof shortRec);
  key().setString("AdList", "/only/ /these/");
  // The length of 1 leaves out the terminator, so the reader must take the size from the value and
  // not search for a zero byte.
  key().set("NoTrayIcon", registry::Type::String, "1", 1);

  Settings s = make();
  // The key is passed as an optional so that LoadSettings can close it by emptying it, as the
  // second argument requests.
  std::optional<registry::Key> k = s.openProgramKey();
  ASSERT_EQ(s.LoadSettings(k, true), 1);
  EXPECT_FALSE(k.has_value());  // closed as asked
  // 400 characters are cut to 259, leaving the last byte of the buffer for the terminator.
  EXPECT_EQ(std::strlen(s.ShortcutDirectory), 259u);
  EXPECT_EQ(s.AdBkRGB, 0x00112233u);
  // No AdFgRGB value was stored. A missing colour leaves zero and does not stop the reading, since
  // the record and lists still load.
  EXPECT_EQ(s.AdFgRGB, 0u);
  EXPECT_TRUE(s.NoTrayIcon);
  EXPECT_FALSE(s.hasAdFont);
  EXPECT_STREQ(s.rec.BrowserPath, "/usr/bin/chromium");
  EXPECT_EQ(s.rec.version, 865);
  EXPECT_STREQ(s.AdList, "/only/ /these/");
  EXPECT_STREQ(s.PrefetchPhraseList, "next");  // absent: the built-in list
}

TEST_F(SettingsTest, SaveCopiesWorkingCopiesBackAndWritesItsValues) {
  Settings s = make();
  ASSERT_EQ(startSettings(s, exe, hooks()), 1);
  // This is the working copy beside the record, not rec.prefetch_max. SaveSettings has to carry it
  // into the record first, or byte 392 would keep the default of 10.
  s.prefetch_max = 42;
  s.AllowRemote = 1;
  std::strcpy(s.BindingPort, "8081");
  std::strcpy(s.FirewallHost, "up.example");
  std::strcpy(s.FirewallPort, "8080");
  std::strcpy(s.YahooIgnoreList, "alice bob");
  s.SaveSettings();

  restart();
  auto rec = stored();
  EXPECT_EQ(rec[392], 42);
  EXPECT_EQ(rec[457], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(&rec[285]), "8081");
  auto k = reg->open(registry::Hive::CurrentUser, kProgramKey);
  EXPECT_EQ(k->getString("ProxyFirewallIP"), std::string("up.example"));
  EXPECT_EQ(k->getString("ProxyFirewallPort"), std::string("8080"));
  EXPECT_EQ(k->getString("YahooIgnoreList"), std::string("alice bob"));

  // A restart loads exactly what was saved.
  Settings again(*reg);
  ASSERT_EQ(startSettings(again, exe, hooks()), 1);
  EXPECT_EQ(again.prefetch_max, 42);
  EXPECT_STREQ(again.BindingPort, "8081");
}

TEST_F(SettingsTest, NothingIsSavedDuringAnUninstallation) {
  Settings s = make();
  ASSERT_EQ(startSettings(s, exe, hooks()), 1);
  // Taken after start-up, because start-up itself writes. From here on nothing may change.
  auto before = stored();
  auto file = reg->fileOf(registry::Hive::CurrentUser);
  auto stamp = std::filesystem::last_write_time(file);
  s.uninstalling = true;
  s.prefetch_max = 77;
  std::strcpy(s.AdList, "changed");
  std::strcpy(s.PrefetchPhraseList, "changed");
  // Each of these four calls is a separate way to write, so each has to respect the uninstalling
  // flag by itself.
  s.SaveSettings();
  s.SaveAdList();
  s.SavePrefetchPhrases();
  s.WriteInstallSettings();
  EXPECT_EQ(stored(), before);
  // The unchanged time shows that the file was not even rewritten with equal contents, which
  // comparing the record alone would miss.
  EXPECT_EQ(std::filesystem::last_write_time(file), stamp);
  auto k = reg->open(registry::Hive::CurrentUser, kProgramKey);
  EXPECT_NE(k->getString("AdList"), std::string("changed"));
}

TEST_F(SettingsTest, InstallWriteRepairsToolsFlagsAndVersion) {
  SettingsRecord r;
  r.version = 700;
  r.ToolsFlags = 1;  // bit 16 clear
  r.prefetch_max = 20;
  uint8_t img[kRecordSize];
  recordToBytes(r, img);
  key().set(kRecordValue, registry::Type::Binary, img, sizeof img);
  // A subkey with this name is removed during start-up, as checked below.
  key().createSubKey("InstallationDir");

  Settings s = make();
  ASSERT_EQ(startSettings(s, exe, hooks()), 1);
  auto rec = stored();
  EXPECT_EQ(getLE32(&rec[312]), 865u);
  // ToolsFlags is replaced and not merged: adding the missing bit to 1 would give 17, or 25 if
  // merged with 24.
  EXPECT_EQ(rec[412], 24);
  EXPECT_EQ(rec[392], 20);  // the rest of the record stays
  EXPECT_FALSE(key().openSubKey("InstallationDir").has_value());

  // ToolsFlags with bit 16 set is kept as it is.
  r.version = 865;
  r.ToolsFlags = 16 | 1;
  recordToBytes(r, img);
  key().set(kRecordValue, registry::Type::Binary, img, sizeof img);
  Settings s2 = make();
  ASSERT_EQ(startSettings(s2, exe, hooks()), 1);
  // Start-up has already been through once; the further write shows that a value with bit 16 set
  // stays at 17 on repetition.
  s2.WriteInstallSettings();
  EXPECT_EQ(stored()[412], 17);
}

TEST_F(SettingsTest, InstallerRunsForASetupNameAndItsRefusalEndsTheProgram) {
  Settings first = make();
  ASSERT_EQ(startSettings(first, exe, hooks()), 1);
  // 33 differs from the default of 10, so its survival shows that the installer path did not reset
  // the settings.
  first.prefetch_max = 33;
  first.SaveSettings();

  // The key exists, but a setup executable goes through the installer; the
  // settings it loaded first are kept.
  Settings s = make();
  // The first start already counted one installer run.
  installerRuns = 0;
  // The setup name is recognised inside a longer file name and in mixed case.
  ASSERT_EQ(startSettings(s, "/tmp/QV-Setup.EXE", hooks()), 1);
  EXPECT_EQ(installerRuns, 1);
  EXPECT_EQ(s.prefetch_max, 33);

  Settings refused = make();
  // A result of 0 tells the caller to end the program.
  EXPECT_EQ(startSettings(refused, "/tmp/setup.exe", hooks(0)), 0);
}

TEST_F(SettingsTest, StartUpDetectsTheBrowserAgainWhenItsFileIsGone) {
  SettingsRecord r;
  r.version = 865;
  r.ToolsFlags = 24;
  // A path inside the fresh temporary home is sure not to exist, whatever the machine has
  // installed.
  std::strcpy(r.BrowserPath, (tmp.dir() / "no-such-browser").c_str());
  uint8_t img[kRecordSize];
  recordToBytes(r, img);
  key().set(kRecordValue, registry::Type::Binary, img, sizeof img);
  // This differs from the folder of exe, so it shows that start-up does not overwrite a stored
  // installation folder.
  key().setString("InstallationDirectory", "/opt/elsewhere");
  Settings s = make();
  ASSERT_EQ(startSettings(s, exe, hooks()), 1);
  EXPECT_STREQ(s.rec.BrowserPath, "/usr/bin/firefox");
  EXPECT_STREQ(s.InstallationDirectory, "/opt/elsewhere");
}

TEST_F(SettingsTest, ConcurrentSavesAreSerialised) {
  Settings s = make();
  ASSERT_EQ(startSettings(s, exe, hooks()), 1);
  // Saves made by start-up are excluded by taking the difference.
  unsigned before = s.saveCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&s, t] {
      for (int i = 0; i < 20; ++i) {
        // The threads write different values, such as 307 for thread 3 at step 7. Which one is
        // stored last is left open, so the test checks the record's size and version and not this
        // field.
        s.rec.SavedSeconds = t * 100 + i;
        s.SaveSettings();
      }
    });
  for (auto& t : threads) t.join();
  // 8 threads with 20 saves each: no call may be skipped, merged with another or lost from the
  // count.
  EXPECT_EQ(s.saveCount() - before, 160u);
  restart();
  auto rec = stored();
  ASSERT_EQ(rec.size(), kRecordSize);  // never a torn or mixed value
  EXPECT_EQ(getLE32(&rec[312]), 865u);
}

TEST_F(SettingsTest, TextValuesReadWhileChangedAreAlwaysWhole) {
  Settings s = make();
  // Each value repeats a single letter and the lengths differ widely, so a copy caught halfway
  // through a change matches neither.
  const std::string longList(4000, 'a'), shortList(100, 'b');
  const std::string hostA(200, 'h'), hostB = "gate.lan";
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      // Text shared between threads goes through setText and text. The plain strcpy used in other
      // tests is fit only for a single thread.
      s.setText(s.AdList, i % 2 ? longList : shortList);
      s.setText(s.FirewallHost, i % 2 ? hostA : hostB);
    }
  });
  std::vector<std::thread> readers;
  std::atomic<int> mixed{0};
  for (int r = 0; r < 2; ++r)
    readers.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        const std::string list = s.text(s.AdList);
        const std::string host = s.text(s.FirewallHost);
        // The built-in list is allowed because a reader may get there before the writer's first
        // change.
        const bool listWhole = list == longList || list == shortList || list == filter::kDefaultAdList;
        const bool hostWhole = host == hostA || host == hostB || host.empty();  // empty: not set yet
        // Readers only count mismatches; the check itself is made once, after all threads have
        // been joined.
        if (!listWhole || !hostWhole)
          mixed.fetch_add(1);
      }
    });
  // A save meanwhile stores a whole value too.
  for (int i = 0; i < 20; ++i) s.SaveSettings();
  // The readers are joined before stop is set, so the writer keeps changing the values for as long
  // as anyone reads.
  for (auto& t : readers) t.join();
  stop = true;
  writer.join();
  EXPECT_EQ(mixed.load(), 0);
  const auto saved = key().getString("ProxyFirewallIP");
  ASSERT_TRUE(saved.has_value());
  EXPECT_TRUE(*saved == hostA || *saved == hostB || saved->empty()) << *saved;
}

TEST_F(SettingsTest, AdFontIsSetAndReadWithItsFlag) {
  Settings s = make();
  EXPECT_FALSE(s.adFont().has_value());
  Settings::FontBytes font{};
  // Neighbouring bytes differ, so a shifted or shortened copy would not compare equal.
  for (size_t i = 0; i < font.size(); ++i) font[i] = static_cast<uint8_t>(i + 1);
  s.setAdFont(font);
  EXPECT_TRUE(s.hasAdFont);
  ASSERT_TRUE(s.adFont().has_value());
  EXPECT_EQ(*s.adFont(), font);
  // An empty optional removes the font and clears hasAdFont in the same call, so the flag and the
  // bytes stay in step.
  s.setAdFont(std::nullopt);
  EXPECT_FALSE(s.hasAdFont);
  EXPECT_FALSE(s.adFont().has_value());

  // A stored font is loaded with its flag.
  ASSERT_EQ(startSettings(s, exe, hooks()), 1);
  // Stored directly in the registry after start-up, so the font in the new object can only come
  // from LoadSettings.
  key().set("AdFont", registry::Type::Binary, font.data(), font.size());
  Settings loaded = make();
  std::optional<registry::Key> k = loaded.openProgramKey();
  ASSERT_EQ(loaded.LoadSettings(k, true), 1);
  ASSERT_TRUE(loaded.adFont().has_value());
  EXPECT_EQ(*loaded.adFont(), font);
}

}  // namespace
}  // namespace qv::settings
