// Texel formats and texture filtering.
#include "image.h"

#include "block_formats.h"
#include "shader_math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <emmintrin.h>
#include <immintrin.h>

namespace softgpu {
namespace {

// memcpy reinterprets the bits without breaking the aliasing rules. Texel values travel through
// this code as raw 32-bit words, so fbits and bitsf mark where a float enters or leaves that form.
inline uint32_t fbits(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return u;
}
inline float bitsf(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

}  // namespace

uint32_t floatToUnorm(float f, uint32_t bits) {
  const uint32_t largest = (1u << bits) - 1;
  // The negated test lets NaN leave here along with zero and negatives. With f <= 0 instead, NaN
  // would reach the integer conversion below, which is undefined for it.
  if (!(f > 0.0f)) return 0;
  if (f >= 1.0f) return largest;
  // Up to 16 bits the float product is exact enough and is what the blend fast
  // path computes too; at 24 bits a float cannot hold k + 0.5, so 1 - 2^-24 would
  // round up to 2^24 and carry into the stencil byte.
  if (bits <= 16) return std::min(largest, uint32_t(f * float(largest) + 0.5f));
  // Double keeps both the 24-bit product and the added 0.5 exact enough to truncate correctly. At
  // 24 bits, 0.5 gives 8388607.5 + 0.5 = 8388608.
  return std::min(largest, uint32_t(double(f) * largest + 0.5));
}

// Up to 24 bits both operands are exact in a float, so the division is the one rounding step and
// the largest code gives exactly 1.0.
float unormToFloat(uint32_t v, uint32_t bits) { return float(v) / float((1u << bits) - 1); }

namespace {

// The caller passes v already sign-extended. Two codes stand for -1: at 8 bits, -127 / 127 is -1
// and -128 / 127 is about -1.008, which the clamp pulls back.
inline float snorm(int32_t v, uint32_t bits) {
  float f = float(v) / float((1 << (bits - 1)) - 1);
  return f < -1.0f ? -1.0f : f;
}
// Rounds half away from zero, so -0.5 at 8 bits becomes -63.5 - 0.5 = -64. The scale is 127 for 8
// bits, so the lowest code this yields is -127 and not -128.
inline int32_t toSnorm(float f, uint32_t bits) {
  // Must come before the clamp, which lets NaN through to an undefined integer conversion.
  if (f != f) return 0;
  f = std::clamp(f, -1.0f, 1.0f);
  float s = f * float((1 << (bits - 1)) - 1);
  return int32_t(s < 0 ? s - 0.5f : s + 0.5f);
}

float srgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : math::pow((c + 0.055f) / 1.055f, 2.4f); }
// Inverse of srgbToLinear, with the range limits applied first so that pow sees neither NaN nor a
// negative. A linear 0.5 gives about 0.735, which floatToUnorm turns into 188 at 8 bits.
float linearToSrgb(float c) {
  if (!(c > 0.0f)) return 0.0f;
  if (c >= 1.0f) return 1.0f;
  return c <= 0.0031308f ? c * 12.92f : 1.055f * math::pow(c, 1.0f / 2.4f) - 0.055f;
}

// Small unsigned floats of R11G11B10 (5-bit exponent, no sign).
float smallFloatToFloat(uint32_t v, uint32_t mantBits) {
  uint32_t e = v >> mantBits, m = v & ((1u << mantBits) - 1);
  // Exponent 31 is reserved as in IEEE formats: a zero mantissa means infinity, anything else NaN.
  if (e == 31) return m ? NAN : INFINITY;
  // Denormals have no implied leading 1 and share the exponent -14. With 6 mantissa bits the
  // smallest step is 2^-20.
  if (e == 0) return std::ldexp(float(m), -14 - int(mantBits));
  // Normal values add the implied 1 and remove the bias of 15. With 6 mantissa bits, 960 has
  // exponent 15 and mantissa 0, which is 1.0.
  return std::ldexp(1.0f + float(m) / float(1u << mantBits), int(e) - 15);
}
// Goes through a half and drops the mantissa bits that do not fit. There is no sign bit, so
// negative input becomes 0, and NaN is encoded before that test because it would fail the
// comparison too.
uint32_t floatToSmallFloat(float f, uint32_t mantBits) {
  if (f != f) return (31u << mantBits) | 1;
  if (!(f > 0.0f)) return 0;
  uint16_t h = floatToHalf(f);  // same exponent range as half
  // f is positive here, so the half's sign bit is clear and h >> 10 is the bare exponent. Values
  // too large for a half saturate at the largest finite code, exponent 30 with a full mantissa.
  if ((h >> 10) >= 31) return (30u << mantBits) | ((1u << mantBits) - 1);
  // Shifting out the low mantissa bits leaves exponent and upper mantissa in place, truncated. For
  // 1.0 the half is 0x3C00, and 0x3C00 >> 4 is 0x3C0, the 11-bit code of 1.0.
  return uint32_t(h) >> (10 - mantBits);
}

// Moves the field's sign bit up to bit 31, then lets the arithmetic shift copy it back down: 0xFF
// with 8 bits becomes 0xFF000000 and then 0xFFFFFFFF. bits must be 1 to 32, since 0 would shift by
// the full width.
uint32_t sext(uint32_t v, uint32_t bits) { return uint32_t(int32_t(v << (32 - bits)) >> (32 - bits)); }

}  // namespace

float halfToFloat(uint16_t h) { return bitsf(halfToFloatBits(h)); }

uint16_t floatToHalf(float f) { return uint16_t(floatToHalfBits(fbits(f))); }

// Size of one addressable unit: a texel, or a whole 4x4 block for the BC formats. loadTexel and
// loadCompressed multiply their column by it. Formats without a case give 0, which callers can
// tell from a real size.
uint32_t formatBytes(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R32G32B32A32_TYPELESS:
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32B32A32_UINT:
    case DXGI_FORMAT_R32G32B32A32_SINT:
      return 16;
    case DXGI_FORMAT_R32G32B32_TYPELESS:
    case DXGI_FORMAT_R32G32B32_FLOAT:
    case DXGI_FORMAT_R32G32B32_UINT:
    case DXGI_FORMAT_R32G32B32_SINT:
      return 12;
    case DXGI_FORMAT_R16G16B16A16_TYPELESS:
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R16G16B16A16_UINT:
    case DXGI_FORMAT_R16G16B16A16_SNORM:
    case DXGI_FORMAT_R16G16B16A16_SINT:
    case DXGI_FORMAT_R32G32_TYPELESS:
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32G32_UINT:
    case DXGI_FORMAT_R32G32_SINT:
    case DXGI_FORMAT_R32G8X24_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
    case DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS:
      return 8;
    case DXGI_FORMAT_R10G10B10A2_TYPELESS:
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_R10G10B10A2_UINT:
    case DXGI_FORMAT_R11G11B10_FLOAT:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_R8G8B8A8_SNORM:
    case DXGI_FORMAT_R8G8B8A8_SINT:
    case DXGI_FORMAT_R16G16_TYPELESS:
    case DXGI_FORMAT_R16G16_FLOAT:
    case DXGI_FORMAT_R16G16_UNORM:
    case DXGI_FORMAT_R16G16_UINT:
    case DXGI_FORMAT_R16G16_SNORM:
    case DXGI_FORMAT_R16G16_SINT:
    case DXGI_FORMAT_R32_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT:
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R32_SINT:
    case DXGI_FORMAT_R24G8_TYPELESS:
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
    case DXGI_FORMAT_R24_UNORM_X8_TYPELESS:
    case DXGI_FORMAT_X24_TYPELESS_G8_UINT:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_TYPELESS:
    case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
      return 4;
    case DXGI_FORMAT_R8G8_TYPELESS:
    case DXGI_FORMAT_R8G8_UNORM:
    case DXGI_FORMAT_R8G8_UINT:
    case DXGI_FORMAT_R8G8_SNORM:
    case DXGI_FORMAT_R8G8_SINT:
    case DXGI_FORMAT_R16_TYPELESS:
    case DXGI_FORMAT_R16_FLOAT:
    case DXGI_FORMAT_D16_UNORM:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_R16_SNORM:
    case DXGI_FORMAT_R16_SINT:
    case DXGI_FORMAT_B5G6R5_UNORM:
    case DXGI_FORMAT_B5G5R5A1_UNORM:
    case DXGI_FORMAT_B4G4R4A4_UNORM:
      return 2;
    case DXGI_FORMAT_R8_TYPELESS:
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_R8_UINT:
    case DXGI_FORMAT_R8_SNORM:
    case DXGI_FORMAT_R8_SINT:
    case DXGI_FORMAT_A8_UNORM:
      return 1;
    // From here on the sizes are per block of 16 texels, so BC1 at 8 bytes costs half a byte per
    // texel.
    case DXGI_FORMAT_BC1_TYPELESS:
    case DXGI_FORMAT_BC1_UNORM:
    case DXGI_FORMAT_BC1_UNORM_SRGB:
    case DXGI_FORMAT_BC4_TYPELESS:
    case DXGI_FORMAT_BC4_UNORM:
    case DXGI_FORMAT_BC4_SNORM:
      return 8;
    case DXGI_FORMAT_BC2_TYPELESS:
    case DXGI_FORMAT_BC2_UNORM:
    case DXGI_FORMAT_BC2_UNORM_SRGB:
    case DXGI_FORMAT_BC3_TYPELESS:
    case DXGI_FORMAT_BC3_UNORM:
    case DXGI_FORMAT_BC3_UNORM_SRGB:
    case DXGI_FORMAT_BC5_TYPELESS:
    case DXGI_FORMAT_BC5_UNORM:
    case DXGI_FORMAT_BC5_SNORM:
    case DXGI_FORMAT_BC6H_TYPELESS:
    case DXGI_FORMAT_BC6H_UF16:
    case DXGI_FORMAT_BC6H_SF16:
    case DXGI_FORMAT_BC7_TYPELESS:
    case DXGI_FORMAT_BC7_UNORM:
    case DXGI_FORMAT_BC7_UNORM_SRGB:
      return 16;
    default:
      return 0;
  }
}

