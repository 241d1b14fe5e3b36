// The small mapping of HLSL that glslang does not accept onto HLSL that it does.
#pragma once

#include <string>

namespace ulvo {

// Rasterizer-ordered views become plain UAVs: the soft GPU runs every pixel of a
// draw in primitive order, so the ordering they promise holds anyway.
inline std::string hlslCompatibilityPreamble() {
  return "#define RasterizerOrderedBuffer RWBuffer\n"
         "#define RasterizerOrderedByteAddressBuffer RWByteAddressBuffer\n"
         "#define RasterizerOrderedStructuredBuffer RWStructuredBuffer\n"
         "#define RasterizerOrderedTexture1D RWTexture1D\n"
         "#define RasterizerOrderedTexture1DArray RWTexture1DArray\n"
         "#define RasterizerOrderedTexture2D RWTexture2D\n"
         "#define RasterizerOrderedTexture2DArray RWTexture2DArray\n"
         "#define RasterizerOrderedTexture3D RWTexture3D\n";
}

}  // namespace ulvo
