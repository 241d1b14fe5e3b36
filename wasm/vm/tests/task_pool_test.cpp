// The lanes' task pools: sizes, jobs on 1, 4 and 16 threads, cancels of
// queued and running tasks, waits that help, waitAny, and pools without
// threads that run only on lent threads. Gates block pool threads where a
// case needs a task to stay queued; nothing waits on the clock to pass.
#include "task_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <numeric>

using rive::JobTask;
using rive::rcp;
using rive::TaskPool;

namespace {

// Opens once; waiters block until then.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_open = true;
    }
    m_cv.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait(lock, [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

// Counts its runs and keeps its result and the thread it ran on; with a
// gate it says it started and then waits for the gate.
struct Task : JobTask {
  explicit Task(uint64_t n = 0, Gate* hold = nullptr) : input(n), gate(hold) {}
  void run() override {
    ++runs;
    ranOn = std::this_thread::get_id();
    started.open();
    if (gate) gate->pass();
    uint64_t sum = 0;
    for (uint64_t i = 1; i <= input; ++i) sum += i * i;
    result = sum;
  }
  void cancelHook() override { ++hooks; }
  uint64_t input;
  Gate* gate;
  Gate started;
  std::atomic<int> runs{0}, hooks{0};
  uint64_t result = 0;
  std::thread::id ranOn;
};

constexpr double kNoLimit = 2e9;

}  // namespace

TEST(TaskPool, JobPoolSizeFollowsTheHardware) {
  const struct {
    uint32_t configured, hardware, threads;
  } cases[] = {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {0, 4, 3}, {0, 7, 6}, {0, 16, 6}, {3, 16, 3}, {9, 2, 9}};
  for (const auto& c : cases) EXPECT_EQ(rive::jobPoolThreads(c.configured, c.hardware), c.threads) << c.hardware;
  EXPECT_GE(rive::jobTaskPool().threadCount(), 1u);
  EXPECT_EQ(&rive::jobTaskPool(), &rive::jobTaskPool());
  EXPECT_EQ(rive::processorTaskPool().threadCount(), 1u);
}

TEST(TaskPool, JobsGiveTheSameResultsOnAnyThreadCount) {
  std::vector<uint64_t> expected;
  for (uint32_t threads : {1u, 4u, 16u}) {
    SCOPED_TRACE(threads);
    TaskPool pool(threads);
    EXPECT_EQ(pool.threadCount(), threads);
    std::vector<rcp<Task>> tasks;
    for (uint64_t i = 0; i < 64; ++i) {
      tasks.push_back(rive::make_rcp<Task>(i * 100));
      pool.submit(tasks.back());
    }
    std::vector<uint64_t> results;
    for (const rcp<Task>& t : tasks) {
      ASSERT_TRUE(pool.wait(t.get(), kNoLimit, false));
      EXPECT_EQ(t->state(), JobTask::kFinished);
      EXPECT_EQ(t->runs, 1);
      results.push_back(t->result);
    }
    if (expected.empty()) expected = results;
    EXPECT_EQ(results, expected);
  }
  EXPECT_EQ(expected[2], 200u * 201u * 401u / 6u);
}

TEST(TaskPool, CancellingAQueuedTaskEndsItsWaitsAndItNeverRuns) {
  TaskPool pool(1);
  Gate gate;
  auto blocker = rive::make_rcp<Task>(0, &gate), queued = rive::make_rcp<Task>(), after = rive::make_rcp<Task>();
  pool.submit(blocker);
  blocker->started.pass();  // the only thread is busy
  pool.submit(queued);
  pool.submit(after);
  pool.cancel(queued.get());
  EXPECT_TRUE(queued->cancelRequested());
  EXPECT_EQ(queued->state(), JobTask::kCancelled);
  EXPECT_TRUE(pool.wait(queued.get(), kNoLimit, false));
  EXPECT_EQ(pool.waitAny({after.get(), queued.get()}, kNoLimit, false), 1);
  gate.open();
  ASSERT_TRUE(pool.wait(after.get(), kNoLimit, false));  // the thread passed the cancelled task
  EXPECT_EQ(queued->runs, 0);
  EXPECT_EQ(queued->state(), JobTask::kCancelled);
  EXPECT_EQ(queued->hooks, 0);
  pool.cancel(after.get());  // finished: left alone
  EXPECT_EQ(after->state(), JobTask::kFinished);
  EXPECT_EQ(after->hooks, 0);
}

TEST(TaskPool, CancellingARunningTaskAsksItsHook) {
  TaskPool pool(2);
  Gate gate;
  auto running = rive::make_rcp<Task>(10, &gate);
  pool.submit(running);
  running->started.pass();
  pool.cancel(running.get());
  EXPECT_EQ(running->hooks, 1);
  EXPECT_EQ(running->state(), JobTask::kRunning);
  EXPECT_FALSE(pool.wait(running.get(), 0, false));  // a zero wait on a running task
  gate.open();
  ASSERT_TRUE(pool.wait(running.get(), kNoLimit, false));
  EXPECT_EQ(running->state(), JobTask::kFinished);
  EXPECT_EQ(running->result, 385u);
}

TEST(TaskPool, WaitsThatHelpRunQueuedTasksOnTheirThread) {
  TaskPool pool(1);
  Gate gate;
  auto blocker = rive::make_rcp<Task>(0, &gate), a = rive::make_rcp<Task>(3), b = rive::make_rcp<Task>(4);
  pool.submit(blocker);
  blocker->started.pass();
  pool.submit(a);
  pool.submit(b);
  EXPECT_TRUE(pool.wait(a.get(), kNoLimit, true));
  EXPECT_EQ(a->ranOn, std::this_thread::get_id());
  EXPECT_EQ(a->result, 14u);
  // waitAny: a has ended, so it answers before helping.
  EXPECT_EQ(pool.waitAny({b.get(), a.get()}, kNoLimit, true), 1);
  EXPECT_EQ(pool.waitAny({b.get()}, kNoLimit, true), 0);
  EXPECT_EQ(b->ranOn, std::this_thread::get_id());
  EXPECT_EQ(pool.waitAny({}, kNoLimit, true), -1);
  gate.open();
  ASSERT_TRUE(pool.wait(blocker.get(), kNoLimit, false));
  EXPECT_EQ(a->runs + b->runs, 2);  // the pool thread dropped both
}

TEST(TaskPool, APoolWithoutThreadsRunsOnlyOnLentThreads) {
  TaskPool pool(0);
  std::vector<rcp<Task>> tasks;
  for (uint64_t i = 0; i < 5; ++i) {
    tasks.push_back(rive::make_rcp<Task>(i));
    pool.submit(tasks.back());
  }
  // Waits without help answer at once.
  EXPECT_FALSE(pool.wait(tasks[0].get(), kNoLimit, false));
  EXPECT_EQ(pool.waitAny({tasks[0].get(), tasks[1].get()}, kNoLimit, false), -1);
  pool.cancel(tasks[1].get());
  EXPECT_EQ(pool.waitAny({tasks[0].get(), tasks[1].get()}, kNoLimit, false), 1);
  // Two run in queue order (the cancelled one is passed over), then the rest.
  EXPECT_EQ(pool.runQueued(2, std::chrono::steady_clock::time_point::max()), 2u);
  EXPECT_EQ(tasks[0]->runs + tasks[2]->runs, 2);
  EXPECT_EQ(tasks[3]->runs, 0);
  EXPECT_EQ(pool.runFor(kNoLimit), 2u);
  EXPECT_EQ(pool.runFor(kNoLimit), 0u);
  int total = 0;
  for (const rcp<Task>& t : tasks) total += t->runs;
  EXPECT_EQ(total, 4);
  EXPECT_EQ(tasks[1]->runs, 0);
  // A past deadline still runs the first task.
  auto late = rive::make_rcp<Task>(1);
  pool.submit(late);
  pool.submit(rive::make_rcp<Task>(1));
  EXPECT_EQ(pool.runQueued(10, std::chrono::steady_clock::time_point::min()), 1u);
  EXPECT_EQ(late->runs, 1);
}

TEST(TaskPool, HelpLaneJobsLeavesAThreadedJobPoolAlone) {
  TaskPool& jobs = rive::jobTaskPool();
  ASSERT_GT(jobs.threadCount(), 0u);
  Gate gate;
  std::vector<rcp<Task>> blockers;
  for (uint32_t i = 0; i < jobs.threadCount(); ++i) {
    blockers.push_back(rive::make_rcp<Task>(0, &gate));
    jobs.submit(blockers.back());
    blockers.back()->started.pass();
  }
  auto queued = rive::make_rcp<Task>(2);
  jobs.submit(queued);
  rive::helpLaneJobs();
  EXPECT_EQ(queued->runs, 0);
  EXPECT_EQ(queued->state(), JobTask::kQueued);
  gate.open();
  EXPECT_TRUE(jobs.wait(queued.get(), kNoLimit, false));
  EXPECT_NE(queued->ranOn, std::this_thread::get_id());
  for (const rcp<Task>& b : blockers) EXPECT_TRUE(jobs.wait(b.get(), kNoLimit, false));  // done with the gate
}