// Relies on the numeric order of the DXGI enum. Two ranges are needed because the B5G6R5 and
// B8G8R8 formats are numbered between BC5 and BC6H.
bool formatIsBlockCompressed(DXGI_FORMAT f) {
  return (f >= DXGI_FORMAT_BC1_TYPELESS && f <= DXGI_FORMAT_BC5_SNORM) ||
         (f >= DXGI_FORMAT_BC6H_TYPELESS && f <= DXGI_FORMAT_BC7_UNORM_SRGB);
}

// Tells whether a texel's words are integers rather than float bits. readTexel and loadTexels
// choose their default alpha by it, and the samplers decide by it how to turn a word into a float.
// R32_TYPELESS counts as not integer, although its bits are copied unchanged.
bool formatIsInteger(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R32G32B32A32_UINT:
    case DXGI_FORMAT_R32G32B32A32_SINT:
    case DXGI_FORMAT_R32G32B32_UINT:
    case DXGI_FORMAT_R32G32B32_SINT:
    case DXGI_FORMAT_R16G16B16A16_UINT:
    case DXGI_FORMAT_R16G16B16A16_SINT:
    case DXGI_FORMAT_R32G32_UINT:
    case DXGI_FORMAT_R32G32_SINT:
    case DXGI_FORMAT_R10G10B10A2_UINT:
    case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_R8G8B8A8_SINT:
    case DXGI_FORMAT_R16G16_UINT:
    case DXGI_FORMAT_R16G16_SINT:
    case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R32_SINT:
    case DXGI_FORMAT_R8G8_UINT:
    case DXGI_FORMAT_R8G8_SINT:
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_R16_SINT:
    case DXGI_FORMAT_R8_UINT:
    case DXGI_FORMAT_R8_SINT:
    case DXGI_FORMAT_X24_TYPELESS_G8_UINT:
      return true;
    default:
      return false;
  }
}

// Covers the SINT formats, a subset of formatIsInteger. SNORM is left out because those texels are
// expanded to floats, where the sign needs no separate handling.
bool formatIsSigned(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R32G32B32A32_SINT:
    case DXGI_FORMAT_R32G32B32_SINT:
    case DXGI_FORMAT_R16G16B16A16_SINT:
    case DXGI_FORMAT_R32G32_SINT:
    case DXGI_FORMAT_R8G8B8A8_SINT:
    case DXGI_FORMAT_R16G16_SINT:
    case DXGI_FORMAT_R32_SINT:
    case DXGI_FORMAT_R8G8_SINT:
    case DXGI_FORMAT_R16_SINT:
    case DXGI_FORMAT_R8_SINT:
      return true;
    default:
      return false;
  }
}

// Expands one texel to four 32-bit words: float formats as float bits, integer formats as plain
// integers. Channels the format lacks keep the defaults 0, 0, 0, 1, and so does the whole result
// for a format without a case. p needs no alignment, because multi-byte fields are read through
// memcpy.
void readTexel(DXGI_FORMAT f, const uint8_t* p, uint32_t o[4]) {
  const uint32_t one = fbits(1.0f);
  o[0] = o[1] = o[2] = 0;
  // The words are untyped, so "one" has to match the format: integer 1, or the bit pattern of
  // 1.0f. Integer 1 read as a float would be a tiny denormal.
  o[3] = formatIsInteger(f) ? 1 : one;
  uint32_t w[4];
  // Fills the first n entries of w and leaves the rest uninitialised, so each case must ask for as
  // many words as it uses.
  auto words = [&](int n) { memcpy(w, p, size_t(n) * 4); };
  auto halves = [&](int n) {
    for (int i = 0; i < n; ++i) {
      uint16_t h;
      memcpy(&h, p + 2 * i, 2);
      o[i] = fbits(halfToFloat(h));
    }
  };
  auto u16 = [&](int i) {
    uint16_t h;
    memcpy(&h, p + 2 * i, 2);
    return uint32_t(h);
  };
  switch (f) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32B32A32_UINT:
    case DXGI_FORMAT_R32G32B32A32_SINT:
      words(4);
      for (int i = 0; i < 4; ++i) o[i] = w[i];
      break;
    case DXGI_FORMAT_R32G32B32_FLOAT:
    case DXGI_FORMAT_R32G32B32_UINT:
    case DXGI_FORMAT_R32G32B32_SINT:
      words(3);
      for (int i = 0; i < 3; ++i) o[i] = w[i];
      break;
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32G32_UINT:
    case DXGI_FORMAT_R32G32_SINT:
      words(2);
      o[0] = w[0], o[1] = w[1];
      break;
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R32_SINT:
    case DXGI_FORMAT_D32_FLOAT:
    case DXGI_FORMAT_R32_TYPELESS:
      words(1);
      o[0] = w[0];
      break;
    // Depth is the first of the texel's two words. The second, which holds the stencil, is not
    // read here.
    case DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS:
    case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
      words(1);
      o[0] = w[0];
      break;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      halves(4);
      break;
    case DXGI_FORMAT_R16G16_FLOAT:
      halves(2);
      break;
    case DXGI_FORMAT_R16_FLOAT:
      halves(1);
      break;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
      for (int i = 0; i < 4; ++i) o[i] = fbits(unormToFloat(u16(i), 16));
      break;
    case DXGI_FORMAT_R16G16_UNORM:
      for (int i = 0; i < 2; ++i) o[i] = fbits(unormToFloat(u16(i), 16));
      break;
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_D16_UNORM:
      o[0] = fbits(unormToFloat(u16(0), 16));
      break;
    case DXGI_FORMAT_R16G16B16A16_SNORM:
      // The int16_t cast restores the sign that u16 lost by widening. Without it 0xFFFF would be
      // read as 65535 instead of -1.
      for (int i = 0; i < 4; ++i) o[i] = fbits(snorm(int16_t(u16(i)), 16));
      break;
    case DXGI_FORMAT_R16G16_SNORM:
      for (int i = 0; i < 2; ++i) o[i] = fbits(snorm(int16_t(u16(i)), 16));
      break;
    case DXGI_FORMAT_R16_SNORM:
      o[0] = fbits(snorm(int16_t(u16(0)), 16));
      break;
    case DXGI_FORMAT_R16G16B16A16_UINT:
      for (int i = 0; i < 4; ++i) o[i] = u16(i);
      break;
    case DXGI_FORMAT_R16G16_UINT:
      for (int i = 0; i < 2; ++i) o[i] = u16(i);
      break;
    case DXGI_FORMAT_R16_UINT:
      o[0] = u16(0);
      break;
    case DXGI_FORMAT_R16G16B16A16_SINT:
      // Signed integers are widened to the full word, so 0xFFFE arrives as 0xFFFFFFFE, which is -2
      // to a reader of 32-bit integers.
      for (int i = 0; i < 4; ++i) o[i] = sext(u16(i), 16);
      break;
    case DXGI_FORMAT_R16G16_SINT:
      for (int i = 0; i < 2; ++i) o[i] = sext(u16(i), 16);
      break;
    case DXGI_FORMAT_R16_SINT:
      o[0] = sext(u16(0), 16);
      break;
    // A typeless format carries no interpretation of its own; here it is read as UNORM. writeTexel
    // and wideFormOf make the same choice, and the three have to agree.
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
      for (int i = 0; i < 4; ++i) o[i] = fbits(unormToFloat(p[i], 8));
      break;
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
      // The sRGB curve applies to the three colour channels. Alpha is stored linearly and is
      // converted on its own below.
      for (int i = 0; i < 3; ++i) o[i] = fbits(srgbToLinear(unormToFloat(p[i], 8)));
      o[3] = fbits(unormToFloat(p[3], 8));
      break;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
      // Memory order is blue, green, red, alpha, while o is in red, green, blue, alpha order, so
      // bytes 0 and 2 change places.
      o[0] = fbits(unormToFloat(p[2], 8)), o[1] = fbits(unormToFloat(p[1], 8)), o[2] = fbits(unormToFloat(p[0], 8));
      o[3] = fbits(unormToFloat(p[3], 8));
      break;
    case DXGI_FORMAT_B8G8R8X8_UNORM:
      // The fourth byte is padding and is ignored, which leaves alpha at its default of 1.0.
      o[0] = fbits(unormToFloat(p[2], 8)), o[1] = fbits(unormToFloat(p[1], 8)), o[2] = fbits(unormToFloat(p[0], 8));
      break;
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
      o[0] = fbits(srgbToLinear(unormToFloat(p[2], 8))), o[1] = fbits(srgbToLinear(unormToFloat(p[1], 8)));
      o[2] = fbits(srgbToLinear(unormToFloat(p[0], 8))), o[3] = fbits(unormToFloat(p[3], 8));
      break;
    case DXGI_FORMAT_R8G8B8A8_SNORM:
      for (int i = 0; i < 4; ++i) o[i] = fbits(snorm(int8_t(p[i]), 8));
      break;
    case DXGI_FORMAT_R8G8B8A8_UINT:
      for (int i = 0; i < 4; ++i) o[i] = p[i];
      break;
    case DXGI_FORMAT_R8G8B8A8_SINT:
      for (int i = 0; i < 4; ++i) o[i] = sext(p[i], 8);
      break;
    case DXGI_FORMAT_R8G8_UNORM:
      for (int i = 0; i < 2; ++i) o[i] = fbits(unormToFloat(p[i], 8));
      break;
    case DXGI_FORMAT_R8G8_SNORM:
      for (int i = 0; i < 2; ++i) o[i] = fbits(snorm(int8_t(p[i]), 8));
      break;
    case DXGI_FORMAT_R8G8_UINT:
      o[0] = p[0], o[1] = p[1];
      break;
    case DXGI_FORMAT_R8G8_SINT:
      o[0] = sext(p[0], 8), o[1] = sext(p[1], 8);
      break;
    case DXGI_FORMAT_R8_UNORM:
      o[0] = fbits(unormToFloat(p[0], 8));
      break;
    case DXGI_FORMAT_R8_SNORM:
      o[0] = fbits(snorm(int8_t(p[0]), 8));
      break;
    case DXGI_FORMAT_R8_UINT:
      o[0] = p[0];
      break;
    case DXGI_FORMAT_R8_SINT:
      o[0] = sext(p[0], 8);
      break;
    case DXGI_FORMAT_A8_UNORM:
      // The single byte is alpha; red, green and blue stay at the 0 set above.
      o[3] = fbits(unormToFloat(p[0], 8));
      break;
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_R10G10B10A2_UINT: {
      words(1);
      // Red is in the lowest ten bits and alpha in the top two. The UNORM divisors differ to
      // match: a colour field of 1023 and an alpha of 3 both give 1.0, and an alpha of 2 gives
      // 2/3.
      uint32_t c[4] = {w[0] & 1023, (w[0] >> 10) & 1023, (w[0] >> 20) & 1023, w[0] >> 30};
      bool integer = f == DXGI_FORMAT_R10G10B10A2_UINT;
      for (int i = 0; i < 4; ++i) o[i] = integer ? c[i] : fbits(unormToFloat(c[i], i == 3 ? 2 : 10));
      break;
    }
    case DXGI_FORMAT_R11G11B10_FLOAT:
      words(1);
      // Red and green are 11 bits wide with 6 mantissa bits, blue is 10 bits wide with 5. The blue
      // shift by 22 needs no mask because nothing lies above it.
      o[0] = fbits(smallFloatToFloat(w[0] & 2047, 6));
      o[1] = fbits(smallFloatToFloat((w[0] >> 11) & 2047, 6));
      o[2] = fbits(smallFloatToFloat(w[0] >> 22, 5));
      break;
    case DXGI_FORMAT_D24_UNORM_S8_UINT:
    case DXGI_FORMAT_R24_UNORM_X8_TYPELESS:
    case DXGI_FORMAT_R24G8_TYPELESS:
      words(1);
      // The mask removes the stencil, which shares the word as its top byte.
      o[0] = fbits(unormToFloat(w[0] & 0xFFFFFF, 24));
      break;
    case DXGI_FORMAT_X24_TYPELESS_G8_UINT:
      // Stencil is delivered in the second channel, where Direct3D shaders expect it for this view
      // format. Byte 3 is the top byte that the depth case above masks away.
      o[1] = p[3];
      break;
    case DXGI_FORMAT_B5G6R5_UNORM: {
      // Red sits in the top five bits and blue in the lowest five. Green has a sixth bit and so
      // its own divisor, 63.
      uint32_t v = u16(0);
      o[0] = fbits(unormToFloat(v >> 11, 5)), o[1] = fbits(unormToFloat((v >> 5) & 63, 6)),
      o[2] = fbits(unormToFloat(v & 31, 5));
      break;
    }
    default:
      break;
  }
}

