// The process-wide work queue and its work owners.
//
// Asynchronous work of scenes (image decodes asked for by scripts, decode tasks
// of WebAssembly scripts) is queued as counted WorkTask objects. Tasks never get
// threads of their own: each belongs to the work owner that was current on the
// queuing thread, and runs only when a thread pumps work with that owner
// current. Engine exports make their engine's token current for the call and
// the advance paths pump, so results land at deterministic points of a scene's
// timeline.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace rive {

class WorkTask {
 public:
  enum State : uint8_t { kQueued = 0, kRunning = 1, kCompleted = 2, kFailed = 3, kCancelled = 4 };

  virtual ~WorkTask() = default;
  // Runs on the pumping thread; false reports failure (with errorText).
  virtual bool run() = 0;
  virtual void completed() {}
  virtual void failed(const std::string& /*error*/) {}
  virtual void cancelled() {}

  void ref() { m_refCount.fetch_add(1, std::memory_order_relaxed); }
  void unref() {
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int32_t refCount() const { return m_refCount.load(std::memory_order_relaxed); }

  std::atomic<uint8_t> state{kQueued};
  // Set by WorkQueue::cancelByTarget or by the task's maker; read by the pump.
  std::atomic<uint8_t> cancelFlag{0};
  uint64_t targetKey = 0;  // what the task works for, compared by identity
  uint64_t sequence = 0;   // stamped by enqueue
  uint64_t owner = 0;      // work owner current on the queuing thread, 0 none
  std::string errorText;   // written by run on failure

 private:
  std::atomic<int32_t> m_refCount{1};
};

// A counted reference to a task (the queue holds one per queued task).
class WorkTaskRef {
 public:
  WorkTaskRef() = default;
  // Adopts a reference the caller already holds (a new task starts at 1).
  static WorkTaskRef adopt(WorkTask* task) { return WorkTaskRef(task); }
  static WorkTaskRef share(WorkTask* task) {
    if (task) task->ref();
    return WorkTaskRef(task);
  }
  WorkTaskRef(const WorkTaskRef& o) : m_task(o.m_task) {
    if (m_task) m_task->ref();
  }
  WorkTaskRef(WorkTaskRef&& o) noexcept : m_task(std::exchange(o.m_task, nullptr)) {}
  WorkTaskRef& operator=(WorkTaskRef o) noexcept {
    std::swap(m_task, o.m_task);
    return *this;
  }
  ~WorkTaskRef() {
    if (m_task) m_task->unref();
  }
  WorkTask* get() const { return m_task; }
  WorkTask* operator->() const { return m_task; }
  explicit operator bool() const { return m_task != nullptr; }

 private:
  explicit WorkTaskRef(WorkTask* task) : m_task(task) {}
  WorkTask* m_task = nullptr;
};

class WorkQueue {
 public:
  // The process-wide queue, made on the first call; released at process exit.
  static WorkQueue* instance();
  // The process-wide queue if it has been made, else null.
  static WorkQueue* peek();

  // Queues the task for the current owner; returns its sequence number (0 and
  // nothing queued for a null task).
  uint64_t enqueue(WorkTaskRef task);
  // Runs up to `limit` tasks of the current owner that were queued before the call.
  uint32_t runOwnerTasks(uint32_t limit);
  void cancelByTarget(uint64_t targetKey);
  bool hasTaskFor(uint64_t targetKey);
  // Removes the owner's tasks queued before the sequence number `queuedBefore`
  // (all by default); each one reports cancellation.
  void cancelOwner(uint64_t owner, uint64_t queuedBefore = UINT64_MAX);
  // The sequence number that the next queued task gets.
  uint64_t nextSequence();
  bool hasTasks();
  // Drops one reference; the last one cancels what is still queued and frees the queue.
  void release();

 private:
  WorkQueue() = default;
  ~WorkQueue() = default;
  static void cancelDropped(std::deque<WorkTaskRef>& dropped);

  std::atomic<int32_t> m_refCount{1};
  std::mutex m_mutex;
  std::deque<WorkTaskRef> m_tasks;
  uint64_t m_nextSequence = 1;
};

// Work owners. Tokens are 1, 2, 3 ...; 0 names no owner.
uint64_t newWorkOwner();
uint64_t currentWorkOwner();
void enterWorkOwner(uint64_t* saved, uint64_t token);
void leaveWorkOwner(const uint64_t* saved);
// Tasks queued with no owner after owners came into use.
uint64_t unscopedTaskCount();

// Runs queued tasks of the current owner, then gives the script hosts their turn.
uint32_t pumpWork(uint32_t limit);
uint32_t pumpWorkAs(uint64_t token, uint32_t limit);
// Drops the queued work of an owner (what was queued before `queuedBefore`,
// all by default) and forgets its script-host polls.
void cancelOwnerWork(uint64_t token, uint64_t queuedBefore = UINT64_MAX);

// Makes a token the thread's work owner for a scope.
class WorkOwnerScope {
 public:
  explicit WorkOwnerScope(uint64_t token) { enterWorkOwner(&m_saved, token); }
  ~WorkOwnerScope() { leaveWorkOwner(&m_saved); }
  WorkOwnerScope(const WorkOwnerScope&) = delete;
  WorkOwnerScope& operator=(const WorkOwnerScope&) = delete;

 private:
  uint64_t m_saved = 0;
};

}  // namespace rive
