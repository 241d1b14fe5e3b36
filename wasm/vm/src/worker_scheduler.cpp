// Workers: their start, steps, stop and end, the worker scheduler's runner
// and monitor threads, the workers group, and the natives of "rive_worker_v1".
#include "worker_scheduler.h"

#include "host_natives.h"

#include <algorithm>
#include <cstring>
#include <thread>

namespace rive {

namespace {
constexpr uint32_t kWorkerStack = 524288;
constexpr uint32_t kStopBudgetMs = 50;
constexpr int64_t kIdleRunnerNs = 1000000000;
// Handed to a wait in place of a polled value when the worker is stopping. step() recognises it by
// equality, so a poll must not yield the same number.
constexpr double kStopValue = -2;
}  // namespace

uint32_t workerThreadLimit(uint32_t configured, uint32_t hardwareThreads) {
  if (configured) return configured;
  // 8 hardware threads give 7, clamped to 4; a count of 0 or 1 gives 1. A configured count is not
  // clamped.
  return std::clamp<uint32_t>(hardwareThreads > 1 ? hardwareThreads - 1 : 1, 1, 4);
}

// --- workers ---

WasmWorker::WasmWorker(std::shared_ptr<LaneModule> module, uint32_t entry, std::vector<uint8_t> input, uint64_t owner,
                       WorkerScheduler& scheduler)
    : WasmLane(std::move(module), entry, std::move(input), owner), m_scheduler(scheduler) {}

WasmWorker::~WasmWorker() {
  if (m_started && !m_ended) finish();
}

// Call it under the scheduler's mutex and only for a worker that is not busy, since the stepping
// thread changes m_waits without a lock. Lowers earliest to the nearest wait deadline, which
// bounds the runner's sleep.
bool WasmWorker::hasDue(int64_t now, int64_t& earliest) const {
  if (m_ended) return false;
  if (!m_started || m_stopRequested) return true;
  for (const SignalWait& wait : m_waits) {
    double value = 0;
    if (pollSignalWait(wait, now, value)) return true;
    earliest = std::min(earliest, wait.deadline);
  }
  return false;
}

bool WasmWorker::start() {
  m_started = true;
  // The natives find their worker through the current lane, so it is set around the module's calls
  // and put back afterwards.
  WasmLane* previous = setCurrentWasmLane(this);
  const bool ok = runEntry();
  setCurrentWasmLane(previous);
  return ok;
}

bool WasmWorker::runEntry() {
  if (!instantiate(kWorkerStack)) return false;
  // A stop requested before this point limits the entry's run as well.
  if (m_stopRequested) armStopBudget(kStopBudgetMs);
  m_frameMinor = checkExport("__riveFrameMinor", 0, 1, true);
  uint32_t offset = 0, length = 0, cells[8] = {};
  bool ok = !hasError() && prepareInput(false, offset, length);
  if (ok) {
    wasm_function_inst_t entry = checkExport(m_module->entryExports[m_entry].c_str(), 2, 2, false);
    cells[0] = offset, cells[1] = length;
    ok = entry && callExport(entry, 2, cells);
  }
  if (ok) {
    wasm_function_inst_t free = checkExport("__rive_lane_free", 1, 2, false);
    cells[0] = offset;
    ok = free && callExport(free, 1, cells);
  }
  if (ok && m_frameMinor) ok = callExport(m_frameMinor, 0, cells);
  if (!ok) {
    failFromTrap("");
    return false;
  }
  int32_t starting = 0;
  // Moves only from 0 to 1, so a final state that is already set stays.
  if (!m_finishCalled) m_state.compare_exchange_strong(starting, 1);
  return true;
}

void WasmWorker::unregisterWait(const SignalWait& wait) {
  if (!wait.handle || wait.missingAtStart) return;  // never registered
  if (rcp<SharedSignal> signal = lookupSignal(wait.handle, owner())) signal->removeWaiter(&m_scheduler.m_wake);
}

// Returns 2 when the worker is to end, 1 when no wait completed and 0 after a normal step.
// Completed waits are gathered and erased before the module is called, because its wake export may
// call addWait() and grow m_waits under the iterator.
int WasmWorker::step() {
  if (m_finishCalled || m_stopDelivered) return 2;
  const bool stopping = m_stopRequested;
  const int64_t now = steadyNowNs();
  std::vector<std::pair<uint32_t, double>> completed;
  for (auto it = m_waits.begin(); it != m_waits.end();) {
    double value = kStopValue;
    if (stopping || pollSignalWait(*it, now, value)) {
      completed.push_back({it->id, value});
      unregisterWait(*it);
      it = m_waits.erase(it);
    } else {
      ++it;
    }
  }
  // A stopping worker without waits has nothing to be told, so it ends here.
  if (completed.empty()) return stopping ? 2 : 1;
  if (stopping) armStopBudget(kStopBudgetMs);
  WasmLane* previous = setCurrentWasmLane(this);
  bool ok = true;
  for (const auto& [id, value] : completed) {
    // The next step() returns 2 on this flag, so the module gets this one step to react to the
    // stop.
    if (value == kStopValue) m_stopDelivered = true;
    if (!m_wake && !(m_wake = checkExport("__rive_worker_wake", 3, 3, false))) {
      setCurrentWasmLane(previous);
      return 2;
    }
    // The id takes one cell and the double the next two, hence three cells for two arguments.
    uint32_t cells[8] = {id};
    std::memcpy(&cells[1], &value, 8);
    if (!(ok = callExport(m_wake, 3, cells))) break;
  }
  uint32_t cells[8] = {};
  if (ok && m_frameMinor) ok = callExport(m_frameMinor, 0, cells);
  if (!ok) failFromTrap("");
  setCurrentWasmLane(previous);
  return !ok || m_finishCalled ? 2 : 0;
}

// Unregisters the waits and drops the cached exports before the instance goes. m_ended is set last
// because destroyWorkerLanes() takes it as the sign that the worker is done.
void WasmWorker::finish() {
  for (const SignalWait& wait : m_waits) unregisterWait(wait);
  m_waits.clear();
  m_wake = m_frameMinor = nullptr;
  releaseInstance();
  int32_t state = m_state;
  // Only a worker that never called "finished" and has no final state gets one here: 4 after a
  // stop request, else 3.
  while (!m_finishCalled && state < 2 && !m_state.compare_exchange_weak(state, m_stopRequested ? 4 : 3)) {
  }
  m_ended = true;
}

// An unstarted worker is claimed and finished on the calling thread. A busy one gets a time budget
// for its current step. An idle one is now due, so waking the runners lets step() deliver the
// stop.
void WasmWorker::stop() {
  m_stopRequested = true;
  WorkerScheduler& scheduler = m_scheduler;
  std::unique_lock<std::mutex> lock(scheduler.m_mutex);
  if (!m_busy && !m_started && !m_ended) {
    m_busy = true;  // claimed: no runner takes it now
    rcp<WasmWorker> scheduled = scheduler.unschedule(this);
    lock.unlock();
    finish();
    return;  // the caller holds a reference of its own
  }
  if (m_busy) armStopBudget(kStopBudgetMs);
  lock.unlock();
  scheduler.m_wake.notifyAll();
}

void WasmWorker::finishedCall(bool ok, const uint8_t* bytes, uint32_t length) {
  if (m_finishCalled.exchange(true)) return;  // the first call wins
  // Stored before the state changes, so that whoever sees state 2 finds the result complete.
  if (ok && bytes && length) m_result.assign(bytes, bytes + length);
  int32_t state = m_state;
  while (state < 2 && !m_state.compare_exchange_weak(state, ok ? 2 : 3)) {
  }
}

uint32_t WasmWorker::addWait(uint32_t signal, double seen, double timeoutSeconds) {
  rcp<SharedSignal> found = lookupSignal(signal, owner());
  m_waits.push_back(makeSignalWait(m_nextWaitId++, owner(), signal, found.get(), seen, timeoutSeconds));
  // Registers the runners' wake counter, so a change of the signal rouses a runner to poll the
  // wait. An unknown signal still gets a wait and an id, but no registration.
  if (found) found->addWaiter(&m_scheduler.m_wake);
  return m_waits.back().id;
}

// --- the scheduler ---

WorkerScheduler::WorkerScheduler(uint32_t threadLimit) : m_threadLimit(std::max<uint32_t>(threadLimit, 1)) {}

WorkerScheduler& WorkerScheduler::instance() {
  static WorkerScheduler* scheduler = new WorkerScheduler(
      workerThreadLimit(wasmHostDefaults().workerThreads, std::thread::hardware_concurrency()));  // never freed
  return *scheduler;
}

void WorkerScheduler::submit(rcp<WasmWorker> worker) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_scheduled.push_back(std::move(worker));
    if (!m_monitorStarted) {
      m_monitorStarted = true;
      startLaneThread([this] { monitor(); }).detach();
    }
  }
  // The monitor may have to add a runner for this worker, while a sleeping runner can take it at
  // once.
  m_monitorWake.notify_all();
  m_wake.notifyAll();
}