// Counterpart of readTexel: in holds float bits or integers according to the format. A format
// without a case, such as a block-compressed one, leaves the memory as it was.
void writeTexel(DXGI_FORMAT f, uint8_t* p, const uint32_t in[4]) {
  float v[4];
  // All four words are reinterpreted up front whatever the format. The integer cases ignore v and
  // use in, because a conversion through float would lose bits.
  for (int i = 0; i < 4; ++i) v[i] = bitsf(in[i]);
  // Keeps the low 16 bits, which is also the right two's complement code for a negative value
  // widened to 32 bits.
  auto put16 = [&](int i, uint32_t x) {
    uint16_t h = uint16_t(x);
    memcpy(p + 2 * i, &h, 2);
  };
  auto put32 = [&](int i, uint32_t x) { memcpy(p + 4 * i, &x, 4); };
  switch (f) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT:
    case DXGI_FORMAT_R32G32B32A32_UINT:
    case DXGI_FORMAT_R32G32B32A32_SINT:
      for (int i = 0; i < 4; ++i) put32(i, in[i]);
      break;
    case DXGI_FORMAT_R32G32B32_FLOAT:
    case DXGI_FORMAT_R32G32B32_UINT:
    case DXGI_FORMAT_R32G32B32_SINT:
      for (int i = 0; i < 3; ++i) put32(i, in[i]);
      break;
    case DXGI_FORMAT_R32G32_FLOAT:
    case DXGI_FORMAT_R32G32_UINT:
    case DXGI_FORMAT_R32G32_SINT:
      put32(0, in[0]), put32(1, in[1]);
      break;
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R32_SINT:
    case DXGI_FORMAT_D32_FLOAT:
    case DXGI_FORMAT_R32_TYPELESS:
      put32(0, in[0]);
      break;
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      for (int i = 0; i < 4; ++i) put16(i, floatToHalf(v[i]));
      break;
    case DXGI_FORMAT_R16G16_FLOAT:
      for (int i = 0; i < 2; ++i) put16(i, floatToHalf(v[i]));
      break;
    case DXGI_FORMAT_R16_FLOAT:
      put16(0, floatToHalf(v[0]));
      break;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
      for (int i = 0; i < 4; ++i) put16(i, floatToUnorm(v[i], 16));
      break;
    case DXGI_FORMAT_R16G16_UNORM:
      for (int i = 0; i < 2; ++i) put16(i, floatToUnorm(v[i], 16));
      break;
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_D16_UNORM:
      put16(0, floatToUnorm(v[0], 16));
      break;
    case DXGI_FORMAT_R16G16B16A16_SNORM:
      // A value of -1.0 becomes -32767, widens to 0xFFFF8001 and is stored as 0x8001, which
      // readTexel turns back into -1.0.
      for (int i = 0; i < 4; ++i) put16(i, uint32_t(toSnorm(v[i], 16)));
      break;
    case DXGI_FORMAT_R16G16_SNORM:
      for (int i = 0; i < 2; ++i) put16(i, uint32_t(toSnorm(v[i], 16)));
      break;
    case DXGI_FORMAT_R16_SNORM:
      put16(0, uint32_t(toSnorm(v[0], 16)));
      break;
    // Signed and unsigned share a case because the low bits are the same for both. Values out of
    // range are cut, not clamped: 65537 is stored as 1.
    case DXGI_FORMAT_R16G16B16A16_UINT:
    case DXGI_FORMAT_R16G16B16A16_SINT:
      for (int i = 0; i < 4; ++i) put16(i, in[i]);
      break;
    case DXGI_FORMAT_R16G16_UINT:
    case DXGI_FORMAT_R16G16_SINT:
      put16(0, in[0]), put16(1, in[1]);
      break;
    case DXGI_FORMAT_R16_UINT:
    case DXGI_FORMAT_R16_SINT:
      put16(0, in[0]);
      break;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
      for (int i = 0; i < 4; ++i) p[i] = uint8_t(floatToUnorm(v[i], 8));
      break;
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
      for (int i = 0; i < 3; ++i) p[i] = uint8_t(floatToUnorm(linearToSrgb(v[i]), 8));
      p[3] = uint8_t(floatToUnorm(v[3], 8));
      break;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
      p[0] = uint8_t(floatToUnorm(v[2], 8)), p[1] = uint8_t(floatToUnorm(v[1], 8)),
      p[2] = uint8_t(floatToUnorm(v[0], 8));
      p[3] = uint8_t(floatToUnorm(v[3], 8));
      break;
    case DXGI_FORMAT_B8G8R8X8_UNORM:
      p[0] = uint8_t(floatToUnorm(v[2], 8)), p[1] = uint8_t(floatToUnorm(v[1], 8)),
      p[2] = uint8_t(floatToUnorm(v[0], 8));
      // The padding byte gets a fixed value, so in[3] has no effect on what is stored.
      p[3] = 255;
      break;
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
      p[0] = uint8_t(floatToUnorm(linearToSrgb(v[2]), 8)), p[1] = uint8_t(floatToUnorm(linearToSrgb(v[1]), 8));
      p[2] = uint8_t(floatToUnorm(linearToSrgb(v[0]), 8)), p[3] = uint8_t(floatToUnorm(v[3], 8));
      break;
    case DXGI_FORMAT_R8G8B8A8_SNORM:
      for (int i = 0; i < 4; ++i) p[i] = uint8_t(toSnorm(v[i], 8));
      break;
    case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_R8G8B8A8_SINT:
      for (int i = 0; i < 4; ++i) p[i] = uint8_t(in[i]);
      break;
    case DXGI_FORMAT_R8G8_UNORM:
      for (int i = 0; i < 2; ++i) p[i] = uint8_t(floatToUnorm(v[i], 8));
      break;
    case DXGI_FORMAT_R8G8_SNORM:
      for (int i = 0; i < 2; ++i) p[i] = uint8_t(toSnorm(v[i], 8));
      break;
    case DXGI_FORMAT_R8G8_UINT:
    case DXGI_FORMAT_R8G8_SINT:
      p[0] = uint8_t(in[0]), p[1] = uint8_t(in[1]);
      break;
    case DXGI_FORMAT_R8_UNORM:
      p[0] = uint8_t(floatToUnorm(v[0], 8));
      break;
    case DXGI_FORMAT_R8_SNORM:
      p[0] = uint8_t(toSnorm(v[0], 8));
      break;
    case DXGI_FORMAT_R8_UINT:
    case DXGI_FORMAT_R8_SINT:
      p[0] = uint8_t(in[0]);
      break;
    case DXGI_FORMAT_A8_UNORM:
      // The one stored byte comes from the fourth channel, mirroring the read.
      p[0] = uint8_t(floatToUnorm(v[3], 8));
      break;
    case DXGI_FORMAT_R10G10B10A2_UNORM:
      // The fields can be joined without masks because floatToUnorm does not exceed the largest
      // code of the width it is given.
      put32(0, floatToUnorm(v[0], 10) | floatToUnorm(v[1], 10) << 10 | floatToUnorm(v[2], 10) << 20 |
                   floatToUnorm(v[3], 2) << 30);
      break;
    case DXGI_FORMAT_R10G10B10A2_UINT:
      // Raw integers can be wider than their field, so each is masked first. Without the mask a
      // red of 1024 would set the lowest bit of green; with it, 1024 is stored as 0.
      put32(0, (in[0] & 1023) | (in[1] & 1023) << 10 | (in[2] & 1023) << 20 | (in[3] & 3) << 30);
      break;
    case DXGI_FORMAT_R11G11B10_FLOAT:
      put32(0, floatToSmallFloat(v[0], 6) | floatToSmallFloat(v[1], 6) << 11 | floatToSmallFloat(v[2], 5) << 22);
      break;
    case DXGI_FORMAT_B5G6R5_UNORM:
      put16(0, floatToUnorm(v[0], 5) << 11 | floatToUnorm(v[1], 6) << 5 | floatToUnorm(v[2], 5));
      break;
    default:
      break;
  }
}

