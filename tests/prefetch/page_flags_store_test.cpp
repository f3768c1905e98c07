// The domain list, the page records and their files: recording, lookups,
// the recency order, the 1000-host limit, persistence and damaged files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/byte_order.h"
#include "common/fixed_text.h"
#include "prefetch/page_names.h"
#include "prefetch/store_files.h"
#include "prefetch/page_flags_fixture.h"
#include "support/file_modes.h"

namespace qv::prefetch::test {
namespace {

using qv::test::readFile;
using qv::test::writeFile;

std::string siteHost(int i) { return "www.site" + std::to_string(i) + ".com"; }

HostRecord hostRecord(const std::string& host, uint16_t page) {
  HostRecord r;
  copyText(r.host, host);
  r.domainOffset = static_cast<int8_t>(siteDomainOffset(host));
  r.pageRecord = page;
  return r;
}

std::string domainImage(uint32_t count, const std::vector<HostRecord>& records) {
  std::string image(kDomainFileSize, '\0');
  auto* p = reinterpret_cast<uint8_t*>(image.data());
  putLE32(p, count);
  for (size_t i = 0; i < records.size(); ++i) writeHostRecord(p + hostRecordOffset(static_cast<int>(i)), records[i]);
  return image;
}

PageRecord pageRecordIn(const std::string& pageFile, int index) {
  return readPageRecord(reinterpret_cast<const uint8_t*>(pageFile.data()) + pageRecordOffset(index));
}

std::vector<std::string> hostsOf(const PageFlagsStore& s) {
  std::vector<std::string> hosts;
  for (const HostRecord& r : s.hostRecords()) hosts.emplace_back(r.hostText());
  return hosts;
}

// A file as a save would leave it: a write replaces the file by another
// (a new inode), so an equal identity means no save wrote it.
struct FileIdentity {
  bool exists = false;
  ino_t inode = 0;
  std::string bytes;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identityOf(const std::filesystem::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return {};
  return FileIdentity{true, st.st_ino, readFile(p)};
}

using PageFlagsStoreTest = PageFlagsFixture;

TEST_F(PageFlagsStoreTest, StartUpCreatesAZeroPageFileAndAnEmptyList) {
  EXPECT_EQ(store->initPageFlagsStore(), DomainFileState::Missing);
  EXPECT_EQ(store->count(), 0u);
  EXPECT_EQ(store->pageFile(), pagePath());
  EXPECT_EQ(readFile(pagePath()), std::string(kPageFileSize, '\0'));
  EXPECT_FALSE(std::filesystem::exists(domainPath()));
}

TEST_F(PageFlagsStoreTest, StartUpPadsAShortPageFileAndKeepsALongerOne) {
  writeFile(pagePath(), std::string(100, '\xAB'));
  store->initPageFlagsStore();
  std::string bytes = readFile(pagePath());
  ASSERT_EQ(bytes.size(), kPageFileSize);
  EXPECT_EQ(bytes.substr(0, 100), std::string(100, '\xAB'));
  EXPECT_EQ(bytes.substr(100), std::string(kPageFileSize - 100, '\0'));

  const std::string longer(kPageFileSize + 9, '\x01');
  writeFile(pagePath(), longer);
  makeStore()->initPageFlagsStore();
  EXPECT_EQ(readFile(pagePath()), longer);
}

TEST_F(PageFlagsStoreTest, RecordedPageIsFoundByHostPathAndUserAgent) {
  store->initPageFlagsStore();
  clockSeconds = 1234567;
  store->recordPageFlags("www.a.com:80/news/index.html", 0x41, "Mozilla/4.0");
  EXPECT_EQ(lookup("www.a.com", "news/index.html", "Mozilla/4.0"), std::make_pair(0x41u, 1234567u));
  EXPECT_EQ(lookup("http://WWW.A.COM", "news/index.html", "Mozilla/4.0"), std::make_pair(0x41u, 1234567u));
  EXPECT_EQ(lookup("www.a.com", "news/index.html", "Opera"), std::make_pair(0u, 0u));
  EXPECT_EQ(lookup("www.a.com", "news/other.html", "Mozilla/4.0"), std::make_pair(0u, 0u));
  EXPECT_EQ(lookup("a.com", "news/index.html", "Mozilla/4.0"), std::make_pair(0u, 0u));

  // The same page again: its entry is rewritten, not added.
  clockSeconds = 2000000;
  store->recordPageFlags("HTTP://www.A.com:8080/news/index.html", 0x200, "Mozilla/4.0");
  EXPECT_EQ(lookup("www.a.com", "news/index.html", "Mozilla/4.0"), std::make_pair(0x200u, 2000000u));
  EXPECT_EQ(hostsOf(*store), std::vector<std::string>{"www.a.com"});
}

TEST_F(PageFlagsStoreTest, NumericDotlessAndOverlongHostsAreNotRecorded) {
  store->initPageFlagsStore();
  const std::string longest = std::string(119, 'a') + ".b.com";  // 125 characters
  const std::string host127 = std::string(121, 'a') + ".b.com";
  const std::string host128 = std::string(122, 'a') + ".b.com";
  ASSERT_EQ(host127.size(), 127u);
  for (const std::string& key : {std::string("10.0.0.1:80/"), std::string("127.1:80/x.html"), std::string("localhost:80/"),
                                 host128 + ":80/"})
    store->recordPageFlags(key, 1, "UA");
  EXPECT_EQ(store->count(), 0u);
  EXPECT_EQ(lookup(host128, "", "UA").first, 0u);

  store->recordPageFlags(longest + ":80/", 1, "UA");
  store->recordPageFlags(host127 + ":80/", 2, "UA");
  EXPECT_EQ(hostsOf(*store), (std::vector<std::string>{longest, host127}));
  EXPECT_EQ(lookup(host127, "", "UA").first, 2u);
  EXPECT_EQ(store->isKnownDomain("http://" + host128 + "/"), 1);  // known by its domain b.com
}

TEST_F(PageFlagsStoreTest, HostsMoveToTheEndAndKeepTheirPageRecords) {
  store->initPageFlagsStore();
  for (const char* key : {"a.x.com:80/", "b.y.com:80/", "c.z.com:80/", "a.x.com:80/2"}) store->recordPageFlags(key, 1, "UA");
  const std::vector<HostRecord> list = store->hostRecords();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].hostText(), "b.y.com");
  EXPECT_EQ(list[0].pageRecord, 1);
  EXPECT_EQ(list[1].hostText(), "c.z.com");
  EXPECT_EQ(list[1].pageRecord, 2);
  EXPECT_EQ(list[2].hostText(), "a.x.com");
  EXPECT_EQ(list[2].pageRecord, 0);
  EXPECT_EQ(list[2].domainText(), "x.com");
}

TEST_F(PageFlagsStoreTest, FullPageRecordReplacesItsOldestEntry) {
  store->initPageFlagsStore();
  for (int i = 0; i < kPageEntries; ++i) {
    clockSeconds = 5000 + (i == 7 ? -1000 : i);  // page 7 is the oldest
    store->recordPageFlags("www.a.com:80/p" + std::to_string(i), 10 + i, "UA");
  }
  clockSeconds = 9000;
  store->recordPageFlags("www.a.com:80/new", 99, "UA");
  EXPECT_EQ(lookup("www.a.com", "new", "UA"), std::make_pair(99u, 9000u));
  EXPECT_EQ(lookup("www.a.com", "p7", "UA").first, 0u);
  for (int i : {0, 6, 8, 49}) EXPECT_EQ(lookup("www.a.com", "p" + std::to_string(i), "UA").first, 10u + i) << i;

  // Among equally old entries the first goes.
  clockSeconds = 9000;
  store->recordPageFlags("www.a.com:80/newer", 98, "UA");
  EXPECT_EQ(lookup("www.a.com", "p0", "UA").first, 0u);
  EXPECT_EQ(lookup("www.a.com", "p1", "UA").first, 11u);
}

TEST_F(PageFlagsStoreTest, SaveWritesBothFilesInTheirLayouts) {
  store->initPageFlagsStore();
  clockSeconds = 777;
  store->recordPageFlags("www.a.com:80/", 0x41, "UA");
  store->recordPageFlags("img.b.co.uk:80/x.html", 0x2, "UA");
  ASSERT_EQ(store->savePageFlagsStore(), 1);

  const std::string domains = readFile(domainPath());
  ASSERT_EQ(domains.size(), kDomainFileSize);
  const auto* d = reinterpret_cast<const uint8_t*>(domains.data());
  EXPECT_EQ(getLE32(d), 2u);
  EXPECT_STREQ(reinterpret_cast<const char*>(d + 4 + 158), "img.b.co.uk");
  EXPECT_EQ(d[4 + 158 + 128], 4);                // domain offset of "b.co.uk"
  EXPECT_EQ(getLE16(d + 4 + 158 + 130), 1);      // page record 1
  EXPECT_EQ(getLE16(d + 4 + 158 * 2 + 130), 2);  // the free places keep their records

  const std::string pages = readFile(pagePath());
  ASSERT_EQ(pages.size(), kPageFileSize);
  EXPECT_EQ(pages[0], '\0');
  const PageRecord second = pageRecordIn(pages, 1);
  ASSERT_EQ(second.count, 1);
  EXPECT_EQ(second.entries[0].key, pageKey("x.html", "UA"));
  EXPECT_EQ(second.entries[0].time, 777u);
  EXPECT_EQ(second.entries[0].flags, 0x2u);
  EXPECT_EQ(getLE32(reinterpret_cast<const uint8_t*>(pages.data()) + 1 + 804 + 4), pageKey("x.html", "UA"));
}

// Both files tell which sites the user visited: whatever the umask they are
// written readable by their owner only, and wider modes go with the next write.
TEST_F(PageFlagsStoreTest, FilesAreOwnerOnlyWhateverTheUmask) {
  qv::test::ScopedUmask permissive(0);
  store->initPageFlagsStore();
  EXPECT_EQ(qv::test::modeOf(pagePath()), 0600u);
  store->recordPageFlags("www.a.com:80/", 0x41, "UA");
  ASSERT_EQ(store->savePageFlagsStore(), 1);
  EXPECT_EQ(qv::test::modeOf(domainPath()), 0600u);

  for (const auto& p : {pagePath(), domainPath()})
    std::filesystem::permissions(p, static_cast<std::filesystem::perms>(0644));
  store = makeStore();
  store->initPageFlagsStore();
  store->recordPageFlags("www.b.com:80/", 0x41, "UA");
  ASSERT_EQ(store->savePageFlagsStore(), 1);
  EXPECT_EQ(qv::test::modeOf(pagePath()), 0600u);
  EXPECT_EQ(qv::test::modeOf(domainPath()), 0600u);
}

TEST_F(PageFlagsStoreTest, ReloadFromTheFilesGivesTheSameAnswers) {
  store->initPageFlagsStore();
  for (int i = 0; i < 6; ++i) {
    clockSeconds = 100 + i;
    store->recordPageFlags(siteHost(i) + ":80/page" + std::to_string(i) + ".html", 1u << i, "UA");
  }
  ASSERT_EQ(store->savePageFlagsStore(), 1);

  store = makeStore();
  EXPECT_EQ(store->initPageFlagsStore(), DomainFileState::Loaded);
  EXPECT_EQ(store->count(), 6u);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(lookup(siteHost(i), "page" + std::to_string(i) + ".html", "UA"), std::make_pair(1u << i, 100u + i)) << i;
  EXPECT_EQ(store->isKnownDomain("site3.com"), 1);

  // New hosts go on with the free page records.
  store->recordPageFlags("www.next.com:80/", 1, "UA");
  EXPECT_EQ(store->hostRecords().back().pageRecord, 6);
}

// A transfer never waits on the disk: a changed record pushed out of the
// three-slot cache stays in memory, ahead of the older copy in the file,
// until the next save writes it.
TEST_F(PageFlagsStoreTest, EvictedRecordIsKeptInMemoryUntilTheNextSave) {
  store->initPageFlagsStore();
  for (int i = 0; i < 3; ++i) {
    clockSeconds = 10 + i;
    store->recordPageFlags(siteHost(i) + ":80/", 5 + i, "UA");
  }
  const FileIdentity pages = identityOf(pagePath());
  ASSERT_TRUE(pages.exists);
  EXPECT_EQ(pageRecordIn(pages.bytes, 0).count, 0);

  clockSeconds = 13;
  store->recordPageFlags(siteHost(3) + ":80/", 8, "UA");  // the slot loaded first goes
  EXPECT_EQ(identityOf(pagePath()), pages);
  EXPECT_FALSE(std::filesystem::exists(domainPath()));

  // The first host's record comes back from memory, not from the file's
  // empty record, and bringing it back pushes out another changed one.
  EXPECT_EQ(lookup(siteHost(0), "", "UA"), std::make_pair(5u, 10u));
  clockSeconds = 30;
  store->recordPageFlags(siteHost(0) + ":80/again", 0x80, "UA");
  for (int round = 0; round < 2; ++round)
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lookup(siteHost(i), "", "UA"), std::make_pair(5u + i, 10u + i)) << i;
  EXPECT_EQ(lookup(siteHost(0), "again", "UA"), std::make_pair(0x80u, 30u));
  EXPECT_EQ(identityOf(pagePath()), pages);
  EXPECT_FALSE(std::filesystem::exists(domainPath()));

