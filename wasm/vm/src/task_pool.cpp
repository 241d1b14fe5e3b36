/*
 * Runs reference-counted tasks on worker threads or on threads that callers lend, and lets others
 * wait for their end. A submitted task enters a queue under the pool's mutex; a worker, a helping
 * waiter or a caller draining the queue must then win the atomic step from queued to running, so a
 * task runs at most once. Its end is stored under the same mutex and announced to the waiters. A
 * pool without threads makes progress only while some caller lends its own.
 */
#include "task_pool.h"

#include <algorithm>

namespace rive {

namespace {
using Clock = std::chrono::steady_clock;
std::mutex gDefaultsMutex;
const WasmHostDefaults gDefaults;
}  // namespace

WasmHostDefaults wasmHostDefaults() {
  std::lock_guard<std::mutex> lock(gDefaultsMutex);
  return gDefaults;
}

TaskPool::TaskPool(uint32_t threads) {
  for (uint32_t i = 0; i < threads; ++i) m_threads.push_back(startLaneThread([this] { workerLoop(); }));
}

TaskPool::~TaskPool() {
  {
    // Set under the mutex, so that a worker between its check and its sleep cannot miss the
    // wake-up. Workers finish the task they are running, but leave what is still queued.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_work.notify_all();
  for (std::thread& t : m_threads) t.join();
}

void TaskPool::submit(rcp<JobTask> task) {
  if (!task) return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(std::move(task));
  }
  m_work.notify_one();
}

void TaskPool::cancel(JobTask* task) {
  if (!task) return;
  task->m_cancelRequested = true;
  uint8_t queued = JobTask::kQueued;
  // A failed exchange puts the state it found into `queued`, which the else branch tests. A
  // cancelled task stays in the queue until popRunnable drops it.
  if (task->m_state.compare_exchange_strong(queued, JobTask::kCancelled)) {
    // Taking the mutex orders the change before any waiter's next check.
    { std::lock_guard<std::mutex> lock(m_mutex); }
    m_done.notify_all();
  } else if (queued == JobTask::kRunning) {
    task->cancelHook();
  }
}

void TaskPool::runTask(rcp<JobTask> task) {
  task->run();
  {
    // The runner's reference goes with the change, so a waiter that sees
    // the task finished holds the last references.
    std::lock_guard<std::mutex> lock(m_mutex);
    task->m_state = JobTask::kFinished;
    task = nullptr;
  }
  m_done.notify_all();
}

// The caller holds m_mutex. The state can still change after the return, so the task must be
// claimed before it is run.
rcp<JobTask> TaskPool::popRunnable() {
  while (!m_queue.empty()) {
    rcp<JobTask> task = std::move(m_queue.front());
    m_queue.pop_front();
    if (task->state() == JobTask::kQueued) return task;
  }
  return nullptr;
}

void TaskPool::workerLoop() {
  for (;;) {
    rcp<JobTask> task;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_work.wait(lock, [&] { return m_stopping || !m_queue.empty(); });
      if (m_stopping) return;
      task = popRunnable();
    }
    // The claim fails when a helping waiter or a cancel got there after the pop; neither takes the
    // task out of the queue.
    if (task && task->claim()) runTask(std::move(task));
  }
}

Clock::time_point TaskPool::deadlineIn(double seconds, bool& limited) {
  limited = !(seconds > 1e9);
  if (!limited) return Clock::time_point::max();
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
}

bool TaskPool::wait(JobTask* task, double seconds, bool help) {
  if (!task) return false;
  // A helped task runs to its end here, whatever `seconds` says.
  if (help && task->claim()) {
    runTask(ref_rcp(task));
    return true;
  }
  // With no worker to end the task a sleep might never finish, so the present state is the answer.
  if (m_threads.empty()) return task->ended();
  bool limited;
  const Clock::time_point deadline = deadlineIn(seconds, limited);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (!limited) {
    m_done.wait(lock, [&] { return task->ended(); });
    return true;
  }
  return m_done.wait_until(lock, deadline, [&] { return task->ended(); });
}

int32_t TaskPool::waitAny(const std::vector<JobTask*>& tasks, double seconds, bool help) {
  if (tasks.empty()) return -1;
  bool limited;
  const Clock::time_point deadline = deadlineIn(seconds, limited);
  auto firstEnded = [&]() -> int32_t {
    for (size_t i = 0; i < tasks.size(); ++i)
      if (tasks[i] && tasks[i]->ended()) return int32_t(i);
    return -1;
  };
  // Looked at before helping, so that a finished task is reported without first running another.
  if (int32_t i = firstEnded(); i >= 0) return i;
  if (help)
    for (size_t i = 0; i < tasks.size(); ++i)
      if (tasks[i] && tasks[i]->claim()) {
        runTask(ref_rcp(tasks[i]));
        return int32_t(i);
      }
  if (m_threads.empty()) return -1;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // Checked under the mutex that runTask holds for the change, so an end cannot slip in between
    // this check and the sleep.
    if (int32_t i = firstEnded(); i >= 0) return i;
    if (!limited)
      m_done.wait(lock);
    else if (m_done.wait_until(lock, deadline) == std::cv_status::timeout)
      return firstEnded();
  }
}

uint32_t TaskPool::runQueued(uint32_t count, Clock::time_point deadline) {
  uint32_t ran = 0;
  while (ran < count) {
    if (ran > 0 && Clock::now() >= deadline) break;
    rcp<JobTask> task;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      task = popRunnable();
    }
    if (!task) break;
    // Tasks lost to another thread do not count towards `count`.
    if (task->claim()) {
      runTask(std::move(task));
      ++ran;
    }
  }
  return ran;
}

uint32_t TaskPool::runFor(double seconds) {
  bool limited;
  return runQueued(UINT32_MAX, deadlineIn(std::min(seconds, 1e9), limited));
}

uint32_t jobPoolThreads(uint32_t configured, uint32_t hardwareThreads) {
  if (configured) return configured;
  // 8 hardware threads give 6, 4 give 3, and 1 or an unknown number (0) gives 1. A configured
  // count is not clamped.
  return std::clamp<uint32_t>(hardwareThreads > 0 ? hardwareThreads - 1 : 0, 1, 6);
}

namespace {
std::mutex& jobPoolMutex() {
  static std::mutex m;
  return m;
}
std::atomic<TaskPool*> gJobPool{nullptr};
}  // namespace

TaskPool& jobTaskPool() {
  if (TaskPool* pool = gJobPool.load()) return *pool;
  std::lock_guard<std::mutex> lock(jobPoolMutex());
  // Checked again under the mutex, so that two first callers make one pool.
  if (!gJobPool.load())
    gJobPool = new TaskPool(jobPoolThreads(wasmHostDefaults().jobThreads, std::thread::hardware_concurrency()));
  return *gJobPool.load();
}

TaskPool& processorTaskPool() {
  static TaskPool* pool = new TaskPool(1);
  return *pool;
}

void helpLaneJobs() {
  TaskPool* pool = gJobPool.load();
  if (pool && pool->threadCount() == 0) pool->runFor(0.002);
}

std::thread startLaneThread(std::function<void()> body) {
  return std::thread([body = std::move(body)]() mutable {
    std::function<void()> run = std::move(body);
    run();
  });
}

}  // namespace rive
