// Loading and saving the settings: the fixed read order, the working copies,
// the installation-time write with its defaults, and the one settings mutex
// that serialises every save.
#include "settings/settings.h"

#include <cstring>
#include <utility>

#include "common/fixed_text.h"
#include "filter/default_ad_list.h"
#include "platform/ui.h"
#include "prefetch/default_phrases.h"
#include "settings/features_dialog.h"

namespace qv::settings {
namespace {

// A value read "as far as it goes": whatever its type, its bytes up to the
// first NUL and within the buffer.
bool readText(const registry::Key& key, const char* name, char* buf, size_t cap) {
  // A missing value returns false before `buf` is touched, so the caller's default text stays in
  // place.
  auto v = key.get(name);
  if (!v) return false;
  const auto& d = v->data;
  // Registry data need not end in a NUL, so the scan is bounded by the data size and the length is
  // passed on explicitly.
  size_t n = 0;
  while (n < d.size() && d[n] != 0) ++n;
  copyText(buf, cap, std::string_view(reinterpret_cast<const char*>(d.data()), n));
  return true;
}

// A binary value copied into a fixed area as far as it goes.
bool readBytes(const registry::Key& key, const char* name, void* buf, size_t cap) {
  auto v = key.get(name);
  if (!v) return false;
  // A value longer than `cap` is cut, and a shorter one leaves the rest of `buf` as it was.
  std::memcpy(buf, v->data.data(), v->data.size() < cap ? v->data.size() : cap);
  return true;
}

bool readColour(const registry::Key& key, const char* name, Relaxed<uint32_t>& out) {
  uint8_t b[4] = {};
  auto v = key.get(name);
  if (!v) return false;
  uint32_t c = out;
  std::memcpy(b, &c, 4);  // keep the bytes a short value does not cover
  std::memcpy(b, v->data.data(), v->data.size() < 4 ? v->data.size() : 4);
  // The first stored byte is the lowest. With 0xE3CBB5 in memory on a little-endian machine, a
  // one-byte value 0x10 changes only the low byte and gives 0xE3CB10.
  out = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  return true;
}

void writeText(registry::Key& key, const char* name, const std::string& text) { key.setString(name, text); }

}  // namespace

Settings::Settings(registry::Registry& reg, SettingsHooks hooks) : reg_(reg), hooks_(std::move(hooks)) {
  // The built-in lists go in before any load. LoadSettings leaves a list alone when its value is
  // absent, so these stay in force then.
  copyText(AdList, filter::kDefaultAdList);
  copyText(PrefetchPhraseList, prefetch::kDefaultPrefetchPhrases);
  // Only a registry that gathers its writes makes the saves saveSoon asks
  // for; without one saveSoon saves at once.
  if (reg_.deferred()) {
    writeTask_ = reg_.addWriteTask([this] {
      // The flag is cleared before the save, not after: a saveSoon that arrives while the save
      // runs sets it again and gets a save of its own. Several requests between two rounds end in
      // one save.
      if (saveWanted_.exchange(false)) SaveSettings();
    });
  }
}

Settings::~Settings() {
  if (writeTask_ == 0) return;
  // The task goes first, then a request still pending is saved here, while the members it needs
  // still exist.
  reg_.removeWriteTask(writeTask_);
  if (saveWanted_.exchange(false)) SaveSettings();
}

void Settings::saveSoon() {
  if (!reg_.deferred()) {
    SaveSettings();
    return;
  }
  // The flag must be set before the round is asked for. In the other order a quick round could
  // find it false and skip the save.
  saveWanted_.store(true);
  reg_.writeSoon();
}

std::optional<registry::Key> Settings::openProgramKey() { return reg_.open(registry::Hive::CurrentUser, kProgramKey); }

// The working copies keep their values, so a later SaveSettings puts those back into the cleared
// record.
void Settings::clearRecord() { rec = SettingsRecord{}; }

std::optional<Settings::FontBytes> Settings::adFont() const {
  std::lock_guard<std::mutex> g(textMutex_);
  if (!hasAdFont) return std::nullopt;
  FontBytes font;
  std::memcpy(font.data(), AdFont, font.size());
  return font;
}

void Settings::setAdFont(const std::optional<FontBytes>& font) {
  std::lock_guard<std::mutex> g(textMutex_);
  if (font) std::memcpy(AdFont, font->data(), font->size());
  else std::memset(AdFont, 0, sizeof AdFont);
  hasAdFont = font.has_value();
}

// Takes textMutex_, which is not recursive, so the caller must not hold it.
void Settings::copyWorkingFromRecord() {
  UseFirewall = rec.UseFirewall;
  DontCacheDNS = rec.DontCacheDNS;
  AllowRemote = rec.AllowRemote;
  PersistentCon = rec.PersistentCon;
  {
    std::lock_guard<std::mutex> g(textMutex_);
    copyText(BindingPort, textOf(rec.BindingPort));
  }
  prefetch_max = rec.prefetch_max;
  PrefetchDepth = rec.PrefetchDepth;
  PrefetchThreads = rec.PrefetchThreads;
}

// The record lags behind the working copies until this runs, so a save has to call it before the
// record is turned into bytes.
void Settings::copyWorkingToRecord() {
  rec.UseFirewall = UseFirewall;
  rec.DontCacheDNS = DontCacheDNS;
  rec.AllowRemote = AllowRemote;
  rec.PersistentCon = PersistentCon;
  {
    std::lock_guard<std::mutex> g(textMutex_);
    copyText(rec.BindingPort, textOf(BindingPort));
  }
  rec.prefetch_max = prefetch_max;
  rec.PrefetchDepth = PrefetchDepth;
  rec.PrefetchThreads = PrefetchThreads;
}

int Settings::LoadSettings(std::optional<registry::Key>& key, bool close) {
  if (!key) return 0;
  const registry::Key& k = *key;
  // Only the presence of the value counts, not its data, which is why SaveNoTrayIcon deletes it to
  // show the icon.
  NoTrayIcon = k.get("NoTrayIcon").has_value();
  readColour(k, "AdBkRGB", AdBkRGB);
  readColour(k, "AdFgRGB", AdFgRGB);
  {
    // One lock spans all the text reads, so a reader using text() waits until the whole group is
    // loaded.
    std::lock_guard<std::mutex> g(textMutex_);
    hasAdFont = readBytes(k, "AdFont", AdFont, sizeof AdFont);
    readText(k, "ShortcutDirectory", ShortcutDirectory, sizeof ShortcutDirectory);
    readText(k, "UserDataDirectory", UserDataDirectory, sizeof UserDataDirectory);
    readText(k, "YahooIgnoreList", YahooIgnoreList, sizeof YahooIgnoreList);

    auto record = k.get(kRecordValue);
    // On this return the values read above stay loaded, the key stays open even with `close`, and
    // the working copies are not refreshed.
    if (!record) return 0;
    // Up to 1024 bytes are read; the first 464 are the record.
    size_t n = record->data.size() < 1024 ? record->data.size() : 1024;
    recordFromBytes(rec, record->data.data(), n);

    readText(k, "PrefetchPhraseList", PrefetchPhraseList, sizeof PrefetchPhraseList);
    readText(k, "AdList", AdList, sizeof AdList);
    if (readText(k, "ProxyFirewallIP", FirewallHost, sizeof FirewallHost)) {
      // The host decides where the pair comes from. When it is stored without a port, the port is
      // emptied so that an old one is not combined with the new host.
      if (!readText(k, "ProxyFirewallPort", FirewallPort, sizeof FirewallPort)) FirewallPort[0] = '\0';
    } else {
      // Older versions kept the upstream proxy in the record itself.
      copyText(FirewallHost, textOf(rec.OldFirewallHost));
      copyText(FirewallPort, textOf(rec.OldFirewallPort));
    }
  }
  // Read as far as it goes: up to four bytes, little-endian.
  uint32_t maxBytes = 0;
  // Bytes 00 00 10 (hex), for example, give 0x100000, or 1048576; missing high bytes count as
  // zero.
  if (auto v = k.get(kPrefetchMaxBytesValue))
    for (size_t i = 0; i < v->data.size() && i < 4; ++i) maxBytes |= static_cast<uint32_t>(v->data[i]) << (8 * i);
  PrefetchMaxBytes = maxBytes != 0 ? maxBytes : kDefaultPrefetchMaxBytes;
  // `k` refers to the key inside the optional, so the release has to wait until the last value is
  // read.
  if (close) key.reset();
  copyWorkingFromRecord();
  return 1;
}

bool Settings::writeRecord(registry::Key& key) {
  uint8_t img[kRecordSize];
  {
    // The lock covers only the making of the image. The registry write comes after its release,
    // which keeps textMutex_ a leaf.
    std::lock_guard<std::mutex> g(textMutex_);
    recordToBytes(rec, img);
  }
  return key.set(kRecordValue, registry::Type::Binary, img, sizeof img);
}

void Settings::SaveSettings() {
  if (uninstalling) return;
  ui::waitFor([this](uint32_t ms) { return mutex_.lock(ms); }, sync::kInfinite);
  // The copy is made under the settings mutex together with the writes, so one save cannot store
  // an older record over that of another.
  copyWorkingToRecord();
  registry::Key key = reg_.create(registry::Hive::CurrentUser, kProgramKey);
  if (key.exists()) {
    // text() takes and releases textMutex_ for each value, so the lock is not held during the
    // registry writes.
    writeText(key, "YahooIgnoreList", text(YahooIgnoreList));
    writeRecord(key);
    writeText(key, "ProxyFirewallIP", text(FirewallHost));
    writeText(key, "ProxyFirewallPort", text(FirewallPort));
    saves_.fetch_add(1);
  }
  mutex_.unlock();
}

// SaveSettings does not write AdList, so code that changes the list has to call this to keep the
// change.
void Settings::SaveAdList() {
  if (uninstalling) return;
  registry::Key key = reg_.create(registry::Hive::CurrentUser, kProgramKey);
  if (key.exists()) writeText(key, "AdList", text(AdList));
}

// As with AdList, SaveSettings leaves the phrase list out.
void Settings::SavePrefetchPhrases() {
  if (uninstalling) return;
  registry::Key key = reg_.create(registry::Hive::CurrentUser, kProgramKey);
  if (key.exists()) writeText(key, "PrefetchPhraseList", text(PrefetchPhraseList));
}

void Settings::SaveNoTrayIcon(bool hidden) {
  // The flag in memory changes even during an uninstallation; only the registry is left alone.
  NoTrayIcon = hidden;
  if (uninstalling) return;
  registry::Key key = reg_.create(registry::Hive::CurrentUser, kProgramKey);
  if (!key.exists()) return;
  if (hidden)
    key.setString("NoTrayIcon", "1");
  else
    key.deleteValue("NoTrayIcon");
}

void Settings::applyFirstInstallDefaults() {
  // The dialog comes first, so the assignments below override whatever it put in the same fields.
  runFeaturesDialog(*this);
  // The hook is called before the lock is taken, since nothing else may be locked while textMutex_
  // is held.
  const std::string browser = detectBrowserPath();
  {
    std::lock_guard<std::mutex> g(textMutex_);
    copyText(rec.BrowserPath, browser);
    FirewallHost[0] = '\0';
    FirewallPort[0] = '\0';
    std::memset(rec.OldFirewallHost, 0, sizeof rec.OldFirewallHost);
    std::memset(rec.OldFirewallPort, 0, sizeof rec.OldFirewallPort);
    copyText(BindingPort, "81");
  }
  rec.SavedSeconds = 0;
  rec.winkill = 0;
  rec.alwaysontop = 1;
  rec.winx = 1;
  rec.winy = 1;
  rec.hidehints = 0;
  rec.LaunchDelay = 5;
  rec.HideTraceroute = 1;
  // Fields that have a working copy are set there and not in `rec`, because copyWorkingToRecord
  // would overwrite the record's value before it is written.
  PrefetchThreads = 5;
  PrefetchDepth = 1;
  rec.FWVerified = 1;
  rec.reserved304 = 5000;
  rec.OPT_Control = 0;
  rec.OPT_Tab = 1;
  rec.moresize = 15;
  prefetch_max = 10;
  rec.ToolsFlags = 24;
}

void Settings::WriteInstallSettings() {
  if (uninstalling) return;
  bool created = false;
  registry::Key key = reg_.create(registry::Hive::CurrentUser, kProgramKey, &created);
  if (!key.exists()) return;
  if (created) {
    applyFirstInstallDefaults();
    // The key was new a moment ago, so a list found here was stored while the defaults were being
    // applied, and it is kept.
    if (!key.get("PrefetchPhraseList")) {
      setText(PrefetchPhraseList, prefetch::kDefaultPrefetchPhrases);
      key.setString("PrefetchPhraseList", prefetch::kDefaultPrefetchPhrases);
    }
    if (!key.get("AdList")) {
      setText(AdList, filter::kDefaultAdList);
      key.setString("AdList", filter::kDefaultAdList);
    }
  } else {
    // LoadSettings wants an optional it may reset. It gets a copy and is told not to close, so
    // `key` stays usable for the writes below. Its result is ignored: without a record, the write
    // goes on with the values in memory.
    std::optional<registry::Key> k = key;
    LoadSettings(k, false);
  }
  // Stamping the version here keeps the next start from taking the stored record for an older one.
  rec.version = kVersion;
  // Flags without bit 16 are replaced as a whole: 8 becomes 24, while 17 stays 17.
  if ((rec.ToolsFlags & 16) == 0) rec.ToolsFlags = 24;
  copyWorkingToRecord();
  writeRecord(key);
  // An empty directory is skipped, so it does not wipe out a value already stored.
  for (auto [name, value] : {std::pair{"InstallationDirectory", text(InstallationDirectory)},
                              std::pair{"ShortcutDirectory", text(ShortcutDirectory)},
                              std::pair{"UserDataDirectory", text(UserDataDirectory)}})
    if (!value.empty()) writeText(key, name, value);
  key.deleteSubKey("InstallationDir");
}

}  // namespace qv::settings
