// The visited-sites list and its file history.dat.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/byte_order.h"
#include "settings/history.h"
#include "settings/settings.h"
#include "support/file_modes.h"
#include "support/responders.h"
#include "support/temp_home.h"

namespace qv::settings {
namespace {

// Drives a History object over a temporary home and checks both sides of it: the entries in memory
// and the raw bytes of history.dat. SetUp creates the data folder and points the settings at it
// before building the History, and the tests then add pages, reload or damage the file and
// compare. The settings object is shared and consulted again on later calls, so a test can change
// a folder or NoHistory after construction and see the effect at once.
class HistoryTest : public ::testing::Test {
 protected:
  // Declaration order matters: the registry path comes from tmp and the settings from reg.
  // Destruction runs in reverse, so history goes before the settings it was built on.
  test::TempHome tmp;
  registry::Registry reg{tmp.dir() / "registry"};
  Settings settings{reg};
  std::unique_ptr<History> history;

  void SetUp() override {
    // A save does not create a missing folder, so without this line no test would find a file.
    std::filesystem::create_directories(tmp.dir() / "data");
    std::strcpy(settings.UserDataDirectory, (tmp.dir() / "data").c_str());
    history = std::make_unique<History>(settings, tmp.dir() / "bin");
  }

  // A file that is missing or cannot be opened gives an empty vector, so check the size before
  // indexing where that can happen.
  std::vector<uint8_t> fileBytes() {
    std::ifstream in(history->file(), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Truncation matters for the short image: without it the tail of the previous full file would
  // remain and the damage would vanish.
  void writeFile(const std::vector<uint8_t>& bytes) {
    std::ofstream out(history->file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  std::vector<std::string> urls() {
    std::vector<std::string> u;
    for (const auto& e : history->entries()) u.push_back(e.url);
    return u;
  }
};

TEST_F(HistoryTest, FileIsTheRawImageWithTheCountAtTheEnd) {
  history->AddToHistory("First page", "http://a.example/");
  history->AddToHistory("Second page", "http://b.example/x");
  auto bytes = fileBytes();
  // 40 slots of 384 bytes (256 for the address, 128 for the title) make 15360, and the 4-byte
  // count brings it to 15364. The size is the same for two entries as for forty.
  ASSERT_EQ(bytes.size(), 15364u);
  EXPECT_EQ(getLE32(&bytes[15360]), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[0]), "http://a.example/");
  EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[256]), "First page");
  EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[384]), "http://b.example/x");
  EXPECT_STREQ(reinterpret_cast<const char*>(&bytes[384 + 256]), "Second page");

