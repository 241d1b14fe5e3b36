// The worker scheduler: one per process, stepping the due workers of every
// script VM on a few runner threads. A monitor thread watches the steps; one
// that runs past 20 ms gives its runner over to its worker ("promoted", no
// longer counted against the thread limit) and another runner starts, at most
// 4 such per lane module; beyond that a module's long steps count against its
// share of the threads, so one module cannot take them all. Runners beyond
// the limit end after one idle second.
#pragma once

#include "shared_handles.h"
#include "wasm_lane.h"

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

namespace rive {

// The ordinary runners: the configured count, else the hardware threads less
// one, from 1 to 4.
uint32_t workerThreadLimit(uint32_t configured, uint32_t hardwareThreads);

// "rive_worker_v1": "finished", "wait" and "stopping".
bool registerWorkerNatives();

class WorkerScheduler {
 public:
  static constexpr int64_t kPromotionNs = 20000000;
  static constexpr uint32_t kPromotionCap = 4;

  // Its threads are detached and it is never destroyed.
  explicit WorkerScheduler(uint32_t threadLimit);
  // The process's scheduler, made on first use.
  static WorkerScheduler& instance();

  void submit(rcp<WasmWorker> worker);
  bool anyDue(const std::vector<rcp<WasmWorker>>& workers);
  uint32_t threadLimit() const { return m_threadLimit; }
  // Runner threads alive, and those given over to a long step.
  void runnerCounts(uint32_t& runners, uint32_t& promoted);
  EventCount& wakeCounter() { return m_wake; }

 private:
  friend class WasmWorker;
  friend void destroyWorkerLanes(WasmLaneGroup& group);
  struct Runner {
    WasmWorker* worker = nullptr;  // the runner holds a reference while set
    int64_t stepStart = 0;
    uint32_t state = 0;  // 0 idle, 1 stepping, 2 promoted, 3 a long step over its module's cap
  };
  void runnerLoop(Runner* self);
  void monitor();
  // Under the mutex.
  uint32_t moduleShare() const;
  uint32_t activeRunners() const;
  uint32_t runnersOf(const LaneModule* module, uint32_t state) const;
  // Removes the worker from the schedule and hands back the schedule's reference.
  rcp<WasmWorker> unschedule(WasmWorker* worker);

  std::mutex m_mutex;
  EventCount m_wake;  // runners sleep on it
  std::vector<rcp<WasmWorker>> m_scheduled;
  std::list<Runner> m_runners;
  std::condition_variable m_runnerExit, m_monitorWake;
  bool m_monitorStarted = false, m_monitorIdle = false;
  const uint32_t m_threadLimit;
  uint64_t m_cursor = 0;
};

}  // namespace rive
