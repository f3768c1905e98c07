// The registry's writer: with a write delay, changes stand in memory at once
// and reach the files in gathered rounds, made outside the registry's lock;
// flush() and the destructor save what is left; a failed round loses
// nothing; write tasks run before each round; a reload takes the files' state.
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_home.h"

namespace qv::registry {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Long enough that, after its first round (which a first change starts at
// once), the writer never runs on its own again within a test.
constexpr uint32_t kNeverMs = 600000;
constexpr uint32_t kShortMs = 20;

// The value `name` under "K" as a fresh registry reads it from the files.
std::optional<uint32_t> storedDword(const fs::path& dir, const std::string& name) {
  Registry fresh(dir);
  auto k = fresh.open(Hive::CurrentUser, "K");
  return k ? k->getDword(name) : std::nullopt;
}

// Waits (up to 10 s) for `done`; the writer's timing is the registry's.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

TEST(RegistryWriter, ChangesStandInMemoryAndABurstBecomesOneWritePerHive) {
  TempDir tmp;
  Registry reg(tmp.path(), kNeverMs);
  EXPECT_TRUE(reg.deferred());
  std::vector<Hive> written;
  std::mutex m;
  reg.setWriteHook([&](Hive h) {
    std::lock_guard g(m);
    written.push_back(h);
  });
  Key k = reg.create(Hive::CurrentUser, "K");
  for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(k.setDword("v" + std::to_string(i), i));
  reg.create(Hive::ClassesRoot, "Other").setString("s", "text");
  EXPECT_EQ(k.getDword("v99"), 99u);
  // The writer's first round may already have taken some of the burst; the
  // rest goes with the flush, each hive once more at most.
  ASSERT_TRUE(reg.flush());
  EXPECT_EQ(storedDword(tmp.path(), "v99"), 99u);
  std::lock_guard g(m);
  EXPECT_LE(written.size(), 4u);
  EXPECT_EQ(std::count(written.begin(), written.end(), Hive::LocalMachine), 0);
  EXPECT_GE(std::count(written.begin(), written.end(), Hive::ClassesRoot), 1);
}

TEST(RegistryWriter, AFlushWithNothingChangedWritesNothing) {
  TempDir tmp;
  Registry reg(tmp.path(), kNeverMs);
  reg.create(Hive::CurrentUser, "K").setDword("a", 1);
  ASSERT_TRUE(reg.flush());
  std::atomic<int> writes{0};
  reg.setWriteHook([&](Hive) { ++writes; });
  EXPECT_TRUE(reg.flush());
  reg.create(Hive::CurrentUser, "K").setDword("a", 1);  // the same data: no change
  EXPECT_TRUE(reg.flush());
  EXPECT_EQ(writes.load(), 0);
}

TEST(RegistryWriter, TheWriterSavesOnItsOwnWithinTheDelay) {
  TempDir tmp;
  Registry reg(tmp.path(), kShortMs);
  reg.create(Hive::CurrentUser, "K").setDword("a", 7);
  EXPECT_TRUE(eventually([&] { return storedDword(tmp.path(), "a") == 7u; }));
  reg.create(Hive::CurrentUser, "K").setDword("a", 8);
  EXPECT_TRUE(eventually([&] { return storedDword(tmp.path(), "a") == 8u; }));
}

TEST(RegistryWriter, TheDestructorSavesWhatIsUnsaved) {
  TempDir tmp;
  {
    Registry reg(tmp.path(), kNeverMs);
    reg.create(Hive::CurrentUser, "K").setDword("a", 3);
  }
  EXPECT_EQ(storedDword(tmp.path(), "a"), 3u);
}

TEST(RegistryWriter, FilesAreWrittenWithTheRegistrysLockFree) {
  TempDir tmp;
  Registry reg(tmp.path(), kShortMs);
  Key k = reg.create(Hive::CurrentUser, "K");
  std::atomic<int> checked{0}, blocked{0};
  // While a file is written, another thread reads and changes keys: it
  // would wait for the writer if the lock were held over the disk work.
  reg.setWriteHook([&](Hive) {
    auto reader = std::async(std::launch::async, [&] {
      (void)k.getDword("a");
      return k.setDword("during", 1);
    });
    if (reader.wait_for(std::chrono::seconds(10)) != std::future_status::ready) ++blocked;
    reader.wait();
    ++checked;
  });
  k.setDword("a", 1);
  EXPECT_TRUE(eventually([&] { return checked.load() >= 1; }));
  EXPECT_EQ(blocked.load(), 0);
  reg.setWriteHook({});
}

TEST(RegistryWriter, AFailedRoundKeepsEverythingAndALaterOneSavesIt) {
  TempDir tmp;
  Registry reg(tmp.path(), kNeverMs);
  Key k = reg.create(Hive::CurrentUser, "K");
  ASSERT_TRUE(reg.flush());
  // A folder where the hive file has to go makes every write fail.
  const fs::path blocker = reg.fileOf(Hive::CurrentUser);
  fs::remove(blocker);
  fs::create_directory(blocker);
  ::testing::internal::CaptureStderr();  // the writer's own round may report first
  k.setDword("a", 1);
  EXPECT_FALSE(reg.flush());
  EXPECT_FALSE(reg.flush());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(k.getDword("a"), 1u);
  fs::remove_all(blocker);
  EXPECT_TRUE(reg.flush());
  EXPECT_EQ(storedDword(tmp.path(), "a"), 1u);
}

TEST(RegistryWriter, TasksRunBeforeEachRoundUntilRemoved) {
  TempDir tmp;
  Registry reg(tmp.path(), kShortMs);
  std::atomic<uint32_t> counter{0};
  std::atomic<int> runs{0};
  Key k = reg.create(Hive::CurrentUser, "K");
  // A counter kept outside the registry, saved into it by the task.
  const int id = reg.addWriteTask([&] {
    ++runs;
    k.setDword("counter", counter.load());
  });
  counter = 41;
  reg.writeSoon();  // no key changed: the round runs all the same
  EXPECT_TRUE(eventually([&] { return storedDword(tmp.path(), "counter") == 41u; }));
  counter = 42;
  ASSERT_TRUE(reg.flush());
  EXPECT_EQ(storedDword(tmp.path(), "counter"), 42u);
  reg.removeWriteTask(id);
  const int before = runs.load();
  counter = 43;
  ASSERT_TRUE(reg.flush());
  EXPECT_EQ(runs.load(), before);
  EXPECT_EQ(storedDword(tmp.path(), "counter"), 42u);
}

TEST(RegistryWriter, WithoutADelayTasksRunAtOnce) {
  TempDir tmp;
  Registry reg(tmp.path());
  EXPECT_FALSE(reg.deferred());
  int runs = 0;
  const int id = reg.addWriteTask([&] { ++runs; });
  reg.writeSoon();
  EXPECT_EQ(runs, 1);
  reg.removeWriteTask(id);
}

TEST(RegistryWriter, AReloadTakesWhatTheFilesHoldNow) {
  TempDir tmp;
  Registry reg(tmp.path(), kNeverMs);
  // The writer's first round comes at once; once it has begun, the next is
  // far away and "mine" stays in memory only.
  std::atomic<bool> began{false};
  const int id = reg.addWriteTask([&] { began = true; });
  reg.writeSoon();
  ASSERT_TRUE(eventually([&] { return began.load(); }));
  reg.removeWriteTask(id);
  reg.create(Hive::CurrentUser, "K").setDword("mine", 1);  // never saved
  {
    Registry other(tmp.path());
    other.create(Hive::CurrentUser, "K").setDword("theirs", 2);
  }
  const uint64_t before = reg.changeCount();
  reg.reload();
  auto k = reg.open(Hive::CurrentUser, "K");
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->getDword("theirs"), 2u);
  EXPECT_FALSE(k->getDword("mine").has_value());
  EXPECT_GT(reg.changeCount(), before);  // answers worked out before go stale
  // Nothing is unsaved after it: a flush leaves the files as they are.
  ASSERT_TRUE(reg.flush());
  EXPECT_EQ(storedDword(tmp.path(), "theirs"), 2u);
}

TEST(RegistryWriter, ManyThreadsChangingWhileTheWriterWritesLoseNothing) {
  TempDir tmp;
  constexpr int kThreads = 4, kValues = 200;
  {
    Registry reg(tmp.path(), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&reg, t] {
        Key own = reg.create(Hive::CurrentUser, "T" + std::to_string(t));
        for (int i = 0; i < kValues; ++i) {
          own.setDword("v" + std::to_string(i), static_cast<uint32_t>(t * 1000 + i));
          if (i % 50 == 0) reg.flush();
        }
      });
    for (auto& th : threads) th.join();
  }
  Registry reg(tmp.path());
  for (int t = 0; t < kThreads; ++t) {
    auto own = reg.open(Hive::CurrentUser, "T" + std::to_string(t));
    ASSERT_TRUE(own.has_value());
    EXPECT_EQ(own->values().size(), static_cast<size_t>(kValues));
    EXPECT_EQ(own->getDword("v" + std::to_string(kValues - 1)), static_cast<uint32_t>(t * 1000 + kValues - 1));
  }
}

}  // namespace
}  // namespace qv::registry