  ASSERT_EQ(store->savePageFlagsStore(), 1);
  store = makeStore();
  ASSERT_EQ(store->initPageFlagsStore(), DomainFileState::Loaded);
  EXPECT_EQ(hostsOf(*store), (std::vector<std::string>{siteHost(1), siteHost(2), siteHost(3), siteHost(0)}));
  for (int i = 0; i < 4; ++i) EXPECT_EQ(lookup(siteHost(i), "", "UA"), std::make_pair(5u + i, 10u + i)) << i;
  EXPECT_EQ(lookup(siteHost(0), "again", "UA"), std::make_pair(0x80u, 30u));
}

// The saver calls in every few seconds: a round with nothing new touches no
// file, and one with only a page record changed leaves the domain file be.
TEST_F(PageFlagsStoreTest, SaveWritesOnlyWhatChanged) {
  store->initPageFlagsStore();
  EXPECT_FALSE(store->unsaved());
  EXPECT_EQ(store->savePageFlagsStore(), 1);  // a fresh start has nothing to write
  EXPECT_FALSE(std::filesystem::exists(domainPath()));

  for (int i = 0; i < 5; ++i) store->recordPageFlags(siteHost(i) + ":80/", 1u + i, "UA");
  ASSERT_EQ(store->savePageFlagsStore(), 1);
  FileIdentity pages = identityOf(pagePath());
  FileIdentity domains = identityOf(domainPath());
  ASSERT_TRUE(domains.exists);

  // Lookups (cache misses read the file), domain tests and hosts that are
  // not recorded change nothing.
  for (int i = 4; i >= 0; --i) EXPECT_EQ(lookup(siteHost(i), "", "UA").first, 1u + i) << i;
  EXPECT_EQ(store->isKnownDomain("site2.com"), 1);
  store->recordPageFlags("10.0.0.1:80/", 1, "UA");
  store->recordPageFlags("localhost:80/", 1, "UA");
  EXPECT_FALSE(store->unsaved());
  EXPECT_EQ(store->savePageFlagsStore(), 1);
  EXPECT_EQ(identityOf(pagePath()), pages);
  EXPECT_EQ(identityOf(domainPath()), domains);

  // The most recent host again: its record changes, the list does not.
  clockSeconds += 5;
  ASSERT_EQ(hostsOf(*store).back(), siteHost(4));
  store->recordPageFlags(siteHost(4) + ":80/", 0x40, "UA");
  store->recordPageFlags(siteHost(4) + ":80/x", 0x41, "UA");
  ASSERT_EQ(store->savePageFlagsStore(), 1);
  EXPECT_NE(identityOf(pagePath()), pages);
  EXPECT_EQ(identityOf(domainPath()), domains);
  pages = identityOf(pagePath());
  EXPECT_EQ(store->savePageFlagsStore(), 1);
  EXPECT_EQ(identityOf(pagePath()), pages);

  // A store started from the files has nothing new either.
  store = makeStore();
  ASSERT_EQ(store->initPageFlagsStore(), DomainFileState::Loaded);
  EXPECT_EQ(lookup(siteHost(4), "x", "UA").first, 0x41u);
  EXPECT_FALSE(store->unsaved());
  EXPECT_EQ(store->savePageFlagsStore(), 1);
  EXPECT_EQ(identityOf(pagePath()), pages);
  EXPECT_EQ(identityOf(domainPath()), domains);
}

