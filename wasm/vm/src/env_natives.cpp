// The natives that the runtime start registers. Here: the "env" console,
// trace, date and local-time imports and the budget native of "rive_rt_v1";
// the host import modules of the scene register beside them.
#include "natives.h"

#include "script_output.h"
#include "wasm_scripting_vm.h"

#include <ctime>

namespace rive {

namespace {

void consoleLog(wasm_exec_env_t env, int32_t offset) {
  std::string text = readConsoleString(env, uint32_t(offset));
  WasmScriptingVM::printLine(vmFromExecEnv(env), text.data(), text.size());
}

void consoleTime(wasm_exec_env_t env, int32_t offset) {
  if (WasmScriptingVM* vm = vmFromExecEnv(env)) vm->startConsoleTimer(readConsoleString(env, uint32_t(offset)));
}
void consoleTimeLog(wasm_exec_env_t env, int32_t offset) {
  logConsoleTimer(vmFromExecEnv(env), readConsoleString(env, uint32_t(offset)), false);
}
void consoleTimeEnd(wasm_exec_env_t env, int32_t offset) {
  logConsoleTimer(vmFromExecEnv(env), readConsoleString(env, uint32_t(offset)), true);
}

void trace(wasm_exec_env_t env, int32_t message, int32_t count, double a, double b, double c, double d, double e) {
  const double numbers[5] = {a, b, c, d, e};
  traceLine(vmFromExecEnv(env), readConsoleString(env, uint32_t(message)), count, numbers);
}

double dateNow(wasm_exec_env_t) { return wasmDateNow(); }

void localtimeJs(wasm_exec_env_t env, int32_t low, int32_t high, int32_t record) {
  std::time_t t = std::time_t((int64_t(high) << 32) | uint32_t(low));
  std::tm local{};
  if (!localtime_r(&t, &local)) return;
  std::tm asUtc = local;
  int32_t offset = int32_t(timegm(&asUtc) - t);
  localtimeImport(env, uint32_t(record), local, offset);
}

void budgetExceeded(wasm_exec_env_t env, int32_t ms) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  if (!vm) {
    wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), "execution exceeded timeout");
    return;
  }
  vm->report(formatTimeoutMessage(ms));
  vm->timeoutReported = true;
  vm->setError("execution exceeded timeout");
}

NativeSymbol gEnv[] = {
    {"console.log", reinterpret_cast<void*>(consoleLog), "(i)", nullptr},
    {"console.debug", reinterpret_cast<void*>(consoleLog), "(i)", nullptr},
    {"console.info", reinterpret_cast<void*>(consoleLog), "(i)", nullptr},
    {"console.warn", reinterpret_cast<void*>(consoleLog), "(i)", nullptr},
    {"console.error", reinterpret_cast<void*>(consoleLog), "(i)", nullptr},
    {"console.time", reinterpret_cast<void*>(consoleTime), "(i)", nullptr},
    {"console.timeLog", reinterpret_cast<void*>(consoleTimeLog), "(i)", nullptr},
    {"console.timeEnd", reinterpret_cast<void*>(consoleTimeEnd), "(i)", nullptr},
    {"trace", reinterpret_cast<void*>(trace), "(iiFFFFF)", nullptr},
    {"emscripten_date_now", reinterpret_cast<void*>(dateNow), "()F", nullptr},
    {"_localtime_js", reinterpret_cast<void*>(localtimeJs), "(iii)", nullptr},
};

NativeSymbol gRt[] = {
    {"budget_exceeded", reinterpret_cast<void*>(budgetExceeded), "(i)", nullptr},
};

}  // namespace

bool registerWasmNatives() {
  wasm_runtime_register_natives("env", gEnv, sizeof gEnv / sizeof gEnv[0]);
  return wasm_runtime_register_natives("rive_rt_v1", gRt, sizeof gRt / sizeof gRt[0]);
}

}  // namespace rive