namespace {

void rgb565(uint16_t c, float o[3]) {
  o[0] = unormToFloat(c >> 11, 5), o[1] = unormToFloat((c >> 5) & 63, 6), o[2] = unormToFloat(c & 31, 5);
}

// Colour of texel i (0..15) of a BC1-style colour block; fourColour forces the
// four-colour mode (BC2, BC3).
void bc1Texel(const uint8_t* b, uint32_t i, bool fourColour, float o[4]) {
  // The first four bytes are two little-endian 5:6:5 endpoint colours, and the last four hold a
  // 2-bit index per texel, texel 0 in the lowest bits. Texel 5, for example, uses bits 10 and 11.
  uint16_t c0 = uint16_t(b[0] | b[1] << 8), c1 = uint16_t(b[2] | b[3] << 8);
  // Widening to uint32_t before the shifts matters for the last byte: as a plain int, a value of
  // 128 or more shifted by 24 would run into the sign bit.
  uint32_t bits = uint32_t(b[4]) | uint32_t(b[5]) << 8 | uint32_t(b[6]) << 16 | uint32_t(b[7]) << 24;
  uint32_t k = (bits >> (2 * i)) & 3;
  float e0[3], e1[3];
  rgb565(c0, e0), rgb565(c1, e1);
  o[3] = 1.0f;
  // The order of the raw endpoints selects the mode, so the packed 16-bit values are compared and
  // not the decoded colours. Equal endpoints give the three-colour mode unless fourColour
  // overrides it.
  const bool four = fourColour || c0 > c1;
  for (int c = 0; c < 3; ++c) {
    switch (k) {
      case 0:
        o[c] = e0[c];
        break;
      case 1:
        o[c] = e1[c];
        break;
      case 2:
        // With endpoint channels 1 and 0, index 2 gives 2/3 in four-colour mode, where index 3
        // gives 1/3. In three-colour mode index 2 is the midpoint 1/2.
        o[c] = four ? (2 * e0[c] + e1[c]) / 3 : (e0[c] + e1[c]) / 2;
        break;
      default:
        o[c] = four ? (e0[c] + 2 * e1[c]) / 3 : 0.0f;
        break;
    }
  }
  // In three-colour mode index 3 is transparent black. The BC2 and BC3 callers replace o[3] with
  // their own alpha afterwards.
  if (!four && k == 3) o[3] = 0.0f;
}

// Value of texel i of a BC4-style (BC3 alpha) block, unsigned or signed.
float bc4Texel(const uint8_t* b, uint32_t i, bool isSigned) {
  // Bytes 2 to 7 form a 48-bit little-endian string of sixteen 3-bit codes. Texel 15 uses bits 45
  // to 47, hence the 64-bit type.
  uint64_t bits = 0;
  for (int k = 0; k < 6; ++k) bits |= uint64_t(b[2 + k]) << (8 * k);
  uint32_t k = uint32_t(bits >> (3 * i)) & 7;
  // For signed blocks both -128 and -127 mean -1, so the quotient is clamped as in snorm.
  float a0 = isSigned ? std::max(-1.0f, float(int8_t(b[0])) / 127.0f) : b[0] / 255.0f;
  float a1 = isSigned ? std::max(-1.0f, float(int8_t(b[1])) / 127.0f) : b[1] / 255.0f;
  // The order of the stored endpoints selects the ramp: a larger first byte means eight values,
  // otherwise six plus two constants. The signed case must compare as int8_t, since the byte 0xFF
  // is -1 there and not 255.
  bool eight = isSigned ? int8_t(b[0]) > int8_t(b[1]) : b[0] > b[1];
  if (k == 0) return a0;
  if (k == 1) return a1;
  // Codes 2 to 7 step from a0 towards a1: code 2 is (6 * a0 + a1) / 7 and code 7 is (a0 + 6 * a1)
  // / 7.
  if (eight) return (float(8 - k) * a0 + float(k - 1) * a1) / 7.0f;
  // In the six-value mode codes 6 and 7 are the ends of the format's range, which lets a block
  // reach them exactly whatever its endpoints are.
  if (k == 6) return isSigned ? -1.0f : 0.0f;
  if (k == 7) return 1.0f;
  // Codes 2 to 5 remain here; code 2 is (4 * a0 + a1) / 5.
  return (float(6 - k) * a0 + float(k - 1) * a1) / 5.0f;
}

// Decodes texel (x, y) of a block-compressed subresource.
void loadCompressed(DXGI_FORMAT f, const Subresource& s, uint32_t x, uint32_t y, uint32_t z, uint32_t out[4]) {
  // x and y are in texels, but rowPitch spans a row of blocks and formatBytes gives the size of a
  // block. In BC1, texel (6, 9) lies in block column 1 of block row 2, at 2 * rowPitch + 8, and is
  // texel 1 * 4 + 2 = 6 of that block.
  const uint8_t* b = s.data + size_t(z) * s.depthPitch + size_t(y / 4) * s.rowPitch + size_t(x / 4) * formatBytes(f);
  const uint32_t i = (y % 4) * 4 + (x % 4);
  // Channels that a format does not store, such as green and blue of BC4, keep these defaults.
  float o[4] = {0, 0, 0, 1};
  switch (f) {
    case DXGI_FORMAT_BC1_UNORM:
    case DXGI_FORMAT_BC1_UNORM_SRGB:
    case DXGI_FORMAT_BC1_TYPELESS:
      bc1Texel(b, i, false, o);
      break;
    case DXGI_FORMAT_BC2_UNORM:
    case DXGI_FORMAT_BC2_UNORM_SRGB:
    case DXGI_FORMAT_BC2_TYPELESS:
      // BC2 puts 8 bytes of 4-bit alpha before the colour block. Texel 5 takes the high nibble of
      // byte 2.
      bc1Texel(b + 8, i, true, o);
      o[3] = float((b[i / 2] >> (4 * (i % 2))) & 15) / 15.0f;
      break;
    case DXGI_FORMAT_BC3_UNORM:
    case DXGI_FORMAT_BC3_UNORM_SRGB:
    case DXGI_FORMAT_BC3_TYPELESS:
      // BC3 puts a BC4-style alpha block first and the colour block second. bc1Texel also sets
      // o[3], so the alpha has to be decoded after it.
      bc1Texel(b + 8, i, true, o);
      o[3] = bc4Texel(b, i, false);
      break;
    case DXGI_FORMAT_BC4_UNORM:
    case DXGI_FORMAT_BC4_TYPELESS:
      o[0] = bc4Texel(b, i, false);
      break;
    case DXGI_FORMAT_BC4_SNORM:
      o[0] = bc4Texel(b, i, true);
      break;
    case DXGI_FORMAT_BC5_UNORM:
    case DXGI_FORMAT_BC5_TYPELESS:
      o[0] = bc4Texel(b, i, false), o[1] = bc4Texel(b + 8, i, false);
      break;
    case DXGI_FORMAT_BC5_SNORM:
      o[0] = bc4Texel(b, i, true), o[1] = bc4Texel(b + 8, i, true);
      break;
    case DXGI_FORMAT_BC6H_UF16:
    case DXGI_FORMAT_BC6H_SF16:
    case DXGI_FORMAT_BC6H_TYPELESS: {
      uint16_t h[3];
      // The decoder hands back half-float bit patterns. The typeless format is decoded as
      // unsigned, like BC6H_UF16.
      decodeBc6hTexel(b, i, f == DXGI_FORMAT_BC6H_SF16, h);
      for (int c = 0; c < 3; ++c) o[c] = halfToFloat(h[c]);
      break;
    }
    case DXGI_FORMAT_BC7_UNORM:
    case DXGI_FORMAT_BC7_UNORM_SRGB:
    case DXGI_FORMAT_BC7_TYPELESS: {
      uint8_t t[4];
      decodeBc7Texel(b, i, t);
      for (int c = 0; c < 4; ++c) o[c] = unormToFloat(t[c], 8);
      break;
    }
    default:
      o[0] = o[1] = o[2] = 0.0f;
      break;
  }
  // The curve is applied after the palette interpolation, which works on the encoded values.
  // Converting the endpoints first would change every in-between colour. Alpha is left out because
  // it is linear.
  if (f == DXGI_FORMAT_BC1_UNORM_SRGB || f == DXGI_FORMAT_BC2_UNORM_SRGB || f == DXGI_FORMAT_BC3_UNORM_SRGB ||
      f == DXGI_FORMAT_BC7_UNORM_SRGB)
    for (int c = 0; c < 3; ++c) o[c] = srgbToLinear(o[c]);
  for (int c = 0; c < 4; ++c) out[c] = fbits(o[c]);
}

}  // namespace

