// The script watchdog: one process-wide thread that watches the deadlines of
// calls into script modules and of lane runs. A slot whose deadline passes
// gets its exec env's budget bit set; the interpreter then traps at its next
// branch, call or return. Also the per-thread deadline that host waits and
// lane work respect, and the time-out message.
#pragma once

#include "shared_handles.h"
#include "wasm_export.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace rive {

class WasmScriptingVM;

// One deadline. Deadline 0 is disarmed, -1 while the watchdog fires it.
struct WatchdogSlot {
  std::atomic<int64_t> deadline{0};
  std::atomic<bool> expired{false};
  std::atomic<wasm_exec_env_t> execEnv{nullptr};

  // A lane's slot, registered as a lane slot.
  static WatchdogSlot* create(wasm_exec_env_t env);
  void arm(uint32_t ms);
  // Whether the slot had expired; clears the exec env's budget bit.
  bool disarm();
  void destroy();
  // Takes the deadline out (0 left behind), waiting while the watchdog fires it.
  int64_t takeDeadline();
};

class ScriptWatchdog {
 public:
  static ScriptWatchdog& instance();
  void add(WatchdogSlot* slot, bool laneSlot);
  void remove(WatchdogSlot* slot, bool laneSlot);
  // Applied by whoever stores a new deadline greater than 0.
  void wakeFor(int64_t deadline);
  [[noreturn]] void run();

 private:
  std::atomic<int32_t> m_laneSlotCount{0};
  std::mutex m_mutex;
  EventCount m_wake;
  std::vector<WatchdogSlot*> m_slots;
  std::atomic<bool> m_scanning{true};
  std::atomic<int64_t> m_nextWake{INT64_MAX};
  bool m_threadStarted = false;
};

// The thread deadline itself, steadyNowNs and EventCount are the lanes'
// (shared_handles.h).
// Seconds until the thread deadline, never below 0; +infinity without one.
double secondsUntilThreadDeadline();

// "script error: execution exceeded <ms> millisecond timeout".
std::string formatTimeoutMessage(int32_t ms);

// Kept by a native while it blocks on the host's side: the VM's deadline is
// taken out for the wait and given back afterwards, moved by the part of the
// wait that ran past the thread's allowance (shiftDeadlinesAfterBlocking).
struct HostWaitScope {
  explicit HostWaitScope(WasmScriptingVM* vm);
  WasmScriptingVM* vm;
  double allowance;  // seconds
  int64_t start;
  int64_t savedDeadline;
};

}  // namespace rive
