// "rive_lanes_v1" and "rive_jobs_v1": the script module starts jobs,
// workers and audio processors of its lane modules, reads their states, failures and results,
// blocks for jobs or watches any lane (completions reach the module's
// "host_lane_wake"), and waits on shared signals. Lanes are handles of kind
// lane in the VM's table; the VM's lane servicing hands their console lines
// to its log and reports failed workers and processors.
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

// Replaces the lane groups for a newly loaded script. The new groups are in place before the old
// ones are destroyed, and those go in the order processors, workers, jobs.
void WasmScriptingVM::loadLaneSections(Span<const uint8_t> script) {
  // Moving leaves the three members null, so a kind whose module is absent or fails to load ends
  // up with no group rather than the previous script's.
  std::unique_ptr<WasmLaneGroup> old[3] = {std::move(jobLanes), std::move(workerLanes), std::move(processorLanes)};
  for (uint8_t k = 0; k < 3; ++k) {
    const LaneKind kind = LaneKind(k);
    std::shared_ptr<LaneModule> module = loadLaneModule(script, kind, laneLoadErrors[k]);
    // The error stays in laneLoadErrors beyond this line: start() answers -1 for the kind because
    // of it, and failed() hands the text to the script.
    if (!laneLoadErrors[k].empty())
      printLineFormatted(this, "script %ss unavailable: %s", laneKindInfo(kind).word, laneLoadErrors[k].c_str());
    // Also reached with no error, when the script has no section for the kind.
    if (!module) continue;
    auto group = std::make_unique<WasmLaneGroup>();
    group->module = std::move(module);
    group->owner = sharedOwnerId();
    (kind == LaneKind::job ? jobLanes : kind == LaneKind::worker ? workerLanes : processorLanes) = std::move(group);
    hasLanes = true;
  }
  if (old[2]) destroyProcessorLanes(*old[2]);
  if (old[1]) destroyWorkerLanes(*old[1]);
  if (old[0]) destroyJobLanes(*old[0]);
}

// Prints the lane's pending console lines and reports a failed worker or processor once. A failed
// job is not reported here; the script learns of it through state(), join() or a watch and reads
// the text with failed().
void WasmScriptingVM::drainLaneConsole(WasmLane& lane) {
  lane.handOverConsole([this](const char* text, size_t length) { printLine(this, text, length); });
  // markFailureReported() comes last so that it is called only for a worker or processor in state
  // 3; earlier in the chain it would use up the single report on a lane that has not failed.
  if (lane.kind() == LaneKind::job || lane.state() != 3 || !lane.markFailureReported()) return;
  const std::string text = lane.errorText();
  report(lane.displayName() + " failed" + (text.empty() ? "" : ": " + text));
  lane.stop();
}

namespace {

// Drains each lane and drops those finished that only the group holds.
template <typename Lane>
void serviceLanes(WasmScriptingVM& vm, std::vector<rcp<Lane>>& lanes) {
  // Draining comes before the erase, so the last lines of a finished lane are printed before the
  // lane is dropped.
  for (const rcp<Lane>& lane : lanes) vm.drainLaneConsole(*lane);
  // A count of 1 is the group's own reference. A lane with a live handle has a further one and
  // stays, so its state and result can still be read.
  lanes.erase(std::remove_if(lanes.begin(), lanes.end(),
                             [](const rcp<Lane>& l) { return l->debugging_refcnt() == 1 && l->isFinished(); }),
              lanes.end());
}

}  // namespace

void WasmScriptingVM::serviceLaneGroups() {
  if (jobLanes) serviceLanes(*this, jobLanes->jobs);
  if (workerLanes) serviceLanes(*this, workerLanes->workers);
  if (processorLanes) serviceLanes(*this, processorLanes->processors);
}

