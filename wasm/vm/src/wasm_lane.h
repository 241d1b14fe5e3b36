// rive::WasmLane: one separately instantiated copy of a lane module, run on a
// thread other than the script module's, with its input, its error text and
// the shared handles it holds; and rive::WasmJob, the one-shot lane run as a
// task of the job pool, with the jobs group that the script VM keeps.
#pragma once

#include "lane_module.h"
#include "task_pool.h"

#include <atomic>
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
  void setError(const std::string& text) { setError(reinterpret_cast<const uint8_t*>(text.data()), text.size(), false); }
  // The given text, else the exception, else the kind's failure text.
  void failFromTrap(const std::string& text);
  bool hasError() const { return m_errorSet.load(); }
  std::string errorText() const;
  std::string displayName() const;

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

// The lanes of one kind that a script VM started, with their module and owner.
struct WasmLaneGroup {
  std::shared_ptr<LaneModule> module;
  std::vector<rcp<WasmJob>> jobs;
  uint64_t owner = 0;
};

// A job of the entry with the input, submitted to `pool` (the job pool);
// none for an entry past the module's count.
rcp<WasmJob> startJobLane(WasmLaneGroup& group, uint32_t entry, std::vector<uint8_t> input, TaskPool& pool);
rcp<WasmJob> startJobLane(WasmLaneGroup& group, uint32_t entry, std::vector<uint8_t> input);
bool anyJobPending(const WasmLaneGroup& group);
void destroyJobLanes(WasmLaneGroup& group);

// "rive_lane_v1" and "rive_job_v1", registered once with the script natives.
bool registerLaneNatives();

}  // namespace rive
