// Test support: script VMs started from WAT modules, with their output and
// error reports captured, and the "test" import module whose natives reach
// back into the VM that calls them.
#pragma once

#include "wasm_scripting_vm.h"
#include "wat.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace vmtest {

using rive::WasmScriptingVM;

// A module with a Luau state handle of 1 and two pages of memory exported as
// "memory"; `imports` come first, as the text format wants.
inline std::string module(const std::string& body, const std::string& imports = "") {
  return "(module " + imports +
         "\n (memory (export \"memory\") 2)"
         "\n (func (export \"host_newstate\") (result i32) i32.const 1)\n" +
         body + ")";
}

// A bump allocator at 4096 that records the sizes it was asked for in
// memory at 1024 (count) and 1028... (sizes), and a "free" that counts
// its calls at 1020.
inline const char* kMalloc = R"(
 (global $top (mut i32) (i32.const 4096))
 (func (export "malloc") (param i32) (result i32) (local i32)
   (i32.store (i32.add (i32.const 1028) (i32.shl (i32.load (i32.const 1024)) (i32.const 2))) (local.get 0))
   (i32.store (i32.const 1024) (i32.add (i32.load (i32.const 1024)) (i32.const 1)))
   global.get $top local.set 1
   (global.set $top (i32.and (i32.add (i32.add (global.get $top) (local.get 0)) (i32.const 7)) (i32.const -8)))
   local.get 1)
 (func (export "free") (param i32)
   (i32.store (i32.const 1020) (i32.add (i32.load (i32.const 1020)) (i32.const 1))))
)";

struct Started {
  std::unique_ptr<WasmScriptingVM> vm;
  std::string error;                 // the caller's error text
  std::vector<std::string> reports;  // what reached the error callback
  std::string printed;               // the print callback's calls, concatenated
  std::vector<std::string> prints;   // each call of the print callback

  WasmScriptingVM* operator->() { return vm.get(); }
  uint32_t call(const char* name, std::vector<uint32_t> args = {}) {
    uint32_t result = 0xDEAD;
    int code = vm->callExport(name, uint32_t(args.size()), args.data(), &result);
    EXPECT_EQ(code, rive::kExportRan) << name;
    return result;
  }
  int code(const char* name, std::vector<uint32_t> args = {}) {
    uint32_t result = 0;
    return vm->callExport(name, uint32_t(args.size()), args.data(), &result);
  }
  uint32_t u32At(uint32_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, vm->memoryAt(offset, 4), 4);
    return v;
  }
  bool reported(const std::string& text) const {
    for (const auto& r : reports)
      if (r == text) return true;
    return false;
  }
};

// Starts a VM; with `callbacks` the VM-created hook installs an error
// callback that collects reports (as the engine's hook does).
std::unique_ptr<Started> start(const std::vector<uint8_t>& bytes, bool callbacks = true);
inline std::unique_ptr<Started> startWat(const std::string& text, bool callbacks = true) {
  return start(wamr_test::wat(text), callbacks);
}

// Sets an environment variable (time zone settings re-read) for one scope
// and puts the old value back.
struct ScopedEnv {
  const char* name;
  std::string saved;
  bool had;
  ScopedEnv(const char* n, const char* value) : name(n), had(std::getenv(n) != nullptr) {
    if (had) saved = std::getenv(n);
    setenv(n, value, 1);
    tzset();
  }
  ~ScopedEnv() {
    had ? setenv(name, saved.c_str(), 1) : unsetenv(name);
    tzset();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
};

// Registers the "test" natives once per process.
void registerTestNatives();

}  // namespace vmtest