// Reads one texel of any readable format into raw words as described at readTexel. There is no
// bounds test: x, y and z must already lie inside the subresource, which Fetcher ensures through
// addressTexel.
void loadTexel(DXGI_FORMAT f, const Subresource& s, uint32_t x, uint32_t y, uint32_t z, uint32_t out[4]) {
  if (formatIsBlockCompressed(f)) {
    loadCompressed(f, s, x, y, z, out);
    return;
  }
  readTexel(f, s.data + size_t(z) * s.depthPitch + size_t(y) * s.rowPitch + size_t(x) * formatBytes(f), out);
}

namespace {

// How the four-lane code treats a texel: as one untouched 32-bit channel, or as four UNORM bytes
// in one of two orders. Each form other than None means exactly 4 bytes per texel, and the wide
// code hard-codes that size.
enum class WideForm : uint8_t { None, Word, Rgba8, Bgra8 };

WideForm wideFormOf(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R32_FLOAT:
    case DXGI_FORMAT_R32_UINT:
    case DXGI_FORMAT_R32_SINT:
    case DXGI_FORMAT_D32_FLOAT:
    case DXGI_FORMAT_R32_TYPELESS:
      return WideForm::Word;
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
      return WideForm::Rgba8;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
      return WideForm::Bgra8;
    default:
      return WideForm::None;
  }
}

// Where four lanes' texels lie, when they lie inside: a 2x2 block in quad
// order (shape 1, `at` its top left texel) or a run of four along a row
// (shape 2, `at` its first texel); shape 0 otherwise.
struct QuadPlace {
  uint8_t* at = nullptr;
  int shape = 0;
};

// Recognises the two common layouts so that callers can move four texels at once. Lane 0 is the
// anchor, and the other lanes must match its expected offsets exactly; any other arrangement gives
// shape 0 and is handled lane by lane.
QuadPlace placeQuad(const Subresource& s, const int32_t* x, const int32_t* y) {
  const int32_t X = x[0], Y = y[0];
  // X below INT32_MAX - 3, so that the patterns do not wrap.
  if (!s.data || X < 0 || Y < 0 || X >= INT32_MAX - 3) return {};
  const __m128i xs = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
  const __m128i ys = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m128i bx = _mm_set1_epi32(X), by = _mm_set1_epi32(Y);
  // 64-bit copies keep the additions in the bounds tests from wrapping.
  const uint64_t ux = uint32_t(X), uy = uint32_t(Y);
  uint8_t* at = s.data + size_t(uy) * s.rowPitch + size_t(ux) * 4;
  // Testing the far corner is enough, because the comparison then proves where the other lanes
  // are. With a first texel of (4, 2), this needs x = 4, 5, 4, 5 and y = 2, 2, 3, 3. The mask is
  // 0xFFFF when all sixteen bytes agree.
  if (ux + 1 < s.width && uy + 1 < s.height &&
      _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi32(xs, _mm_add_epi32(bx, _mm_setr_epi32(0, 1, 0, 1))),
                                      _mm_cmpeq_epi32(ys, _mm_add_epi32(by, _mm_setr_epi32(0, 0, 1, 1))))) == 0xFFFF)
    return {at, 1};
  if (ux + 3 < s.width && uy < s.height &&
      _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi32(xs, _mm_add_epi32(bx, _mm_setr_epi32(0, 1, 2, 3))),
                                      _mm_cmpeq_epi32(ys, by))) == 0xFFFF)
    return {at, 2};
  return {};
}

// The casts turn a negative coordinate into a huge unsigned one, so a single comparison per axis
// rejects both sides.
inline bool insideOf(const Subresource& s, int32_t x, int32_t y) {
  return s.data && uint32_t(x) < s.width && uint32_t(y) < s.height;
}
// Valid for coordinates that insideOf accepts and for formats of 4 bytes per texel.
inline uint8_t* texelOf(const Subresource& s, int32_t x, int32_t y) {
  return s.data + size_t(uint32_t(y)) * s.rowPitch + size_t(uint32_t(x)) * 4;
}

// unormToFloat of one byte of each word, for 8 bits: the same division.
inline __m128 unorm8ToFloat(__m128i words, int shift) {
  const __m128i byte = _mm_and_si128(_mm_srli_epi32(words, shift), _mm_set1_epi32(0xFF));
  return _mm_div_ps(_mm_cvtepi32_ps(byte), _mm_set1_ps(255.0f));
}

// floatToUnorm(f, 8): NaN and values up to 0 give 0 (maxps yields its second
// operand for NaN), values from 1 give 255, others f * 255 + 0.5 truncated.
inline __m128i floatToUnorm8(__m128 f) {
  const __m128 c = _mm_min_ps(_mm_max_ps(f, _mm_setzero_ps()), _mm_set1_ps(1.0f));
  return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(c, _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
}

// Channels lie one after another in the output, so storing four words for a short tail would
// overwrite the start of the next channel or run past the end.
inline void putLanes(uint32_t* out, __m128i v, uint32_t n) {
  if (n == 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  } else {
    alignas(16) uint32_t t[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), v);
    memcpy(out, t, size_t(n) * 4);
  }
}

// The reading side of the same rule: a short tail reads n words and fills the missing lanes with
// 0.
inline __m128i getLanes(const uint32_t* in, uint32_t n) {
  if (n == 4) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  alignas(16) uint32_t t[4] = {0, 0, 0, 0};
  memcpy(t, in, size_t(n) * 4);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(t));
}

}  // namespace

// Callers must ask this before using loadTexels or storeTexels. Neither checks the format itself,
// and one without a wide form would be treated as four UNORM bytes.
bool wideTexels(DXGI_FORMAT f) { return wideFormOf(f) != WideForm::None; }

