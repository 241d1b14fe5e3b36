// The natives that the runtime start registers. Here: the "env" console,
// trace, date and local-time imports and the budget native of "rive_rt_v1";
// the host import modules of the scene register beside them.
#include "natives.h"

#include "script_output.h"
#include "wasm_scripting_vm.h"

#include <chrono>
#include <cstdio>
#include <cstring>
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

// invoke_vii (table index, a, b): the protected call of modules whose errors
// are long jumps. A long jump (the trap "rive-longjmp") ends at the call that
// invoke_vii made: the shadow stack goes back to where it was and the module
// learns of the jump through setThrew.
void invokeVii(wasm_exec_env_t env, int32_t index, int32_t a, int32_t b) {
  auto* vm = static_cast<WasmScriptingVM*>(wasm_runtime_get_user_data(env));
  wasm_module_inst_t inst = wasm_runtime_get_module_inst(env);
  if (!vm) {
    wasm_runtime_set_exception(inst, "script module invoke at start");
    return;
  }
  uint32_t sp = 0;
  vm->callExport("emscripten_stack_get_current", 0, nullptr, &sp);
  uint32_t cells[2] = {uint32_t(a), uint32_t(b)};
  if (wasm_runtime_call_indirect(env, uint32_t(index), 2, cells)) return;
  const char* exception = wasm_runtime_get_exception(inst);
  if (!exception || !std::strstr(exception, "rive-longjmp")) return;  // a trap: it goes on unwinding
  wasm_runtime_clear_exception(inst);
  uint32_t ignored = 0, threw[2] = {1, 0};
  vm->callExport("_emscripten_stack_restore", 1, &sp, &ignored);
  vm->callExport("setThrew", 2, threw, &ignored);
}

void throwLongjmp(wasm_exec_env_t env) { wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), "rive-longjmp"); }

// WASI output: descriptor 2 to standard error, the others to the VM's print
// callback (or standard output).
int32_t fdWrite(wasm_exec_env_t env, int32_t fd, uint32_t iovs, int32_t count, uint32_t written) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  if (!vm) {
    wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), "script module import without a vm");
    return 28;
  }
  uint8_t* vector = vm->memoryAt(iovs, uint32_t(count) * 8);
  if (!vector || !vm->memoryAt(written, 4)) return 28;
  uint32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint32_t at, length;
    std::memcpy(&at, vector + 8 * i, 4);
    std::memcpy(&length, vector + 8 * i + 4, 4);
    if (!length) continue;
    const uint8_t* bytes = vm->memoryAt(at, length);
    if (!bytes) continue;
    if (fd == 2)
      std::fwrite(bytes, 1, length, stderr);
    else if (vm->printCallback)
      vm->printCallback(reinterpret_cast<const char*>(bytes), length);
    else
      std::fwrite(bytes, 1, length, stdout);
    total += length;
  }
  std::memcpy(vm->memoryAt(written, 4), &total, 4);
  return 0;
}
int32_t fdSeek(wasm_exec_env_t, int32_t, int64_t, int32_t, int32_t) { return 70; }
int32_t fdClose(wasm_exec_env_t, int32_t) { return 0; }

// clock_time_get (clock, precision, time out): realtime and monotonic clocks in nanoseconds.
int32_t clockTimeGet(wasm_exec_env_t env, int32_t clock, int64_t, uint32_t out) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  uint8_t* p = vm ? vm->memoryAt(out, 8) : nullptr;
  if (!p) return 28;
  uint64_t ns = 0;
  if (clock == 0)
    ns = uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count());
  else
    ns = uint64_t(steadyNowNs());
  std::memcpy(p, &ns, 8);
  return 0;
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
    {"invoke_vii", reinterpret_cast<void*>(invokeVii), "(iii)", nullptr},
    {"_emscripten_throw_longjmp", reinterpret_cast<void*>(throwLongjmp), "()", nullptr},
};

NativeSymbol gWasi[] = {
    {"fd_write", reinterpret_cast<void*>(fdWrite), "(iiii)i", nullptr},
    {"fd_seek", reinterpret_cast<void*>(fdSeek), "(iIii)i", nullptr},
    {"fd_close", reinterpret_cast<void*>(fdClose), "(i)i", nullptr},
    {"clock_time_get", reinterpret_cast<void*>(clockTimeGet), "(iIi)i", nullptr},
};

NativeSymbol gRt[] = {
    {"budget_exceeded", reinterpret_cast<void*>(budgetExceeded), "(i)", nullptr},
};

}  // namespace

bool registerWasmNatives() {
  wasm_runtime_register_natives("env", gEnv, sizeof gEnv / sizeof gEnv[0]);
  wasm_runtime_register_natives("wasi_snapshot_preview1", gWasi, sizeof gWasi / sizeof gWasi[0]);
  return wasm_runtime_register_natives("rive_rt_v1", gRt, sizeof gRt / sizeof gRt[0]);
}

}  // namespace rive
