// The natives that the runtime start registers. Here: the "env" imports
// (console, trace, clocks, assertions and exceptions, long jumps, memory,
// time conversion and stubs) and "wasi_snapshot_preview1"; the host import
// modules of the scene (host_natives.h) register after them.
#include "natives.h"

#include "host_natives.h"
#include "wasm_lane.h"

#include "script_output.h"
#include "wasm_scripting_vm.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace rive {

namespace {

// On a lane the console imports write the lane's console: UTF-16LE texts,
// length-prefixed; a text outside memory writes nothing.
bool laneConsoleText(wasm_exec_env_t env, int32_t offset, std::string& text) {
  // Both stay at these values unless the lookup below succeeds, so the conversion never sees an
  // unset pointer.
  const uint8_t* bytes = nullptr;
  uint32_t length = 0;
  if (!wasmLengthPrefixedBytes(wasm_runtime_get_module_inst(env), uint32_t(offset), bytes, length)) return false;
  text = laneTextToUtf8(bytes, length, true);
  return true;
}

// Serves console.timeLog and console.timeEnd on a lane; the end flag tells them apart. It works on
// the timers that consoleTime filled, and a label that cannot be read writes no line at all.
void laneConsoleTimer(WasmLane& lane, wasm_exec_env_t env, int32_t offset, bool end) {
  std::string label;
  if (!laneConsoleText(env, offset, label)) return;
  lane.writeConsole(consoleTimerText(lane.consoleTimers(), label, end));
}

// Five imports share this function: console.log, debug, info, warn and error. The level is
// therefore not known here, and a warning prints like a plain log line. A lane takes precedence:
// the VM's output is used only when no lane is current.
void consoleLog(wasm_exec_env_t env, int32_t offset) {
  if (WasmLane* lane = currentWasmLane()) {
    std::string text;
    if (laneConsoleText(env, offset, text)) lane->writeConsole(text);
    return;
  }
  std::string text = readConsoleString(env, uint32_t(offset));
  WasmScriptingVM::printLine(vmFromExecEnv(env), text.data(), text.size());
}

void consoleTime(wasm_exec_env_t env, int32_t offset) {
  if (WasmLane* lane = currentWasmLane()) {
    std::string label;
    // Starting a label that already runs restarts it, because the assignment replaces the old
    // start time. The steady clock keeps elapsed times right when the wall clock is adjusted.
    if (laneConsoleText(env, offset, label)) lane->consoleTimers()[label] = std::chrono::steady_clock::now();
    return;
  }
  if (WasmScriptingVM* vm = vmFromExecEnv(env)) vm->startConsoleTimer(readConsoleString(env, uint32_t(offset)));
}
void consoleTimeLog(wasm_exec_env_t env, int32_t offset) {
  // The lane branch must return, or the line would also go to the VM's console.
  if (WasmLane* lane = currentWasmLane()) return laneConsoleTimer(*lane, env, offset, false);
  logConsoleTimer(vmFromExecEnv(env), readConsoleString(env, uint32_t(offset)), false);
}
void consoleTimeEnd(wasm_exec_env_t env, int32_t offset) {
  if (WasmLane* lane = currentWasmLane()) return laneConsoleTimer(*lane, env, offset, true);
  logConsoleTimer(vmFromExecEnv(env), readConsoleString(env, uint32_t(offset)), true);
}

// The import signature is fixed at five doubles, so the module passes all five whatever it uses,
// and count travels with the array to tell traceLine how many were meant.
void trace(wasm_exec_env_t env, int32_t message, int32_t count, double a, double b, double c, double d, double e) {
  const double numbers[5] = {a, b, c, d, e};
  traceLine(vmFromExecEnv(env), readConsoleString(env, uint32_t(message)), count, numbers);
}

double dateNow(wasm_exec_env_t) { return wasmDateNow(); }

void localtimeJs(wasm_exec_env_t env, int32_t low, int32_t high, int32_t record) {
  // The 64-bit time arrives as two 32-bit halves. The low half must go through uint32_t: with high
  // 0 and low -1 the result is 4294967295, while a signed low half would set all the upper bits
  // and give -1.
  std::time_t t = std::time_t((int64_t(high) << 32) | uint32_t(low));
  std::tm local{};
  if (!localtime_r(&t, &local)) return;
  // timegm may normalise the fields it is given, so it works on a copy and the record is written
  // from the untouched local time.
  std::tm asUtc = local;
  // Reading the local fields as if they were UTC and subtracting the real time gives the seconds
  // east of UTC. At t = 0 in a zone two hours ahead, the local clock shows 02:00, timegm gives
  // 7200, and the offset is 7200.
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
  // The stack position must be taken before the call: a long jump leaves the module's frames
  // without running their epilogues, so nothing else would bring the shadow stack back.
  uint32_t sp = 0;
  vm->callExport("emscripten_stack_get_current", 0, nullptr, &sp);
  uint32_t cells[2] = {uint32_t(a), uint32_t(b)};
  // A true result means the function returned normally and balanced its own stack, so nothing is
  // restored.
  if (wasm_runtime_call_indirect(env, uint32_t(index), 2, cells)) return;
  const char* exception = wasm_runtime_get_exception(inst);
  // A substring search is needed because the runtime puts its own prefix before the text that
  // throwLongjmp set.
  if (!exception || !std::strstr(exception, "rive-longjmp")) return;  // a trap: it goes on unwinding
  // The exception has to be cleared, or it would still be pending when this native returns and
  // would unwind the caller too. It comes before the two exports so that they run on an instance
  // without a pending exception.
  wasm_runtime_clear_exception(inst);
  uint32_t ignored = 0, threw[2] = {1, 0};
  // The stack is restored first, so that setThrew and the code after the invoke run at the depth
  // saved above. The arguments 1 and 0 then mark that a jump happened; the module's code after the
  // invoke tests that mark.
  vm->callExport("_emscripten_stack_restore", 1, &sp, &ignored);
  vm->callExport("setThrew", 2, threw, &ignored);
}

// Setting the exception does not stop this function; the runtime unwinds the module once it
// returns. The text must match the one invokeVii searches for. Without an invokeVii further up the
// stack, the jump ends the whole host call like any other trap.
void throwLongjmp(wasm_exec_env_t env) {
  wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), "rive-longjmp");
}