// Reads a texel per lane, four lanes at a time, into a planar output: channel k of lane l goes to
// out[k * lanes + l]. Lanes outside the image yield 0 in each channel, alpha included, unlike the
// format's default alpha.
void loadTexels(DXGI_FORMAT f, const Subresource& s, const int32_t* x, const int32_t* y, uint32_t lanes,
                uint32_t channels, uint32_t* out) {
  const WideForm form = wideFormOf(f);
  const __m128i one = _mm_set1_epi32(int32_t(formatIsInteger(f) ? 1u : fbits(1.0f)));
  channels = std::min(channels, 4u);
  for (uint32_t l = 0; l < lanes; l += 4) {
    const uint32_t n = std::min(4u, lanes - l);
    // placeQuad reads four coordinates, so a short tail must not reach it.
    const QuadPlace q = n == 4 ? placeQuad(s, x + l, y + l) : QuadPlace{};
    // The mask starts with all bits set because a placed quad is known to lie inside. The
    // lane-by-lane path replaces it.
    __m128i words, inside = _mm_set1_epi32(-1);
    if (q.shape == 1) {
      // A 2x2 block is two 8-byte loads, one from each row. Joined, they put the lanes in the
      // order 0 to 3.
      words = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q.at)),
                                 _mm_loadl_epi64(reinterpret_cast<const __m128i*>(q.at + s.rowPitch)));
    } else if (q.shape == 2) {
      words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q.at));
    } else {
      // Lanes that fail the bounds test keep a zero word and a zero mask, and their memory is not
      // touched.
      alignas(16) uint32_t w[4] = {0, 0, 0, 0}, in[4] = {0, 0, 0, 0};
      for (uint32_t k = 0; k < n; ++k)
        if (insideOf(s, x[l + k], y[l + k])) memcpy(&w[k], texelOf(s, x[l + k], y[l + k]), 4), in[k] = 0xFFFFFFFFu;
      words = _mm_load_si128(reinterpret_cast<const __m128i*>(w));
      inside = _mm_load_si128(reinterpret_cast<const __m128i*>(in));
    }
    __m128i c[4];
    if (form == WideForm::Word) {
      c[0] = words, c[1] = c[2] = _mm_setzero_si128(), c[3] = one;
    } else {
      for (int k = 0; k < 4; ++k) c[k] = _mm_castps_si128(unorm8ToFloat(words, 8 * k));
      if (form == WideForm::Bgra8) std::swap(c[0], c[2]);
    }
    // The mask is needed even though an outside lane's word is already 0, because the constant
    // alpha of the Word form would otherwise come through as one.
    for (uint32_t k = 0; k < channels; ++k) putLanes(out + k * lanes + l, _mm_and_si128(c[k], inside), n);
  }
}

// Writes one texel per lane from the same planar layout that loadTexels produces. A lane is
// skipped if its writes byte is 0 or its coordinate is outside.
void storeTexels(DXGI_FORMAT f, const Subresource& s, const int32_t* x, const int32_t* y, const uint8_t* writes,
                 uint32_t lanes, uint32_t channels, const uint32_t* in) {
  const WideForm form = wideFormOf(f);
  channels = std::min(channels, 4u);
  for (uint32_t l = 0; l < lanes; l += 4) {
    const uint32_t n = std::min(4u, lanes - l);
    uint32_t writing = 0;
    if (n == 4) {
      uint32_t bytes;
      memcpy(&bytes, writes + l, 4);
      // The comparison marks the zero bytes, so the inverse marks the writing lanes, and & 15
      // drops the bits beyond the four. Bytes 1, 0, 5, 1 give a zero mask of 0010 and a result of
      // 1101.
      writing = ~uint32_t(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_cvtsi32_si128(int(bytes)), _mm_setzero_si128()))) & 15u;
    } else {
      for (uint32_t k = 0; k < n; ++k) writing |= uint32_t(writes[l + k] != 0) << k;
    }
    if (!writing) continue;
    // Channels the caller does not supply are packed as 0, so an RGBA store with three channels
    // writes an alpha of 0.
    __m128i c[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
    for (uint32_t k = 0; k < channels; ++k) c[k] = getLanes(in + k * lanes + l, n);
    __m128i words = c[0];
    if (form != WideForm::Word) {
      if (form == WideForm::Bgra8) std::swap(c[0], c[2]);
      // Each converted channel is at most 255, so the shifted bytes cannot overlap when they are
      // joined.
      words = floatToUnorm8(_mm_castsi128_ps(c[0]));
      for (int k = 1; k < 4; ++k)
        words = _mm_or_si128(words, _mm_slli_epi32(floatToUnorm8(_mm_castsi128_ps(c[k])), 8 * k));
    }
    const QuadPlace q = n == 4 ? placeQuad(s, x + l, y + l) : QuadPlace{};
    // Storing whole vectors is allowed only if all four lanes write; otherwise texels of the idle
    // lanes would be overwritten. The unpackhi moves lanes 2 and 3 into the low half for the
    // second row.
    if (q.shape == 1 && writing == 15) {
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q.at), words);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(q.at + s.rowPitch), _mm_unpackhi_epi64(words, words));
      continue;
    }
    if (q.shape == 2 && writing == 15) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(q.at), words);
      continue;
    }
    alignas(16) uint32_t t[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(t), words);
    if (q.shape) {
      // A partly written quad that lies inside: its lanes' texels without a
      // test each.
      for (uint32_t k = 0; k < 4; ++k)
        if (writing >> k & 1)
          memcpy(q.at + (q.shape == 1 ? (k & 1) * 4 + (k >> 1) * size_t(s.rowPitch) : k * 4), &t[k], 4);
      continue;
    }
    // Lanes are stored in ascending order, so if two of them name the same texel the higher lane's
    // value remains.
    for (uint32_t k = 0; k < n; ++k)
      if ((writing >> k & 1) && insideOf(s, x[l + k], y[l + k])) memcpy(texelOf(s, x[l + k], y[l + k]), &t[k], 4);
  }
}

namespace {

// Applies a Direct3D address mode to an integer texel coordinate; -1 means the
// border colour.
inline int addressTexel(int i, int size, uint8_t mode) {
  if (i >= 0 && i < size) return i;
  switch (mode) {
    // The remainder in C++ takes the sign of the dividend, so it is corrected: with size 8, -1
    // gives -1 and then 7.
    case 1: {  // wrap
      int m = i % size;
      return m < 0 ? m + size : m;
    }
    // Each second repetition runs backwards, and the edge texel appears twice. With size 4 the
    // period is 8: index 4 maps to 3, and -1 becomes 7 and then 0.
    case 2: {  // mirror
      int period = 2 * size;
      int m = i % period;
      if (m < 0) m += period;
      return m < size ? m : period - 1 - m;
    }
    case 4:  // border
      return -1;
    // Reflects once around zero and clamps beyond that. With size 4, -1 maps to 0 and -5 becomes 4
    // and then 3.
    case 5: {  // mirror once
      int m = i < 0 ? -1 - i : i;
      return m < size ? m : size - 1;
    }
    default:  // clamp
      return i < 0 ? 0 : size - 1;
  }
}

// The reference is the left operand, so function 2 passes when ref is less than the texel. Numbers
// outside 1 to 7 pass without looking at the values.
bool compare(uint8_t func, float ref, float texel) {
  switch (func) {
    case 1:
      return false;
    case 2:
      return ref < texel;
    case 3:
      return ref == texel;
    case 4:
      return ref <= texel;
    case 5:
      return ref > texel;
    case 6:
      return ref != texel;
    case 7:
      return ref >= texel;
    default:
      return true;
  }
}

// Bundles what stays the same across the taps of one sample. It keeps references and a pointer, so
// it must not outlive the view, the sampler or the subresource it was built from.
struct Fetcher {
  const ImageView& view;
  const SamplerState& sampler;
  const Subresource* sub;
  bool compareMode;
  float ref;
  bool integer;

