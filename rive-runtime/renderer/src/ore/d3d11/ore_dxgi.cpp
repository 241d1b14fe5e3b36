// The DXGI formats and native enum values that both Direct3D contexts use.
#include "rive/renderer/ore/ore_dxgi.hpp"

#include <d3d11.h>

#include <iterator>

namespace rive::ore {

// Picks the DXGI formats one texture needs for each use, in the order of the initialisers: the
// resource itself, the view a shader samples, the render target, the depth-stencil view.
// DXGI_FORMAT_UNKNOWN marks a use the format does not have, so rgba8unorm has no depth format and
// depth16unorm no render-target format.
DXGIFormats dxgiFormatsOf(TextureFormat format) {
  auto same = [](DXGI_FORMAT f) { return DXGIFormats{f, f, f, DXGI_FORMAT_UNKNOWN}; };
  auto sampledOnly = [](DXGI_FORMAT f) { return DXGIFormats{f, f, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN}; };
  switch (format) {
    case TextureFormat::r8unorm:
      return same(DXGI_FORMAT_R8_UNORM);
    case TextureFormat::rg8unorm:
      return same(DXGI_FORMAT_R8G8_UNORM);
    case TextureFormat::rgba8unorm:
      return same(DXGI_FORMAT_R8G8B8A8_UNORM);
    case TextureFormat::rgba8snorm:
      return same(DXGI_FORMAT_R8G8B8A8_SNORM);
    case TextureFormat::bgra8unorm:
      return same(DXGI_FORMAT_B8G8R8A8_UNORM);
    case TextureFormat::rgba16float:
      return same(DXGI_FORMAT_R16G16B16A16_FLOAT);
    case TextureFormat::rg16float:
      return same(DXGI_FORMAT_R16G16_FLOAT);
    case TextureFormat::r16float:
      return same(DXGI_FORMAT_R16_FLOAT);
    case TextureFormat::rgba32float:
      return same(DXGI_FORMAT_R32G32B32A32_FLOAT);
    case TextureFormat::rg32float:
      return same(DXGI_FORMAT_R32G32_FLOAT);
    case TextureFormat::r32float:
      return same(DXGI_FORMAT_R32_FLOAT);
    case TextureFormat::rgb10a2unorm:
      return same(DXGI_FORMAT_R10G10B10A2_UNORM);
    case TextureFormat::rg11b10ufloat:
      return same(DXGI_FORMAT_R11G11B10_FLOAT);
    // Depth textures are created typeless because Direct3D accepts both a depth-stencil view and a
    // shader view only on such a resource. Here R16_TYPELESS is written as D16_UNORM and sampled
    // as R16_UNORM.
    case TextureFormat::depth16unorm:
      return {DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_D16_UNORM};
    // The sampled view exposes just the 24 depth bits; the X8 part hides the stencil from the
    // shader.
    case TextureFormat::depth24plusStencil8:
      return {DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS, DXGI_FORMAT_UNKNOWN,
              DXGI_FORMAT_D24_UNORM_S8_UINT};
    case TextureFormat::depth32float:
      return {DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_D32_FLOAT};
    case TextureFormat::depth32floatStencil8:
      return {DXGI_FORMAT_R32G8X24_TYPELESS, DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS, DXGI_FORMAT_UNKNOWN,
              DXGI_FORMAT_D32_FLOAT_S8X24_UINT};
    // Block-compressed textures can be sampled but not rendered to, hence the missing
    // render-target format.
    case TextureFormat::bc1RgbaUnorm:
      return sampledOnly(DXGI_FORMAT_BC1_UNORM);
    case TextureFormat::bc3RgbaUnorm:
      return sampledOnly(DXGI_FORMAT_BC3_UNORM);
    case TextureFormat::bc7RgbaUnorm:
      return sampledOnly(DXGI_FORMAT_BC7_UNORM);
    case TextureFormat::rgba16unorm:
      return same(DXGI_FORMAT_R16G16B16A16_UNORM);
    // A format not listed gives four UNKNOWNs, not a substitute as the functions below do.
    default:
      return {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN};
  }
}

// Not a full inverse of dxgiFormatsOf: four formats are recognised and the rest become bgra8unorm,
// so even R8_UNORM comes back as bgra8unorm.
TextureFormat textureFormatOfTarget(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return TextureFormat::rgba16float;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
      return TextureFormat::rgba16unorm;
    case DXGI_FORMAT_R10G10B10A2_UNORM:
      return TextureFormat::rgb10a2unorm;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
      return TextureFormat::rgba8unorm;
    default:
      return TextureFormat::bgra8unorm;
  }
}

DXGI_FORMAT dxgiVertexFormat(VertexFormat f, DXGI_FORMAT fallback) {
  // Indexed by the numeric value of VertexFormat, so the order here must follow that enum: 0 gives
  // R32_FLOAT and 16, the last entry, R32_UINT.
  static const DXGI_FORMAT kFormats[] = {
      DXGI_FORMAT_R32_FLOAT,          DXGI_FORMAT_R32G32_FLOAT,      DXGI_FORMAT_R32G32B32_FLOAT,
      DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R8G8B8A8_UINT,     DXGI_FORMAT_R8G8B8A8_SINT,
      DXGI_FORMAT_R8G8B8A8_UNORM,     DXGI_FORMAT_R8G8B8A8_SNORM,    DXGI_FORMAT_R16G16_UINT,
      DXGI_FORMAT_R16G16_SINT,        DXGI_FORMAT_R16G16_UNORM,      DXGI_FORMAT_R16G16_SNORM,
      DXGI_FORMAT_R16G16B16A16_UINT,  DXGI_FORMAT_R16G16B16A16_SINT, DXGI_FORMAT_R16G16_FLOAT,
      DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32_UINT};
  const uint32_t i = uint32_t(f);
  // The unsigned cast turns a negative value into a huge index, so one comparison catches both
  // ends; 17 and above give the caller's fallback.
  return i < std::size(kFormats) ? kFormats[i] : fallback;
}

