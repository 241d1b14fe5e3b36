// rive::WasmLane: one separately instantiated copy of a lane module, run on a
// thread other than the script module's, with its input, its error text, its
// console ring, its stop budget and the shared handles it holds; and the lane
// kinds built on it: rive::WasmJob, the one-shot lane run as a task of the
// job pool, and rive::WasmWorker, the long-lived lane that the worker
// scheduler steps (worker_scheduler.h); with the groups the script VM keeps.
#pragma once

#include "lane_module.h"
#include "signal_wait.h"
#include "task_pool.h"
#include "watchdog.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace rive {

// Converts UTF-8 or UTF-16LE (lone surrogates kept as they are) into at most
// 1024 bytes of UTF-8, cut at a character boundary.
std::string laneTextToUtf8(const uint8_t* text, size_t length, bool utf16);

class WasmLane {
 public:
  WasmLane(std::shared_ptr<LaneModule> module, uint32_t entry, std::vector<uint8_t> input, uint64_t owner);
  virtual ~WasmLane();
  WasmLane(const WasmLane&) = delete;
  WasmLane& operator=(const WasmLane&) = delete;

  virtual int32_t state() const = 0;
  virtual void stop() = 0;
  virtual bool isFinished() const = 0;

  LaneKind kind() const { return m_module->kind; }
  uint64_t owner() const { return m_owner; }
  const LaneModule& module() const { return *m_module; }

  bool instantiate(uint32_t stackSize);
  // Runs the lifted start (or, when resetting, the reset export), then
  // places the input through "__rive_lane_alloc".
  bool prepareInput(bool reset, uint32_t& offset, uint32_t& length);
  // The export when it passes the cell check; missing or wrong: the lane
  // error (a missing optional one is just none).
  wasm_function_inst_t checkExport(const char* name, int32_t cells, int32_t limit, bool optional);
  bool callExport(wasm_function_inst_t function, uint32_t argc, uint32_t* cells);
  // Stops the running call at its next branch or call; any thread.
  void interrupt();
  void releaseInstance();

  // The first error wins, on any thread.
  void setError(const uint8_t* text, size_t length, bool utf16);
  void setError(const std::string& text) {
    setError(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
  }
  // The given text, else the exception, else the kind's failure text.
  void failFromTrap(const std::string& text);
  bool hasError() const { return m_errorSet.load(); }
  std::string errorText() const;
  std::string displayName() const;
  // The error text, else displayName + " failed" (a lane that failed
  // without one).
  std::string failureText() const;
  // True the first time only: the main lane reports a failure once.
  bool markFailureReported() { return !m_failureReported.exchange(true); }

  // The console: one record per line, pushed by the thread that runs the
  // lane and handed over on the main lane. A full ring drops whole lines
  // and the handover says how many.
  void writeConsole(const uint8_t* text, size_t length, bool utf16);
  void writeConsole(const std::string& text) {
    writeConsole(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false);
  }
  void handOverConsole(const std::function<void(const char*, size_t)>& line);
  std::map<std::string, std::chrono::steady_clock::time_point>& consoleTimers() { return m_consoleTimers; }

  // The budget of a lane asked to stop: a watchdog slot armed once for
  // `ms`, so that a call that does not return in time is interrupted.
  void armStopBudget(uint32_t ms);
  void dropWatchdogSlot();

  // Handles given at start, received, or made by the lane; released with it.
  void shareHandles(const std::vector<uint32_t>& handles);
  void takeHandles(const std::vector<uint32_t>& handles);
  void noteCreatedHandle(uint32_t handle);
  bool forgetHandle(uint32_t handle);

  wasm_module_inst_t instance() const { return m_instance; }

 protected:
  // Moves an instance in (a reused one) or out (to keep it).
  void adoptInstance(wasm_module_inst_t instance, wasm_exec_env_t env);
  void takeInstance(wasm_module_inst_t& instance, wasm_exec_env_t& env);
  std::shared_ptr<LaneModule> m_module;
  uint32_t m_entry;

 private:
  mutable std::mutex m_mutex;  // the instance and exec env, against other threads
  wasm_module_inst_t m_instance = nullptr;
  wasm_exec_env_t m_env = nullptr;
  std::vector<uint8_t> m_input;
  uint64_t m_owner;
  std::mutex m_handleMutex;
  std::vector<uint32_t> m_held, m_created;
  std::atomic<bool> m_errorSet{false};
  std::atomic<bool> m_errorReady{false};
  std::string m_error;
  std::atomic<bool> m_failureReported{false};
  WatchdogSlot* m_watchdogSlot = nullptr;  // under m_mutex
  // Positions run freely; the capacity is a power of two.
  const uint32_t m_consoleCapacity;
  std::unique_ptr<uint8_t[]> m_console;
  std::atomic<uint32_t> m_consoleWrite{0}, m_consoleRead{0}, m_consoleDropped{0};
  std::mutex m_handOverMutex;
  std::map<std::string, std::chrono::steady_clock::time_point> m_consoleTimers;  // the lane's thread only
};

// The lane whose code the calling thread runs; none on the main lane.
WasmLane* currentWasmLane();
WasmLane* setCurrentWasmLane(WasmLane* lane);

class WasmJob : public JobTask, public WasmLane {
 public:
  using WasmLane::WasmLane;
  void run() override;
  void cancelHook() override { interrupt(); }
  // 0 pending, 1 running, 2 done, 3 failed, 4 cancelled.
  int32_t state() const override;
  void stop() override { jobTaskPool().cancel(this); }
  bool isFinished() const override { return state() >= 2; }
  // The result bytes of a run that succeeded.
  const std::vector<uint8_t>& result() const { return m_result; }