  // Returns one texel as four floats for coordinates that may lie outside the image. The address
  // modes bring them into range first, which is what loadTexel requires.
  void fetch(int x, int y, int z, float out[4]) const {
    int ix = addressTexel(x, int(sub->width), sampler.address[0]);
    // A 1D image has a single row, so y is ignored there, and z counts for 3D images alone. Array
    // layers and cube faces were already chosen through sub.
    int iy = view.kind == ImageKind::Tex1D ? 0 : addressTexel(y, int(sub->height), sampler.address[1]);
    int iz = view.kind == ImageKind::Tex3D ? addressTexel(z, int(sub->depth), sampler.address[2]) : 0;
    // One axis landing on the border is enough to make the whole texel the border colour.
    if (ix < 0 || iy < 0 || iz < 0) {
      for (int i = 0; i < 4; ++i) out[i] = sampler.border[i];
    } else {
      uint32_t t[4];
      loadTexel(view.format, *sub, uint32_t(ix), uint32_t(iy), uint32_t(iz), t);
      for (int i = 0; i < 4; ++i) out[i] = integer ? float(t[i]) : bitsf(t[i]);
    }
    // The comparison runs per texel, before any filtering, so a linear filter averages pass and
    // fail results: three passing taps of equal weight give 0.75. Border texels are compared as
    // well.
    if (compareMode) {
      float r = compare(sampler.compareFunc, ref, out[0]) ? 1.0f : 0.0f;
      out[0] = out[1] = out[2] = out[3] = r;
    }
  }
};

// Samples one mip level at normalised coordinates c, with off added in whole texels of that level.
// Plain 8-bit 2D images take a short path; everything else goes through Fetcher.
void sampleLevel(const ImageView& view, const SamplerState& s, const Subresource* sub, const float c[3], bool linear,
                 const int off[3], bool compareMode, float ref, float out[4]) {
  const bool bgra = view.format == DXGI_FORMAT_B8G8R8A8_UNORM;
  if (view.kind == ImageKind::Tex2D && !compareMode && (bgra || view.format == DXGI_FORMAT_R8G8B8A8_UNORM) &&
      view.samples == 1) {
    // The common case of 8-bit 2D images, without the general texel path.
    static const float kInv255 = 1.0f / 255.0f;
    const int w = int(sub->width), h = int(sub->height);
    auto texel = [&](int tx, int ty, float o[4]) {
      int ix = addressTexel(tx, w, s.address[0]), iy = addressTexel(ty, h, s.address[1]);
      if (ix < 0 || iy < 0) {
        memcpy(o, s.border, 16);
        return;
      }
      const uint8_t* p = sub->data + size_t(iy) * sub->rowPitch + size_t(ix) * 4;
      o[0] = p[bgra ? 2 : 0] * kInv255, o[1] = p[1] * kInv255, o[2] = p[bgra ? 0 : 2] * kInv255, o[3] = p[3] * kInv255;
    };
    float x = c[0] * float(w), y = c[1] * float(h);
    if (!linear) {
      // floor and not a bare cast, because truncation would move -0.25 to texel 0 instead of -1
      // and so bypass the address mode at the left edge.
      texel(int(std::floor(x)) + off[0], int(std::floor(y)) + off[1], out);
      return;
    }
    // Texel centres lie at half coordinates. At width 8, a coordinate of 0.3125 is 2.5, which
    // shifts to 2.0: texel 2 with weight 0 for its neighbour.
    x -= 0.5f, y -= 0.5f;
    float fx = std::floor(x), fy = std::floor(y);
    float ax = x - fx, ay = y - fy;
    int x0 = int(fx) + off[0], y0 = int(fy) + off[1];
    float t00[4], t10[4], t01[4], t11[4];
    // Each tap is addressed on its own, so at an edge the right neighbour can wrap around or
    // become border colour while the left one is an ordinary texel.
    texel(x0, y0, t00), texel(x0 + 1, y0, t10), texel(x0, y0 + 1, t01), texel(x0 + 1, y0 + 1, t11);
    for (int i = 0; i < 4; ++i) {
      float top = t00[i] + (t10[i] - t00[i]) * ax, bottom = t01[i] + (t11[i] - t01[i]) * ax;
      out[i] = top + (bottom - top) * ay;
    }
    return;
  }
  Fetcher f{view, s, sub, compareMode, ref, formatIsInteger(view.format)};
  const bool is3d = view.kind == ImageKind::Tex3D;
  const bool is1d = view.kind == ImageKind::Tex1D;
  float x = c[0] * float(sub->width), y = is1d ? 0.0f : c[1] * float(sub->height);
  float z = is3d ? c[2] * float(sub->depth) : 0.0f;
  if (!linear) {
    f.fetch(int(std::floor(x)) + off[0], int(std::floor(y)) + off[1], int(std::floor(z)) + off[2], out);
    return;
  }
  x -= 0.5f, y -= 0.5f, z -= 0.5f;
  float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  float ax = x - fx, ay = y - fy, az = z - fz;
  int x0 = int(fx) + off[0], y0 = int(fy) + off[1], z0 = int(fz) + off[2];
  if (is1d) ay = 0.0f;
  if (!is3d) az = 0.0f;
  float acc[4] = {0, 0, 0, 0};
  // An axis the image lacks gets a single tap with a factor of 1, so there are 2 taps in 1D, 4 in
  // 2D and 8 in 3D, and their weights add up to 1.
  for (int dz = 0; dz < (is3d ? 2 : 1); ++dz) {
    for (int dy = 0; dy < (is1d ? 1 : 2); ++dy) {
      for (int dx = 0; dx < 2; ++dx) {
        float w = (dx ? ax : 1 - ax) * (is1d ? 1.0f : (dy ? ay : 1 - ay)) * (is3d ? (dz ? az : 1 - az) : 1.0f);
        // Besides saving a fetch, this keeps an infinite texel with no weight from turning the sum
        // into NaN, since 0 times infinity is NaN.
        if (w == 0.0f) continue;
        float t[4];
        f.fetch(x0 + dx, y0 + dy, z0 + dz, t);
        for (int i = 0; i < 4; ++i) acc[i] += w * t[i];
      }
    }
  }
  for (int i = 0; i < 4; ++i) out[i] = acc[i];
}

}  // namespace

// Vector form of the short path in sampleLevel, with the channels side by side in one register. It
// uses the same operations in the same order, including the multiplication by 1/255, so a change
// in one belongs in the other too. The caller guarantees a non-empty image with 4-byte UNORM
// texels.
void sampleImage8(const Subresource& sub, bool bgra, const SamplerState& s, const float c[2], bool linear,
                  const int off[2], uint32_t out[4]) {
  const int w = int(sub.width), h = int(sub.height);
  const __m128 inv255 = _mm_set1_ps(1.0f / 255.0f);
  auto texel = [&](int tx, int ty) {
    const int ix = addressTexel(tx, w, s.address[0]), iy = addressTexel(ty, h, s.address[1]);
    // The border colour is already in red, green, blue, alpha order and scaled, so it skips both
    // the swap and the multiplication.
    if (ix < 0 || iy < 0) return _mm_loadu_ps(s.border);
    uint32_t bits;
    memcpy(&bits, sub.data + size_t(iy) * sub.rowPitch + size_t(ix) * 4, 4);
    const __m128i zero = _mm_setzero_si128();
    // Two unpacks with zero widen the four bytes to 16 and then 32 bits, ready for the integer to
    // float conversion.
    __m128 t = _mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(bits)), zero), zero));
    if (bgra) t = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 0, 1, 2));
    return _mm_mul_ps(t, inv255);
  };
  float x = c[0] * float(w), y = c[1] * float(h);
  __m128 res;
  if (!linear) {
    res = texel(int(std::floor(x)) + off[0], int(std::floor(y)) + off[1]);
  } else {
    x -= 0.5f, y -= 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    // One fraction is copied to all four slots because here a register holds the channels of a
    // single sample, not several samples.
    const __m128 ax = _mm_set1_ps(x - fx), ay = _mm_set1_ps(y - fy);
    const int x0 = int(fx) + off[0], y0 = int(fy) + off[1];
    const __m128 t00 = texel(x0, y0), t10 = texel(x0 + 1, y0), t01 = texel(x0, y0 + 1), t11 = texel(x0 + 1, y0 + 1);
    const __m128 top = _mm_add_ps(t00, _mm_mul_ps(_mm_sub_ps(t10, t00), ax));
    const __m128 bottom = _mm_add_ps(t01, _mm_mul_ps(_mm_sub_ps(t11, t01), ax));
    res = _mm_add_ps(top, _mm_mul_ps(_mm_sub_ps(bottom, top), ay));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_castps_si128(res));
}

namespace {

// One axis's texel indices under its address mode, eight lanes at once; false
// when a lane falls outside under a mode without a vector form here.
__attribute__((target("avx2"))) bool addressTexels8(__m256i& i, int size, uint8_t mode) {
  const __m256i n = _mm256_set1_epi32(size);
  // In two's complement the mask also handles negatives: with size 8, -1 & 7 is 7, as in
  // addressTexel. Other sizes fall through to the range test at the end.
  if (mode == 1 && (size & (size - 1)) == 0) {  // wrap on a power of two: the remainder is a mask
    i = _mm256_and_si256(i, _mm256_set1_epi32(size - 1));
    return true;
  }
  if (mode == 3) {  // clamp
    i = _mm256_min_epi32(_mm256_max_epi32(i, _mm256_setzero_si256()), _mm256_sub_epi32(n, _mm256_set1_epi32(1)));
    return true;
  }
  // Indices already inside are left unchanged by each address mode, so the remaining modes work as
  // long as no lane is outside. The testz result is true when no lane set a bit.
  const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), i),
                                          _mm256_cmpgt_epi32(i, _mm256_sub_epi32(n, _mm256_set1_epi32(1))));
  return _mm256_testz_si256(outside, outside);
}

// The four channels of the texels at (ix, iy) of rows `pitch` words apart, as
// floats in [0, 1].
__attribute__((target("avx2"))) inline void texels8(const int* base, int pitch, bool bgra, __m256i ix, __m256i iy,
                                                    __m256 c[4]) {
  // The gather index counts 32-bit words and is computed in 32-bit integers. sampleImage8Wave
  // limits pitch times height so that it cannot overflow.
  const __m256i bits =
      _mm256_i32gather_epi32(base, _mm256_add_epi32(_mm256_mullo_epi32(iy, _mm256_set1_epi32(pitch)), ix), 4);
  const __m256 inv255 = _mm256_set1_ps(1.0f / 255.0f);
  const __m256i byte = _mm256_set1_epi32(0xFF);
  for (int k = 0; k < 4; ++k)
    c[k] = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(bits, 8 * k), byte)), inv255);
  if (bgra) std::swap(c[0], c[2]);
}

