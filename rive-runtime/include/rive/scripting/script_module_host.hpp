// rive::ScriptModuleHost: what a file import asks of the WebAssembly script
// host (wasm/, which the runtime does not link): a VM started over a script
// module asset's bytes, bytecode registered in it and scripts required from
// it. A program that runs script modules installs the host once; without one
// a file's script modules do not start and its scripts run in Luau.
#pragma once
#include "rive/scripting/script_backend.hpp"
#include "rive/span.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace rive {
class File;

class ScriptModuleHost {
 public:
  virtual ~ScriptModuleHost() = default;
  // A started VM that knows the file (its view models, assets and factory);
  // null when it did not start, with the failure in `error` unless the VM's
  // own error callback took it.
  virtual std::unique_ptr<ScriptBackend> start(File& file, Span<const uint8_t> moduleBytes, std::string* error) = 0;
  // Luau bytecode under a module name; false with the reason in `error`.
  virtual bool registerBytecode(ScriptBackend& vm, const std::string& name, Span<const uint8_t> bytecode,
                                std::string* error) = 0;
  // Requires the named script; its generator reference (0 for none) in
  // `reference`; false with the reason in `error`.
  virtual bool require(ScriptBackend& vm, const std::string& name, uint32_t* reference, std::string* error) = 0;
};

// The process-wide host; none until installed. The host must outlive every
// file imported while it is installed.
void setScriptModuleHost(ScriptModuleHost* host);
ScriptModuleHost* scriptModuleHost();
}  // namespace rive
