/*
 * Builds the smaller levels of an RGBA8 mip chain on the CPU, each from the level before it with a
 * rounded 2x2 box filter. The sizes are worked out first, so one allocation holds the whole chain
 * and the level pointers into it stay valid. A source at least two pixels wide and high takes an
 * SSE2 path that can spread its rows over threads; a thinner one takes a clamping path. A level
 * must be complete before the next one starts, because it becomes the next source.
 */
#include "rive/renderer/d3d/mip_chain.hpp"

#include <algorithm>
#include <emmintrin.h>
#include <system_error>
#include <thread>

namespace rive::gpu {
namespace {

// A 1024x512 destination has 2^19 pixels, so it may be split, into at most 2^19 >> 18 = 2 parts;
// 1024x511 stays on the calling thread.
constexpr uint32_t kSplitThreshold = 1u << 19;  // destination pixels
constexpr uint32_t kPartShift = 18;             // at least 2^18 pixels per part

// Destination rows [y0, y1) from a source at least two pixels wide and high.
void evenFilterRows(const uint8_t* src, uint32_t sw, uint8_t* dst, uint32_t dw, uint32_t y0, uint32_t y1) {
  const size_t srcStride = size_t(sw) * 4;
  const __m128i zero = _mm_setzero_si128();
  // Adding 2 before the shift by 2 rounds to nearest: a sum of 6 gives 2, not 1. The largest
  // value, 4 * 255 + 2 = 1022, fits easily in 16 bits.
  const __m128i two = _mm_set1_epi16(2);
  for (uint32_t y = y0; y < y1; ++y) {
    const uint8_t* r0 = src + size_t(2 * y) * srcStride;
    const uint8_t* r1 = r0 + srcStride;
    uint8_t* out = dst + size_t(y) * dw * 4;
    uint32_t x = 0;
    // Four destination pixels read eight source pixels (32 bytes) of each row.
    for (; x + 4 <= dw; x += 4) {
      __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x * 8));
      __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x * 8 + 16));
      __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x * 8));
      __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x * 8 + 16));
      // Vertical sums, 16 bits a channel: each register holds two source pixels.
      __m128i s0 = _mm_add_epi16(_mm_unpacklo_epi8(a0, zero), _mm_unpacklo_epi8(b0, zero));
      __m128i s1 = _mm_add_epi16(_mm_unpackhi_epi8(a0, zero), _mm_unpackhi_epi8(b0, zero));
      __m128i s2 = _mm_add_epi16(_mm_unpacklo_epi8(a1, zero), _mm_unpacklo_epi8(b1, zero));
      __m128i s3 = _mm_add_epi16(_mm_unpackhi_epi8(a1, zero), _mm_unpackhi_epi8(b1, zero));
      // Add the two horizontal neighbours: low and high 64 bits of each register.
      __m128i h01 = _mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
      __m128i h23 = _mm_add_epi16(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3));
      h01 = _mm_srli_epi16(_mm_add_epi16(h01, two), 2);
      h23 = _mm_srli_epi16(_mm_add_epi16(h23, two), 2);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), _mm_packus_epi16(h01, h23));
    }
    // Finishes the last dw % 4 pixels with the same rounding as above. The vector loop must stop
    // at x + 4 <= dw, or its 32-byte loads would run past the row.
    for (; x < dw; ++x) {
      const uint8_t* p = r0 + x * 8;
      const uint8_t* q = r1 + x * 8;
      for (int c = 0; c < 4; ++c) out[x * 4 + c] = uint8_t((p[c] + p[4 + c] + q[c] + q[4 + c] + 2) >> 2);
    }
  }
}

// A source one pixel wide or high: reads clamp to its last column and row.
void clampedFilter(const uint8_t* src, uint32_t sw, uint32_t sh, uint8_t* dst, uint32_t dw, uint32_t dh) {
  for (uint32_t y = 0; y < dh; ++y) {
    // With sh == 1 both indices become 0, so the one row counts twice and the result is the
    // average of two horizontal neighbours.
    const uint32_t ya = std::min(2 * y, sh - 1), yb = std::min(2 * y + 1, sh - 1);
    for (uint32_t x = 0; x < dw; ++x) {
      const uint32_t xa = std::min(2 * x, sw - 1), xb = std::min(2 * x + 1, sw - 1);
      const uint8_t* p[4] = {src + (size_t(ya) * sw + xa) * 4, src + (size_t(ya) * sw + xb) * 4,
                             src + (size_t(yb) * sw + xa) * 4, src + (size_t(yb) * sw + xb) * 4};
      for (int c = 0; c < 4; ++c)
        dst[(size_t(y) * dw + x) * 4 + c] = uint8_t((p[0][c] + p[1][c] + p[2][c] + p[3][c] + 2) >> 2);
    }
  }
}

