// The engine's side of the script hosts: every import gets a Luau host and
// WebAssembly VMs whose output lands in the engine's log, and unverified
// script assets are registered by the engine itself when the host allows
// unsigned scripts.
#include <cstdint>
#include <string>
#include <vector>

#include "lua.h"
#include "rive/assets/script_asset.hpp"
#include "rive/scripting/logging_scripting_context.hpp"
#include "rive/scripting/script_module_host.hpp"
#include "scene_engine.h"
#include "script_log.h"
#include "wasm_scripting_vm.h"
#include "wic_image.h"

namespace ulvo {
namespace {
// Scripts' decodeImage: the platform decoder (premultiplied RGBA).
bool decodeScriptImage(const uint8_t* bytes, size_t size, std::vector<uint8_t>& pixels, uint32_t& width,
                       uint32_t& height) {
  return size <= UINT32_MAX && decodeImageWic(bytes, static_cast<uint32_t>(size), pixels, width, height);
}
}  // namespace

rive::rcp<rive::ScriptingVM> makeScriptingVM(SceneEngine* engine, rive::Factory* factory, size_t memoryLimit) {
  if (!engine) return nullptr;
  // The VM lives with its file, which may outlast a moment of the engine's
  // teardown: the callback holds the log weakly.
  std::weak_ptr<ScriptLog> log = engine->scriptLog;
  rive::ScriptingContextFactory makeContext =
      rive::makeLoggingContextFactory([log](rive::ScriptingLogLevel level, const char* text, size_t length) {
        if (auto alive = log.lock()) alive->append(ScriptLog::letterOf(static_cast<int>(level)), text, length);
      });
  if (!makeContext) return nullptr;
  std::unique_ptr<rive::ScriptingContext> context = makeContext(factory);
  if (!context) return nullptr;
  context->imageDecoder = decodeScriptImage;
  return rive::make_rcp<rive::ScriptingVM>(std::move(context), memoryLimit);
}

namespace {
// The engine whose callbacks the calling thread's VM-created hook gives.
thread_local const SceneEngine* tHookOwner = nullptr;
}  // namespace

void removeWasmLogCallbacks(const SceneEngine* engine) {
  if (!engine || tHookOwner != engine) return;
  rive::setThreadVMCreatedHook(nullptr);
  tHookOwner = nullptr;
}

void installWasmLogCallbacks(SceneEngine* engine) {
  static const bool hostInstalled = [] {
    rive::setScriptModuleHost(rive::wasmScriptModuleHost());
    rive::setWasmImageDecoder(decodeScriptImage);
    return true;
  }();
  (void)hostInstalled;
  if (!engine) return;
  std::weak_ptr<ScriptLog> log = engine->scriptLog;
  tHookOwner = engine;
  rive::setThreadVMCreatedHook([log](rive::WasmScriptingVM& vm, rive::Span<const uint8_t>) {
    WasmLogCallbacks callbacks = makeWasmLogCallbacks(log);
    vm.printCallback = std::move(callbacks.print);
    vm.errorCallback = [error = std::move(callbacks.error)](const std::string& text) { error(text.c_str()); };
  });
}

void SceneEngine::registerFileScripts() {
  if (!file || !runUnsignedScripts) return;
  rive::ScriptingVM* vm = file->scriptingVM();
  if (!vm || !vm->isReady()) return;
  lua_State* L = vm->state();
  for (rive::FileAsset* asset : file->assets()) {
    if (!asset || !asset->is<rive::ScriptAsset>()) continue;
    auto* script = asset->as<rive::ScriptAsset>();
    if (script->isVerified()) continue;
    const rive::Span<const uint8_t> bytecode = script->bytecode();
    if (bytecode.empty()) continue;
    const std::string name = script->moduleName();
    if (!script->isScriptedObjectScript()) {
      if (vm->registerModule(name.c_str(), bytecode)) {
        script->setGeneratorRef(0);
      } else {
        scriptLog->append('E', "module \"" + name + "\" could not be registered");
      }
      continue;
    }
    if (!vm->evaluateModule(name.c_str(), bytecode)) {
      scriptLog->append('E', "script \"" + name + "\" could not be registered");
      continue;
    }
    const uint32_t generator = lua_isfunction(L, -1) ? static_cast<uint32_t>(lua_ref(L, -1)) : 0;
    lua_pop(L, 1);
    script->setGeneratorRef(generator);
  }
}

}  // namespace ulvo
