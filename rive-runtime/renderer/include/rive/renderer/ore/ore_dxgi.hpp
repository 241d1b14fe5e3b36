// What the two Direct3D contexts share: the DXGI formats of the interface's
// texture and vertex formats, the texture format of a renderer target, and the
// native values of blend factors, blend operations, stencil operations,
// topologies, sampler filters and address modes, which Direct3D 11 and 12
// number alike.
#pragma once

#include "rive/renderer/ore/ore_types.hpp"

#include <dxgiformat.h>

#include <cstdint>

namespace rive::ore {

// DXGI formats of a TextureFormat: the resource, its shader view, its render
// target view and its depth view (UNKNOWN where there is none).
struct DXGIFormats {
  DXGI_FORMAT resource, shaderView, renderTarget, depth;
};
DXGIFormats dxgiFormatsOf(TextureFormat format);
// The interface's format of a renderer target's or canvas's DXGI format (bgra8unorm for any other).
TextureFormat textureFormatOfTarget(DXGI_FORMAT format);
// The DXGI format of a vertex format, `fallback` for values past the table.
DXGI_FORMAT dxgiVertexFormat(VertexFormat format, DXGI_FORMAT fallback);

// D3D1x_BLEND, D3D1x_BLEND_OP, D3D1x_STENCIL_OP and D3D_PRIMITIVE_TOPOLOGY values.
uint32_t d3dBlendFactor(BlendFactor factor);
uint32_t d3dBlendOp(BlendOp op);
uint32_t d3dStencilOp(StencilOp op);
uint32_t d3dTopology(PrimitiveTopology topology);
// D3D1x_FILTER of a sampler: anisotropic from 2 samples up, else the min, mag
// and mip bits (point throughout when one filter is neither nearest nor
// linear); the comparison bit with a compare function.
uint32_t d3dSamplerFilter(const SamplerDesc& desc);
// D3D1x_TEXTURE_ADDRESS_MODE: repeat WRAP, mirror-repeat MIRROR, anything else CLAMP.
uint32_t d3dAddressMode(WrapMode mode);

}  // namespace rive::ore
