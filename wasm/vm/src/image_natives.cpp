// "rive_image_v1": the images a module draws with, from the scene file's
// image assets or decoded asynchronously from encoded bytes (delivered to the
// module's "host_image_decoded" or "host_image_decode_failed"), and
// "rive_blob_v1": the bytes of the file's blob assets.
#include "host_natives.h"

#include "host_objects.h"
#include "script_output.h"
#include "wasm_scripting_vm.h"

#include "rive/assets/blob_asset.hpp"
#include "rive/assets/image_asset.hpp"

#include <cstring>

namespace rive {

namespace {

RenderImage* imageOf(WasmScriptingVM* vm, int32_t handle) {
  auto* record = vm ? vm->handles.get<HostImage>(uint32_t(handle), HostHandleKind::image) : nullptr;
  return record ? record->image.get() : nullptr;
}

int32_t fromAsset(wasm_exec_env_t env, int32_t context, const uint8_t* name, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  HostStringArg arg(vm, name, length);
  // The first image asset of the name only: a later one is not tried.
  FileAsset* asset = findContextAsset(vm, context, std::string_view(arg.text, arg.length), ImageAsset::TypeKey);
  RenderImage* image = asset ? static_cast<ImageAsset*>(asset)->renderImage() : nullptr;
  return image ? addHostRecord(vm->handles, HostHandleKind::image, new HostImage{ref_rcp(image)}) : 0;
}

// Only blob assets reach it.
bool assetHasBytes(const FileAsset& asset) { return !static_cast<const BlobAsset&>(asset).bytes().empty(); }

// The first blob asset of the name that holds bytes.
int32_t blobAssetBytes(wasm_exec_env_t env, int32_t context, const uint8_t* name, uint32_t length, uint8_t* out,
                       uint32_t capacity) {
  WasmScriptingVM* vm = hostVM(env);
  HostStringArg arg(vm, name, length);
  FileAsset* asset =
      findContextAsset(vm, context, std::string_view(arg.text, arg.length), BlobAsset::TypeKey, assetHasBytes);
  if (!asset) return 0;
  const Span<const uint8_t> bytes = static_cast<BlobAsset*>(asset)->bytes();
  if (capacity >= bytes.size()) std::memcpy(out, bytes.data(), bytes.size());
  return int32_t(bytes.size());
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
    {"from_asset", reinterpret_cast<void*>(fromAsset), "(i*~)i", nullptr},
    {"width", reinterpret_cast<void*>(width), "(i)i", nullptr},
    {"height", reinterpret_cast<void*>(height), "(i)i", nullptr},
    {"release", reinterpret_cast<void*>(release), "(i)", nullptr},
    {"decode", reinterpret_cast<void*>(decode), "(*~i)i", nullptr},
    {"decode_cancel", reinterpret_cast<void*>(decodeCancel), "(i)", nullptr},
};

NativeSymbol gBlob[] = {
    {"asset_bytes", reinterpret_cast<void*>(blobAssetBytes), "(i*~*~)i", nullptr},
};

}  // namespace

HostNativeTable imageNatives() { return hostTable("rive_image_v1", gImage); }
HostNativeTable blobNatives() { return hostTable("rive_blob_v1", gBlob); }

}  // namespace rive