// The VM, or null with the call trapped.
WasmScriptingVM* vmOrTrap(wasm_exec_env_t env) {
  // Callers must return at once on null, since setting an exception only takes effect after the
  // native has returned.
  WasmScriptingVM* vm = vmFromExecEnv(env);
  if (!vm) wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), "script module import without a vm");
  return vm;
}

// WASI output: descriptor 2 to standard error, the others to the VM's print
// callback (or standard output).
int32_t fdWrite(wasm_exec_env_t env, int32_t fd, uint32_t iovs, int32_t count, uint32_t written) {
  WasmScriptingVM* vm = vmOrTrap(env);
  if (!vm) return 28;
  // A count whose vector would pass 4 GiB must not wrap into a short check.
  uint8_t* vector = uint32_t(count) <= 0x1FFFFFFF ? vm->memoryAt(iovs, uint32_t(count) * 8) : nullptr;
  // A negative count lands here as well, since -1 becomes 4294967295 when unsigned. The largest
  // count let through needs 0x1FFFFFFF * 8 = 4294967288 bytes; one more would wrap to 0.
  if (!vector) wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), "out of bounds memory access");
  // The result slot is checked before anything is printed, so a call with a bad slot produces no
  // output.
  if (!vector || !vm->memoryAt(written, 4)) return 28;
  uint32_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    // Each vector entry is eight bytes, the address and then the length, so entry 1 has its
    // address at byte 8 and its length at byte 12. The copies avoid relying on the module's
    // alignment.
    uint32_t at, length;
    std::memcpy(&at, vector + 8 * i, 4);
    std::memcpy(&length, vector + 8 * i + 4, 4);
    // An empty entry ends here, so its address is never looked at.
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
  // The slot passed its check before the loop, and since wasm memory never shrinks it is still in
  // range. It is looked up again instead of being kept across the print callback.
  std::memcpy(vm->memoryAt(written, 4), &total, 4);
  return 0;
}
// Every seek is refused with a nonzero error code, so the module has to treat its descriptors as
// plain streams.
int32_t fdSeek(wasm_exec_env_t, int32_t, int64_t, int32_t, int32_t) { return 70; }
// Reports success without closing anything; the host's own streams stay open for later writes.
int32_t fdClose(wasm_exec_env_t, int32_t) { return 0; }

// clock_time_get (clock, precision, time out): realtime and monotonic clocks in nanoseconds.
int32_t clockTimeGet(wasm_exec_env_t env, int32_t clock, int64_t, uint32_t out) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  // One null pointer stands for both a missing VM and an output address outside memory. Unlike
  // fdWrite, this returns an error code without trapping the module.
  uint8_t* p = vm ? vm->memoryAt(out, 8) : nullptr;
  if (!p) return 28;
  uint64_t ns = 0;
  // Clock 0 is the wall clock. Any other id, not just the monotonic one, gets the steady clock.
  // The requested precision is ignored.
  if (clock == 0)
    ns = uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
  else
    ns = uint64_t(steadyNowNs());
  std::memcpy(p, &ns, 8);
  return 0;
}

