// What the natives of "rive_gpu_v1" share: the GPU interface a VM reaches,
// the records behind its handles, and the report of a refused make operation.
#pragma once

#include "host_handle_table.h"
#include "wasm_export.h"

#include "rive/refcnt.hpp"
#include "rive/renderer/ore/ore_context.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace rive {

class WasmScriptingVM;

// The ore context of the VM's factory (its own, else its render context's); none without one.
ore::Context* gpuContextOf(WasmScriptingVM* vm);

// Behind a GPU buffer handle; the other GPU handles hold one reference to
// their ore object and nothing else.
struct HostGpuBuffer {
  rcp<ore::Buffer> buffer;
  bool immutable = false;
};

// Adds the object under `kind`, the handle taking the reference; 0 (the
// reference dropped) when the table is full.
template <class T>
int32_t addGpuHandle(HostHandleTable& handles, HostHandleKind kind, rcp<T> object) {
  T* raw = object.release();
  uint32_t handle = handles.add(kind, raw);
  if (!handle) raw->unref();
  return int32_t(handle);
}

// Drops what a handle of kinds 14 to 23 holds.
void destroyGpuHandleObject(HostHandleKind kind, void* object);
// A render pass record: an unfinished pass is finished (an inline one runs) first.
void destroyRenderPass(void* object);

// The render passes: the rows of the module's pass natives, the sequence
// number the next pass of the VM's context gets, and the finish (newest
// first) of the passes begun from `mark` on that a module call left open.
std::vector<NativeSymbol> gpuPassRows();
// The rows of the shader-module natives and of the canvas and view natives.
std::vector<NativeSymbol> gpuShaderRows();
std::vector<NativeSymbol> gpuCanvasRows();
void destroyGpuCanvas(void* object);
uint64_t gpuPassMark(WasmScriptingVM* vm);
void finishGpuPassesFrom(WasmScriptingVM* vm, uint64_t mark);

// A little-endian record from module memory, read by byte offset.
struct GpuRecord {
  const uint8_t* bytes;
  uint32_t length;
  uint32_t u32(uint32_t offset) const {
    uint32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  }
  int32_t i32(uint32_t offset) const { return int32_t(u32(offset)); }
  float f32(uint32_t offset) const {
    float v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  }
};

}  // namespace rive