bool WorkerScheduler::anyDue(const std::vector<rcp<WasmWorker>>& workers) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const int64_t now = steadyNowNs();
  int64_t earliest = INT64_MAX;
  return std::any_of(workers.begin(), workers.end(),
                     [&](const rcp<WasmWorker>& w) { return !w->m_busy && w->hasDue(now, earliest); });
}

void WorkerScheduler::runnerCounts(uint32_t& runners, uint32_t& promoted) {
  std::lock_guard<std::mutex> lock(m_mutex);
  runners = uint32_t(m_runners.size());
  promoted = uint32_t(std::count_if(m_runners.begin(), m_runners.end(), [](const Runner& r) { return r.state == 2; }));
}

rcp<WasmWorker> WorkerScheduler::unschedule(WasmWorker* worker) {
  auto at =
      std::find_if(m_scheduled.begin(), m_scheduled.end(), [&](const rcp<WasmWorker>& w) { return w.get() == worker; });
  if (at == m_scheduled.end()) return nullptr;
  // Handed back rather than dropped, so the caller can release it after unlocking; the last
  // reference runs the destructor.
  rcp<WasmWorker> held = std::move(*at);
  m_scheduled.erase(at);
  return held;
}

uint32_t WorkerScheduler::moduleShare() const {
  std::vector<const LaneModule*> modules;
  for (const rcp<WasmWorker>& w : m_scheduled)
    if (std::find(modules.begin(), modules.end(), &w->module()) == modules.end()) modules.push_back(&w->module());
  // Integer division: 4 threads over 2 modules give 2 each, over 5 modules 0.
  return modules.empty() ? m_threadLimit : m_threadLimit / uint32_t(modules.size());
}

