// The native import modules that the runtime start registers.
#pragma once

namespace rive {

// Registers the natives of "env", "wasi_snapshot_preview1" and the host
// import modules; false when the runtime refused a host module.
bool registerWasmNatives();

}  // namespace rive
