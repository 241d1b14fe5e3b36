// What the host import modules share: the registration of their tables, the
// plain VM lookup, the checks of cell ranges and enumeration values, and the
// strings that natives write out. Each module's natives live in their own
// file (rt_natives.cpp …).
#pragma once

#include "host_handle_table.h"
#include "wasm_export.h"

#include "rive/refcnt.hpp"

#include <cstddef>
#include <cstdint>

namespace rive {

class AudioSource;
class RawPath;
class WasmScriptingVM;

// Registers the host import modules, in order; false at the first refusal.
bool registerHostNatives();
// The rows of one module, for registerHostNatives. Leaf tables are called
// without a native frame: their natives never call back into the module.
struct HostNativeTable {
  const char* module;
  NativeSymbol* rows;
  uint32_t count;
  bool leaf = false;
};
template <size_t N>
HostNativeTable hostTable(const char* module, NativeSymbol (&rows)[N], bool leaf = false) {
  return {module, rows, uint32_t(N), leaf};
}
HostNativeTable rtNatives();
HostNativeTable testNatives();
HostNativeTable netNatives();
HostNativeTable fileNatives();
HostNativeTable rendererNatives();
HostNativeTable transitionNatives();
HostNativeTable paintNatives();
HostNativeTable shaderNatives();
HostNativeTable pathNatives();
HostNativeTable measureNatives();
HostNativeTable bufferNatives();
HostNativeTable meshInstancesNatives();
HostNativeTable mat4Natives();
HostNativeTable imageNatives();
HostNativeTable blobNatives();
HostNativeTable artboardNatives();
HostNativeTable dataNatives();
HostNativeTable fontNatives();
HostNativeTable textNatives();
HostNativeTable canvasNatives();
HostNativeTable sharedNatives();
HostNativeTable lanesNatives();
HostNativeTable jobsNatives();
HostNativeTable gpuNatives();
HostNativeTable audioNatives();
// Frees the record of an audio source or sound handle.
void destroyAudioRecord(HostHandleKind kind, void* object);
// A new audio source handle with a reference to `source`; 0 for none.
int32_t addAudioSourceHandle(WasmScriptingVM& vm, rcp<AudioSource> source);
// The release row of both the font and the data module.
void releaseFont(wasm_exec_env_t env, int32_t handle);

// The plain rule: the VM is the exec env's user data, or none.
inline WasmScriptingVM* hostVM(wasm_exec_env_t env) {
  return static_cast<WasmScriptingVM*>(wasm_runtime_get_user_data(env));
}

// A `*~` pair that counts 32-bit cells: the runtime checked `count` bytes,
// this checks all 4·count. Null, with the module's "out of bounds memory
// access" pending, when they do not lie inside memory.
uint8_t* hostCells(wasm_exec_env_t env, void* cells, uint32_t count);

// Adds a record that the handle owns; 0, with the record freed, when the
// table is full.
template <class T>
int32_t addHostRecord(HostHandleTable& handles, HostHandleKind kind, T* record) {
  uint32_t handle = handles.add(kind, record);
  if (!handle) delete record;
  return int32_t(handle);
}

// `count` floats at a module pointer, copied out (module memory may be
// unaligned); false, with "out of bounds memory access" pending, when the
// cells do not lie inside memory.
bool readHostFloats(wasm_exec_env_t env, void* cells, uint32_t count, float* out);

// Module geometry (verb bytes the runtime checked, float cells checked
// here) into `out`; false when the cells lie outside memory or the arrays
// disagree, either trapping.
bool readHostGeometry(wasm_exec_env_t env, WasmScriptingVM& vm, const uint8_t* verbs, uint32_t verbCount, void* points,
                      uint32_t floatCount, RawPath& out);

// False, with "%u is not a valid %s" raised through the VM (or straight on
// the instance without one), when `value` is not below `count`.
bool checkHostEnum(wasm_exec_env_t env, uint32_t value, uint32_t count, const char* name);

// Writes `text` (UTF-8) into a module buffer as the module wants host
// strings: UTF-8, or UTF-16LE with whole units only. Answers the bytes the
// whole text needs; nothing is terminated.
uint32_t writeHostString(const WasmScriptingVM* vm, uint8_t* dest, uint32_t capacity, const char* text, size_t length);

}  // namespace rive