uint32_t d3dBlendFactor(BlendFactor f) {
  // Adding one to the enum value would not replace this table: Direct3D numbers DEST_ALPHA before
  // DEST_COLOR, while here the colour pair comes first, and its numbering has a gap before
  // BLEND_FACTOR.
  static const uint32_t kFactors[] = {D3D11_BLEND_ZERO,
                                      D3D11_BLEND_ONE,
                                      D3D11_BLEND_SRC_COLOR,
                                      D3D11_BLEND_INV_SRC_COLOR,
                                      D3D11_BLEND_SRC_ALPHA,
                                      D3D11_BLEND_INV_SRC_ALPHA,
                                      D3D11_BLEND_DEST_COLOR,
                                      D3D11_BLEND_INV_DEST_COLOR,
                                      D3D11_BLEND_DEST_ALPHA,
                                      D3D11_BLEND_INV_DEST_ALPHA,
                                      D3D11_BLEND_SRC_ALPHA_SAT,
                                      D3D11_BLEND_BLEND_FACTOR,
                                      D3D11_BLEND_INV_BLEND_FACTOR};
  const uint32_t i = uint32_t(f);
  return i < std::size(kFactors) ? kFactors[i] : uint32_t(D3D11_BLEND_ONE);
}

uint32_t d3dBlendOp(BlendOp op) {
  switch (op) {
    case BlendOp::subtract:
      return D3D11_BLEND_OP_SUBTRACT;
    case BlendOp::reverseSubtract:
      return D3D11_BLEND_OP_REV_SUBTRACT;
    case BlendOp::min:
      return D3D11_BLEND_OP_MIN;
    case BlendOp::max:
      return D3D11_BLEND_OP_MAX;
    default:
      return D3D11_BLEND_OP_ADD;
  }
}

uint32_t d3dStencilOp(StencilOp op) {
  // Entries 3 and 4 clamp at 255 and 0, while 6 and 7 wrap around; swapping the pairs would still
  // compile but change the stencil results.
  static const uint32_t kOps[] = {D3D11_STENCIL_OP_KEEP,     D3D11_STENCIL_OP_ZERO,     D3D11_STENCIL_OP_REPLACE,
                                  D3D11_STENCIL_OP_INCR_SAT, D3D11_STENCIL_OP_DECR_SAT, D3D11_STENCIL_OP_INVERT,
                                  D3D11_STENCIL_OP_INCR,     D3D11_STENCIL_OP_DECR};
  const uint32_t i = uint32_t(op);
  return i < std::size(kOps) ? kOps[i] : uint32_t(D3D11_STENCIL_OP_KEEP);
}

uint32_t d3dTopology(PrimitiveTopology t) {
  switch (t) {
    case PrimitiveTopology::pointList:
      return D3D_PRIMITIVE_TOPOLOGY_POINTLIST;
    case PrimitiveTopology::lineList:
      return D3D_PRIMITIVE_TOPOLOGY_LINELIST;
    case PrimitiveTopology::lineStrip:
      return D3D_PRIMITIVE_TOPOLOGY_LINESTRIP;
    case PrimitiveTopology::triangleStrip:
      return D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
    default:
      return D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  }
}

// Builds the D3D11_FILTER value from its bit fields: mip filter at bit 0, mag at bit 2, min at bit
// 4, and comparison at 0x80. Linear min and mag (1) with point mip (0) give 0x10 | 0x04 = 0x14, or
// 0x94 with a compare function.
uint32_t d3dSamplerFilter(const SamplerDesc& desc) {
  const bool compare = desc.compare != CompareFunction::none;
  uint32_t filter = D3D11_FILTER_ANISOTROPIC;
  // From 2 upwards anisotropic filtering replaces the three separate filters, which are then
  // ignored; 0 and 1 both mean no anisotropy.
  if (desc.maxAnisotropy < 2) {
    // A filter value above 1 would spill out of its field, so a single bad one drops all three to
    // 0, which is point sampling.
    const bool valid = uint8_t(desc.minFilter) <= 1 && uint8_t(desc.magFilter) <= 1 && uint8_t(desc.mipmapFilter) <= 1;
    filter = valid ? uint32_t(desc.minFilter) << 4 | uint32_t(desc.magFilter) << 2 | uint32_t(desc.mipmapFilter) : 0;
  }
  // The same bit works for the anisotropic filter: 0x55 becomes 0xD5,
  // D3D11_FILTER_COMPARISON_ANISOTROPIC.
  return compare ? filter | 0x80 : filter;
}

uint32_t d3dAddressMode(WrapMode mode) {
  return mode == WrapMode::repeat         ? D3D11_TEXTURE_ADDRESS_WRAP
         : mode == WrapMode::mirrorRepeat ? D3D11_TEXTURE_ADDRESS_MIRROR
                                          : D3D11_TEXTURE_ADDRESS_CLAMP;
}

}  // namespace rive::ore
