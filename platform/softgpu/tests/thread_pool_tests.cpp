// The soft GPU's thread pool: every item of a call runs exactly once, on a valid
// worker, and no worker touches a call's job after the call has returned, even
// when calls follow each other with fewer items than workers.
#include "thread_pool.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace softgpu {
namespace {

TEST(ThreadPool, RunsEveryItemOnceAcrossTheWorkers) {
  ThreadPool pool(8);
  ASSERT_EQ(pool.size(), 8u);
  for (uint32_t count : {0u, 1u, 2u, 7u, 8u, 9u, 1000u}) {
    std::vector<std::atomic<int>> hits(count);
    std::atomic<bool> badWorker{false};
    pool.parallelFor(count, [&](uint32_t item, uint32_t worker) {
      hits[item].fetch_add(1);
      if (worker >= pool.size()) badWorker = true;
    });
    for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(hits[i].load(), 1) << "item " << i << " of " << count;
    EXPECT_FALSE(badWorker);
  }
}

// Back-to-back calls of 2 to 4 items on a wide pool: most workers wake after the
// call they were woken for has ended. Each call's job checks that it belongs to
// the call still running; a late worker that took the next call's reset counter
// for its own would run a finished call's job (or a null one) and be caught.
TEST(ThreadPool, LateWorkersNeverRunAFinishedCallsJob) {
  ThreadPool pool(15);
  std::atomic<uint64_t> running{0};
  std::atomic<uint64_t> strays{0};
  std::vector<std::atomic<int>> hits(4);
  for (uint64_t call = 1; call <= 20000; ++call) {
    const uint32_t count = 2 + uint32_t(call % 3);
    for (auto& h : hits) h.store(0, std::memory_order_relaxed);
    running.store(call);
    pool.parallelFor(count, [&, call](uint32_t item, uint32_t) {
      if (running.load() != call) strays.fetch_add(1);
      hits[item].fetch_add(1);
    });
    running.store(0);
    for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << "call " << call << " item " << i;
    for (uint32_t i = count; i < 4; ++i) ASSERT_EQ(hits[i].load(), 0) << "call " << call << " item " << i;
  }
  EXPECT_EQ(strays.load(), 0u);
}

TEST(ThreadPool, PoolsMadeAndDroppedWhileWorkersAreStillWaking) {
  for (int round = 0; round < 200; ++round) {
    ThreadPool pool(6);
    std::atomic<int> sum{0};
    pool.parallelFor(3, [&](uint32_t item, uint32_t) { sum += int(item) + 1; });
    EXPECT_EQ(sum.load(), 6);
  }
}

TEST(ThreadPool, OneThreadRunsOnTheCaller) {
  ThreadPool pool(1);
  const auto caller = std::this_thread::get_id();
  bool elsewhere = false;
  pool.parallelFor(
      5, [&](uint32_t, uint32_t worker) { elsewhere |= worker != 0 || std::this_thread::get_id() != caller; });
  EXPECT_FALSE(elsewhere);
}

// ThreadSanitizer refuses to start threads in a child of a threaded fork.
#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadsAfterFork = false;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool kThreadsAfterFork = false;
#else
constexpr bool kThreadsAfterFork = true;
#endif
#else
constexpr bool kThreadsAfterFork = true;
#endif

// A child forked from a process whose pool has waiting workers (the usual
// state between loops) still runs every item of a loop, on the calling
// thread, and leaves at exit without touching the parent's threads.
bool loopsRunInAForkedChild(ThreadPool& pool) {
  uint32_t sum = 0, maxWorker = 0;
  pool.parallelFor(1000, [&](uint32_t item, uint32_t worker) {
    sum += item;
    maxWorker = std::max(maxWorker, worker);
  });
  bool freshRuns = true;
  if (kThreadsAfterFork) {
    ThreadPool fresh(4);  // made in the child: its workers are real
    std::atomic<uint32_t> runs{0};
    fresh.parallelFor(100, [&](uint32_t, uint32_t) { runs.fetch_add(1); });
    freshRuns = runs.load() == 100;
  }
  return sum == 999u * 1000u / 2 && maxWorker == 0 && freshRuns;
}

TEST(ThreadPool, AForkedChildRunsItsLoopsOnTheCaller) {
  ThreadPool pool(8);
  // Every worker past its start before the first fork: a thread that is still
  // starting allocates, and AddressSanitizer's allocator takes no lock across
  // fork, so the child's first allocation could wait for ever. A loop of one
  // item per thread whose items wait for each other runs on every worker.
  std::atomic<uint32_t> started{0};
  pool.parallelFor(pool.size(), [&](uint32_t, uint32_t) {
    started.fetch_add(1);
    while (started.load() < pool.size()) std::this_thread::yield();
  });
  // Forks right after a short loop, while the workers may still be waking.
  for (int round = 0; round < 20; ++round) {
    std::atomic<uint32_t> warm{0};
    pool.parallelFor(3, [&](uint32_t, uint32_t) { warm.fetch_add(1); });
    ASSERT_EQ(warm.load(), 3u);
    EXPECT_EXIT(std::exit(loopsRunInAForkedChild(pool) ? 0 : 1), ::testing::ExitedWithCode(0), "");
  }
  // The parent's pool is untouched.
  std::atomic<uint32_t> after{0};
  pool.parallelFor(64, [&](uint32_t, uint32_t) { after.fetch_add(1); });
  EXPECT_EQ(after.load(), 64u);
}

// A pool asked for more workers than the system lets it start still runs
// every item, on the workers it has; the failed starts do not end the process.
// The child runs as a user that may own only one process, so that every start
// fails (root's thread count has no ceiling).
TEST(ThreadPool, WorkersThatCannotStartLeaveTheirItemsToTheOthers) {
  if (!kThreadsAfterFork) GTEST_SKIP() << "ThreadSanitizer starts no threads in a forked child";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit one{1, 1};
    if ((geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) || setrlimit(RLIMIT_NPROC, &one) != 0) _exit(77);
    ThreadPool pool(16);
    std::vector<std::atomic<int>> hits(1000);
    pool.parallelFor(1000, [&](uint32_t item, uint32_t worker) {
      if (worker < pool.size()) hits[item].fetch_add(1);
    });
    bool once = true;
    for (auto& h : hits) once &= h.load() == 1;
    _exit(pool.size() < 16 && once ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended with signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no user with a process ceiling could be taken on";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace softgpu