namespace {

// The answer of state(), join() and watches for a handle that names no lane. It lies outside the
// lane states used here: 2 for finished and 3 for failed.
constexpr int32_t kNoLane = 4;

// The pointer is borrowed from the handle's record, so code that runs later must look the handle
// up again, as the callback in watch() does.
WasmLane* laneOf(WasmScriptingVM* vm, int32_t handle) {
  auto* view = vm ? vm->handles.get<HostLane>(uint32_t(handle), HostHandleKind::lane) : nullptr;
  return view ? view->lane : nullptr;
}

// The kind is tested before the cast, because a lane handle may equally name a worker or a
// processor.
WasmJob* jobOf(WasmScriptingVM* vm, int32_t handle) {
  WasmLane* lane = laneOf(vm, handle);
  return lane && lane->kind() == LaneKind::job ? static_cast<WasmJob*>(lane) : nullptr;
}

// The bytes a lane that finished with state 2 left: a job's result or what a
// worker gave to "finished".
const std::vector<uint8_t>* laneResult(WasmLane& lane) {
  // A processor leaves no result, so result() gives 0 for it and a watch reports 0 bytes.
  switch (lane.kind()) {
    case LaneKind::job:
      return &static_cast<WasmJob&>(lane).result();
    case LaneKind::worker:
      return &static_cast<WasmWorker&>(lane).result();
    default:
      return nullptr;
  }
}

// The 32-bit handles of a pointer and count pair; false, with the module's
// "out of bounds memory access" pending, when they leave memory.
bool handleList(wasm_exec_env_t env, void* list, uint32_t count, std::vector<uint32_t>& out) {
  // An empty list succeeds without a look at the pointer, so a script may pass any address with a
  // count of 0.
  if (!count) return true;
  uint8_t* cells = hostCells(env, list, count);
  if (!cells) return false;
  out.resize(count);
  std::memcpy(out.data(), cells, size_t(count) * 4);
  return true;
}

// Seconds left before the thread's deadline, less a margin; unbounded without one.
double budgetSeconds() { return secondsUntilThreadDeadline() - 0.02; }

// The shared handles are given to the lane before it moves into its handle record, since the local
// reference is empty after the move. Registering for polling is what gets the lane serviced.
template <typename T>
int32_t addLaneHandle(WasmScriptingVM* vm, rcp<T> lane, const std::vector<uint32_t>& share) {
  lane->shareHandles(share);
  vm->registerForLanePolling();
  return addHostRecord(vm->handles, HostHandleKind::lane, new HostLaneOf<T>(std::move(lane)));
}

// Returns the new lane's handle, 0 when nothing was started, or -1 when the kind's module failed
// to load. For example, after a failed load of the workers module, start(1, ...) stores 1 in
// lastUnavailableLaneKind and returns -1, and failed(-1) then gives laneLoadErrors[1].
int32_t start(wasm_exec_env_t env, int32_t kind, uint32_t entry, const uint8_t* bytes, uint32_t length, void* list,
              uint32_t count) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  std::vector<uint32_t> share;
  if (!vm || !handleList(env, list, count, share)) return 0;
  // The kind comes from the script, so its range is tested before it indexes the array.
  if (kind >= 0 && kind < 3 && !vm->laneLoadErrors[kind].empty()) {
    vm->lastUnavailableLaneKind = kind;
    return -1;
  }
  // The lane gets its own copy of the input, so it does not depend on module memory that the
  // script may change after this call.
  std::vector<uint8_t> input(bytes, bytes + length);
  if (kind == int32_t(LaneKind::job) && vm->jobLanes) {
    if (rcp<WasmJob> job = startJobLane(*vm->jobLanes, entry, std::move(input)))
      return addLaneHandle(vm, std::move(job), share);
  } else if (kind == int32_t(LaneKind::worker) && vm->workerLanes) {
    if (rcp<WasmWorker> worker = startWorkerLane(*vm->workerLanes, entry, std::move(input)))
      return addLaneHandle(vm, std::move(worker), share);
  } else if (kind == int32_t(LaneKind::processor) && vm->processorLanes) {
    // Clamping before the cast keeps a negative setting from becoming a huge budget: -1 gives 0,
    // not 4294967295.
    const uint32_t budget = uint32_t(std::max(0, wasmHostDefaults().processorBudgetBlocks));
    if (rcp<WasmProcessor> processor = startProcessorLane(*vm->processorLanes, entry, std::move(input), budget))
      return addLaneHandle(vm, std::move(processor), share);
  }
  return 0;
}

// The state is read before draining, because draining a failed worker or processor also stops it;
// the caller gets the state that led to the drain. From 2 on, the lane's console lines are out
// before the script acts on its end.
int32_t state(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  WasmLane* lane = laneOf(vm, handle);
  if (!lane) return kNoLane;
  const int32_t value = lane->state();
  if (value >= 2) vm->drainLaneConsole(*lane);
  return value;
}

