// "rive_image_v1": the images a module draws with, and asynchronous decoding
// of encoded bytes, delivered to the module's "host_image_decoded" or
// "host_image_decode_failed". Images from the file's assets need the asset
// lookup of shader modules; until it exists "from_asset" stays unlinked.
#include "host_natives.h"

#include "host_objects.h"
#include "wasm_scripting_vm.h"

namespace rive {

namespace {

RenderImage* imageOf(WasmScriptingVM* vm, int32_t handle) {
  auto* record = vm ? vm->handles.get<HostImage>(uint32_t(handle), HostHandleKind::image) : nullptr;
  return record ? record->image.get() : nullptr;
}

int32_t width(wasm_exec_env_t env, int32_t handle) {
  RenderImage* image = imageOf(hostVM(env), handle);
  return image ? image->width() : 0;
}

int32_t height(wasm_exec_env_t env, int32_t handle) {
  RenderImage* image = imageOf(hostVM(env), handle);
  return image ? image->height() : 0;
}

void release(wasm_exec_env_t env, int32_t handle) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->releaseHandle(uint32_t(handle), HostHandleKind::image);
}

int32_t decode(wasm_exec_env_t env, const uint8_t* bytes, uint32_t length, int32_t requestId) {
  WasmScriptingVM* vm = hostVM(env);
  if (!vm || length == 0) return 0;
  vm->queueImageDecode(bytes, length, requestId);
  return 1;
}

void decodeCancel(wasm_exec_env_t env, int32_t requestId) {
  if (WasmScriptingVM* vm = hostVM(env)) vm->cancelImageDecode(requestId);
}

NativeSymbol gImage[] = {
    {"width", reinterpret_cast<void*>(width), "(i)i", nullptr},
    {"height", reinterpret_cast<void*>(height), "(i)i", nullptr},
    {"release", reinterpret_cast<void*>(release), "(i)", nullptr},
    {"decode", reinterpret_cast<void*>(decode), "(*~i)i", nullptr},
    {"decode_cancel", reinterpret_cast<void*>(decodeCancel), "(i)", nullptr},
};

}  // namespace

HostNativeTable imageNatives() { return hostTable("rive_image_v1", gImage); }

}  // namespace rive