// The NUL-terminated text at a module offset, or "?" when there is none.
std::string textOrUnknown(WasmScriptingVM* vm, uint32_t offset) {
  // Offset 0 is a readable address in wasm memory, so a null pointer from the module would not
  // fail by itself and has to be tested for. Accepting a null VM lets callers build a message
  // without checking first.
  const char* text = offset && vm ? vm->cStringAt(offset) : nullptr;
  return text ? text : "?";
}

// The details go into the report, while the exception text stays fixed. The trap lacks the
// long-jump text, so invokeVii does not stop it.
void assertFail(wasm_exec_env_t env, uint32_t condition, uint32_t file, int32_t line, uint32_t function) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  WasmScriptingVM::report(vm, "module assertion failed: " + textOrUnknown(vm, condition) + " (" +
                                  textOrUnknown(vm, file) + ":" + std::to_string(line) + ", " +
                                  textOrUnknown(vm, function) + ")");
  wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), "module assertion failed");
}

// No handler is searched for: a C++ throw in a module is reported and then ends as a trap, which
// invokeVii lets pass. The pointers arrive already converted to host addresses, but a plain * in
// the signature carries no length, so the eight bytes of the record need their own check.
void cxaThrow(wasm_exec_env_t env, uint8_t*, uint8_t* typeInfo, int32_t) {
  WasmScriptingVM* vm = vmFromExecEnv(env);
  wasm_module_inst_t inst = wasm_runtime_get_module_inst(env);
  std::string name = "?";
  // The type-information record holds the name's offset in bytes 4-7.
  if (vm && wasm_runtime_validate_native_addr(inst, typeInfo, 8)) {
    uint32_t at;
    std::memcpy(&at, typeInfo + 4, 4);
    // The name is printed as the record stores it, in mangled form; a zero or unreadable offset
    // leaves the question mark.
    name = textOrUnknown(vm, at);
  }
  WasmScriptingVM::report(vm, "[wasm] C++ exception thrown: " + name);
  wasm_runtime_set_exception(inst, "c++ exception");
}

// The trap ends the running call. As its text is not the long-jump one, a protected call does not
// swallow it.
void abortJs(wasm_exec_env_t env) {
  wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), "script module abort");
}

double getNow(wasm_exec_env_t) { return wasmSteadyNowMs(); }
// Only the presence of the variable counts, not its value. With it set, each run gets the same
// seed and is repeatable; otherwise the seed follows the steady clock.
double seed(wasm_exec_env_t) { return std::getenv("RIVE_WASM_FIXED_DATE") ? 1.0 : double(steadyNowNs()); }

void memcpyJs(wasm_exec_env_t env, uint32_t dest, uint32_t src, uint32_t count) {
  WasmScriptingVM* vm = vmOrTrap(env);
  if (!vm) return;
  wasm_module_inst_t inst = wasm_runtime_get_module_inst(env);
  // Both ranges are checked before any byte moves, so a refused copy leaves memory as it was.
  if (!wasm_runtime_validate_app_addr(inst, dest, count) || !wasm_runtime_validate_app_addr(inst, src, count)) {
    wasm_runtime_set_exception(inst, "script module memcpy out of bounds");
    return;
  }
  // memmove permits the two ranges to overlap, and a zero count touches no address.
  if (count) std::memmove(vm->memoryAt(dest, count), vm->memoryAt(src, count), count);
}

int32_t resizeHeap(wasm_exec_env_t env, uint32_t requested) {
  wasm_module_inst_t inst = wasm_runtime_get_module_inst(env);
  wasm_memory_inst_t memory = wasm_runtime_get_default_memory(inst);
  if (!memory) return 0;
  // The byte size is rounded up to whole 64 KiB pages: 65536 bytes need one page, 65537 need two.
  // The sum is done in 64 bits because a request near 4 GiB would overflow 32 bits and come out as
  // a tiny page count.
  uint64_t want = (uint64_t(requested) + 65535) / 65536, have = wasm_memory_get_cur_page_count(memory);
  // A memory that is already large enough counts as success and is never shrunk. The early return
  // also keeps the unsigned subtraction below from wrapping.
  if (want <= have) return 1;
  return wasm_runtime_enlarge_memory(inst, want - have) ? 1 : 0;
}

