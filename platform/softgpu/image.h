// Images and samplers as the soft GPU's shaders and output merger see them:
// views over plain memory in a DXGI format, texel conversion, and filtering with
// the Direct3D 11 sampler rules (texel centres at +0.5, address modes, point,
// linear and mip filtering, comparison).
#pragma once

#include <dxgiformat.h>

#include <cstdint>

namespace softgpu {

enum class ImageKind : uint8_t { Buffer, Tex1D, Tex2D, Tex3D, Cube };

// One mip level of one array slice. A multisampled subresource keeps the samples
// of a texel side by side: sample s of texel x sits at texel index x * samples + s.
struct Subresource {
  uint8_t* data = nullptr;
  uint32_t width = 0, height = 1, depth = 1;
  uint32_t rowPitch = 0, depthPitch = 0;
};

struct ImageView {
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  ImageKind kind = ImageKind::Tex2D;
  uint32_t mipCount = 1;
  uint32_t layerCount = 1;  // array slices (6 per cube)
  uint32_t samples = 1;
  const Subresource* subs = nullptr;  // [layer * mipCount + mip]

  const Subresource* sub(uint32_t layer, uint32_t mip) const { return &subs[layer * mipCount + mip]; }
};

// Address modes and comparison functions carry Direct3D 11's numbers
// (D3D11_TEXTURE_ADDRESS_MODE 1..5, D3D11_COMPARISON_FUNC 1..8).
struct SamplerState {
  bool minLinear = false, magLinear = false, mipLinear = false;
  bool comparison = false;
  uint8_t address[3] = {3, 3, 3};
  uint8_t compareFunc = 1;
  float mipLodBias = 0.0f;
  float minLod = 0.0f, maxLod = 3.402823466e38f;
  float border[4] = {0, 0, 0, 0};
};

// Size of one texel (one 4x4 block for block-compressed formats); 0 when the
// format is not one the soft GPU reads or writes.
uint32_t formatBytes(DXGI_FORMAT format);
bool formatIsInteger(DXGI_FORMAT format);  // UINT/SINT formats: shaders see integers
bool formatIsSigned(DXGI_FORMAT format);
bool formatIsBlockCompressed(DXGI_FORMAT format);

// Direct3D's float -> n-bit UNORM conversion: NaN to 0, clamped to [0, 1], scaled
// by 2^n - 1 and rounded to nearest, never past 2^n - 1. Depth clears, depth
// writes and colour writes all convert through it.
uint32_t floatToUnorm(float f, uint32_t bits);
float unormToFloat(uint32_t v, uint32_t bits);

// A texel as the shader sees it: four 32-bit words holding floats for
// float/unorm/snorm formats and integers for UINT/SINT formats; missing channels
// read (0, 0, 0, 1).
void readTexel(DXGI_FORMAT format, const uint8_t* texel, uint32_t out[4]);
void writeTexel(DXGI_FORMAT format, uint8_t* texel, const uint32_t in[4]);
// Reads texel (x, y) of a subresource, decoding compressed blocks.
void loadTexel(DXGI_FORMAT format, const Subresource& sub, uint32_t x, uint32_t y, uint32_t z, uint32_t out[4]);

// Samples at normalised coordinates (u, v, w; w is the array slice for arrays or
// the depth coordinate for 3D), at level of detail lod. compareRef is used by
// comparison samplers. The result is four float words.
void sampleImage(const ImageView& view, const SamplerState& sampler, const float coord[3], float lod, int layer,
                 float compareRef, const int offset[3], uint32_t out[4]);

// The fast path of sampleImage for a 2D R8G8B8A8 or B8G8R8A8 UNORM subresource
// where the level of detail does not matter (one level, one filter): the same
// operations, the four channels of a texel at once.
void sampleImage8(const Subresource& sub, bool bgra, const SamplerState& sampler, const float coord[2], bool linear,
                  const int offset[2], uint32_t out[4]);

// sampleImage8 over a wave, eight lanes at a time in AVX2 (where the CPU has
// it), with the same operations in the same order for every lane: `u` and `v`
// hold each lane's coordinates, lanes whose `active` byte is 0 read zero, and
// channel c of lane l goes to out[c * lanes + l] for c < channels. Without
// offsets or array slices. False, with nothing written, where it does not apply
// (no AVX2, lanes not a multiple of 8, a texel index past 32 bits, or a lane
// outside the image under an address mode other than wrap on a power-of-two
// size or clamp); sampleImage8 then serves lane by lane.
bool sampleImage8Wave(const Subresource& sub, bool bgra, const SamplerState& sampler, bool linear, const float* u,
                      const float* v, const uint8_t* active, uint32_t lanes, uint32_t channels, uint32_t* out);

// Texel access for a whole wave of a 2D subresource in a format with a wide
// form here (wideTexels: 32-bit single channels, R8G8B8A8 and B8G8R8A8 UNORM),
// with the results of readTexel and writeTexel: lane l addresses texel
// (x[l], y[l]). Quads of lanes that cover a 2x2 block or a run of four texels
// of a row move with one address and SIMD conversion, other lanes one by one.
// loadTexels gives channel c of lane l at out[c * lanes + l] for c < channels,
// zero for lanes outside the subresource. storeTexels writes, in lane order,
// the lanes whose `writes` byte is set and that lie inside, from channel c of
// lane l at in[c * lanes + l] for c < channels (missing channels read 0).
bool wideTexels(DXGI_FORMAT format);
void loadTexels(DXGI_FORMAT format, const Subresource& sub, const int32_t* x, const int32_t* y, uint32_t lanes,
                uint32_t channels, uint32_t* out);
void storeTexels(DXGI_FORMAT format, const Subresource& sub, const int32_t* x, const int32_t* y, const uint8_t* writes,
                 uint32_t lanes, uint32_t channels, const uint32_t* in);

// Gathers one channel of the four texels that bilinear filtering would use, in
// Direct3D's order: (-,+), (+,+), (+,-), (-,-) in (u, v).
void gatherImage(const ImageView& view, const SamplerState& sampler, const float coord[3], int layer, int channel,
                 const int offset[2], bool compare, float compareRef, uint32_t out[4]);

float halfToFloat(uint16_t h);
uint16_t floatToHalf(float f);

// The bits of halfToFloat(h) and of floatToHalf(f) from the bits of f, without
// branches, so that loops over lanes vectorize: the same integer operations
// (and, for subnormal halves, the exact product m * 2^-24) on every path.
inline uint32_t halfToFloatBits(uint32_t h) {
  const uint32_t s = (h & 0x8000u) << 16, e = (h >> 10) & 31, m = h & 0x3FFu;
  const float tiny = float(int32_t(m)) * 0x1p-24f;
  uint32_t subnormal;
  __builtin_memcpy(&subnormal, &tiny, 4);
  const uint32_t normal = s | ((e + 112) << 23) | (m << 13);
  const uint32_t special = s | 0x7F800000u | (m << 13);
  return e == 0 ? (subnormal | s) : e == 31 ? special : normal;
}
// Round to nearest, ties to even; NaN to the quiet NaN 0x7E00 with its sign.
inline uint32_t floatToHalfBits(uint32_t u) {
  const uint32_t s = (u >> 16) & 0x8000u, E = (u >> 23) & 0xFF, m = u & 0x7FFFFFu;
  const int32_t e = int32_t(E) - 112;
  // Normal halves: the top ten bits of the mantissa, rounded on the other 13
  // (a carry moves into the exponent, up to infinity).
  const uint32_t normal = s | (uint32_t(e) << 10) | (m >> 13), rest = m & 0x1FFFu;
  const uint32_t normalUp = uint32_t(rest > 0x1000u) | (uint32_t(rest == 0x1000u) & normal);
  // Subnormal halves (e from -10 to 0): the mantissa with its leading one,
  // shifted by 14 - e and rounded on what the shift drops.
  const uint32_t shift = uint32_t(14 - (e < -10 ? -10 : e > 0 ? 0 : e)), full = m | 0x800000u;
  const uint32_t small = full >> shift, dropped = full & ((1u << shift) - 1), mid = 1u << (shift - 1);
  const uint32_t smallUp = uint32_t(dropped > mid) | (uint32_t(dropped == mid) & small);
  const uint32_t nan = s | 0x7C00u | (m ? 0x200u : 0u);
  return E == 0xFF ? nan
         : e >= 31 ? (s | 0x7C00u)
         : e > 0   ? normal + (normalUp & 1)
         : e < -10 ? s
                   : (s | small) + (smallUp & 1);
}

}  // namespace softgpu