void evenFilterLevel(const uint8_t* src, uint32_t sw, uint8_t* dst, uint32_t dw, uint32_t dh) {
  const uint32_t n = dw * dh;
  uint32_t parts = 1;
  if (n >= kSplitThreshold) {
    const uint32_t t = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the count is unknown; that, like any count up to 3,
    // gives one worker and no split.
    const uint32_t workers = t > 3 ? t - 2 : 1;
    parts = std::min(n >> kPartShift, workers);
  }
  if (parts < 2) {
    evenFilterRows(src, sw, dst, dw, 0, dh);
    return;
  }
  // Rounded up so that the parts cover all rows: 10 rows in 4 parts give 3 a part, as [0,3),
  // [3,6), [6,9) and [9,10). The clamp to dh can leave a last part empty.
  const uint32_t rowsPerPart = (dh + parts - 1) / parts;
  auto range = [&](uint32_t i) {
    const uint32_t y0 = std::min(i * rowsPerPart, dh);
    return std::pair<uint32_t, uint32_t>(y0, std::min(y0 + rowsPerPart, dh));
  };
  std::vector<std::thread> threads;
  uint32_t firstUnstarted = parts;
  for (uint32_t i = 1; i < parts; ++i) {
    auto [y0, y1] = range(i);
    if (y0 == y1) continue;
    try {
      threads.emplace_back(evenFilterRows, src, sw, dst, dw, y0, y1);
    } catch (const std::system_error&) {
      firstUnstarted = i;  // this part and all after it run here
      break;
    }
  }
  auto [y0, y1] = range(0);
  evenFilterRows(src, sw, dst, dw, y0, y1);
  for (uint32_t i = firstUnstarted; i < parts; ++i) {
    auto [a, b] = range(i);
    evenFilterRows(src, sw, dst, dw, a, b);
  }
  // The threads write into dst, which the caller reads as the next source, so none may outlive
  // this call.
  for (auto& t : threads) t.join();
}

}  // namespace

MipChain buildMipChain(const uint8_t* basePixels, uint32_t baseWidth, uint32_t baseHeight, uint32_t levelCount) {
  MipChain chain;
  size_t total = 0;
  uint32_t w = baseWidth, h = baseHeight;
  for (uint32_t i = 1; i < levelCount; ++i) {
    w = std::max(w / 2, 1u);
    h = std::max(h / 2, 1u);
    chain.levels.push_back({nullptr, w, h});
    total += size_t(w) * h * 4;
  }
  // A levelCount of 0 or 1 gives no levels; the minimum of one byte still makes a real allocation.
  chain.storage.reset(new uint8_t[std::max<size_t>(total, 1)]);
  size_t offset = 0;
  const uint8_t* src = basePixels;
  uint32_t sw = baseWidth, sh = baseHeight;
  for (MipLevel& level : chain.levels) {
    level.pixels = chain.storage.get() + offset;
    offset += size_t(level.width) * level.height * 4;
    if (sw > 1 && sh > 1)
      evenFilterLevel(src, sw, level.pixels, level.width, level.height);
    else
      clampedFilter(src, sw, sh, level.pixels, level.width, level.height);
    src = level.pixels;
    sw = level.width;
    sh = level.height;
  }
  return chain;
}

uint32_t dxgiFormatForImageFormat(uint8_t formatKind) {
  switch (formatKind) {
    case 1:
      return 71;  // BC1_UNORM
    case 2:
      return 74;  // BC2_UNORM
    case 3:
      return 77;  // BC3_UNORM
    case 4:
      return 98;  // BC7_UNORM
    default:
      return 28;  // R8G8B8A8_UNORM
  }
}

}  // namespace rive::gpu
