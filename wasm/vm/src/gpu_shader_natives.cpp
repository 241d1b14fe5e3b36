// "rive_gpu_v1", its shader modules: the scene file's shader assets found by
// name, their bytes and ids, GPU shader modules made from them for the
// backend kind the device takes, and bind-group layouts derived from modules.
#include "gpu_natives.h"

#include "host_natives.h"
#include "host_objects.h"
#include "script_output.h"
#include "wasm_scripting_vm.h"

#include "rive/assets/shader_asset.hpp"
#include "rive/renderer/ore/ore_layouts.hpp"
#include "rive/scripting/shader_sections.hpp"

#include <cstring>

namespace rive {

namespace {

// The cast rests on the type key given to the search, and a null result passes through it
// unchanged.
ShaderAsset* shaderAsset(WasmScriptingVM* vm, int32_t context, const uint8_t* name, uint32_t length) {
  HostStringArg arg(vm, name, length);
  FileAsset* asset = findContextAsset(vm, context, std::string_view(arg.text, arg.length), ShaderAsset::TypeKey);
  return static_cast<ShaderAsset*>(asset);
}

// Null for 0, a released handle or a handle of another kind. The pointer is borrowed from the
// handle table, with no reference taken here.
ore::ShaderModule* liveModule(WasmScriptingVM* vm, int32_t handle) {
  return vm->handles.get<ore::ShaderModule>(uint32_t(handle), HostHandleKind::shaderModule);
}

// Answers 0 without a GPU context. Otherwise it is the same backend type that
// shaderModuleFromAsset picks entries by.
int32_t shaderTarget(wasm_exec_env_t env) {
  ore::Context* context = gpuContextOf(hostVM(env));
  return context ? int32_t(context->backendType()) : 0;
}

// Always answers the full size, so a module can ask first and fetch afterwards. With a body of 100
// bytes, a capacity of 64 writes nothing and returns 100; a second call with 100 copies it all.
int32_t shaderAssetBytes(wasm_exec_env_t env, int32_t context, const uint8_t* name, uint32_t length, uint8_t* out,
                         uint32_t capacity) {
  WasmScriptingVM* vm = hostVM(env);
  ShaderAsset* asset = vm ? shaderAsset(vm, context, name, length) : nullptr;
  // A bundle that waits for its signature, or did not parse, has no bytes to give.
  if (!asset || !asset->parsed()) return 0;
  const Span<const uint8_t> bytes = asset->body();
  // All or nothing: a body that does not fit is not cut short. The runtime has checked `capacity`
  // bytes at `out`, so this test also keeps the copy inside module memory.
  if (capacity >= bytes.size() && !bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
  return int32_t(bytes.size());
}

// Does not ask whether the asset parsed, so an asset that yields no bytes above still answers its
// id. 0 means that no asset was found.
int32_t shaderAssetId(wasm_exec_env_t env, int32_t context, const uint8_t* name, uint32_t length) {
  WasmScriptingVM* vm = hostVM(env);
  ShaderAsset* asset = vm ? shaderAsset(vm, context, name, length) : nullptr;
  return asset ? int32_t(asset->assetId()) : 0;
}

// The module of entry `index`: its own module where entries carry code, else
// the one module that all entries share.
int32_t shaderModuleFromAsset(wasm_exec_env_t env, int32_t objectContext, const uint8_t* name, uint32_t length,
                              int32_t index) {
  WasmScriptingVM* vm = hostVM(env);
  ore::Context* context = gpuContextOf(vm);
  ShaderAsset* asset = context ? shaderAsset(vm, objectContext, name, length) : nullptr;
  if (!asset || index < 0) return 0;
  rcp<ore::ShaderModule> made;
  bool tried = false;
  // Each call covers the entries from `first` up to `first + count`. The callback answers false
  // once it has tried the range that holds `index`, and true for the others.
  forEachShaderEntry(
      context->backendType(), *asset,
      [&](const ore::ShaderModuleDesc& desc, size_t first, size_t count, const std::vector<ParsedShaderEntry>&) {
        // With first 2 and count 3, indices 2 to 4 match and 5 does not. `index` was checked to be
        // non-negative above, so the cast to size_t keeps its value.
        if (size_t(index) < first || size_t(index) >= first + count) return true;
        // Drops any older error, so that a failure reported below belongs to this module.
        context->clearLastError();
        made = context->makeShaderModule(desc);
        tried = true;
        return false;
      });
  // `tried` tells the two empty results apart: an index that no entry has gives a quiet 0, while a
  // module that could not be made is reported.
  if (!tried) return 0;
  if (!made) {
    vm->reportGpuFailure(context, "Shader");
    return 0;
  }
  return addGpuHandle(vm->handles, HostHandleKind::shaderModule, std::move(made));
}

// A null layout becomes 0 without using up a handle slot.
int32_t layoutHandle(WasmScriptingVM* vm, rcp<ore::BindGroupLayout> layout) {
  return layout ? addGpuHandle(vm->handles, HostHandleKind::bindGroupLayout, std::move(layout)) : 0;
}

int32_t layoutFromShader(wasm_exec_env_t env, int32_t module, int32_t group, void* cells, uint32_t count) {
  // Runs before the context is looked up, so a bad cell range raises its exception even where
  // there is no GPU context.
  uint8_t* bindings = hostCells(env, cells, count);
  WasmScriptingVM* vm = hostVM(env);
  ore::Context* context = gpuContextOf(vm);
  ore::ShaderModule* shader = context && bindings ? liveModule(vm, module) : nullptr;
  if (!shader) return 0;
  // Copied out because module memory may be unaligned for 32-bit reads. `count` is in cells, hence
  // the factor 4.
  std::vector<uint32_t> dynamic(count);
  if (count) std::memcpy(dynamic.data(), bindings, size_t(count) * 4);
  return layoutHandle(
      vm, ore::makeLayoutFromShaderModule(context, shader, uint32_t(group), dynamic.data(), uint32_t(dynamic.size())));
}

// The vertex module must be live; the fragment one 0 or live.
bool stageModules(WasmScriptingVM* vm, int32_t vertex, int32_t fragment, ore::ShaderModule** vs,
                  ore::ShaderModule** fs) {
  *vs = liveModule(vm, vertex);
  *fs = fragment ? liveModule(vm, fragment) : nullptr;
  // A fragment handle that is not 0 but finds nothing fails the call; it is not taken as "no
  // fragment stage".
  return *vs && (fragment == 0 || *fs);
}

int32_t layoutFromShaders(wasm_exec_env_t env, int32_t vertex, int32_t fragment, int32_t group, void* cells,
                          uint32_t count) {
  uint8_t* bindings = hostCells(env, cells, count);
  WasmScriptingVM* vm = hostVM(env);
  ore::Context* context = gpuContextOf(vm);
  ore::ShaderModule *vs, *fs;
  // stageModules comes last and sets both pointers, even when it fails; they hold no value before
  // that.
  if (!context || !bindings || !stageModules(vm, vertex, fragment, &vs, &fs)) return 0;
  std::vector<uint32_t> dynamic(count);
  if (count) std::memcpy(dynamic.data(), bindings, size_t(count) * 4);
  const ore::BindingTable merged = ore::mergeModuleBindings(vs, fs);
  return layoutHandle(vm, ore::makeLayoutFromShader(context, merged, uint32_t(group), dynamic.data(),
                                                    uint32_t(dynamic.size()), vs, fs, nullptr, nullptr));
}

// Uses only the bindings of the two named entry points, where layoutFromShaders merges those of
// whole modules. It passes no dynamic bindings.
int32_t layoutFromEntries(wasm_exec_env_t env, int32_t vertex, const uint8_t* vertexName, uint32_t vertexLength,
                          int32_t fragment, const uint8_t* fragmentName, uint32_t fragmentLength, int32_t group) {
  WasmScriptingVM* vm = hostVM(env);
  ore::Context* context = gpuContextOf(vm);
  ore::ShaderModule *vs, *fs;
  if (!context || !stageModules(vm, vertex, fragment, &vs, &fs)) return 0;
  HostStringArg vertexArg(vm, vertexName, vertexLength), fragmentArg(vm, fragmentName, fragmentLength);
  // Owned copies, because the calls below take terminated strings while the arguments come as text
  // and length.
  const std::string vertexEntry(vertexArg.text, vertexArg.length), fragmentEntry(fragmentArg.text, fragmentArg.length);
  const ore::BindingTable table = ore::collectPipelineBindings(vs, vertexEntry.c_str(), fs, fragmentEntry.c_str());
  bool used = false;
  // A group that neither entry point uses gives 0 rather than an empty layout. If the table has
  // groups 0 and 2, asking for 1 ends here.
  for (const ore::BindingEntry& entry : table.entries) used |= entry.group == uint32_t(group);
  if (!used) return 0;
  return layoutHandle(vm, ore::makeLayoutFromShader(context, table, uint32_t(group), nullptr, 0, vs, fs,
                                                    vertexEntry.c_str(), fragmentEntry.c_str()));
}

// The cast drops the function's type, so `sig` must match its parameters after `env`: i is a
// 32-bit integer, * a checked pointer, ~ the byte length of the pointer before it.
#define SHADER_NATIVE(name, fn, sig) \
  { name, reinterpret_cast<void*>(fn), sig, nullptr }
NativeSymbol gShader[] = {
    SHADER_NATIVE("shader_target", shaderTarget, "()i"),
    SHADER_NATIVE("shader_asset_bytes", shaderAssetBytes, "(i*~*~)i"),
    SHADER_NATIVE("shader_asset_id", shaderAssetId, "(i*~)i"),
    SHADER_NATIVE("shader_module_from_asset", shaderModuleFromAsset, "(i*~i)i"),
    SHADER_NATIVE("bind_group_layout_from_shader", layoutFromShader, "(ii*~)i"),
    SHADER_NATIVE("bind_group_layout_from_shaders", layoutFromShaders, "(iii*~)i"),
    SHADER_NATIVE("bind_group_layout_from_entries", layoutFromEntries, "(i*~i*~i)i"),
};
#undef SHADER_NATIVE

}  // namespace

// Hands out a copy of the rows. WAMR keeps the array it is given at registration, so the
// registered storage must stay alive.
std::vector<NativeSymbol> gpuShaderRows() { return std::vector<NativeSymbol>(std::begin(gShader), std::end(gShader)); }

}  // namespace rive