uint32_t WorkerScheduler::runnersOf(const LaneModule* module, uint32_t state) const {
  return uint32_t(std::count_if(m_runners.begin(), m_runners.end(), [&](const Runner& r) {
    return r.state == state && r.worker && &r.worker->module() == module;
  }));
}

uint32_t WorkerScheduler::activeRunners() const {
  const uint32_t share = moduleShare();
  uint32_t active = 0;
  std::vector<const LaneModule*> counted;
  for (const Runner& r : m_runners) {
    if (r.state <= 1) {
      ++active;
    } else if (r.state == 3 && std::find(counted.begin(), counted.end(), &r.worker->module()) == counted.end()) {
      counted.push_back(&r.worker->module());
      // Long steps over the cap count at most up to the module's share, once per module: with a
      // share of 2, three of them add 2. Promoted runners (state 2) add nothing.
      active += std::min(share, runnersOf(&r.worker->module(), 3));
    }
  }
  return active;
}

void WorkerScheduler::runnerLoop(Runner* self) {
  std::unique_lock<std::mutex> lock(m_mutex);
  int64_t lastActivity = steadyNowNs();
  for (;;) {
    // Read before the schedule is searched, so a notify that comes during the search is not slept
    // through.
    const uint32_t seen = m_wake.value();
    const int64_t now = steadyNowNs();
    int64_t earliest = INT64_MAX;
    rcp<WasmWorker> picked;
    const uint32_t share = moduleShare();
    const size_t count = m_scheduled.size();
    // The search starts after the worker picked last, so workers take turns: with 3 scheduled and
    // index 2 picked, the cursor becomes 3 and the next search starts at 0.
    for (size_t i = 0; i < count && !picked; ++i) {
      const size_t at = size_t((m_cursor + i) % count);
      WasmWorker* w = m_scheduled[at].get();
      if (w->m_busy) continue;
      const uint32_t long_ = runnersOf(&w->module(), 3);
      // The first test lets a module without long steps run even when its share is 0.
      if (long_ && long_ >= share) continue;
      if (!w->hasDue(now, earliest)) continue;
      w->m_busy = true;
      picked = m_scheduled[at];
      m_cursor = at + 1;
    }
    if (!picked) {
      if (!m_scheduled.empty() && activeRunners() <= m_threadLimit) {
        lock.unlock();
        m_wake.wait(seen, earliest);
      } else {
        // Leaves the loop with the mutex held, as the removal from m_runners below needs.
        if (now - lastActivity >= kIdleRunnerNs) break;
        lock.unlock();
        m_wake.wait(seen, std::min(lastActivity + kIdleRunnerNs, earliest));
      }
      lock.lock();
      continue;
    }

    WasmWorker* w = picked.get();
    *self = {w, now, 1};
    // An idle monitor sleeps without a time limit and must be told of a step to time. One in a
    // timed wait wakes for an older step, whose 20 ms end sooner.
    const bool wakeMonitor = m_monitorIdle;
    lock.unlock();
    if (wakeMonitor) m_monitorWake.notify_all();
    bool end;
    if (w->m_started)
      end = w->step() == 2;
    else  // a worker whose entry called "finished" ends with that call
      end = w->m_stopRequested || !w->start() || w->m_finishCalled;
    if (end) {
      if (heldRegionHandle()) releaseHeldRegion();
      w->finish();
    }

    lock.lock();
    // The monitor changes the state during the step, so it is read under the mutex and before the
    // runner is reset.
    if (self->state == 2 && !w->m_promotionReported) {
      w->m_promotionReported = true;
      w->writeConsole("worker promoted to its own thread: a step ran past 20 ms without awaiting");
    }
    // The stop came too late for this step to deliver it; step() arms a new budget when it does.
    if (!w->m_ended && w->m_stopRequested && !w->m_stopDelivered) w->dropWatchdogSlot();
    const uint32_t had = self->state;
    *self = {};
    w->m_busy = false;
    rcp<WasmWorker> ended = w->m_ended ? unschedule(w) : nullptr;
    lock.unlock();
    // A promoted or over-cap runner counts as an ordinary one again, so the monitor has to look at
    // the counts anew.
    if (had != 1) m_monitorWake.notify_all();
    // Both references are dropped without the mutex, since the last one destroys the worker.
    picked = nullptr;
    ended = nullptr;
    lock.lock();
    lastActivity = steadyNowNs();
  }
  m_runners.remove_if([&](const Runner& r) { return &r == self; });
  lock.unlock();
  m_runnerExit.notify_all();
  m_monitorWake.notify_all();
}

