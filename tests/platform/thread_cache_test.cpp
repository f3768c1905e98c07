// Fire-and-forget threads are kept for reuse: a finished task's thread runs
// the next one under that task's name, keeps nothing of the last, and ends
// when the idle threads are ended.
#include "platform/thread_cache.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/process.h"
#include "platform/sync.h"

namespace qv::sync {
namespace {

constexpr uint32_t kEventually = 10000;

// Waits (up to 10 s) until `ready` holds.
template <class Pred>
bool eventually(Pred ready) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string ownName() {
  std::ifstream in("/proc/self/task/" + std::to_string(::syscall(SYS_gettid)) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

struct Seen {
  Event done;
  long tid = 0;
  std::string name;
};

std::shared_ptr<Seen> runOnce(std::string_view role, std::shared_ptr<int> held = nullptr) {
  auto seen = std::make_shared<Seen>();
  EXPECT_TRUE(Thread::start(
      [seen, held] {
        seen->tid = ::syscall(SYS_gettid);
        seen->name = ownName();
        seen->done.set();
      },
      role));
  EXPECT_TRUE(seen->done.wait(kEventually));
  return seen;
}

TEST(ThreadCacheTest, AFinishedTasksThreadRunsTheNextUnderItsName) {
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  auto first = runOnce("first", std::move(held));
  ASSERT_TRUE(eventually([] { return idleThreadCount() == 1; }));
  // What the task held went with it, though its thread lives on.
  EXPECT_TRUE(watch.expired());
  const size_t threads = process::programThreadCount();

  auto second = runOnce("second");
  EXPECT_EQ(second->tid, first->tid);
  EXPECT_EQ(first->name, "qv-first");
  EXPECT_EQ(second->name, "qv-second");
  ASSERT_TRUE(eventually([] { return idleThreadCount() == 1; }));
  EXPECT_EQ(process::programThreadCount(), threads);  // no thread was added
}

TEST(ThreadCacheTest, TasksStartedTogetherEachGetAThread) {
  constexpr int kTasks = 8;
  auto go = std::make_shared<Event>();
  auto arrived = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(Thread::start(
        [go, arrived] {
          arrived->fetch_add(1);
          go->wait(kEventually);
        },
        "together"));
  }
  // All run at once: none waits for another's thread to come free.
  EXPECT_TRUE(eventually([&] { return arrived->load() == kTasks; }));
  go->set();
  EXPECT_TRUE(eventually([] { return idleThreadCount() == kTasks; }));
}

// Last in this file: ending the idle threads holds for the rest of the process.
TEST(ThreadCacheTest, EndingTheIdleThreadsLeavesNoneAndTasksStillRun) {
  runOnce("parked");
  ASSERT_TRUE(eventually([] { return idleThreadCount() >= 1; }));
  const size_t busy = process::programThreadCount() - idleThreadCount();

  endIdleThreads();
  EXPECT_EQ(idleThreadCount(), 0u);
  EXPECT_EQ(process::settledProgramThreadCount(busy), busy);
  // From now on a thread ends with its task.
  auto later = runOnce("later");
  EXPECT_EQ(later->name, "qv-later");
  EXPECT_EQ(process::settledProgramThreadCount(busy), busy);
  EXPECT_EQ(idleThreadCount(), 0u);
}

}  // namespace
}  // namespace qv::sync
