// The watchdog thread, its slots and the per-thread deadline.
#include "watchdog.h"

#include "wasm_scripting_vm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>
#include <thread>

namespace rive {

// Swaps the deadline for 0. While it reads -1, run() still has its own store of 0 to make, which
// could wipe out a deadline armed too early, so the loop waits that out.
int64_t WatchdogSlot::takeDeadline() {
  for (;;) {
    int64_t d = deadline.load();
    if (d == -1) continue;  // the watchdog is firing it: a few instructions
    if (deadline.compare_exchange_weak(d, 0)) return d;
  }
}

WatchdogSlot* WatchdogSlot::create(wasm_exec_env_t env) {
  auto* slot = new WatchdogSlot;
  slot->execEnv = env;
  ScriptWatchdog::instance().add(slot, true);
  return slot;
}

void WatchdogSlot::arm(uint32_t ms) {
  // Cleared before the deadline is stored: done later, it could erase a firing of the new
  // deadline. An ms of 50 becomes now + 50000000 ns.
  expired = false;
  int64_t d = steadyNowNs() + int64_t(ms) * 1000000;
  deadline = d;
  ScriptWatchdog::instance().wakeFor(d);
}

bool WatchdogSlot::disarm() {
  // Goes first: once it returns no firing is under way, so expired is settled and the budget bit
  // cleared below is not set again.
  takeDeadline();
  bool was = expired.load();
  if (wasm_exec_env_t env = execEnv.load()) wasm_exec_env_clear_budget_exceeded(env);
  return was;
}

void WatchdogSlot::destroy() {
  disarm();
  // remove() takes the mutex that run() holds during a scan, so no scan can still use the slot
  // when it is deleted.
  ScriptWatchdog::instance().remove(this, true);
  delete this;
}

ScriptWatchdog& ScriptWatchdog::instance() {
  static ScriptWatchdog* watchdog = new ScriptWatchdog;  // never freed: its thread runs to the end
  return *watchdog;
}

void ScriptWatchdog::wakeFor(int64_t d) {
  // With lane slots the thread polls anyway. Otherwise it must be woken if a scan may already have
  // passed this slot, or if it would sleep beyond d.
  if (m_laneSlotCount.load() == 0 && (m_scanning.load() || d < m_nextWake.load())) m_wake.notifyAll();
}

void ScriptWatchdog::add(WatchdogSlot* slot, bool laneSlot) {
  if (laneSlot) m_laneSlotCount.fetch_add(1);
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_threadStarted) {
    m_threadStarted = true;
    std::thread([this] { run(); }).detach();  // throws std::system_error when no thread can start
  }
  m_slots.push_back(slot);
  if (laneSlot) m_wake.notifyAll();
}

void ScriptWatchdog::remove(WatchdogSlot* slot, bool laneSlot) {
  bool lastLane = laneSlot && m_laneSlotCount.fetch_sub(1) == 1;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_slots.erase(std::remove(m_slots.begin(), m_slots.end(), slot), m_slots.end());
  }
  if (lastLane) m_wake.notifyAll();
}

void ScriptWatchdog::run() {
  uint32_t seen = m_wake.value();
  m_scanning = true;
  m_mutex.lock();
  for (;;) {
    int64_t now = steadyNowNs();
    int64_t next = 0;
    for (WatchdogSlot* slot : m_slots) {
      int64_t d = slot->deadline.load();
      if (d <= 0) continue;
      if (now >= d) {
        // Fails when the slot was disarmed or rearmed since the load; d then holds the new value,
        // and a positive one still counts towards the next wake.
        if (slot->deadline.compare_exchange_strong(d, -1)) {
          slot->expired = true;
          if (wasm_exec_env_t env = slot->execEnv.load()) wasm_exec_env_set_budget_exceeded(env);
          slot->deadline = 0;
          continue;
        }
        if (d <= 0) continue;  // changed meanwhile
      }
      if (next == 0 || d < next) next = d;
    }
    m_mutex.unlock();
    if (m_laneSlotCount.load() != 0) {
      int64_t t = steadyNowNs() + 2000000;  // lane slots are polled every 2 ms
      next = next == 0 ? t : std::min(next, t);
    }
    if (next != 0) {
      // Stored before m_scanning is cleared, or wakeFor() could compare with the previous wake
      // time and skip a needed notify.
      m_nextWake = next;
      m_scanning = false;
    } else {
      m_nextWake = INT64_MAX;
    }
    m_wake.wait(seen, next == 0 ? INT64_MAX : next);
    seen = m_wake.value();
    m_scanning = true;
    m_mutex.lock();
  }
}

double secondsUntilThreadDeadline() {
  const int64_t d = threadDeadline();
  if (d == INT64_MAX) return std::numeric_limits<double>::infinity();
  double s = double(d - steadyNowNs()) / 1e9;
  return s < 0 ? 0 : s;
}

std::string formatTimeoutMessage(int32_t ms) {
  return "script error: execution exceeded " + std::to_string(ms) + " millisecond timeout";
}

// Taking the deadline out keeps the watchdog from firing during the wait. The allowance goes
// negative when under 20 ms remain: 0.01 s left gives -0.01.
HostWaitScope::HostWaitScope(WasmScriptingVM* v)
    : vm(v),
      allowance(secondsUntilThreadDeadline() - 0.02),
      start(steadyNowNs()),
      savedDeadline(v && v->watchdogSlot ? v->watchdogSlot->takeDeadline() : 0) {}

}  // namespace rive