TEST_F(PageFlagsStoreTest, UnsavedFollowsRecordingAndSaving) {
  store->initPageFlagsStore();
  EXPECT_FALSE(store->unsaved());
  store->recordPageFlags("www.a.com:80/", 1, "UA");
  EXPECT_TRUE(store->unsaved());
  ASSERT_EQ(store->savePageFlagsStore(), 1);
  EXPECT_FALSE(store->unsaved());

  // Four hosts, one of them pushed out of the cache, all saved.
  for (int i = 0; i < 4; ++i) {
    ++clockSeconds;
    store->recordPageFlags(siteHost(i) + ":80/", 2, "UA");
  }
  EXPECT_TRUE(store->unsaved());
  ASSERT_EQ(store->savePageFlagsStore(), 1);
  EXPECT_FALSE(store->unsaved());

  // The most recent host changes (the list does not), and lookups push its
  // record out of the cache: only the kept copy is unsaved now.
  ++clockSeconds;
  store->recordPageFlags(siteHost(3) + ":80/", 7, "UA");
  for (int i = 0; i < 3; ++i) {
    ++clockSeconds;
    EXPECT_EQ(lookup(siteHost(i), "", "UA").first, 2u) << i;
  }
  EXPECT_TRUE(store->unsaved());
  ASSERT_EQ(store->savePageFlagsStore(), 1);
  EXPECT_FALSE(store->unsaved());
  store = makeStore();
  store->initPageFlagsStore();
  EXPECT_EQ(lookup(siteHost(3), "", "UA").first, 7u);
}

