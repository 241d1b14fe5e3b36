/*
 * Registers the import tables of the host modules with the wasm runtime and holds checks and
 * copies that natives share. Cell pointers go through hostCells, as in readHostFloats; a refused
 * range leaves an exception pending, so the native must return without touching the cells.
 */
#include "host_natives.h"

#include "script_output.h"
#include "wasm_scripting_vm.h"

#include <cstdio>
#include <cstring>

namespace rive {

bool registerHostNatives() {
  const HostNativeTable tables[] = {
      rtNatives(),         testNatives(),          netNatives(),    fileNatives(),    rendererNatives(),
      transitionNatives(), paintNatives(),         shaderNatives(), pathNatives(),    bufferNatives(),
      mat4Natives(),       meshInstancesNatives(), imageNatives(),  measureNatives(), artboardNatives(),
      dataNatives(),       fontNatives(),          textNatives(),   canvasNatives(),  blobNatives(),
      sharedNatives(),     lanesNatives(),         jobsNatives(),   gpuNatives(),     audioNatives()};
  for (const HostNativeTable& t : tables) {
    // The marker must be in the rows before they are registered.
    if (t.leaf)
      for (uint32_t i = 0; i < t.count; ++i) t.rows[i].attachment = wasm_runtime_get_leaf_native_marker();
    if (!wasm_runtime_register_natives(t.module, t.rows, t.count)) return false;
  }
  return true;
}

bool readHostFloats(wasm_exec_env_t env, void* cells, uint32_t count, float* out) {
  uint8_t* p = hostCells(env, cells, count);
  if (!p) return false;
  if (count) std::memcpy(out, p, size_t(count) * 4);
  return true;
}

// Null is refused even for a count of 0. The product is widened first: 0x40000001 cells would wrap
// to 4 bytes in 32 bits.
uint8_t* hostCells(wasm_exec_env_t env, void* cells, uint32_t count) {
  wasm_module_inst_t inst = wasm_runtime_get_module_inst(env);
  if (cells && wasm_runtime_validate_native_addr(inst, cells, uint64_t(count) * 4)) return static_cast<uint8_t*>(cells);
  wasm_runtime_set_exception(inst, "out of bounds memory access");
  return nullptr;
}

bool checkHostEnum(wasm_exec_env_t env, uint32_t value, uint32_t count, const char* name) {
  if (value < count) return true;
  char text[64];
  std::snprintf(text, sizeof text, "%u is not a valid %s", value, name);
  if (WasmScriptingVM* vm = hostVM(env))
    vm->setError(text);
  else
    wasm_runtime_set_exception(wasm_runtime_get_module_inst(env), text);
  return false;
}

// The result can exceed what was written: 10 bytes of UTF-8 into a capacity of 4 writes 4 and
// returns 10. A null `dest` only measures.
uint32_t writeHostString(const WasmScriptingVM* vm, uint8_t* dest, uint32_t capacity, const char* text, size_t length) {
  if (vm && vm->utf16HostStrings) return uint32_t(utf8ToUtf16(text, length, dest, dest ? capacity : 0));
  if (dest && capacity) std::memcpy(dest, text, length < capacity ? length : capacity);
  return uint32_t(length);
}

}  // namespace rive
