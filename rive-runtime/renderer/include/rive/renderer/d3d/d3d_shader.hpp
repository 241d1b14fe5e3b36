// HLSL text of the renderer's draw shaders, assembled from feature defines and
// the embedded chunks of the shader library, and its compilation through the
// process-wide shader cache. A shader that does not compile is a defect of the
// embedded library: the numbered source and the compiler's text are printed and
// the process ends.
#pragma once

#include "rive/renderer/d3d/d3d.hpp"

#include <cstdint>
#include <string>

#include <d3dcompiler.h>
#include <wrl/client.h>

namespace rive::gpu {

// The define name of a ShaderFeatures bit (1, 2, 4 ... 512), or null.
const char* shaderFeatureDefineName(uint32_t featureBit);

std::string assembleShaderSource(uint8_t drawType, uint32_t shaderFeatures, uint32_t interlockMode,
                                 uint32_t shaderMiscFlags, const D3DBackendCapabilities& capabilities,
                                 const char* stageDefine);

// Ends the process on a compile error or warning.
void compileD3DShader(Microsoft::WRL::ComPtr<ID3DBlob>& blob, uint8_t drawType, uint32_t shaderFeatures,
                      uint32_t interlockMode, uint32_t shaderMiscFlags, const D3DBackendCapabilities& capabilities,
                      const char* target);

// The listing printed before aborting: the header, "%4i| %s" lines, the errors.
std::string numberedShaderListing(const std::string& source, const char* errors);

// The renderer's assertion hook for branches that cannot be reached: called with
// the source name, the line and "unreachable reached". Null unless installed.
using UnreachableHandler = void (*)(const char* file, int line, const char* message);
extern UnreachableHandler g_unreachableHandler;
void unreachable(const char* file, int line);

}  // namespace rive::gpu
