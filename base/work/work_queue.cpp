// The work queue over one mutex and a deque; task code never runs under the mutex.
#include "work_queue.h"

#include <pthread.h>

#include <cstdlib>

#include "script_polls.h"

namespace rive {
namespace {

// Keeps tasks of all owners in one deque and lets a pump pick out those of the owner current on
// its thread. A task is stamped with owner and sequence when queued, taken out under the mutex,
// then run and reported with the mutex released, so its callbacks may use the queue again.
// Cancelling by target sets a flag that the pump acts on, whereas cancelling by owner removes
// tasks and reports them at once. Pumping and owner cancellation do not create the queue.
std::atomic<uint64_t> g_ownerCounter{1};
// Goes from false to true once and stays there; until then, ownerless tasks are not counted as
// unscoped.
std::atomic<bool> g_ownersInUse{false};
std::atomic<uint64_t> g_unscopedTasks{0};
// Each thread has its own current owner, so a scope on one thread does not affect pumps on
// another.
thread_local uint64_t t_currentOwner = 0;

pthread_once_t g_queueOnce = PTHREAD_ONCE_INIT;
std::atomic<WorkQueue*> g_queue{nullptr};

void setCurrentOwner(uint64_t token) {
  t_currentOwner = token;
  if (token != 0 && !g_ownersInUse.load(std::memory_order_relaxed))
    g_ownersInUse.store(true, std::memory_order_relaxed);
}

}  // namespace

// Dropped tasks report cancellation whatever their cancel flag, so that a
// waiter on the task always hears of it.
void WorkQueue::cancelDropped(std::deque<WorkTaskRef>& dropped) {
  for (WorkTaskRef& task : dropped) {
    task->cancelFlag.store(1, std::memory_order_relaxed);
    task->state.store(WorkTask::kCancelled, std::memory_order_relaxed);
    task->cancelled();
  }
  dropped.clear();
}

WorkQueue* WorkQueue::instance() {
  int rc = pthread_once(&g_queueOnce, [] {
    g_queue.store(new WorkQueue(), std::memory_order_release);
    std::atexit([] {
      // The exchange clears the pointer first, so peek returns null while the remaining tasks are
      // being cancelled.
      if (WorkQueue* queue = g_queue.exchange(nullptr)) queue->release();
    });
  });
  if (rc != 0) std::abort();
  return g_queue.load(std::memory_order_acquire);
}

WorkQueue* WorkQueue::peek() { return g_queue.load(std::memory_order_acquire); }

uint64_t WorkQueue::enqueue(WorkTaskRef task) {
  if (!task) return 0;
  task->state.store(WorkTask::kQueued, std::memory_order_relaxed);
  task->owner = t_currentOwner;
  if (task->owner == 0 && g_ownersInUse.load(std::memory_order_relaxed))
    g_unscopedTasks.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard lock(m_mutex);
  // Numbered and appended under the same lock, so the deque stays in ascending sequence order.
  uint64_t sequence = m_nextSequence++;
  task->sequence = sequence;
  m_tasks.push_back(std::move(task));
  return sequence;
}

uint32_t WorkQueue::runOwnerTasks(uint32_t limit) {
  const uint64_t owner = t_currentOwner;
  uint64_t cutOff;
  {
    std::lock_guard lock(m_mutex);
    cutOff = m_nextSequence;  // tasks queued by running tasks wait for the next pump
  }
  uint32_t ran = 0;
  while (ran < limit) {
    // Declared outside the lock's block, so the reference keeps the task alive while it runs
    // without the mutex.
    WorkTaskRef task;
    {
      std::lock_guard lock(m_mutex);
      // The search restarts from the front each time, since a running task may have changed the
      // deque and invalidated iterators.
      for (auto it = m_tasks.begin(); it != m_tasks.end(); ++it) {
        if ((*it)->sequence < cutOff && (*it)->owner == owner) {
          task = std::move(*it);
          m_tasks.erase(it);
          break;
        }
      }
    }
    if (!task) break;
    if (task->cancelFlag.load(std::memory_order_relaxed)) {
      task->state.store(WorkTask::kCancelled, std::memory_order_relaxed);
      task->cancelled();
    } else {
      task->state.store(WorkTask::kRunning, std::memory_order_relaxed);
      bool ok = task->run();
      // Checked again because the flag may be set during run; cancellation then wins over success
      // and failure alike.
      if (task->cancelFlag.load(std::memory_order_relaxed)) {
        task->state.store(WorkTask::kCancelled, std::memory_order_relaxed);
        task->cancelled();
      } else if (ok) {
        task->state.store(WorkTask::kCompleted, std::memory_order_relaxed);
        task->completed();
      } else {
        task->state.store(WorkTask::kFailed, std::memory_order_relaxed);
        task->failed(task->errorText);
      }
    }
    // Tasks that ended cancelled use up the limit too.
    ++ran;
  }
  return ran;
}

// Reaches queued tasks only; one that a pump has already taken out is not found here.
void WorkQueue::cancelByTarget(uint64_t targetKey) {
  std::lock_guard lock(m_mutex);
  for (WorkTaskRef& task : m_tasks)
    if (task->targetKey == targetKey) task->cancelFlag.store(1, std::memory_order_relaxed);
}

bool WorkQueue::hasTaskFor(uint64_t targetKey) {
  std::lock_guard lock(m_mutex);
  for (WorkTaskRef& task : m_tasks)
    if (task->targetKey == targetKey) return true;
  return false;
}

void WorkQueue::cancelOwner(uint64_t owner, uint64_t queuedBefore) {
  // Collects the tasks under the lock and reports them after it, because a cancelled callback that
  // used the queue would otherwise lock the mutex twice.
  std::deque<WorkTaskRef> dropped;
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
      if ((*it)->owner == owner && (*it)->sequence < queuedBefore) {
        dropped.push_back(std::move(*it));
        it = m_tasks.erase(it);
      } else {
        ++it;
      }
    }
  }
  cancelDropped(dropped);
}

