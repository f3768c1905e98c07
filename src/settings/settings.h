// The program's settings: the settings record, the working copies that the
// running program reads and changes in its place, and the other values under
// the program's registry key. Loading, saving and the installation-time write
// live here; every change to a setting is saved through SaveSettings, and
// counters that change while transfers run ask for a save with saveSoon.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/fixed_text.h"
#include "common/relaxed.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "settings/settings_record.h"

namespace qv::settings {

inline constexpr char kProgramKey[] = "Software\\Quorvanta";
inline constexpr char kRecordValue[] = "1";
// The largest response a prefetch may bring into memory, in bytes: the
// REG_DWORD value of this name under the program's key; absent or 0, 8 MB.
inline constexpr char kPrefetchMaxBytesValue[] = "PrefetchMaxBytes";
inline constexpr uint32_t kDefaultPrefetchMaxBytes = 8388608;

// Calls into other subsystems that the settings code needs.
struct SettingsHooks {
  // Full path of the user's default browser, empty when none is found.
  std::function<std::string()> detectBrowserPath;
};

class Settings {
 public:
  explicit Settings(registry::Registry& reg, SettingsHooks hooks = {});
  ~Settings();  // a save asked for and not yet made is made
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;

  registry::Registry& registry() { return reg_; }
  // The program's key, when it exists.
  std::optional<registry::Key> openProgramKey();

  // Reads every value of the program's key in its fixed order; fails at once,
  // reading nothing further, when the record "1" is absent. With `close` the
  // caller's key handle is released afterwards.
  int LoadSettings(std::optional<registry::Key>& key, bool close);
  // Copies the working copies into the record and writes the record and the
  // values that change with it. Nothing during an uninstallation.
  void SaveSettings();
  // SaveSettings for a counter changed on a transfer's path (ads blocked,
  // seconds saved): with a registry that gathers its writes it is made with
  // the registry's next round, at most a delay later, so a transfer never
  // waits on it; without one, at once.
  void saveSoon();
  void SaveAdList();
  void SavePrefetchPhrases();
  // NoTrayIcon as the user chose it: the value "1" stored to hide the tray
  // icon, the value deleted to show it.
  void SaveNoTrayIcon(bool hidden);
  // First installation and upgrade: fills in the defaults of a new key (after
  // the features dialog) or loads an existing one, then stores the record
  // with the current version.
  void WriteInstallSettings();

  // The user's default browser as the browser subsystem finds it.
  std::string detectBrowserPath() const { return hooks_.detectBrowserPath ? hooks_.detectBrowserPath() : std::string(); }

  // Zeroes the record (and only the record).
  void clearRecord();
  // Working copies <-> record.
  void copyWorkingFromRecord();
  void copyWorkingToRecord();

  // ---- the record and its working copies ----
  SettingsRecord rec;
  Relaxed<int8_t> UseFirewall, DontCacheDNS, AllowRemote, PersistentCon;
  Relaxed<int8_t> prefetch_max, PrefetchDepth, PrefetchThreads;
  char BindingPort[32] = {};

  // ---- values held outside the record ----
  char FirewallHost[256] = {};  // ProxyFirewallIP
  char FirewallPort[32] = {};   // ProxyFirewallPort
  Relaxed<bool> NoTrayIcon;
  uint8_t AdFont[60] = {};      // a font description for ad placeholders
  Relaxed<bool> hasAdFont;
  Relaxed<uint32_t> AdBkRGB{0xE3CBB5};  // 0x00BBGGRR
  Relaxed<uint32_t> AdFgRGB{0};
  char ShortcutDirectory[260] = {};
  char UserDataDirectory[260] = {};
  char InstallationDirectory[260] = {};
  char YahooIgnoreList[10240] = {};
  char PrefetchPhraseList[4096] = {};
  char AdList[4096] = {};
  Relaxed<uint32_t> PrefetchMaxBytes{kDefaultPrefetchMaxBytes};  // never 0

  // The text values above (and the record's texts) are plain arrays, as the
  // record's layout and the fixed buffers of their users need. A thread that
  // may run while another changes one (fetchers and connection threads read
  // them, the setup code and the command interface change them) goes through
  // these, which copy under a lock of their own: a reader gets the whole old
  // or the whole new text, never a mix. The lock is a leaf: nothing else is
  // taken while it is held.
  template <size_t N>
  std::string text(const char (&field)[N]) const {
    std::lock_guard<std::mutex> g(textMutex_);
    return std::string(textOf(field));
  }
  template <size_t N>
  void setText(char (&field)[N], std::string_view value) {
    std::lock_guard<std::mutex> g(textMutex_);
    copyText(field, value);
  }
  // `AdFont` when one is set (`hasAdFont`), read together under that lock.
  using FontBytes = std::array<uint8_t, sizeof AdFont>;
  std::optional<FontBytes> adFont() const;
  // Sets `AdFont` and `hasAdFont` together (no font clears both).
  void setAdFont(const std::optional<FontBytes>& font);

  // Set while an uninstallation runs: saves then change nothing.
  std::atomic<bool> uninstalling{false};

  // How many times SaveSettings wrote the record (for diagnostics and tests).
  unsigned saveCount() const { return saves_.load(); }

 private:
  void applyFirstInstallDefaults();
  bool writeRecord(registry::Key& key);

  registry::Registry& reg_;
  SettingsHooks hooks_;
  sync::RecursiveMutex mutex_;  // the settings mutex: serialises saves
  mutable std::mutex textMutex_;  // the text values and AdFont (see text())
  std::atomic<unsigned> saves_{0};
  std::atomic<bool> saveWanted_{false};  // saveSoon since the last round
  int writeTask_ = 0;                     // the registry's task making that save
};

}  // namespace qv::settings
