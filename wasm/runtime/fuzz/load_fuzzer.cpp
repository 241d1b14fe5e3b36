// libFuzzer target for the loader: any bytes are loaded, and what loads is
// instantiated with its start-up functions stopped by the budget at entry.
#include "wasm_export.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
int stopStartup(wasm_exec_env_t env, int32_t active, void*) {
  if (active) wasm_exec_env_set_budget_exceeded(env);
  return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    wasm_runtime_init();
    wasm_runtime_set_exec_env_hook(stopStartup, nullptr);
    return true;
  }();
  (void)started;
  std::vector<uint8_t> bytes(data, data + size);
  char error[128];
  wasm_module_t module = wasm_runtime_load(bytes.data(), uint32_t(bytes.size()), error, sizeof error);
  if (!module) {
    if (std::strncmp(error, "WASM module load failed: ", 25) != 0) __builtin_trap();
    return 0;
  }
  int32_t n = wasm_runtime_get_export_count(module);
  for (int32_t i = 0; i < n; ++i) {
    wasm_export_t e;
    wasm_runtime_get_export_type(module, i, &e);
  }
  wasm_module_inst_t inst = wasm_runtime_instantiate(module, 16 * 1024, 0, error, sizeof error);
  if (inst) wasm_runtime_deinstantiate(inst);
  wasm_runtime_unload(module);
  return 0;
}