// No FMA in this target: every product and sum rounds on its own, as in sampleImage8.
__attribute__((target("avx2"))) bool sampleImage8WaveAvx2(const Subresource& sub, bool bgra, const SamplerState& s,
                                                          bool linear, const float* u, const float* v,
                                                          const uint8_t* active, uint32_t lanes, uint32_t channels,
                                                          uint32_t* out) {
  const int w = int(sub.width), h = int(sub.height);
  const int pitch = int(sub.rowPitch / 4);
  const __m256 fw = _mm256_set1_ps(float(w)), fh = _mm256_set1_ps(float(h));
  const __m256i one = _mm256_set1_epi32(1);
  const int* base = reinterpret_cast<const int*>(sub.data);
  // Filtered in a first pass, written once every lane is known to apply.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t l = 0; l < lanes; l += 8) {
      __m256 x = _mm256_mul_ps(_mm256_loadu_ps(u + l), fw), y = _mm256_mul_ps(_mm256_loadu_ps(v + l), fh);
      __m256 res[4];
      if (!linear) {
        __m256i ix = _mm256_cvttps_epi32(_mm256_floor_ps(x)), iy = _mm256_cvttps_epi32(_mm256_floor_ps(y));
        // Inactive lanes are tested too, so a stray coordinate in one of them can refuse the whole
        // call. Refusal happens in the first pass, before out is touched, because the second pass
        // repeats the same address calculation.
        if (!addressTexels8(ix, w, s.address[0]) || !addressTexels8(iy, h, s.address[1])) return false;
        if (pass == 0) continue;
        texels8(base, pitch, bgra, ix, iy, res);
      } else {
        x = _mm256_sub_ps(x, _mm256_set1_ps(0.5f)), y = _mm256_sub_ps(y, _mm256_set1_ps(0.5f));
        const __m256 fx = _mm256_floor_ps(x), fy = _mm256_floor_ps(y);
        const __m256 ax = _mm256_sub_ps(x, fx), ay = _mm256_sub_ps(y, fy);
        __m256i x0 = _mm256_cvttps_epi32(fx), y0 = _mm256_cvttps_epi32(fy);
        // The neighbours must be formed before addressing, which changes its argument in place.
        // With wrap at width 8, x0 = 7 gives x1 = 8, which then becomes 0.
        __m256i x1 = _mm256_add_epi32(x0, one), y1 = _mm256_add_epi32(y0, one);
        if (!addressTexels8(x0, w, s.address[0]) || !addressTexels8(x1, w, s.address[0]) ||
            !addressTexels8(y0, h, s.address[1]) || !addressTexels8(y1, h, s.address[1]))
          return false;
        if (pass == 0) continue;
        __m256 t00[4], t10[4], t01[4], t11[4];
        texels8(base, pitch, bgra, x0, y0, t00);
        texels8(base, pitch, bgra, x1, y0, t10);
        texels8(base, pitch, bgra, x0, y1, t01);
        texels8(base, pitch, bgra, x1, y1, t11);
        for (int k = 0; k < 4; ++k) {
          const __m256 top = _mm256_add_ps(t00[k], _mm256_mul_ps(_mm256_sub_ps(t10[k], t00[k]), ax));
          const __m256 bottom = _mm256_add_ps(t01[k], _mm256_mul_ps(_mm256_sub_ps(t11[k], t01[k]), ax));
          res[k] = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), ay));
        }
      }
      // Turns each non-zero active byte into a full-width mask. Inactive lanes are then written as
      // 0, not left as they were.
      const __m256 on = _mm256_castsi256_ps(_mm256_cmpgt_epi32(
          _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(active + l))), _mm256_setzero_si256()));
      for (uint32_t k = 0; k < channels && k < 4; ++k)
        _mm256_storeu_ps(reinterpret_cast<float*>(out + k * lanes + l), _mm256_and_ps(res[k], on));
    }
  }
  return true;
}

}  // namespace

// Samples one level for a whole wave, without texel offsets. On false nothing has been written and
// the caller must sample by another route; on true each lane of the requested channels is filled
// in the planar layout.
bool sampleImage8Wave(const Subresource& sub, bool bgra, const SamplerState& s, bool linear, const float* u,
                      const float* v, const uint8_t* active, uint32_t lanes, uint32_t channels, uint32_t* out) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  // Lanes come in full vectors of eight, as the loads and stores have no tail handling. The pitch
  // must be a whole number of words, the image must not be empty, and its word count must fit the
  // signed gather index.
  if (!avx2 || lanes % 8 != 0 || sub.rowPitch % 4 != 0 || !sub.data || !sub.width || !sub.height ||
      uint64_t(sub.rowPitch / 4) * sub.height > uint64_t(INT32_MAX))
    return false;
  return sampleImage8WaveAvx2(sub, bgra, s, linear, u, v, active, lanes, channels, out);
}

namespace {

// Picks the cube face and face coordinates of a direction.
void cubeFace(const float d[3], int& face, float uv[2]) {
  // The axis of largest magnitude selects the face, with ties going to x before y before z. Faces
  // are numbered +x, -x, +y, -y, +z, -z. For (1, 0.5, 0) the face is 0 with sc = 0 and tc = -0.5,
  // which gives uv = (0.5, 0.25).
  float ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
  float ma, sc, tc;
  if (ax >= ay && ax >= az) {
    face = d[0] >= 0 ? 0 : 1, ma = ax, sc = d[0] >= 0 ? -d[2] : d[2], tc = -d[1];
  } else if (ay >= az) {
    face = d[1] >= 0 ? 2 : 3, ma = ay, sc = d[0], tc = d[1] >= 0 ? d[2] : -d[2];
  } else {
    face = d[2] >= 0 ? 4 : 5, ma = az, sc = d[2] >= 0 ? d[0] : -d[0], tc = -d[1];
  }
  // The zero vector ends up on face 0 by the tie rule; dividing by 1 then gives its centre (0.5,
  // 0.5) instead of NaN.
  if (ma == 0) ma = 1;
  uv[0] = 0.5f * (sc / ma + 1.0f);
  uv[1] = 0.5f * (tc / ma + 1.0f);
}

}  // namespace

// Picks the slice and the mip level or levels, then leaves the filtering to sampleLevel. The
// result is float bits for each format, integer ones included.
void sampleImage(const ImageView& view, const SamplerState& s, const float coord[3], float lod, int layer,
                 float compareRef, const int offset[3], uint32_t out[4]) {
  // A view with nothing bound yields 0 in all four channels, alpha included.
  if (!view.subs || view.mipCount == 0 || view.layerCount == 0) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  float c[3] = {coord[0], coord[1], coord[2]};
  int slice = layer;
  if (view.kind == ImageKind::Cube) {
    int face;
    float uv[2];
    cubeFace(coord, face, uv);
    c[0] = uv[0], c[1] = uv[1];
    // Cube faces are stored as six consecutive slices per cube, so face 3 of cube 2 is slice 15.
    slice = layer * 6 + face;
  }
  slice = std::clamp(slice, 0, int(view.layerCount) - 1);
  lod += s.mipLodBias;
  // Tested after the bias so that NaN from either source is caught, and before the clamp, which
  // would pass it on to the integer conversions below.
  if (lod != lod) lod = 0.0f;
  lod = std::clamp(lod, s.minLod, s.maxLod);
  // Decided on the biased and clamped value, so a minLod above 0 selects the minification filter
  // even when the computed level is negative.
  const bool magnify = lod <= 0.0f;
  const bool linear = magnify ? s.magLinear : s.minLinear;
  const float maxLevel = float(view.mipCount - 1);
  float level = std::clamp(lod, 0.0f, maxLevel);
  float res[4];
  if (!s.mipLinear || magnify) {
    // Without mip filtering the nearest level is used, halves rounding up: 1.4 gives 1 and 1.5
    // gives 2.
    int m = s.mipLinear ? 0 : int(std::floor(level + 0.5f));
    if (magnify) m = 0;
    m = std::min(m, int(view.mipCount) - 1);
    sampleLevel(view, s, view.sub(uint32_t(slice), uint32_t(m)), c, linear, offset, s.comparison, compareRef, res);
  } else {
    int m0 = int(std::floor(level));
    int m1 = std::min(m0 + 1, int(view.mipCount) - 1);
    // A level of 1.25 blends mips 1 and 2 with t = 0.25, that is, three quarters of mip 1.
    float t = level - float(m0);
    sampleLevel(view, s, view.sub(uint32_t(slice), uint32_t(m0)), c, linear, offset, s.comparison, compareRef, res);
    // A whole-numbered level or the last mip needs no second sample.
    if (t > 0.0f && m1 != m0) {
      float r1[4];
      sampleLevel(view, s, view.sub(uint32_t(slice), uint32_t(m1)), c, linear, offset, s.comparison, compareRef, r1);
      for (int i = 0; i < 4; ++i) res[i] = res[i] + (r1[i] - res[i]) * t;
    }
  }
  for (int i = 0; i < 4; ++i) out[i] = fbits(res[i]);
}

// Returns one channel of the four texels that a linear filter would blend, unfiltered, from mip 0.
// Unlike sampleImage it selects no cube face: layer is used directly as the slice index. The
// comparison is switched by compareMode and not by the sampler's own flag.
void gatherImage(const ImageView& view, const SamplerState& s, const float coord[3], int layer, int channel,
                 const int offset[2], bool compareMode, float ref, uint32_t out[4]) {
  if (!view.subs || view.mipCount == 0 || view.layerCount == 0) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  int slice = std::clamp(layer, 0, int(view.layerCount) - 1);
  const Subresource* sub = view.sub(uint32_t(slice), 0);
  Fetcher f{view, s, sub, compareMode, ref, formatIsInteger(view.format)};
  float x = coord[0] * float(sub->width) - 0.5f, y = coord[1] * float(sub->height) - 0.5f;
  int x0 = int(std::floor(x)) + offset[0], y0 = int(std::floor(y)) + offset[1];
  // The order runs round the quad from the lower left: lower left, lower right, upper right, upper
  // left, with y growing downwards. Direct3D's gather returns its components in this order.
  const int taps[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
  for (int i = 0; i < 4; ++i) {
    float t[4];
    f.fetch(x0 + taps[i][0], y0 + taps[i][1], 0, t);
    // The mask keeps the index inside t. In compare mode the choice makes no difference, since
    // fetch puts the same result in all four channels.
    out[i] = fbits(t[channel & 3]);
  }
}

}  // namespace softgpu