  // A second object on the same settings finds the same file but shares no memory with the first,
  // so what it lists can only have come from disk.
  History reloaded(settings, tmp.dir() / "bin");
  reloaded.LoadHistory();
  ASSERT_EQ(reloaded.count(), 2);
  EXPECT_STREQ(reloaded.entries()[1].title, "Second page");
  ASSERT_EQ(reloaded.menuEntries().size(), 2u);
  EXPECT_STREQ(reloaded.menuEntries()[0].url, "http://a.example/");
}

TEST_F(HistoryTest, SamePageTwiceLeavesOneNewestEntry) {
  history->AddToHistory("A", "http://a/");
  history->AddToHistory("B", "http://b/");
  history->AddToHistory("A", "http://a/");
  // The repeat moves the page instead of adding it: A, B becomes B, A, with the newest last.
  EXPECT_EQ(urls(), (std::vector<std::string>{"http://b/", "http://a/"}));
  // Same URL with another title is another entry.
  history->AddToHistory("A again", "http://a/");
  EXPECT_EQ(history->count(), 3);
}

TEST_F(HistoryTest, SamePageWithAnUntidyTitleIsStillOneEntry) {
  history->AddToHistory("\n  Daily   News\t", "http://news/");
  // The raw title differs from the stored "Daily News", so the duplicate check has to compare the
  // normalised form; comparing the raw text would leave two entries.
  history->AddToHistory("\n  Daily   News\t", "http://news/");
  ASSERT_EQ(history->count(), 1);
  EXPECT_STREQ(history->entries()[0].title, "Daily News");
}

TEST_F(HistoryTest, FortyFirstPageDropsTheOldest) {
  // Pages 0 to 40 are one more than the 40 slots, so page 0 is pushed out and page 1 becomes the
  // front.
  for (int i = 0; i < 41; ++i) history->AddToHistory(("Page " + std::to_string(i)).c_str(), ("http://p/" + std::to_string(i)).c_str());
  auto u = urls();
  ASSERT_EQ(u.size(), 40u);
  EXPECT_EQ(u.front(), "http://p/1");
  EXPECT_EQ(u.back(), "http://p/40");
  EXPECT_EQ(getLE32(&fileBytes()[15360]), 40u);
}

TEST_F(HistoryTest, TitlesAreNormalised) {
  // Control characters are dropped, not turned into spaces, and runs of spaces shrink to one. In
  // "a \t b" the tab goes first and the two spaces left around it then collapse. Leading spaces
  // disappear, while one trailing space stays.
  struct { const char* in; const char* out; } cases[] = {
      {"  Hello   World ", "Hello World "},
      {"Tab\tand\r\nbreaks", "Tabandbreaks"},
      {"\x01\x1f" "x", "x"},
      {"a \t b", "a b"},
  };
  for (const auto& c : cases) {
    char out[128];
    History::normaliseTitle(c.in, out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char out[128];
  // An overlong title is cut to 127 characters plus the terminator, unlike an overlong address,
  // which is refused.
  History::normaliseTitle(std::string(300, 'x').c_str(), out);
  EXPECT_EQ(std::strlen(out), 127u);
}

TEST_F(HistoryTest, IgnoredAdditions) {
  history->AddToHistory("", "http://empty-title/");
  // The prefix has 9 characters, so 250 more make 259, too many for the 256-byte field. With 246
  // the address is 255 long and just fits with its terminator.
  history->AddToHistory("Long", ("http://x/" + std::string(250, 'a')).c_str());  // 259 characters
  EXPECT_EQ(history->count(), 0);
  history->AddToHistory("Fits", ("http://x/" + std::string(246, 'a')).c_str());  // 255 characters
  EXPECT_EQ(history->count(), 1);
}

TEST_F(HistoryTest, NoHistoryRecordsNothingAndLeavesTheFileAlone) {
  settings.rec.NoHistory = 1;
  history->AddToHistory("Secret", "http://secret/");
  EXPECT_EQ(history->count(), 0);
  EXPECT_FALSE(std::filesystem::exists(history->file()));
}

TEST_F(HistoryTest, DamagedFilesReadAsAnEmptyListAndAreRewritten) {
  history->AddToHistory("A", "http://a/");
  auto good = fileBytes();
  std::vector<std::vector<uint8_t>> damaged;
  damaged.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 1000));  // short
  auto badCount = good;
  // One above the capacity of 40, the smallest count that is too large.
  putLE32(&badCount[15360], 41);
  damaged.push_back(badCount);
  // Read as a signed number this is -1, which a check against the upper limit alone would let
  // through.
  putLE32(&badCount[15360], 0xFFFFFFFF);  // negative
  damaged.push_back(badCount);
  for (const auto& bytes : damaged) {
    writeFile(bytes);
    History h(settings, tmp.dir() / "bin");
    h.LoadHistory();
    EXPECT_EQ(h.count(), 0);
    h.SaveHistory();
    auto again = fileBytes();
    ASSERT_EQ(again.size(), 15364u);
    EXPECT_EQ(getLE32(&again[15360]), 0u);
  }
}

TEST_F(HistoryTest, UnterminatedEntriesAreCutAtTheirFieldSize) {
  std::vector<uint8_t> bytes(15364, 'u');
  // The count must be set apart from the filler: four 'u' bytes would be a count far above 40, and
  // the whole list would be rejected before any entry was cut.
  putLE32(&bytes[15360], 1);
  writeFile(bytes);
  history->LoadHistory();
  ASSERT_EQ(history->count(), 1);
  EXPECT_EQ(std::strlen(history->entries()[0].url), 255u);
  EXPECT_EQ(std::strlen(history->entries()[0].title), 127u);
}

TEST_F(HistoryTest, ClearAsksFirst) {
  history->AddToHistory("A", "http://a/");
  // The counter is not reset for the test, so only the difference counts: one beep over the
  // refused and the confirmed clearing together.
  unsigned beeps = ui::beepCount();
  {
    test::MessageBoxRecorder no(ui::Answer::No);
    history->ClearHistory();
    ASSERT_EQ(no.calls().size(), 1u);
    EXPECT_EQ(no.calls()[0].text, "Are you sure you want to clear the history list?");
    EXPECT_EQ(no.calls()[0].caption, "Quorvanta");
    EXPECT_EQ(no.calls()[0].buttons, ui::Buttons::YesNo);
  }
  EXPECT_EQ(history->count(), 1);
  {
    test::MessageBoxRecorder yes(ui::Answer::Yes);
    history->ClearHistory();
  }
  EXPECT_EQ(history->count(), 0);
  EXPECT_EQ(getLE32(&fileBytes()[15360]), 0u);
  EXPECT_EQ(ui::beepCount(), beeps + 1);
}

// The user folder, else the folder the program names (the home's data
// folder): never the installation folder beside the executable, unless the
// program names none.
TEST_F(HistoryTest, FileFollowsTheDataFolders) {
  EXPECT_EQ(history->file(), tmp.dir() / "data" / "history.dat");
  // With the user folder emptied, the folder given to the constructor wins even though
  // InstallationDirectory is set.
  settings.UserDataDirectory[0] = '\0';
  std::strcpy(settings.InstallationDirectory, "/opt/qv");
  EXPECT_EQ(history->file(), tmp.dir() / "bin" / "history.dat");
  History unnamed(settings, std::filesystem::path());
  EXPECT_EQ(unnamed.file(), std::filesystem::path("/opt/qv/history.dat"));
}

// The visited pages are the user's own: history.dat is written readable by
// its owner only whatever the umask, and a file readable by others before is
// tightened with the next write.
TEST_F(HistoryTest, FileIsOwnerOnlyWhateverTheUmask) {
  // With a umask of 0 nothing is masked off for the writer, so the 0600 must come from its own
  // choice of mode.
  test::ScopedUmask permissive(0);
  history->AddToHistory("A", "http://a/");
  EXPECT_EQ(test::modeOf(history->file()), 0600u);
  std::filesystem::permissions(history->file(), static_cast<std::filesystem::perms>(0666));
  history->AddToHistory("B", "http://b/");
  EXPECT_EQ(test::modeOf(history->file()), 0600u);
  EXPECT_EQ(getLE32(&fileBytes()[15360]), 2u);
}

TEST_F(HistoryTest, UnwritableFolderKeepsTheListInMemory) {
  // The parent folder is missing too, so the file cannot be opened; the failed write must not undo
  // the addition.
  std::strcpy(settings.UserDataDirectory, (tmp.dir() / "missing" / "deeper").c_str());
  history->AddToHistory("A", "http://a/");
  EXPECT_EQ(history->count(), 1);
  EXPECT_FALSE(std::filesystem::exists(history->file()));
}

}  // namespace
}  // namespace qv::settings
