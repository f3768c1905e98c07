// The visited-sites list and history.dat. The file is the list's raw image:
// 40 entries of a 256-byte URL and a 128-byte title, then the count as a
// 32-bit little-endian number.
#include "settings/history.h"

#include "platform/file_replace.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <system_error>

#include "common/byte_order.h"
#include "common/fixed_text.h"
#include "platform/ui.h"
#include "settings/settings.h"

namespace qv::settings {

History::History(Settings& settings, std::filesystem::path programDir)
    : settings_(settings), programDir_(std::move(programDir)) {}

std::filesystem::path History::file() const {
  // Without a user folder the file goes to the folder the program names
  // (the home's data folder); the installation folder, the executable's
  // own, is used only when it names none.
  std::string_view user = textOf(settings_.UserDataDirectory);
  std::string_view inst = textOf(settings_.InstallationDirectory);
  std::filesystem::path dir = !user.empty() ? std::filesystem::path(user)
                              : !programDir_.empty() ? programDir_ : std::filesystem::path(inst);
  return dir / kHistoryFile;
}

int History::count() const {
  std::lock_guard<sync::CriticalSection> g(cs_);
  return count_;
}

std::vector<HistoryEntry> History::entries() const {
  std::lock_guard<sync::CriticalSection> g(cs_);
  return std::vector<HistoryEntry>(list_, list_ + count_);
}

void History::normaliseTitle(const char* in, char (&out)[128]) {
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(in); *p && n < sizeof out - 1; ++p) {
    if (*p < 32) continue;
    if (*p == ' ' && (n == 0 || out[n - 1] == ' ')) continue;
    out[n++] = static_cast<char>(*p);
  }
  out[n] = '\0';
}

void History::AddToHistory(const char* title, const char* url) {
  if (settings_.rec.NoHistory || !title || !*title || !url || std::strlen(url) > 255) return;
  HistoryEntry e = {};
  copyText(e.url, url);
  normaliseTitle(title, e.title);

  std::lock_guard<sync::CriticalSection> g(cs_);
  // An earlier visit of the same page goes, so the page appears once, newest.
  // The stored titles are normalised, so the new title is compared in that form.
  int kept = 0;
  for (int i = 0; i < count_; ++i) {
    bool same = std::strncmp(list_[i].title, e.title, 50) == 0 && std::strcmp(list_[i].url, e.url) == 0;
    if (!same) list_[kept++] = list_[i];
  }
  count_ = kept;
  if (count_ == kHistoryMax) {
    std::memmove(list_, list_ + 1, sizeof(HistoryEntry) * (kHistoryMax - 1));
    --count_;
  }
  list_[count_++] = e;
  writeFile();
}

void History::ClearHistory() {
  if (ui::messageBox("Are you sure you want to clear the history list?", "Quorvanta", ui::Buttons::YesNo,
                     ui::Icon::Question) != ui::Answer::Yes)
    return;
  {
    std::lock_guard<sync::CriticalSection> g(cs_);
    count_ = 0;
    writeFile();
  }
  ui::beep();
}

void History::LoadHistory() {
  std::lock_guard<sync::CriticalSection> g(cs_);
  std::ifstream in(file(), std::ios::binary);
  if (in) {
    std::vector<uint8_t> img(kHistoryFileSize);
    in.read(reinterpret_cast<char*>(img.data()), static_cast<std::streamsize>(img.size()));
    uint32_t n = static_cast<size_t>(in.gcount()) == kHistoryFileSize ? getLE32(&img[kHistoryFileSize - 4]) : 0xFFFFFFFFu;
    if (n <= static_cast<uint32_t>(kHistoryMax)) {
      for (int i = 0; i < kHistoryMax; ++i) {
        std::memcpy(list_[i].url, &img[i * kHistoryEntrySize], sizeof list_[i].url);
        std::memcpy(list_[i].title, &img[i * kHistoryEntrySize + sizeof list_[i].url], sizeof list_[i].title);
        list_[i].url[sizeof list_[i].url - 1] = '\0';
        list_[i].title[sizeof list_[i].title - 1] = '\0';
      }
      count_ = static_cast<int>(n);
    } else {
      // A short file or an impossible count: start empty; the next save
      // writes a whole file again.
      count_ = 0;
    }
  }
  menu_.assign(list_, list_ + count_);
}

void History::SaveHistory() {
  std::lock_guard<sync::CriticalSection> g(cs_);
  writeFile();
}

void History::writeFile() {
  std::vector<uint8_t> img(kHistoryFileSize);
  for (int i = 0; i < kHistoryMax; ++i) {
    std::memcpy(&img[i * kHistoryEntrySize], list_[i].url, sizeof list_[i].url);
    std::memcpy(&img[i * kHistoryEntrySize + sizeof list_[i].url], list_[i].title, sizeof list_[i].title);
  }
  putLE32(&img[kHistoryFileSize - 4], static_cast<uint32_t>(count_));
  // Written beside the old file and renamed over it, so a crash leaves
  // either the old list or the new one; the visited pages are the user's
  // own business, so only the owner may read the file.
  files::replacePrivateFile(file(), std::string_view(reinterpret_cast<const char*>(img.data()), img.size()));
}

}  // namespace qv::settings