// A save that cannot write loses nothing: the store keeps answering from
// memory, changes made meanwhile stay the newest, and the first save after
// the files can be written again writes everything.
TEST_F(PageFlagsStoreTest, FailedSaveKeepsEverythingForTheNextSave) {
  const std::filesystem::path away = dataDir().string() + ".away";
  struct Case {
    const char* name;
    std::function<void()> breakFiles, repairFiles;
    std::filesystem::path pageFileWhileBroken;
    bool pageFileWritten;  // whether the failed save still got the page records in
  } cases[] = {
      // A file where the data folder was: nothing can be written in it,
      // not even by root.
      {"data folder replaced by a file",
       [&] {
         std::filesystem::rename(dataDir(), away);
         writeFile(dataDir(), "not a folder");
       },
       [&] {
         std::filesystem::remove(dataDir());
         std::filesystem::rename(away, dataDir());
       },
       away / kPageFile, false},
      // The page records are written, the list is not.
      {"domain file replaced by a folder",
       [&] {
         std::filesystem::remove(domainPath());
         std::filesystem::create_directories(domainPath() / "in the way");
       },
       [&] { std::filesystem::remove_all(domainPath()); },
       pagePath(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dataDir());
    std::filesystem::create_directories(dataDir());
    store = makeStore();
    store->initPageFlagsStore();
    store->recordPageFlags("www.old.com:80/", 0x10, "UA");
    ASSERT_EQ(store->savePageFlagsStore(), 1);
    const std::string savedPages = readFile(pagePath());

    // Five records: two of them pushed out of the cache.
    for (int i = 0; i < 5; ++i) store->recordPageFlags(siteHost(i) + ":80/", 1u + i, "UA");
    c.breakFiles();
    EXPECT_EQ(store->savePageFlagsStore(), 0);
    EXPECT_TRUE(store->unsaved());
    const std::string pagesAfterFailure = readFile(c.pageFileWhileBroken);
    ASSERT_EQ(pagesAfterFailure.size(), kPageFileSize);
    EXPECT_EQ(pagesAfterFailure != savedPages, c.pageFileWritten);

    // Changed again after the failure, and a new host.
    clockSeconds += 10;
    store->recordPageFlags(siteHost(1) + ":80/", 0x100, "UA");
    store->recordPageFlags("www.new.com:80/n", 0x200, "UA");
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(lookup(siteHost(i), "", "UA").first, i == 1 ? 0x100u : 1u + i) << i;
    EXPECT_EQ(store->savePageFlagsStore(), 0);
    EXPECT_TRUE(store->unsaved());

    c.repairFiles();
    ASSERT_EQ(store->savePageFlagsStore(), 1);
    EXPECT_FALSE(store->unsaved());
    const std::vector<std::string> hosts = hostsOf(*store);
    store = makeStore();
    ASSERT_EQ(store->initPageFlagsStore(), DomainFileState::Loaded);
    EXPECT_EQ(hostsOf(*store), hosts);
    EXPECT_EQ(store->count(), 7u);
    EXPECT_EQ(lookup("www.old.com", "", "UA").first, 0x10u);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(lookup(siteHost(i), "", "UA").first, i == 1 ? 0x100u : 1u + i) << i;
    EXPECT_EQ(lookup("www.new.com", "n", "UA"), std::make_pair(0x200u, static_cast<uint32_t>(clockSeconds)));
  }
}

TEST_F(PageFlagsStoreTest, FullListGivesTheFrontHostsPageRecordToTheNewHostEmpty) {
  std::vector<HostRecord> records;
  for (int i = 0; i < kPageRecords; ++i) records.push_back(hostRecord(siteHost(i), static_cast<uint16_t>(i)));
  writeFile(domainPath(), domainImage(kPageRecords, records));
  std::string pages(kPageFileSize, '\0');
  PageRecord old;
  old.count = 1;
  old.entries[0] = PageEntry{pageKey("p", "UA"), 5, 7};
  writePageRecord(reinterpret_cast<uint8_t*>(pages.data()) + pageRecordOffset(0), old);
  writeFile(pagePath(), pages);

  ASSERT_EQ(store->initPageFlagsStore(), DomainFileState::Loaded);
  ASSERT_EQ(lookup(siteHost(0), "p", "UA"), std::make_pair(7u, 5u));

  store->recordPageFlags("www.new.com:80/q", 3, "UA");
  EXPECT_EQ(store->count(), 1000u);
  std::vector<HostRecord> list = store->hostRecords();
  EXPECT_EQ(list.front().hostText(), siteHost(1));
  EXPECT_EQ(list.back().hostText(), "www.new.com");
  EXPECT_EQ(list.back().pageRecord, 0);
  EXPECT_EQ(lookup("www.new.com", "p", "UA").first, 0u);  // nothing of the old host's pages
  EXPECT_EQ(lookup("www.new.com", "q", "UA").first, 3u);
  EXPECT_EQ(lookup(siteHost(0), "p", "UA").first, 0u);
  EXPECT_EQ(store->isKnownDomain("site0.com"), 0);

  store->recordPageFlags("www.newer.com:80/", 3, "UA");
  EXPECT_EQ(store->hostRecords().back().pageRecord, 1);
  ASSERT_EQ(store->savePageFlagsStore(), 1);
  const PageRecord reused = pageRecordIn(readFile(pagePath()), 0);
  ASSERT_EQ(reused.count, 1);
  EXPECT_EQ(reused.entries[0].key, pageKey("q", "UA"));
}

TEST_F(PageFlagsStoreTest, NoTwoListedHostsEverShareAPageRecord) {
  // Without files (never started) the list works in memory all the same.
  for (int i = 0; i < 2300; ++i) store->recordPageFlags(siteHost(i) + ":80/", 1, "UA");
  store->recordPageFlags(siteHost(2000) + ":80/", 1, "UA");  // a listed host moves, nothing leaves
  const std::vector<HostRecord> list = store->hostRecords();
  ASSERT_EQ(list.size(), 1000u);
  std::set<uint16_t> records;
  for (const HostRecord& r : list) {
    EXPECT_LT(r.pageRecord, 1000);
    records.insert(r.pageRecord);
  }
  EXPECT_EQ(records.size(), 1000u);
  EXPECT_EQ(list.front().hostText(), siteHost(1300));
  EXPECT_EQ(list.back().hostText(), siteHost(2000));
  EXPECT_EQ(store->savePageFlagsStore(), 0);  // nowhere to write
}

TEST_F(PageFlagsStoreTest, DamagedDomainFilesStartAnEmptyList) {
  struct Case {
    const char* name;
    std::string bytes;
    DomainFileState state;
  } cases[] = {
      {"empty", "", DomainFileState::Short},
      {"short", domainImage(2, {hostRecord("www.a.com", 0), hostRecord("www.b.com", 1)}).substr(0, 1000),
       DomainFileState::Short},
      {"count above 1001", domainImage(1002, {hostRecord("www.a.com", 0)}), DomainFileState::Invalid},
  };
  for (const Case& c : cases) {
    writeFile(domainPath(), c.bytes);
    store = makeStore();
    EXPECT_EQ(store->initPageFlagsStore(), c.state) << c.name;
    EXPECT_EQ(store->count(), 0u) << c.name;
    store->recordPageFlags("www.c.com:80/", 4, "UA");
    EXPECT_EQ(lookup("www.c.com", "", "UA").first, 4u) << c.name;
    EXPECT_EQ(store->hostRecords().back().pageRecord, 0) << c.name;
  }

  std::filesystem::remove(domainPath());
  std::filesystem::create_directory(domainPath());  // there, but no file to read
  store = makeStore();
  EXPECT_EQ(store->initPageFlagsStore(), DomainFileState::Unreadable);
  EXPECT_EQ(store->count(), 0u);
}

TEST_F(PageFlagsStoreTest, RecordsThatBreakTheListsRulesAreLeftOut) {
  HostRecord wrongOffset = hostRecord("www.d.com", 3);
  wrongOffset.domainOffset = 1;
  const std::vector<HostRecord> records = {
      hostRecord("www.a.com", 0),
      hostRecord("10.0.0.1", 1),      // numeric
      hostRecord("www.f.com", 0),     // www.a.com's page record: the more recent host keeps it
      hostRecord("www.c.com", 1000),  // no such page record
      wrongOffset,
      hostRecord("", 4),
      hostRecord("www.b.com", 5),
      hostRecord("WWW.B.COM", 6),  // the same host again: the more recent record stays
      hostRecord("www.e.com", 7),
  };
  writeFile(domainPath(), domainImage(static_cast<uint32_t>(records.size()), records));
  EXPECT_EQ(store->initPageFlagsStore(), DomainFileState::Repaired);
  EXPECT_EQ(hostsOf(*store), (std::vector<std::string>{"www.f.com", "WWW.B.COM", "www.e.com"}));

  // The free places get every page record nobody holds, so new hosts never
  // share one (the files play no part in that; without them it runs faster).
  std::filesystem::remove_all(dataDir());
  for (int i = 0; i < 997; ++i) store->recordPageFlags(siteHost(i) + ":80/", 1, "UA");
  std::set<uint16_t> held;
  for (const HostRecord& r : store->hostRecords()) held.insert(r.pageRecord);
  EXPECT_EQ(held.size(), 1000u);
  EXPECT_EQ(store->hostRecords().front().hostText(), "www.f.com");
}

TEST_F(PageFlagsStoreTest, DamagedPageRecordIsReadWithinItsFiftyEntries) {
  std::vector<HostRecord> records = {hostRecord("www.a.com", 0)};
  writeFile(domainPath(), domainImage(1, records));
  std::string pages(kPageFileSize, '\xFF');  // every count 65535
  writeFile(pagePath(), pages);
  ASSERT_EQ(store->initPageFlagsStore(), DomainFileState::Loaded);
  EXPECT_EQ(lookup("www.a.com", "x", "UA").first, 0u);
  clockSeconds = 0xFFFFFFF0;
  store->recordPageFlags("www.a.com:80/x", 8, "UA");  // replaces the oldest of the 50
  EXPECT_EQ(lookup("www.a.com", "x", "UA").first, 8u);
  ASSERT_EQ(store->savePageFlagsStore(), 1);
  EXPECT_EQ(pageRecordIn(readFile(pagePath()), 0).count, 50);
}

TEST_F(PageFlagsStoreTest, UnusablePageFileKeepsRecordingInMemory) {
  std::filesystem::create_directory(pagePath());
  store->initPageFlagsStore();
  store->recordPageFlags("www.a.com:80/", 4, "UA");
  EXPECT_EQ(lookup("www.a.com", "", "UA").first, 4u);
  EXPECT_EQ(store->savePageFlagsStore(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(pagePath()));
}

TEST_F(PageFlagsStoreTest, MissingDataFolderLeavesNoFilesAndNoCrash) {
  std::strcpy(settings.UserDataDirectory, (tmp.dir() / "nowhere").c_str());
  store = makeStore();
  EXPECT_EQ(store->initPageFlagsStore(), DomainFileState::Missing);
  store->recordPageFlags("www.a.com:80/", 4, "UA");
  EXPECT_EQ(lookup("www.a.com", "", "UA").first, 4u);
  EXPECT_EQ(store->savePageFlagsStore(), 0);
  EXPECT_FALSE(std::filesystem::exists(tmp.dir() / "nowhere"));
}

// Without a user folder the files go to the folder the program names (the
// home's data folder), not to the installation folder beside the executable.
TEST_F(PageFlagsStoreTest, FilesFollowTheProgramsFolderWithoutAUserFolder) {
  settings.UserDataDirectory[0] = '\0';
  std::filesystem::create_directories(tmp.dir() / "inst");
  std::filesystem::create_directories(tmp.dir() / "bin");
  std::strcpy(settings.InstallationDirectory, (tmp.dir() / "inst").c_str());
  store = makeStore();
  store->initPageFlagsStore();
  EXPECT_EQ(store->domainFile(), tmp.dir() / "bin" / kDomainFile);
  EXPECT_EQ(std::filesystem::file_size(tmp.dir() / "bin" / kPageFile), kPageFileSize);
  EXPECT_FALSE(std::filesystem::exists(tmp.dir() / "inst" / kPageFile));
}

TEST_F(PageFlagsStoreTest, LongUserAgentsAreKeyedAsTheRequestRecordHoldsThem) {
  store->initPageFlagsStore();
  const std::string agent = "Mozilla/5.0 " + std::string(200, 'x');
  store->recordPageFlags("www.a.com:80/index.html", 9, " " + agent);  // as the entry keeps it
  EXPECT_EQ(lookup("www.a.com", "index.html", agent.substr(0, 127)).first, 9u);
  EXPECT_EQ(lookup("www.a.com", "index.html", agent.substr(0, 126)).first, 0u);
}

TEST_F(PageFlagsStoreTest, KnownDomainsByTheirSiteDomain) {
  store->initPageFlagsStore();
  store->recordPageFlags("www.b.c.uk:80/", 1, "UA");
  store->recordPageFlags("www.a.com:80/", 1, "UA");
  struct Case {
    const char* url;
    int known;
  } cases[] = {
      {"http://e.b.c.uk/x.gif", 1},
      {"b.c.uk", 1},
      {"x.c.uk/", 0},
      {"http://IMG.A.COM:8080/ad.gif", 1},
      {"img.a.com:80/ad.gif", 1},
      {"http://img.a.com/x?u=a:b", 1},           // a ":" after the path starts is no port
      {"http://user:pw@img.a.com/x", 1},         // the host after the "@"
      {"http://a.com@ads.evil.com/x", 0},
      {"http://ads.evil.com/x@a.com", 0},
      {"http://10.0.0.1/a.com", 0},
      {"http://com/", 0},
      {"www.a.org", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(store->isKnownDomain(c.url), c.known) << c.url;
}

TEST_F(PageFlagsStoreTest, ConcurrentRecordingLookupsAndDomainTests) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 300; ++i) {
        const std::string host = siteHost((i + t) % 12);
        store->recordPageFlags(host + ":80/p" + std::to_string(i % 7), static_cast<uint32_t>(t), "UA");
        uint32_t flags = 0, time = 0;
        store->pageFlags(host, &flags, &time, "p1", "UA");
        store->isKnownDomain("http://img." + host.substr(4) + "/");
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(store->count(), 12u);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(store->isKnownDomain(siteHost(i)), 1) << i;
}

// The saver's rounds run beside transfers: every save succeeds, and once
// recording stops and a last save ran, the files give the answers the store
// gave from memory. Each run goes on from the store the files gave.
TEST_F(PageFlagsStoreTest, SavesWhileRecordingAgreeWithAReload) {
  store->initPageFlagsStore();
  constexpr int kHosts = 8, kPages = 5, kRuns = 3;
  auto path = [](int page) { return "p" + std::to_string(page); };
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    std::atomic<bool> recording{true};
    std::atomic<int> saves{0}, failedSaves{0};
    std::thread saver([&] {
      while (recording) {
        if (!store->unsaved()) {
          std::this_thread::yield();
          continue;
        }
        if (store->savePageFlagsStore() != 1) ++failedSaves;
        ++saves;
      }
    });
    std::thread transfers([&] {
      // Until the saver has run often enough to overlap many changes.
      for (int i = 0; i < 3000 || saves < 30; ++i) {
        const int host = (i * 7) % kHosts, page = i % kPages;
        store->recordPageFlags(siteHost(host) + ":80/" + path(page), static_cast<uint32_t>(run * 1000000 + i), "UA");
        uint32_t flags = 0, time = 0;
        store->pageFlags(siteHost((i * 3) % kHosts), &flags, &time, path(page), "UA");
        store->isKnownDomain(siteHost(host));
      }
      recording = false;
    });
    transfers.join();
    saver.join();
    EXPECT_EQ(failedSaves, 0);
    ASSERT_EQ(store->savePageFlagsStore(), 1);
    EXPECT_FALSE(store->unsaved());

    std::map<std::pair<int, int>, std::pair<uint32_t, uint32_t>> answers;
    for (int host = 0; host < kHosts; ++host)
      for (int page = 0; page < kPages; ++page) answers[{host, page}] = lookup(siteHost(host), path(page), "UA");
    const std::vector<std::string> hosts = hostsOf(*store);
    ASSERT_EQ(hosts.size(), static_cast<size_t>(kHosts));

    store = makeStore();
    ASSERT_EQ(store->initPageFlagsStore(), DomainFileState::Loaded);
    EXPECT_EQ(hostsOf(*store), hosts);
    for (const auto& [at, answer] : answers) {
      EXPECT_GE(answer.first, static_cast<uint32_t>(run * 1000000)) << at.first << " " << at.second;  // this run's
      EXPECT_EQ(lookup(siteHost(at.first), path(at.second), "UA"), answer) << at.first << " " << at.second;
    }
  }
}

}  // namespace
}  // namespace qv::prefetch::test
