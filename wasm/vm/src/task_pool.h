// rive::JobTask and rive::TaskPool: the tasks that lanes run on thread pools
// (jobs, the start of audio processors), the pools with their waits and the
// cooperative mode of a pool without threads, the process's job and
// processor pools, and the lane threads they run on.
#pragma once

#include "rive/refcnt.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rive {

// The process-wide host defaults; no code writes them.
struct WasmHostDefaults {
  int32_t callTimeoutMs = 200;
  int32_t processorBudgetBlocks = 2;
  uint64_t sharedMemoryQuota = 0x20000000;
  uint32_t jobThreads = 0, workerThreads = 0;  // 0: sized by the hardware
};
WasmHostDefaults wasmHostDefaults();

class JobTask : public RefCnt<JobTask> {
 public:
  enum State : uint8_t { kQueued = 0, kRunning = 1, kFinished = 2, kCancelled = 3 };
  virtual ~JobTask() = default;
  virtual void run() = 0;
  // Asked when a cancel finds the task running; the task decides what stops.
  virtual void cancelHook() {}

  uint8_t state() const { return m_state.load(); }
  bool cancelRequested() const { return m_cancelRequested.load(); }
  // States 2 and 3 are final.
  bool ended() const { return state() >= kFinished; }

 private:
  friend class TaskPool;
  // The thread that moves the task from queued to running runs it.
  bool claim() {
    uint8_t queued = kQueued;
    return m_state.compare_exchange_strong(queued, kRunning);
  }
  std::atomic<uint8_t> m_state{kQueued};
  std::atomic<bool> m_cancelRequested{false};
};

class TaskPool {
 public:
  // A pool without threads runs its tasks only when a caller lends its own.
  explicit TaskPool(uint32_t threads);
  // The process's pools never end; a pool of a test stops its threads here.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void submit(rcp<JobTask> task);
  // A queued task is cancelled (and dropped when a thread reaches it); a
  // running one is asked through its cancel hook; a finished one is left.
  void cancel(JobTask* task);
  // Whether the task ended within `seconds` (above 1e9: no limit). With
  // `help` a task still queued is run on the calling thread.
  bool wait(JobTask* task, double seconds, bool help);
  // The index of the first task that ended, or of the one run with `help`;
  // -1 when none did within `seconds`.
  int32_t waitAny(const std::vector<JobTask*>& tasks, double seconds, bool help);
  // Runs queued tasks on the calling thread, up to `count`, until none is
  // runnable or (checked before each task but the first) the deadline.
  uint32_t runQueued(uint32_t count, std::chrono::steady_clock::time_point deadline);
  uint32_t runFor(double seconds);
  uint32_t threadCount() const { return uint32_t(m_threads.size()); }

 private:
  void workerLoop();
  void runTask(rcp<JobTask> task);
  // The first queued task in state 0, the others dropped; none when empty.
  rcp<JobTask> popRunnable();
  // When `seconds` (above 1e9: none) from now ends.
  static std::chrono::steady_clock::time_point deadlineIn(double seconds, bool& limited);

  std::mutex m_mutex;
  std::condition_variable m_work, m_done;
  std::deque<rcp<JobTask>> m_queue;
  std::vector<std::thread> m_threads;
  bool m_stopping = false;
};

// The job pool's size: the configured count, else the hardware threads
// less one, from 1 to 6.
uint32_t jobPoolThreads(uint32_t configured, uint32_t hardwareThreads);
// The process's pools, made on first use: jobs, and one thread for the
// start of audio processors.
TaskPool& jobTaskPool();
TaskPool& processorTaskPool();
// Lends the calling thread to queued jobs for 2 ms when the job pool exists
// without threads; the work pump calls it outside module calls.
void helpLaneJobs();
// A thread with the default stack that runs `body` once.
std::thread startLaneThread(std::function<void()> body);

}  // namespace rive