uint64_t WorkQueue::nextSequence() {
  std::lock_guard lock(m_mutex);
  return m_nextSequence;
}

bool WorkQueue::hasTasks() {
  std::lock_guard lock(m_mutex);
  return !m_tasks.empty();
}

void WorkQueue::release() {
  if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::deque<WorkTaskRef> dropped;
  {
    std::lock_guard lock(m_mutex);
    // The swap empties the queue in one step, so the callbacks run without the mutex.
    dropped.swap(m_tasks);
  }
  cancelDropped(dropped);
  delete this;
}

uint64_t newWorkOwner() { return g_ownerCounter.fetch_add(1, std::memory_order_relaxed); }

uint64_t currentWorkOwner() { return t_currentOwner; }

// The caller keeps the previous token, so scopes nest to any depth, provided they are left in
// reverse order.
void enterWorkOwner(uint64_t* saved, uint64_t token) {
  *saved = t_currentOwner;
  setCurrentOwner(token);
}

void leaveWorkOwner(const uint64_t* saved) { t_currentOwner = *saved; }

uint64_t unscopedTaskCount() { return g_unscopedTasks.load(std::memory_order_relaxed); }

uint32_t pumpWork(uint32_t limit) {
  uint32_t ran = 0;
  if (WorkQueue* queue = WorkQueue::peek(); queue && queue->hasTasks()) ran = queue->runOwnerTasks(limit);
  // The lanes get no turn inside a module call, but completions are polled either way.
  if (!ulvo::wasmInsideModuleCall()) {
    ulvo::wasmHelpLaneJobs();
    ulvo::wasmPollLanes();
  }
  ulvo::wasmPollCompletions();
  return ran;
}

uint32_t pumpWorkAs(uint64_t token, uint32_t limit) {
  WorkOwnerScope scope(token);
  return pumpWork(limit);
}

void cancelOwnerWork(uint64_t token, uint64_t queuedBefore) {
  // With no queue made there is nothing to drop, yet the owner's polls are still forgotten.
  if (WorkQueue* queue = WorkQueue::peek()) queue->cancelOwner(token, queuedBefore);
  ulvo::wasmForgetOwnerPolls(token);
}

}  // namespace rive