void tzsetJs(wasm_exec_env_t env, uint32_t timezone, uint32_t daylight, uint32_t stdName, uint32_t dstName) {
  WasmScriptingVM* vm = vmOrTrap(env);
  if (!vm) return;
  // Must come before the next lines: it fills the C library's timezone, daylight and tzname that
  // they read.
  tzset();
  // The parameters hide the C globals of the same names, hence the leading colons. The value
  // counts seconds west of UTC, the opposite sign to the offset in localtimeJs: one hour ahead of
  // UTC gives -3600.
  int32_t west = int32_t(::timezone), dst = ::daylight ? 1 : 0;
  // The arrays start zeroed and at most 16 characters are copied, so byte 17 remains a terminator
  // however long the zone name is.
  char names[2][17] = {};
  for (int i = 0; i < 2; ++i)
    if (tzname[i]) std::strncpy(names[i], tzname[i], 16);
  // The writes stop at the first one that fails, and earlier ones stay in place. Each name goes
  // out as the full 17 bytes, so the module's buffers must have that much room even for a short
  // name.
  if (vm->writeMemory(timezone, &west, 4) && vm->writeMemory(daylight, &dst, 4) &&
      vm->writeMemory(stdName, names[0], 17))
    vm->writeMemory(dstName, names[1], 17);
}

void gmtimeJs(wasm_exec_env_t env, int32_t low, int32_t high, int32_t record) {
  std::time_t t = std::time_t((int64_t(high) << 32) | uint32_t(low));
  std::tm utc{};
  if (!gmtime_r(&t, &utc)) return;
  // The record has the same layout as for local time, so the same writer serves, with an offset of
  // 0 for UTC.
  localtimeImport(env, uint32_t(record), utc, 0);
}

// strftime over the record's first nine fields; 0 when it does not fit or
// an argument cannot be read.
int32_t strftimeImport(wasm_exec_env_t env, uint32_t buffer, uint32_t size, uint32_t format, uint32_t record) {
  WasmScriptingVM* vm = vmOrTrap(env);
  if (!vm || size == 0) return 0;
  const char* pattern = vm->cStringAt(format);
  const uint8_t* fields = vm->memoryAt(record, 36);
  uint8_t* out = vm->memoryAt(buffer, size);
  if (!pattern || !fields || !out) return 0;
  int32_t w[9];
  std::memcpy(w, fields, sizeof w);
  std::tm t{};
  // The fields follow the conventions of the C struct and need no shifting: March 2024 arrives as
  // month 2 and year 124.
  t.tm_sec = w[0], t.tm_min = w[1], t.tm_hour = w[2], t.tm_mday = w[3], t.tm_mon = w[4], t.tm_year = w[5];
  // Casting to unsigned in the check below lets one comparison refuse negative values too, since
  // -1 becomes 4294967295.
  t.tm_wday = w[6], t.tm_yday = w[7], t.tm_isdst = w[8];
  // The host routine indexes tables with some fields: out of range is refused.
  if (uint32_t(t.tm_mon) > 11 || uint32_t(t.tm_wday) > 6 || uint32_t(t.tm_yday) > 365) return 0;
  // The result excludes the terminator, which still needs room: "%Y" for 2024 gives 4 with a size
  // of 5, but 0 with a size of 4.
  return int32_t(std::strftime(reinterpret_cast<char*>(out), size, pattern, &t));
}
// The locale argument is ignored; the text comes out in the host's current C locale.
int32_t strftimeL(wasm_exec_env_t env, uint32_t buffer, uint32_t size, uint32_t format, uint32_t record, int32_t) {
  return strftimeImport(env, buffer, size, format, record);
}

// Stubs for modules that still reference parts of the scene runtime.
int32_t stubI_I(wasm_exec_env_t, int32_t) { return 0; }
void stubII(wasm_exec_env_t, int32_t, int32_t) {}
void stubIIII(wasm_exec_env_t, int32_t, int32_t, int32_t, int32_t) {}
int32_t stubII_I(wasm_exec_env_t, int32_t, int32_t) { return 0; }