// Returns the full length of the text even when it does not fit, and then writes nothing. A script
// can ask with capacity 0, get 20 for a text of 20 bytes, and call again with room for 20. No
// terminating zero is written.
int32_t failed(wasm_exec_env_t env, int32_t handle, uint8_t* out, uint32_t capacity) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  if (!vm) return 0;
  std::string text;
  // This is the value start() returned, not a handle; it selects the kind whose load error start()
  // last met.
  if (handle == -1) {
    if (vm->lastUnavailableLaneKind >= 0) text = vm->laneLoadErrors[vm->lastUnavailableLaneKind];
  } else if (WasmLane* lane = laneOf(vm, handle); lane && lane->state() == 3) {
    text = lane->failureText();
  }
  if (!text.empty() && capacity >= text.size()) std::memcpy(out, text.data(), text.size());
  return int32_t(text.size());
}

// The handle stays in the table after a stop and still needs release(). A handle without a lane is
// ignored.
void stop(wasm_exec_env_t env, int32_t handle) {
  if (WasmLane* lane = laneOf(vmFromExecEnv(env), handle)) lane->stop();
}

// Drops a finished lane from its group: the group's reference is the last
// but for those the pool or the scheduler drop once they pass it.
template <typename Lane>
void dropFinished(std::unique_ptr<WasmLaneGroup>& group, std::vector<rcp<Lane>> WasmLaneGroup::*lanes, Lane* lane) {
  // An unfinished lane stays in its group, and serviceLanes drops it once it has finished and no
  // one else holds it.
  if (!group || !lane->isFinished()) return;
  auto& list = (*group).*lanes;
  list.erase(std::remove_if(list.begin(), list.end(), [&](const rcp<Lane>& l) { return l.get() == lane; }), list.end());
}

// The order matters: console lines are drained and the kind is read while the handle still holds
// the lane. After dropFinished the lane pointer must not be used, as the last reference may be
// gone.
void release(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  WasmLane* lane = laneOf(vm, handle);
  if (!lane) return;
  vm->drainLaneConsole(*lane);
  const LaneKind kind = lane->kind();
  vm->releaseHandle(uint32_t(handle), HostHandleKind::lane);  // the group still holds the lane
  if (kind == LaneKind::job)
    dropFinished(vm->jobLanes, &WasmLaneGroup::jobs, static_cast<WasmJob*>(lane));
  else if (kind == LaneKind::worker)
    dropFinished(vm->workerLanes, &WasmLaneGroup::workers, static_cast<WasmWorker*>(lane));
  else
    dropFinished(vm->processorLanes, &WasmLaneGroup::processors, static_cast<WasmProcessor*>(lane));
}

// Like failed(), returns the full size and writes only when the capacity suffices. 0 stands for an
// empty result as well as for no lane, a lane not in state 2, or a processor.
int32_t result(wasm_exec_env_t env, int32_t handle, uint32_t offset, uint32_t capacity) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  WasmLane* lane = laneOf(vm, handle);
  const std::vector<uint8_t>* bytes = lane && lane->state() == 2 ? laneResult(*lane) : nullptr;
  if (!bytes) return 0;
  if (capacity >= bytes->size() && !bytes->empty()) {
    if (!vm->writeMemory(offset, bytes->data(), uint32_t(bytes->size()))) {
      vm->setError("lane result buffer is outside module memory");
      return 0;
    }
  }
  return int32_t(bytes->size());
}

// Returns the id of a watch that is polled later. The callback captures the handle, not the lane,
// because the script may release the lane between two polls; it then reports kNoLane.
int32_t watch(wasm_exec_env_t env, int32_t handle) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  if (!laneOf(vm, handle)) return 0;
  vm->registerForLanePolling();
  return int32_t(vm->addLaneWatch([vm, handle](int32_t& value, uint64_t& resultBytes) {
    WasmLane* lane = laneOf(vm, handle);
    if (!lane) {
      value = kNoLane;
      return 1;
    }
    value = lane->state();
    // The callback returns 0 to go on watching, 2 for a lane that finished, with the size of its
    // result, and 1 for any other end.
    if (value < 2) return 0;
    const std::vector<uint8_t>* bytes = value == 2 ? laneResult(*lane) : nullptr;
    resultBytes = bytes ? bytes->size() : 0;
    return value == 2 ? 2 : 1;
  }));
}

