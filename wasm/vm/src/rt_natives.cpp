// "rive_rt_v1": logging, script errors and budget reports, the redraw
// request of a scripted object, clocks, the local time zone and the
// debugging hooks.
#include "host_natives.h"

#include "script_output.h"
#include "wasm_scripting_vm.h"

#include "rive/interfaces/scripted_object.hpp"

#include <cmath>
#include <ctime>

namespace rive {

namespace {

// The integer argument is part of the import's signature but is not used.
void log(wasm_exec_env_t env, int32_t, const uint8_t* text, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  HostStringArg arg(vm, text, length);  // both fall back to the VM being instantiated
  WasmScriptingVM::printLine(vm, arg.text, arg.length);
}

void markNeedsUpdate(wasm_exec_env_t env, int32_t context) {
  // A handle that no longer resolves to an object context is ignored without an error.
  if (WasmScriptingVM* vm = hostVM(env))
    if (auto* object = vm->handles.get<ScriptedObject>(uint32_t(context), HostHandleKind::objectContext))
      object->markNeedsUpdate();
}

void budgetExceeded(wasm_exec_env_t env, int32_t ms) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  // With no VM to carry the error, the exception is set on the module instance itself, so the
  // running call still traps when this native returns.
  if (!vm) {
    wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), "execution exceeded timeout");
    return;
  }
  vm->report(formatTimeoutMessage(ms));
  // Marks the stop as a timeout that has already been reported, while setError below supplies the
  // error that ends the call.
  vm->timeoutReported = true;
  vm->setError("execution exceeded timeout");
}

void error(wasm_exec_env_t env, const uint8_t* text, uint32_t length) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  if (!vm) {
    wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), "script threw");
    return;
  }
  // Converts a UTF-16LE message to UTF-8 when the module uses such strings; str() then hands
  // setError a copy that does not depend on module memory.
  HostStringArg arg(vm, text, length);
  // Set only on this path, which tells a script's own throw from the timeout that budgetExceeded
  // raises.
  vm->scriptErrorThrown = true;
  vm->setError(arg.str());
}

double now(wasm_exec_env_t) { return wasmSteadyNowMs(); }

double dateNow(wasm_exec_env_t) { return wasmDateNow(); }

// The debug hooks can run while a module is still being instantiated, when hostVM may find
// nothing; the VM under construction then stands in. The result can still be null.
WasmScriptingVM* debugVM(wasm_exec_env_t env) {
  WasmScriptingVM* vm = hostVM(env);
  return vm ? vm : vmBeingInstantiated();
}
void debugEnter(wasm_exec_env_t env, int32_t a, int32_t b) {
  WasmScriptingVM* vm = debugVM(env);
  if (vm && vm->debugObserver) vm->debugObserver->enter(*vm, a, b);
}
int32_t debugLine(wasm_exec_env_t env, int32_t value) {
  WasmScriptingVM* vm = debugVM(env);
  // Returns 1 only if an observer is attached and its line() returned true; with no VM or no
  // observer the answer is 0.
  return vm && vm->debugObserver && vm->debugObserver->line(*vm, value) ? 1 : 0;
}
void debugLeave(wasm_exec_env_t env) {
  WasmScriptingVM* vm = debugVM(env);
  if (vm && vm->debugObserver) vm->debugObserver->leave(*vm);
}

// Seconds since 1970 to local broken-down time; false outside the host's range.
bool localAt(double seconds, std::time_t& t, std::tm& local) {
  // The limit lies just under 2^63, about 9.22e18, so the cast to int64_t below is defined. NaN
  // and infinities are refused first. trunc rounds towards zero, so -1.5 becomes -1.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9.2e18) return false;
  t = std::time_t(int64_t(std::trunc(seconds)));
  return localtime_r(&t, &local) != nullptr;
}

int32_t utcOffset(wasm_exec_env_t, double seconds) {
  std::time_t t;
  std::tm local{};
  if (!localAt(seconds, t, local)) return 0;
  std::tm asUtc = local;
  // Reading the local calendar fields as if they were UTC shifts them by exactly the offset. For t
  // = 0 in a zone one hour ahead, the fields say 01:00, timegm gives 3600 and the result is 3600.
  // An unrepresentable time also returns 0, like UTC itself.
  return int32_t(timegm(&asUtc) - t);
}

int32_t isDst(wasm_exec_env_t, double seconds) {
  std::time_t t;
  std::tm local{};
  // tm_isdst is negative when the information is not available, which counts as no daylight saving
  // time.
  return localAt(seconds, t, local) && local.tm_isdst > 0 ? 1 : 0;
}

int32_t zoneName(wasm_exec_env_t env, double seconds, uint8_t* out, uint32_t capacity) {
  std::time_t t;
  std::tm local{};
  if (!localAt(seconds, t, local)) return 0;
  char name[64];
  // strftime returns 0 if the name and its terminator do not fit, and the name is then passed on
  // as empty.
  size_t length = std::strftime(name, sizeof name, "%Z", &local);
  return int32_t(writeHostString(hostVM(env), out, capacity, name, length));
}

// F is a 64-bit float. "*~" is a pointer followed by its byte length, which the runtime
// bounds-checks and turns into a native address before the call; these two letters must therefore
// stay together and match a pointer and a uint32_t.
NativeSymbol gRt[] = {
    {"log", reinterpret_cast<void*>(log), "(i*~)", nullptr},
    {"mark_needs_update", reinterpret_cast<void*>(markNeedsUpdate), "(i)", nullptr},
    {"budget_exceeded", reinterpret_cast<void*>(budgetExceeded), "(i)", nullptr},
    {"error", reinterpret_cast<void*>(error), "(*~)", nullptr},
    {"now", reinterpret_cast<void*>(now), "()F", nullptr},
    {"date_now", reinterpret_cast<void*>(dateNow), "()F", nullptr},
    {"debug_enter", reinterpret_cast<void*>(debugEnter), "(ii)", nullptr},
    {"debug_line", reinterpret_cast<void*>(debugLine), "(i)i", nullptr},
    {"debug_leave", reinterpret_cast<void*>(debugLeave), "()", nullptr},
    {"utc_offset", reinterpret_cast<void*>(utcOffset), "(F)i", nullptr},
    {"is_dst", reinterpret_cast<void*>(isDst), "(F)i", nullptr},
    {"zone_name", reinterpret_cast<void*>(zoneName), "(F*~)i", nullptr},
};

}  // namespace

HostNativeTable rtNatives() { return {"rive_rt_v1", gRt, sizeof gRt / sizeof gRt[0]}; }

}  // namespace rive