int32_t environSizesGet(wasm_exec_env_t env, uint8_t* count, uint8_t* size) {
  // The pointers come through plain * signatures without a length, so each four-byte slot is
  // checked here before it is written.
  wasm_module_inst_t inst = wasm_runtime_get_module_inst(env);
  if (!wasm_runtime_validate_native_addr(inst, count, 4) || !wasm_runtime_validate_native_addr(inst, size, 4)) {
    wasm_runtime_set_exception(inst, "out of bounds memory access");
    return 21;
  }
  std::memset(count, 0, 4);
  std::memset(size, 0, 4);
  return 0;
}
// environSizesGet has announced zero variables and zero bytes, so there is nothing to write and
// success is the right answer.
int32_t environGet(wasm_exec_env_t, uint8_t*, uint8_t*) { return 0; }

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
    {"__assert_fail", reinterpret_cast<void*>(assertFail), "(iiii)", nullptr},
    {"__cxa_throw", reinterpret_cast<void*>(cxaThrow), "(**i)", nullptr},
    {"_abort_js", reinterpret_cast<void*>(abortJs), "()", nullptr},
    {"emscripten_get_now", reinterpret_cast<void*>(getNow), "()F", nullptr},
    {"seed", reinterpret_cast<void*>(seed), "()F", nullptr},
    {"_emscripten_memcpy_js", reinterpret_cast<void*>(memcpyJs), "(iii)", nullptr},
    {"emscripten_resize_heap", reinterpret_cast<void*>(resizeHeap), "(i)i", nullptr},
    {"_tzset_js", reinterpret_cast<void*>(tzsetJs), "(iiii)", nullptr},
    {"_gmtime_js", reinterpret_cast<void*>(gmtimeJs), "(iii)", nullptr},
    {"strftime", reinterpret_cast<void*>(strftimeImport), "(iiii)i", nullptr},
    {"strftime_l", reinterpret_cast<void*>(strftimeL), "(iiiii)i", nullptr},
    {"_ZN4rive12CoreUintType11deserializeERNS_12BinaryReaderE", reinterpret_cast<void*>(stubI_I), "(i)i", nullptr},
    {"_ZN4rive13CoreBytesType11deserializeERNS_12BinaryReaderE", reinterpret_cast<void*>(stubII), "(ii)", nullptr},
    {"_ZN4rive14CoreStringType11deserializeERNS_12BinaryReaderE", reinterpret_cast<void*>(stubII), "(ii)", nullptr},
    {"_ZN4rive3gpu13RenderContext24makeDeferredRenderCanvasEjj", reinterpret_cast<void*>(stubIIII), "(iiii)", nullptr},
    {"_ZN4rive3gpu13RenderContext16makeRenderCanvasEjj", reinterpret_cast<void*>(stubIIII), "(iiii)", nullptr},
    {"_ZN4rive3gpu13RenderContext10beginFrameERKNS1_15FrameDescriptorE", reinterpret_cast<void*>(stubII), "(ii)",
     nullptr},
    {"_ZN4rive12RiveRendererC1EPNS_3gpu13RenderContextE", reinterpret_cast<void*>(stubII_I), "(ii)i", nullptr},
    {"_ZN4rive3gpu13RenderContext5flushERKNS1_14FlushResourcesE", reinterpret_cast<void*>(stubII), "(ii)", nullptr},
    {"_ZN4rive17BackboardImporter12addFileAssetENS_3rcpINS_9FileAssetEEE", reinterpret_cast<void*>(stubII), "(ii)",
     nullptr},
};

// fd_write and clock_time_get declare their addresses as i, so they receive module offsets and
// convert them through the VM. The two environ rows use * and receive host addresses.
NativeSymbol gWasi[] = {
    {"fd_write", reinterpret_cast<void*>(fdWrite), "(iiii)i", nullptr},
    {"fd_seek", reinterpret_cast<void*>(fdSeek), "(iIii)i", nullptr},
    {"fd_close", reinterpret_cast<void*>(fdClose), "(i)i", nullptr},
    {"clock_time_get", reinterpret_cast<void*>(clockTimeGet), "(iIi)i", nullptr},
    {"environ_sizes_get", reinterpret_cast<void*>(environSizesGet), "(**)i", nullptr},
    {"environ_get", reinterpret_cast<void*>(environGet), "(**)i", nullptr},
};

}  // namespace

bool registerWasmNatives() {
  // Registration has to come after the runtime is initialised and before modules that import these
  // names are loaded, because imports are linked against what is registered by then.
  wasm_runtime_register_natives("env", gEnv, sizeof gEnv / sizeof gEnv[0]);
  wasm_runtime_register_natives("wasi_snapshot_preview1", gWasi, sizeof gWasi / sizeof gWasi[0]);
  // Only this step decides the result. On failure the two tables above stay registered and the
  // lane natives are not added.
  if (!registerHostNatives()) return false;
  registerLaneNatives();  // its result decides nothing
  return true;
}

}  // namespace rive