// Does not block: the wait becomes a watch, whose id cancelWait() takes. The callback returns 0
// until pollSignalWait settles, then passes its value on as a 32-bit integer.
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

// Blocks the calling thread, for the shortest of the script's timeout, the time left before the
// deadline and the cap. With a timeout of 5 s, a deadline 0.52 s away and a cap of 100 ms, the
// limit is 0.1 s.
double waitWithin(wasm_exec_env_t env, uint32_t signal, double seen, double timeout) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  if (!vm) return kSignalGone;
  // Blocking with a region held could stall a lane that needs the region before it can raise the
  // signal.
  if (heldRegionHandle()) return -4;
  // Without lanes the cap is 0, so the limit is never above zero.
  const double cap = vm->hasLanes ? double(laneWaitCapMs) / 1000 : 0;
  const double limit = std::min({timeout, budgetSeconds(), cap});
  HostWaitScope scope(vm);
  const uint64_t owner = vm->sharedOwnerId();
  rcp<SharedSignal> found = lookupSignal(signal, owner);
  const double value = waitSignal(makeSignalWait(0, owner, signal, found.get(), seen, limit));
  // The scope opened before the wait is what the deadlines are shifted by, so this must follow the
  // blocking call directly.
  vm->shiftDeadlinesAfterBlocking(scope);
  return value;
}

int32_t threads(wasm_exec_env_t) { return int32_t(jobTaskPool().threadCount()); }

// Returns the job's state after the wait, which is still below 2 when the time ran out, kNoLane
// for a handle that is no job, or 5 when a region is held. With a deadline 2 s away and a timeout
// of 10, it waits at most 1.98 s.
int32_t join(wasm_exec_env_t env, int32_t handle, double timeout) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  WasmJob* job = jobOf(vm, handle);
  if (!job) return kNoLane;
  if (heldRegionHandle()) return 5;
  const double budget = budgetSeconds();
  HostWaitScope scope(vm);
  // A budget above 1e9 seconds means that the thread has no deadline.
  jobTaskPool().wait(job, std::min(budget, timeout), budget > 1e9);
  vm->shiftDeadlinesAfterBlocking(scope);
  vm->drainLaneConsole(*job);
  return job->state();
}

// Returns the place in the list, counted from 1, of a job that ended; 0 when none did in time or
// the list names no job, and -1 when a region is held.
int32_t joinAny(wasm_exec_env_t env, void* list, uint32_t count, double timeout) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  if (heldRegionHandle()) return -1;
  std::vector<uint32_t> handles;
  if (!vm || !handleList(env, list, count, handles)) return 0;
  std::vector<JobTask*> jobs;
  std::vector<uint32_t> positions;
  for (uint32_t i = 0; i < handles.size(); ++i)
    if (WasmJob* job = jobOf(vm, int32_t(handles[i]))) {
      // Entries that are not jobs are skipped, so the original places are kept beside the jobs. If
      // the second of three handles is no job, positions is {1, 3}, and index 1 from waitAny
      // becomes 3.
      jobs.push_back(job);
      positions.push_back(i + 1);
    }
  if (jobs.empty()) return 0;
  const double budget = budgetSeconds();
  HostWaitScope scope(vm);
  const int32_t at = jobTaskPool().waitAny(jobs, std::min(budget, timeout), budget > 1e9);
  vm->shiftDeadlinesAfterBlocking(scope);
  // The cast back is valid because only WasmJob pointers were put in the list.
  if (at >= 0) vm->drainLaneConsole(*static_cast<WasmJob*>(jobs[size_t(at)]));
  return at < 0 ? 0 : int32_t(positions[size_t(at)]);
}

#define ROW(name, fn, sig) \
  { name, reinterpret_cast<void*>(fn), sig, nullptr }
// In the signatures i is a 32-bit integer, F a 64-bit float, * a pointer into module memory and ~
// the byte length of the pointer before it. The handle list passes a count of 4-byte cells there,
// so the runtime's own check covers too little and handleList checks the rest.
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
