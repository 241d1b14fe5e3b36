// The VM object: start and destruction, calls into the module and its memory,
// traps and errors, the budget of its calls and its output.
#include "wasm_scripting_vm.h"

#include "poll_list.h"
#include "script_output.h"
#include "work_queue.h"

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace rive {

namespace {

// Runs one script module from start to teardown. startWasmScriptModule creates the VM, lets the
// thread's hook set it up, then instantiates the bytes. Host calls go through callExport or
// callExportNumbers, which look up the export, check its signature, run it under a call-state
// guard and a call scope, and hand failures to reportCallFailure. Natives raise errors with
// setError, which leaves an exception on the instance for that same path to report and clear. Once
// a timeout sets stopped, both call paths refuse to run.
thread_local std::function<void(WasmScriptingVM&, Span<const uint8_t>)> tVMCreatedHook;

// Restores the module's call-state globals however the call ends.
struct CallStateGuard {
  WasmInstanceRecord& record;
  // Must hold as many entries as WasmInstanceRecord::callState, since callStateCount drives both
  // loops.
  int32_t saved[8];
  explicit CallStateGuard(WasmInstanceRecord& r) : record(r) {
    for (uint32_t i = 0; i < r.callStateCount; ++i) saved[i] = *r.callState[i];
  }
  ~CallStateGuard() {
    for (uint32_t i = 0; i < record.callStateCount; ++i) *record.callState[i] = saved[i];
  }
};

// Kinds not named here count as one cell, so parameters (i32, f64) take 1 + 2 = 3 cells.
uint32_t cellsOf(wasm_valkind_t k) { return k == WASM_I64 || k == WASM_F64 ? 2 : k == WASM_V128 ? 4 : 1; }

}  // namespace

int32_t wasmCallCellCount(wasm_function_inst_t f, wasm_module_inst_t inst, uint32_t limit) {
  limit = std::min<uint32_t>(limit, 8);
  uint32_t np = wasm_func_get_param_count(f, inst), nr = wasm_func_get_result_count(f, inst);
  // Checked before the types are fetched, because types has room for 8 entries and serves first
  // the results, then the parameters.
  if (np > limit || nr > limit) return -1;
  wasm_valkind_t types[8];
  wasm_func_get_result_types(f, inst, types);
  uint32_t resultCells = 0;
  for (uint32_t i = 0; i < nr; ++i) resultCells += cellsOf(types[i]);
  // Results are limited by cells because the runtime writes them back into the caller's argument
  // buffer. Parameter cells are not capped: five i64 pass the count check and give 10, so a caller
  // must compare the answer with its own buffer.
  if (resultCells > limit) return -1;
  wasm_func_get_param_types(f, inst, types);
  int32_t cells = 0;
  for (uint32_t i = 0; i < np; ++i) cells += int32_t(cellsOf(types[i]));
  return cells;
}

// callTimeoutMs reads hostDefaults, which works because the class declares hostDefaults first;
// members are initialized in declaration order.
WasmScriptingVM::WasmScriptingVM() : hostDefaults(wasmHostDefaults()), callTimeoutMs(hostDefaults.callTimeoutMs) {}

WasmScriptingVM::~WasmScriptingVM() {
  // Leaves both poll lists before anything is torn down, so that a poll cannot find a
  // half-destroyed VM.
  VMPollList::remove(completionListRef, this);
  VMPollList::remove(laneListRef, this);
  if (workTargetKey)
    if (WorkQueue* queue = WorkQueue::peek()) queue->cancelByTarget(workTargetKey);
  // Has to run before stopped is set, because callExport refuses calls on a stopped VM.
  if (std::getenv("RIVE_WASM_EXEC_STATS") && instanceRecord && instanceRecord->execEnv) {
    uint32_t stats[3] = {};
    for (uint32_t i = 0; i < 3; ++i) {
      uint32_t arg = i;
      if (callExport("host_exec_stats", 1, &arg, &stats[i]) != kExportRan) stats[i] = 0;
    }
    std::fprintf(stderr, "wasm exec stats: compiled=%u interp=%u guardExits=%u\n", stats[0], stats[1], stats[2]);
  }
  // From here on callExport and callExportNumbers return at once, so the cleanup below cannot
  // re-enter the module through them.
  stopped = true;
  if (watchdogSlot) {
    watchdogSlot->takeDeadline();
    // The watchdog was given a raw pointer to the slot, so the slot is removed there before it is
    // freed.
    ScriptWatchdog::instance().remove(watchdogSlot.get(), false);
    watchdogSlot.reset();
  }
  releasePendingDecodes();
  if (processorLanes) destroyProcessorLanes(*processorLanes);
  if (workerLanes) destroyWorkerLanes(*workerLanes);
  if (jobLanes) destroyJobLanes(*jobLanes);
  if (sharedOwner) closeSharedOwner(sharedOwner);
  // Handle objects go while the instance still exists; the instance record is destroyed last.
  handles.clear([this](HostHandleKind kind, void* object) { destroyHandleObject(kind, object); });
  destroyWasmInstanceRecord(instanceRecord);
}

// Affects VMs started on the calling thread; an empty function turns the hook off.
void setThreadVMCreatedHook(std::function<void(WasmScriptingVM&, Span<const uint8_t>)> hook) {
  tVMCreatedHook = std::move(hook);
}

std::unique_ptr<WasmScriptingVM> startWasmScriptModule(Span<const uint8_t> bytes, cmd::DeferredSession* session,
                                                       std::string* errorOut,
                                                       std::function<void(const char*, size_t)> print) {
  auto vm = std::make_unique<WasmScriptingVM>();
  vm->deferredSession = session;
  vm->printCallback = std::move(print);
  // Runs before instantiation, so callbacks the hook installs already receive the module's
  // start-up output and errors.
  if (tVMCreatedHook) tVMCreatedHook(*vm, bytes);
  if (instantiateWasmModule(*vm, bytes)) return vm;
  // The error callback takes precedence: when one is set, errorOut stays untouched.
  if (vm->errorCallback)
    vm->errorCallback("wasm script module failed to start: " + vm->errorText);
  else if (errorOut)
    *errorOut = vm->errorText;
  return nullptr;
}

bool WasmScriptingVM::isReady() { return !stopped && instanceRecord && instanceRecord->execEnv && luauState != 0; }

// --- memory ---

uint8_t* WasmScriptingVM::memoryAt(uint32_t offset, uint32_t length) {
  if (!instanceRecord || !instanceRecord->instance) return nullptr;
  wasm_module_inst_t inst = instanceRecord->instance;
  wasm_memory_inst_t memory = wasm_runtime_get_default_memory(inst);
  // Sizes are 64-bit because the full 65536 pages make 4 GiB, which does not fit in 32 bits.
  uint64_t size = memory ? wasm_memory_get_cur_page_count(memory) * 65536 : 0;
  // The sum is widened too: offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in 32 bits and
  // pass. A range that is too long also leaves an exception on the instance, which fails the
  // module call in progress.
  if (uint64_t(offset) + length > size) {
    wasm_runtime_set_exception(inst, "out of bounds memory access");
    return nullptr;
  }
  // With one page, offset 65536 and length 0 pass the check above but have no byte to point at.
  // The answer is null without an exception, which writeMemory uses to tell this case from a
  // failure.
  if (offset >= size) return nullptr;  // an empty range at the end
  return static_cast<uint8_t*>(wasm_memory_get_base_address(memory)) + offset;
}

bool WasmScriptingVM::writeMemory(uint32_t offset, const void* bytes, uint32_t length) {
  uint8_t* p = memoryAt(offset, length);
  // An empty write at the very end of memory counts as success, provided no exception is pending
  // on the instance.
  if (!p)
    return length == 0 && instanceRecord && instanceRecord->instance &&
           !wasm_runtime_get_exception(instanceRecord->instance);
  if (length) std::memcpy(p, bytes, length);  // an empty write may come with no bytes
  return true;
}

const char* WasmScriptingVM::cStringAt(uint32_t offset) {
  if (!instanceRecord || !instanceRecord->instance) return nullptr;
  wasm_memory_inst_t memory = wasm_runtime_get_default_memory(instanceRecord->instance);
  uint64_t size = memory ? wasm_memory_get_cur_page_count(memory) * 65536 : 0;
  if (offset >= size) return nullptr;
  const char* p = static_cast<const char*>(wasm_memory_get_base_address(memory)) + offset;
  // Gives the pointer only if a terminator lies before the end of memory, so callers can use
  // string functions on it. Unlike memoryAt, failure raises no exception.
  return std::memchr(p, 0, size - offset) ? p : nullptr;
}

bool WasmScriptingVM::memoryPages(uint32_t* current, uint32_t* maximum) {
  if (!instanceRecord || !instanceRecord->instance) return false;
  wasm_memory_inst_t memory = wasm_runtime_get_default_memory(instanceRecord->instance);
  if (!memory) return false;
  *current = uint32_t(wasm_memory_get_cur_page_count(memory));
  *maximum = uint32_t(wasm_memory_get_max_page_count(memory));
  return true;
}

void WasmScriptingVM::freeModuleMemory(uint32_t offset) {
  // Offset 0 is the module's null pointer. A module without a "free" export is passed over
  // silently, since callExport reports nothing for a missing name.
  if (!offset) return;
  uint32_t ignored = 0;
  callExport("free", 1, &offset, &ignored);
}

// --- calls ---

bool WasmScriptingVM::hasExport(const char* name) {
  // Still answers true on a stopped VM, where calling the same export gives kExportFailed.
  return instanceRecord && instanceRecord->instance && instanceRecord->findExport(name);
}

int WasmScriptingVM::callExport(const char* name, uint32_t argc, const uint32_t* cells, uint32_t* result) {
  if (stopped) return kExportFailed;
  if (!instanceRecord || !instanceRecord->instance) return kExportMissing;
  wasm_function_inst_t f = instanceRecord->findExport(name);
  if (!f) return kExportMissing;
  int32_t need = wasmCallCellCount(f, instanceRecord->instance);
  // The cells passed must match the signature exactly, as the runtime reads as many as the
  // signature asks for, whatever argc says.
  if (argc > 8 || need < 0 || int32_t(argc) != need) {
    reportTrap(name, "export signature mismatch");
    return kExportFailed;
  }
  // Arguments go in and results come out through these same cells. The caller gets cell 0, so a
  // 64-bit result loses its second cell, and the value means nothing for an export without a
  // result.
  uint32_t buffer[8] = {};
  if (argc) std::memcpy(buffer, cells, argc * 4);
  bool ok;
  {
    // Declared before the scope, so it is destroyed after it: the globals are put back once the
    // scope's own ending work is done.
    CallStateGuard guard(*instanceRecord);
    // Exports whose names begin with "__rive" are run as internal calls, not user calls.
    HostCallScope scope(this, std::strncmp(name, "__rive", 6) != 0);
    ok = wasm_runtime_call_wasm(instanceRecord->execEnv, f, 8, buffer);
  }
  if (!ok) {
    reportCallFailure(name);
    return kExportFailed;
  }
  *result = buffer[0];
  return kExportRan;
}

// Converts by the export's declared types, so callers can pass plain doubles: -2.7 reaches an i32
// parameter as -2. Takes up to 10 arguments and one result, and leaves *result untouched unless
// the call ran.
int WasmScriptingVM::callExportNumbers(const char* name, const double* values, uint32_t argc, double* result) {
  if (stopped) return kExportFailed;
  if (!instanceRecord || !instanceRecord->instance) return kExportMissing;
  wasm_module_inst_t inst = instanceRecord->instance;
  wasm_function_inst_t f = instanceRecord->findExport(name);
  if (!f) return kExportMissing;
  uint32_t np = wasm_func_get_param_count(f, inst), nr = wasm_func_get_result_count(f, inst);
  if (argc > 10 || argc != np || nr > 1) {
    reportTrap(name, "export signature mismatch");
    return kExportFailed;
  }
  wasm_valkind_t types[10];
  wasm_func_get_param_types(f, inst, types);
  wasm_val_t args[10], out[1];
  for (uint32_t i = 0; i < argc; ++i) {
    args[i].kind = types[i];
    switch (types[i]) {
      case WASM_I32:
        args[i].of.i32 = int32_t(std::trunc(values[i]));
        break;
      case WASM_I64:
        args[i].of.i64 = int64_t(std::trunc(values[i]));
        break;
      case WASM_F32:
        args[i].of.f32 = float(values[i]);
        break;
      case WASM_F64:
        args[i].of.f64 = values[i];
        break;
      // Kinds that a double cannot fill, such as v128, are refused before the module runs.
      default:
        reportTrap(name, "export signature mismatch");
        return kExportFailed;
    }
  }
  bool ok;
  {
    CallStateGuard guard(*instanceRecord);
    HostCallScope scope(this, true);
    ok = wasm_runtime_call_wasm_a(instanceRecord->execEnv, f, nr, out, argc, args);
  }
  if (!ok) {
    reportCallFailure(name);
    return kExportFailed;
  }
  *result = 0;
  if (nr == 1) {
    switch (out[0].kind) {
      case WASM_I32:
        *result = out[0].of.i32;
        break;
      case WASM_I64:
        *result = double(out[0].of.i64);
        break;
      case WASM_F32:
        *result = out[0].of.f32;
        break;
      case WASM_F64:
        *result = out[0].of.f64;
        break;
      default:
        break;
    }
  }
  return kExportRan;
}

// --- traps and errors ---

void WasmScriptingVM::setError(const std::string& text) {
  // The text is kept here as well as on the instance, whose exception is cleared once the failure
  // is reported.
  hostErrorText = text;
  if (instanceRecord && instanceRecord->instance) wasm_runtime_set_exception(instanceRecord->instance, text.c_str());
}

void WasmScriptingVM::report(WasmScriptingVM* vm, const std::string& message) {
  if (vm && vm->errorCallback)
    vm->errorCallback(message);
  else
    std::fprintf(stderr, "%s\n", message.c_str());
}

void WasmScriptingVM::reportTrap(const char* exportName, const char* trapText) {
  const char* text = trapText;
  // The runtime puts this 11-character prefix before exception texts; it is dropped from the
  // message.
  if (text && std::strncmp(text, "Exception: ", 11) == 0) text += 11;
  // A timeout replaces whatever the runtime said. The flags are reset even if nothing is reported,
  // so they cannot colour the next failure.
  bool timedOut = timeoutReported || (watchdogSlot && watchdogSlot->expired.load());
  timeoutReported = scriptErrorThrown = false;
  if (timedOut) text = "execution exceeded timeout";
  lastTrapText = text ? text : "";
  if (!text) return;
  report(std::string("wasm call trapped in ") + exportName + ": " + text);
}

void WasmScriptingVM::reportCallFailure(const char* exportName) {
  wasm_module_inst_t inst = instanceRecord ? instanceRecord->instance : nullptr;
  reportTrap(exportName, inst ? wasm_runtime_get_exception(inst) : nullptr);
  // Cleared after reporting, because the text passed above belongs to the instance. A leftover
  // exception would also make writeMemory fail empty writes at the end of memory.
  if (inst) wasm_runtime_clear_exception(inst);
}

void reportMemoryGrowthFailure(uint32_t pages, uint64_t currentBytes, int reason, wasm_exec_env_t env) {
  // The shift rounds down to whole MB: 100 pages are 6553600 bytes and print as 6 MB.
  std::string message =
      "wasm memory: growing " + std::to_string(currentBytes >> 20) + " MB by " + std::to_string(pages) +
      " pages failed: " +
      (reason == 1 ? "the module hit its wasmMaxPages ceiling" : "the device could not provide the memory");
  WasmScriptingVM::report(env ? vmFromExecEnv(env) : nullptr, message);
}

// --- budget ---

void WasmScriptingVM::armWatchdog(wasm_exec_env_t env) {
  // The slot is made on first use and reused by later calls until the VM is destroyed.
  if (!watchdogSlot) {
    watchdogSlot = std::make_unique<WatchdogSlot>();
    ScriptWatchdog::instance().add(watchdogSlot.get(), false);
  }
  watchdogSlot->execEnv = env;
  watchdogSlot->expired = false;
  // With callTimeoutMs at 200 the deadline is 200 ms away, or 400 ms for a fuel module, since
  // budgetMs doubles it.
  int64_t d = steadyNowNs() + int64_t(budgetMs()) * 1000000;
  watchdogSlot->deadline = d;
  ScriptWatchdog::instance().wakeFor(d);
  watchdogArmed = true;
}

bool WasmScriptingVM::armLaneDeadline() {
  // A nested call gets false here, so the outer call's saved deadline is not overwritten. A caller
  // that gets true must pair it with endLaneDeadline.
  if (laneDeadlineArmed || !hasLanes || !(hostBudget || fuel) || callTimeoutMs <= 0) return false;
  savedThreadDeadline = threadDeadline();
  tightenThreadDeadline(steadyNowNs() + int64_t(callTimeoutMs) * 1000000);
  laneDeadlineArmed = true;
  return true;
}

void WasmScriptingVM::endLaneDeadline() {
  setThreadDeadline(savedThreadDeadline);
  laneDeadlineArmed = false;
}

void WasmScriptingVM::disarmWatchdog() {
  if (!watchdogSlot) {
    watchdogArmed = false;
    return;
  }
  // A true answer is handled as an expired deadline: it is reported, and the VM and its lanes are
  // stopped, as the module's state may be half updated.
  if (watchdogSlot->disarm()) {
    report(formatTimeoutMessage(budgetMs()));
    stopLanesAfterTimeout();
    report("script stopped: its module may have been interrupted mid-update");
  }
  watchdogArmed = false;
}

void WasmScriptingVM::stopLanesAfterTimeout() {
  stopped = true;
  if (jobLanes)
    for (const rcp<WasmJob>& job : jobLanes->jobs) job->stop();
  if (workerLanes)
    for (const rcp<WasmWorker>& worker : workerLanes->workers) worker->stop();
  if (processorLanes)
    for (const rcp<WasmProcessor>& processor : processorLanes->processors) processor->stop();
}

void WasmScriptingVM::shiftDeadlinesAfterBlocking(const HostWaitScope& wait) {
  double overrun = 0;
  // Time within the allowance is charged to the script; the excess is given back. Allowance 0.05 s
  // and a wait of 0.08 s shift deadlines by 30000000 ns. A zero or infinite allowance shifts
  // nothing.
  if (std::isfinite(wait.allowance) && wait.allowance > 0)
    overrun = double(steadyNowNs() - wait.start) / 1e9 - wait.allowance;
  int64_t shift = overrun < 0 ? 0 : int64_t(overrun * 1e9);
  // Puts the saved watchdog deadline back even when the shift is 0.
  if (wait.savedDeadline > 0 && watchdogSlot) {
    int64_t d = wait.savedDeadline + shift;
    watchdogSlot->deadline = d;
    ScriptWatchdog::instance().wakeFor(d);
  }
  if (overrun > 0 && wait.vm) {
    // INT64_MAX means no deadline; adding to it would overflow.
    if (threadDeadline() != INT64_MAX) setThreadDeadline(threadDeadline() + shift);
    if (fuelShift && fuel) {
      // Rounded up to whole milliseconds, so an overrun of 30.4 ms is passed to the module as 31.
      double ms = std::ceil(overrun * 1000), ignored = 0;
      callExportNumbers("__riveFuelShift", &ms, 1, &ignored);
    }
  }
}

// --- output ---

void WasmScriptingVM::printLine(WasmScriptingVM* vm, const char* text, size_t length) {
  // Without a VM, a lane running on this thread takes the line; otherwise the thread's callback or
  // stdout does.
  if (WasmLane* lane = vm ? nullptr : currentWasmLane()) {
    lane->writeConsole(reinterpret_cast<const uint8_t*>(text), length, false);
    return;
  }
  const std::function<void(const char*, size_t)>* callback = vm ? &vm->printCallback : threadPrintCallback();
  if (callback && *callback) {
    (*callback)(text, length);
    (*callback)("\n", 1);
    return;
  }
  std::fwrite(text, 1, length, stdout);
  std::fputc('\n', stdout);
}

void WasmScriptingVM::printLineFormatted(WasmScriptingVM* vm, const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 255 characters plus the terminator.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  printLine(vm, buffer, std::strlen(buffer));
}

void WasmScriptingVM::startConsoleTimer(const std::string& label) {
  // Starting a label that already runs restarts it.
  consoleTimers[label] = std::chrono::steady_clock::now();
}

std::string WasmScriptingVM::consoleTimerText(const std::string& label, bool end) {
  // The rive:: prefix is needed: inside the class the bare name finds this method, not the free
  // function.
  return rive::consoleTimerText(consoleTimers, label, end);
}

}  // namespace rive
