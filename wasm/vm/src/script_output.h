// Strings that cross between a script module and the host, trace lines, the
// date and the calendar record. Modules that export "__riveUtf16Strings" pass
// UTF-16LE strings, converted here to UTF-8.
#pragma once

#include "wasm_export.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <cstdint>
#include <ctime>
#include <string>

namespace rive {

class WasmScriptingVM;

// Bytes the UTF-16LE form of the UTF-8 text needs, whatever the capacity;
// writes only the units that fit whole.
size_t utf8ToUtf16(const char* text, size_t length, uint8_t* dest, size_t capacity);

// One string argument of a native, as UTF-8: the module's bytes themselves,
// or their conversion from UTF-16LE (short ones into the inline buffer).
struct HostStringArg {
  HostStringArg(WasmScriptingVM* vm, const uint8_t* bytes, size_t length);
  HostStringArg(const HostStringArg&) = delete;
  HostStringArg& operator=(const HostStringArg&) = delete;
  std::string str() const { return std::string(text, length); }

  const char* text = nullptr;
  size_t length = 0;
  bool usedHeap = false;

 private:
  char m_inline[196];
  std::string m_heap;
};

// The length-prefixed string at a module offset of the calling native's VM.
std::string readConsoleString(wasm_exec_env_t env, uint32_t offset);
void logConsoleTimer(WasmScriptingVM* vm, const std::string& label, bool end);
// label + ": <ms>ms" (three decimals) for a running timer, which `end`
// removes; "Timer '<label>' does not exist" for another.
std::string consoleTimerText(std::map<std::string, std::chrono::steady_clock::time_point>& timers,
                             const std::string& label, bool end);

// "trace: <message>" and the first min(count, 5) numbers.
std::string traceText(const std::string& message, int32_t count, const double numbers[5]);
void traceLine(WasmScriptingVM* vm, const std::string& message, int32_t count, const double numbers[5]);

// Milliseconds since 1970, or RIVE_WASM_FIXED_DATE as read on the first call.
double wasmDateNow();
// Steady-clock milliseconds, or 0 while RIVE_WASM_FIXED_DATE is set (read on every call).
double wasmSteadyNowMs();

// Writes the calendar record (40 of 44 checked bytes) at the offset.
void localtimeImport(wasm_exec_env_t env, uint32_t offset, const std::tm& record, int32_t utcOffsetSeconds);

}  // namespace rive
