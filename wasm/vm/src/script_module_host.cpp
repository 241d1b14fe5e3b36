// The WebAssembly host of file imports: each script module asset of a file
// gets a VM that knows the file, and the file's scripts are registered and
// required in it.
#include "wasm_scripting_vm.h"

#include "rive/file.hpp"
#include "rive/scripting/script_module_host.hpp"

namespace rive {

namespace {

class WasmScriptModuleHost final : public ScriptModuleHost {
 public:
  std::unique_ptr<ScriptBackend> start(File& file, Span<const uint8_t> moduleBytes, std::string* error) override {
    std::unique_ptr<WasmScriptingVM> vm = startWasmScriptModule(moduleBytes, nullptr, error, nullptr);
    if (vm) {
      vm->file = &file;
      vm->factory = file.factory();
    }
    return vm;
  }

  bool registerBytecode(ScriptBackend& vm, const std::string& name, Span<const uint8_t> bytecode,
                        std::string* error) override {
    auto& wasm = static_cast<WasmScriptingVM&>(vm);
    if (registerBytecodeModule(wasm, name, bytecode.data(), bytecode.size())) return true;
    *error = wasm.errorText;
    return false;
  }

  bool require(ScriptBackend& vm, const std::string& name, uint32_t* reference, std::string* error) override {
    auto& wasm = static_cast<WasmScriptingVM&>(vm);
    if (requireModule(wasm, name, reference)) return true;
    *error = wasm.errorText;
    return false;
  }
};

}  // namespace

ScriptModuleHost* wasmScriptModuleHost() {
  static WasmScriptModuleHost host;
  return &host;
}

}  // namespace rive
