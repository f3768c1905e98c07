// The visited-sites list: the last 40 pages the user opened, newest last,
// kept in memory and in the file history.dat (the raw image of the list).
// The numbered History menu indexes a copy taken when the list was loaded.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/sync.h"

namespace qv::settings {

class Settings;

struct HistoryEntry {
  char url[256];
  char title[128];
};

inline constexpr int kHistoryMax = 40;
inline constexpr size_t kHistoryEntrySize = 384;
inline constexpr size_t kHistoryFileSize = kHistoryMax * kHistoryEntrySize + 4;  // 15364
inline constexpr char kHistoryFile[] = "history.dat";

class History {
 public:
  // `programDir` is the folder of the running executable, the last resort
  // for where the file lives.
  History(Settings& settings, std::filesystem::path programDir);

  void AddToHistory(const char* title, const char* url);
  // Asks first; on Yes empties the list and the file.
  void ClearHistory();
  void LoadHistory();
  void SaveHistory();

  std::filesystem::path file() const;
  int count() const;
  std::vector<HistoryEntry> entries() const;
  // The copy taken at load time, which the History menu numbers.
  const std::vector<HistoryEntry>& menuEntries() const { return menu_; }

  // The stored title of a page title: control characters dropped, runs of
  // spaces made one, leading spaces dropped, cut to 127 characters.
  static void normaliseTitle(const char* in, char (&out)[128]);

 private:
  void writeFile();  // caller holds cs_

  Settings& settings_;
  std::filesystem::path programDir_;
  mutable sync::CriticalSection cs_;
  HistoryEntry list_[kHistoryMax] = {};
  int count_ = 0;
  std::vector<HistoryEntry> menu_;
};

}  // namespace qv::settings
