// "rive_lanes_v1" and "rive_jobs_v1": the script module starts jobs of its
// jobs module, reads their states, failures and results, blocks for them or
// watches them (completions reach the module's "host_lane_wake"), and waits
// on shared signals. Lanes are handles of kind lane in the VM's table.
#include "host_natives.h"

#include "host_objects.h"
#include "shared_objects.h"
#include "signal_wait.h"
#include "wasm_scripting_vm.h"
#include "watchdog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace rive {

void WasmScriptingVM::loadLaneSections(Span<const uint8_t> script) {
  jobLanes.reset();
  for (uint8_t k = 0; k < 3; ++k) {
    const LaneKind kind = LaneKind(k);
    std::shared_ptr<LaneModule> module = loadLaneModule(script, kind, laneLoadErrors[k]);
    if (!laneLoadErrors[k].empty())
      printLineFormatted(this, "script %ss unavailable: %s", laneKindInfo(kind).word, laneLoadErrors[k].c_str());
    if (kind == LaneKind::job && module) {
      jobLanes = std::make_unique<WasmLaneGroup>();
      jobLanes->module = std::move(module);
      jobLanes->owner = sharedOwnerId();
      hasLanes = true;
    }
  }
}

namespace {

constexpr int32_t kNoLane = 4;

WasmJob* jobOf(WasmScriptingVM* vm, int32_t handle) {
  auto* lane = vm ? vm->handles.get<HostLane>(uint32_t(handle), HostHandleKind::lane) : nullptr;
  return lane ? lane->job.get() : nullptr;
}

// The 32-bit handles of a pointer and count pair; false, with the module's
// "out of bounds memory access" pending, when they leave memory.
bool handleList(wasm_exec_env_t env, void* list, uint32_t count, std::vector<uint32_t>& out) {
  if (!count) return true;
  uint8_t* cells = hostCells(env, list, count);
  if (!cells) return false;
  out.resize(count);
  std::memcpy(out.data(), cells, size_t(count) * 4);
  return true;
}

// Seconds left before the thread's deadline, less a margin; unbounded without one.
double budgetSeconds() { return secondsUntilThreadDeadline() - 0.02; }

int32_t start(wasm_exec_env_t env, int32_t kind, uint32_t entry, const uint8_t* bytes, uint32_t length, void* list,
              uint32_t count) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  std::vector<uint32_t> share;
  if (!vm || !handleList(env, list, count, share)) return 0;
  if (kind >= 0 && kind < 3 && !vm->laneLoadErrors[kind].empty()) {
    vm->lastUnavailableLaneKind = kind;
    return -1;
  }
  if (kind != int32_t(LaneKind::job) || !vm->jobLanes) return 0;
  rcp<WasmJob> job = startJobLane(*vm->jobLanes, entry, std::vector<uint8_t>(bytes, bytes + length));
  if (!job) return 0;
  job->shareHandles(share);
  vm->registerForLanePolling();
  return addHostRecord(vm->handles, HostHandleKind::lane, new HostLane(std::move(job)));
}

int32_t state(wasm_exec_env_t env, int32_t handle) {
  WasmJob* job = jobOf(vmFromExecEnv(env), handle);
  return job ? job->state() : kNoLane;
}

int32_t failed(wasm_exec_env_t env, int32_t handle, uint8_t* out, uint32_t capacity) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  if (!vm) return 0;
  std::string text;
  if (handle == -1) {
    if (vm->lastUnavailableLaneKind >= 0) text = vm->laneLoadErrors[vm->lastUnavailableLaneKind];
  } else if (WasmJob* job = jobOf(vm, handle); job && job->state() == 3) {
    text = job->errorText();
    if (text.empty()) text = job->displayName() + " failed";
  }
  if (!text.empty() && capacity >= text.size()) std::memcpy(out, text.data(), text.size());
  return int32_t(text.size());
}

void stop(wasm_exec_env_t env, int32_t handle) {
  if (WasmJob* job = jobOf(vmFromExecEnv(env), handle)) job->stop();
}

void release(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  WasmJob* job = jobOf(vm, handle);
  if (!job) return;
  rcp<WasmJob> kept = ref_rcp(job);
  vm->releaseHandle(uint32_t(handle), HostHandleKind::lane);
  // A finished job that only its group still holds leaves it.
  if (vm->jobLanes && kept->isFinished()) {
    auto& jobs = vm->jobLanes->jobs;
    jobs.erase(std::remove_if(jobs.begin(), jobs.end(), [&](const rcp<WasmJob>& j) { return j.get() == kept.get(); }),
               jobs.end());
  }
}

int32_t result(wasm_exec_env_t env, int32_t handle, uint32_t offset, uint32_t capacity) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  WasmJob* job = jobOf(vm, handle);
  if (!job || job->state() != 2) return 0;
  const std::vector<uint8_t>& bytes = job->result();
  if (capacity >= bytes.size() && !bytes.empty()) {
    if (!vm->writeMemory(offset, bytes.data(), uint32_t(bytes.size()))) {
      vm->setError("lane result buffer is outside module memory");
      return 0;
    }
  }
  return int32_t(bytes.size());
}

