// The DirectX shader compiler as the Direct3D 12 context uses it: loaded by
// plain name once per process (the engine's interop puts dxcompiler.dll and
// dxil.dll of its own folder first), its identity for cache keys, and shader
// model 6 compilation through the process-wide shader cache. Without the
// compiler every compilation fails with "dxcompiler.dll was not found" and
// traced shaders keep their plain form.
#pragma once

#include <dxcapi.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rive::ore {

// DxcCreateInstance of dxcompiler.dll, or null; looked up once, never retried.
DxcCreateInstanceProc loadDxcompiler();
// 0xD0C50001 mixed with the loaded compiler's version and commit count.
uint32_t dxcVersionTag();
// True when `output` holds compiled DXIL; else false with the reason in `error`.
bool compileWithDxc(const std::string& source, const char* entry, const wchar_t* target, std::vector<uint8_t>* output,
                    std::string* error);

}  // namespace rive::ore