void WorkerScheduler::monitor() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    const int64_t now = steadyNowNs();
    int64_t deadline = INT64_MAX;
    for (Runner& r : m_runners) {
      if (r.state == 1 && now - r.stepStart < kPromotionNs) {
        deadline = std::min(deadline, r.stepStart + kPromotionNs);
      } else if (r.state == 1 || r.state == 3) {
        // State 3 is looked at again on each pass, so such a step is promoted once fewer than 4 of
        // its module's steps are.
        r.state = runnersOf(&r.worker->module(), 2) < kPromotionCap ? 2 : 3;
      }
    }
    std::vector<Runner*> fresh;
    while (!m_scheduled.empty() && activeRunners() < m_threadLimit) {
      // A new entry is idle and counts as active, which ends the loop at the limit. List nodes
      // keep their address, so the pointers given to runner threads stay valid as others come and
      // go.
      m_runners.emplace_back();
      fresh.push_back(&m_runners.back());
    }
    if (!fresh.empty()) {
      lock.unlock();
      for (Runner* r : fresh) startLaneThread([this, r] { runnerLoop(r); }).detach();
      lock.lock();
      // The lock was released to start the threads, so the states are read afresh.
      continue;
    }
    if (deadline == INT64_MAX) {
      m_monitorIdle = true;
      m_monitorWake.wait(lock);
      m_monitorIdle = false;
    } else {
      // Rounded up, so 1500000 ns wait 2 ms; rounding down could give 0 and make the monitor spin.
      const int64_t ms = (deadline - now + 999999) / 1000000;
      m_monitorWake.wait_for(lock, std::chrono::milliseconds(ms));
    }
  }
}