int32_t watch(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  if (!jobOf(vm, handle)) return 0;
  vm->registerForLanePolling();
  return int32_t(vm->addLaneWatch([vm, handle](int32_t& value, uint64_t& resultBytes) {
    WasmJob* job = jobOf(vm, handle);
    if (!job) {
      value = kNoLane;
      return 1;
    }
    value = job->state();
    if (value < 2) return 0;
    resultBytes = value == 2 ? job->result().size() : 0;
    return value == 2 ? 2 : 1;
  }));
}

int32_t wait(wasm_exec_env_t env, uint32_t signal, double seen, double timeout) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  if (!vm) return 0;
  vm->registerForLanePolling();
  const uint64_t owner = vm->sharedOwnerId();
  rcp<SharedSignal> found = lookupSignal(signal, owner);
  const SignalWait w = makeSignalWait(0, owner, signal, found.get(), seen, timeout);
  return int32_t(vm->addLaneWatch([w](int32_t& value, uint64_t&) {
    double v = 0;
    if (!pollSignalWait(w, steadyNowNs(), v)) return 0;
    value = int32_t(v);
    return 1;
  }));
}

void cancelWait(wasm_exec_env_t env, uint32_t id) {
  if (WasmScriptingVM* vm = vmFromExecEnv(env)) vm->cancelLaneWatch(id);
}

double waitWithin(wasm_exec_env_t env, uint32_t signal, double seen, double timeout) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  if (!vm) return kSignalGone;
  if (heldRegionHandle()) return -4;
  const double cap = vm->jobLanes ? double(laneWaitCapMs) / 1000 : 0;
  const double limit = std::min({timeout, budgetSeconds(), cap});
  HostWaitScope scope(vm);
  const uint64_t owner = vm->sharedOwnerId();
  rcp<SharedSignal> found = lookupSignal(signal, owner);
  const double value = waitSignal(makeSignalWait(0, owner, signal, found.get(), seen, limit));
  vm->shiftDeadlinesAfterBlocking(scope);
  return value;
}

int32_t threads(wasm_exec_env_t) { return int32_t(jobTaskPool().threadCount()); }

int32_t join(wasm_exec_env_t env, int32_t handle, double timeout) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  WasmJob* job = jobOf(vm, handle);
  if (!job) return kNoLane;
  if (heldRegionHandle()) return 5;
  const double budget = budgetSeconds();
  HostWaitScope scope(vm);
  jobTaskPool().wait(job, std::min(budget, timeout), budget > 1e9);
  vm->shiftDeadlinesAfterBlocking(scope);
  return job->state();
}

int32_t joinAny(wasm_exec_env_t env, void* list, uint32_t count, double timeout) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  if (heldRegionHandle()) return -1;
  std::vector<uint32_t> handles;
  if (!vm || !handleList(env, list, count, handles)) return 0;
  std::vector<JobTask*> jobs;
  std::vector<uint32_t> positions;
  for (uint32_t i = 0; i < handles.size(); ++i)
    if (WasmJob* job = jobOf(vm, int32_t(handles[i]))) {
      jobs.push_back(job);
      positions.push_back(i + 1);
    }
  if (jobs.empty()) return 0;
  const double budget = budgetSeconds();
  HostWaitScope scope(vm);
  const int32_t at = jobTaskPool().waitAny(jobs, std::min(budget, timeout), budget > 1e9);
  vm->shiftDeadlinesAfterBlocking(scope);
  return at < 0 ? 0 : int32_t(positions[size_t(at)]);
}

#define ROW(name, fn, sig) \
  { name, reinterpret_cast<void*>(fn), sig, nullptr }
NativeSymbol gLanes[] = {
    ROW("start", start, "(ii*~*~)i"),      ROW("state", state, "(i)i"),
    ROW("failed", failed, "(i*~)i"),       ROW("stop", stop, "(i)"),
    ROW("release", release, "(i)"),        ROW("result", result, "(iii)i"),
    ROW("watch", watch, "(i)i"),           ROW("wait", wait, "(iFF)i"),
    ROW("cancel_wait", cancelWait, "(i)"), ROW("wait_within", waitWithin, "(iFF)F"),
};
NativeSymbol gJobs[] = {
    ROW("threads", threads, "()i"),
    ROW("join", join, "(iF)i"),
    ROW("join_any", joinAny, "(*~F)i"),
};
#undef ROW

}  // namespace

HostNativeTable lanesNatives() { return hostTable("rive_lanes_v1", gLanes); }
HostNativeTable jobsNatives() { return hostTable("rive_jobs_v1", gJobs); }

}  // namespace rive
