// "rive_buffer_v1": vertex and index buffers of image meshes, made through
// the VM's factory; "rive_mesh_instances_v1": the per-instance records of
// instanced image meshes, written from module memory.
#include "host_natives.h"

#include "host_objects.h"
#include "wasm_scripting_vm.h"

#include "rive/factory.hpp"

#include <cstring>
#include <new>

namespace rive {

namespace {

// What one buffer or instance list of a module may hold; larger asks are
// refused like any the factory cannot meet.
constexpr uint32_t kBufferByteLimit = 256u << 20;
constexpr uint32_t kInstanceLimit = 1u << 20;  // 48 MiB of records

// Returns 0 for a refused request. The two numbers are cast to the enums only after checkHostEnum
// has accepted them, and the size limit is tested before the factory is asked.
int32_t newBuffer(wasm_exec_env_t env, uint32_t type, uint32_t flags, uint32_t size) {
  WasmScriptingVM* vm = hostVM(env);
  if (!vm || !checkHostEnum(env, type, 2, "RenderBufferType") || !checkHostEnum(env, flags, 2, "RenderBufferFlags") ||
      !vm->factory || size > kBufferByteLimit)
    return 0;
  // The size is the module's: one it cannot have is refused, not fatal.
  rcp<RenderBuffer> buffer;
  // A failed allocation leaves the buffer null, which becomes 0 below, so the script can go on
  // without the buffer.
  try {
    buffer = vm->factory->makeRenderBuffer(RenderBufferType(type), RenderBufferFlags(flags), size);
  } catch (const std::bad_alloc&) {
  }
  return buffer ? addHostRecord(vm->handles, HostHandleKind::renderBuffer, new HostRenderBuffer{std::move(buffer)}) : 0;
}

// Replaces the whole content: the length must equal the buffer's size exactly, and any other
// length is ignored without an error.
void updateBuffer(wasm_exec_env_t env, int32_t handle, const uint8_t* bytes, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  auto* record = vm ? vm->handles.get<HostRenderBuffer>(uint32_t(handle), HostHandleKind::renderBuffer) : nullptr;
  if (!record || !record->buffer || length != record->buffer->sizeInBytes()) return;
  if (record->updated) {
    vm->setError("RenderBuffer: a buffer mapped once at initialization takes one update");
    return;
  }
  RenderBuffer& buffer = *record->buffer;
  // Bit 0 of the flags marks a buffer that may be mapped only once. Only such a buffer is recorded
  // as updated, so the others can be updated again and again.
  record->updated = (uint8_t(buffer.flags()) & 1) != 0;
  if (void* mapped = buffer.map()) {
    // An empty update skips the copy but still unmaps, so that every successful map is paired with
    // an unmap.
    if (length) std::memcpy(mapped, bytes, length);
    buffer.unmap();
  }
}

void releaseBuffer(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::renderBuffer);
}

NativeSymbol gBuffer[] = {
    {"new", reinterpret_cast<void*>(newBuffer), "(iii)i", nullptr},
    {"update", reinterpret_cast<void*>(updateBuffer), "(i*~)", nullptr},
    {"release", reinterpret_cast<void*>(releaseBuffer), "(i)", nullptr},
};

// The pointer belongs to the record and is valid only until the handle is released.
ImageMeshInstances* instancesOf(WasmScriptingVM* vm, int32_t handle) {
  auto* record = vm ? vm->handles.get<HostMeshInstances>(uint32_t(handle), HostHandleKind::meshInstances) : nullptr;
  return record ? record->instances.get() : nullptr;
}

// The count is limited before the factory is called, and an allocation that still fails gives 0,
// as in newBuffer().
int32_t newInstances(wasm_exec_env_t env, uint32_t count) {
  WasmScriptingVM* vm = hostVM(env);
  if (!vm || !vm->factory || count > kInstanceLimit) return 0;
  rcp<ImageMeshInstances> instances;
  try {
    instances = vm->factory->makeImageMeshInstances(count);
  } catch (const std::bad_alloc&) {
  }
  return instances
             ? addHostRecord(vm->handles, HostHandleKind::meshInstances, new HostMeshInstances{std::move(instances)})
             : 0;
}

// A count over the limit or a failed allocation leaves the list unchanged, and the script is not
// told.
void resizeInstances(wasm_exec_env_t env, int32_t handle, uint32_t count) {
  ImageMeshInstances* instances = instancesOf(hostVM(env), handle);
  if (!instances || count > kInstanceLimit) return;
  try {
    instances->resize(count);
  } catch (const std::bad_alloc&) {
    return;  // the records stay as they were
  }
  // Called only after the resize succeeded, as the early return above skips it.
  instances->touched();
}

// The records are copied byte for byte, so the script must lay them out exactly like this struct.
constexpr uint32_t kInstanceBytes = sizeof(ImageMeshInstances::Instance);

void updateInstances(wasm_exec_env_t env, int32_t handle, uint32_t first, const uint8_t* bytes, uint32_t length) {
  ImageMeshInstances* instances = instancesOf(hostVM(env), handle);
  // Only whole records are taken. With records of 48 bytes, 96 bytes are two records and 100 bytes
  // are refused.
  if (!instances || length % kInstanceBytes != 0) return;
  const uint64_t records = length / kInstanceBytes;
  // The first test keeps the subtraction from wrapping below zero. With 4 records and first at 3,
  // one record fits and two are not copied at all, rather than cut short.
  if (first <= instances->count() && records <= instances->count() - first && length)
    std::memcpy(instances->data() + first, bytes, length);
  instances->touched();
}

void releaseInstances(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::meshInstances);
}

NativeSymbol gInstances[] = {
    {"new", reinterpret_cast<void*>(newInstances), "(i)i", nullptr},
    {"resize", reinterpret_cast<void*>(resizeInstances), "(ii)", nullptr},
    {"update", reinterpret_cast<void*>(updateInstances), "(ii*~)", nullptr},
    {"release", reinterpret_cast<void*>(releaseInstances), "(i)", nullptr},
};

}  // namespace

HostNativeTable bufferNatives() { return hostTable("rive_buffer_v1", gBuffer, true); }
HostNativeTable meshInstancesNatives() { return hostTable("rive_mesh_instances_v1", gInstances); }

}  // namespace rive