// --- the workers group ---

rcp<WasmWorker> startWorkerLane(WasmLaneGroup& group, uint32_t entry, std::vector<uint8_t> input,
                                WorkerScheduler& scheduler) {
  // A group without a module, or an entry index past the last, starts nothing.
  if (!group.module || int64_t(entry) >= group.module->entryCount) return nullptr;
  auto worker = make_rcp<WasmWorker>(group.module, entry, std::move(input), group.owner, scheduler);
  group.workers.push_back(worker);
  scheduler.submit(worker);
  return worker;
}

rcp<WasmWorker> startWorkerLane(WasmLaneGroup& group, uint32_t entry, std::vector<uint8_t> input) {
  return startWorkerLane(group, entry, std::move(input), WorkerScheduler::instance());
}

bool anyWorkerDue(const WasmLaneGroup& group) {
  // Asks the first worker's scheduler about all of them, so a group's workers must share one
  // scheduler.
  return !group.workers.empty() && group.workers.front()->scheduler().anyDue(group.workers);
}

void destroyWorkerLanes(WasmLaneGroup& group) {
  for (const rcp<WasmWorker>& w : group.workers) w->stop();
  // One 50 ms allowance is shared by the whole group, not granted to each worker.
  const int64_t t0 = steadyNowNs();
  for (const rcp<WasmWorker>& w : group.workers)
    while (!w->m_ended && steadyNowNs() - t0 < int64_t(kStopBudgetMs) * 1000000)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  for (const rcp<WasmWorker>& w : group.workers) {
    if (w->m_ended) continue;
    WorkerScheduler& scheduler = w->m_scheduler;
    std::unique_lock<std::mutex> lock(scheduler.m_mutex);
    if (w->m_busy) {
      lock.unlock();
      // The runner still owns the worker, so it is interrupted every millisecond until the
      // runner's finish() sets m_ended.
      while (!w->m_ended) {
        w->interrupt();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      continue;
    }
    // Claimed like an unstarted worker in stop(): no runner can take it while this thread finishes
    // it.
    w->m_busy = true;
    rcp<WasmWorker> scheduled = scheduler.unschedule(w.get());
    lock.unlock();
    w->finish();
  }
  group.workers.clear();
  group.module.reset();
}

// --- natives ---

namespace {

WasmWorker* currentWorker() {
  WasmLane* lane = currentWasmLane();
  // The cast holds only after the kind check. Outside a worker the natives get null: "finished"
  // does nothing, "wait" and "stopping" answer 0.
  return lane && lane->kind() == LaneKind::worker ? static_cast<WasmWorker*>(lane) : nullptr;
}

void finished(wasm_exec_env_t, int32_t ok, const uint8_t* bytes, uint32_t length) {
  if (WasmWorker* w = currentWorker()) w->finishedCall(ok != 0, bytes, length);
}

int32_t wait(wasm_exec_env_t, uint32_t signal, double seen, double timeout) {
  WasmWorker* w = currentWorker();
  return w ? int32_t(w->addWait(signal, seen, timeout)) : 0;
}

int32_t stopping(wasm_exec_env_t) {
  WasmWorker* w = currentWorker();
  return w && w->stopRequested() ? 1 : 0;
}

// In WAMR signatures "*~" is a pointer with its byte length, which the runtime bounds-checks and
// converts before the call. The table must outlive registration, as the runtime keeps a pointer to
// it.
NativeSymbol gWorker[] = {
    {"finished", reinterpret_cast<void*>(finished), "(i*~)", nullptr},
    {"wait", reinterpret_cast<void*>(wait), "(iFF)i", nullptr},
    {"stopping", reinterpret_cast<void*>(stopping), "()i", nullptr},
};

}  // namespace

bool registerWorkerNatives() { return wasm_runtime_register_natives("rive_worker_v1", gWorker, 3); }

}  // namespace rive