 private:
  bool runOnce(bool& reused);
  std::atomic<bool> m_failed{false}, m_cancelled{false};
  std::vector<uint8_t> m_result;
};

class WorkerScheduler;
class WasmProcessor;  // audio_processor.h
struct WasmLaneGroup;

// A long-lived lane: its entry runs once, then it lives on the wakes of
// the signal waits it registers, until it calls "finished" or is stopped.
class WasmWorker : public WasmLane, public RefCnt<WasmWorker> {
 public:
  WasmWorker(std::shared_ptr<LaneModule> module, uint32_t entry, std::vector<uint8_t> input, uint64_t owner,
             WorkerScheduler& scheduler);
  ~WasmWorker() override;
  // 0 starting, 1 running, 2 finished, 3 failed, 4 stopped.
  int32_t state() const override { return m_state.load(); }
  // Any thread: a worker never started ends at once; a stepping one has
  // 50 ms before it is interrupted; a waiting one is woken with -2.
  void stop() override;
  bool isFinished() const override { return m_ended.load(); }
  // The bytes given to "finished"; read once the state is 2.
  const std::vector<uint8_t>& result() const { return m_result; }
  bool stopRequested() const { return m_stopRequested.load(); }
  WorkerScheduler& scheduler() const { return m_scheduler; }

  // The natives of "rive_worker_v1", on the worker's thread.
  void finishedCall(bool ok, const uint8_t* bytes, uint32_t length);
  uint32_t addWait(uint32_t signal, double seen, double timeoutSeconds);

 private:
  friend class WorkerScheduler;
  friend void destroyWorkerLanes(WasmLaneGroup& group);
  // Whether a step is due at `now`; lowers `earliest` to each pending deadline.
  bool hasDue(int64_t now, int64_t& earliest) const;
  bool start();
  bool runEntry();
  // 0 stepped, 1 nothing to do, 2 end the worker.
  int step();
  void finish();
  void unregisterWait(const SignalWait& wait);

  WorkerScheduler& m_scheduler;
  std::atomic<int32_t> m_state{0};
  std::atomic<bool> m_stopRequested{false}, m_ended{false}, m_finishCalled{false}, m_started{false};
  std::vector<uint8_t> m_result;
  // The fields below belong to whoever steps the worker (it is busy then).
  std::vector<SignalWait> m_waits;
  uint32_t m_nextWaitId = 1;
  bool m_stopDelivered = false;
  bool m_busy = false;               // under the scheduler's mutex
  bool m_promotionReported = false;  // under the scheduler's mutex
  wasm_function_inst_t m_wake = nullptr, m_frameMinor = nullptr;
};

// The lanes of one kind that a script VM started, with their module and owner.
// Made, moved and destroyed where processors are complete (wasm_lane.cpp).
struct WasmLaneGroup {
  WasmLaneGroup();
  ~WasmLaneGroup();
  WasmLaneGroup(WasmLaneGroup&&) noexcept;
  WasmLaneGroup& operator=(WasmLaneGroup&&) noexcept;
  std::shared_ptr<LaneModule> module;
  std::vector<rcp<WasmJob>> jobs;
  std::vector<rcp<WasmWorker>> workers;
  std::vector<rcp<WasmProcessor>> processors;
  uint64_t owner = 0;
};

// A job of the entry with the input, submitted to `pool` (the job pool);
// none for an entry past the module's count.
rcp<WasmJob> startJobLane(WasmLaneGroup& group, uint32_t entry, std::vector<uint8_t> input, TaskPool& pool);
rcp<WasmJob> startJobLane(WasmLaneGroup& group, uint32_t entry, std::vector<uint8_t> input);
bool anyJobPending(const WasmLaneGroup& group);
void destroyJobLanes(WasmLaneGroup& group);

// A worker of the entry with the input, handed to `scheduler` (the
// process's); none for an entry past the module's count.
rcp<WasmWorker> startWorkerLane(WasmLaneGroup& group, uint32_t entry, std::vector<uint8_t> input,
                                WorkerScheduler& scheduler);
rcp<WasmWorker> startWorkerLane(WasmLaneGroup& group, uint32_t entry, std::vector<uint8_t> input);
// Whether a worker of the group that no runner holds has a step due.
bool anyWorkerDue(const WasmLaneGroup& group);
// Stops every worker, waits 50 ms for them to end, then interrupts those
// still stepping every millisecond until they end.
void destroyWorkerLanes(WasmLaneGroup& group);

// The range of the instance's memory, or none.
uint8_t* wasmMemoryAt(wasm_module_inst_t instance, uint32_t offset, uint32_t length);
// The bytes at `offset` whose 32-bit length stands in the 4 bytes before
// it: empty for an offset below 4 or a length of 0; false outside memory.
bool wasmLengthPrefixedBytes(wasm_module_inst_t instance, uint32_t offset, const uint8_t*& bytes, uint32_t& length);

// "rive_lane_v1", "rive_job_v1" and "rive_worker_v1", registered once with
// the script natives.
bool registerLaneNatives();

}  // namespace rive
