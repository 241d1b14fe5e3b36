// The shader-model-5 compilation that both Direct3D contexts share: D3DCompile
// with strictness and optimisation level 3, through the process-wide shader
// cache, each real compilation counted with its time in the backend counters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rive::ore {

// The code of `source` at `entry` for `target` ("vs_5_0", "ps_5_0", "cs_5_0").
// False with "D3DCompile failed (entry=%s target=%s hr=0x%08x): " and the
// compiler's text, or "(no error log)", in `failure` (when given).
bool compileOreHlsl(const std::string& source, const char* entry, const char* target, std::vector<uint8_t>* code,
                    std::string* failure);

}  // namespace rive::ore
