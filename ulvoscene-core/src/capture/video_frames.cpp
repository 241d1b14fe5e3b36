/*
 * Rewrites pixels in caller memory row by row: one routine turns UYVY pairs into BGRA with integer
 * arithmetic, the other fills every second row of a BGRA picture from its neighbours, 16 bytes at
 * a time with SSE2.
 */
#include "video_frames.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstring>

namespace ulvo::capture {

namespace {

inline uint8_t clampByte(int v) { return uint8_t(std::clamp(v, 0, 255)); }

}  // namespace

void convertUyvyToBgra(const uint8_t* uyvy, int32_t sourceStride, uint8_t* bgra, int32_t width, int32_t height) {
  if (!uyvy || !bgra) return;
  for (int32_t row = 0; row < height; ++row) {
    const uint8_t* src = uyvy + int64_t(row) * sourceStride;
    uint8_t* dst = bgra + int64_t(row) * width * 4;
    for (int32_t x = 0; x + 1 < width; x += 2, src += 4, dst += 8) {
      const int u = src[0], v = src[2];
      // Flooring shifts of negative terms are what the fixed-point form means.
      const int cb = ((u - 128) * 138225) >> 8;
      // This is (128 - u) * 13968 + (128 - v) * 34920 with the constants gathered: 448 * 13968
      // equals 128 * (13968 + 34920), so neutral chroma gives 0.
      const int cg = ((448 - u) * 13968 - v * 34920) >> 8;
      const int cr = ((v - 128) * 117273) >> 8;
      for (int k = 0; k < 2; ++k) {
        // The 128 rounds the later shift by 8. Black at 16 gives 128 >> 8 = 0, and white at 235
        // gives 65390 >> 8 = 255.
        const int y = (src[1 + 2 * k] - 16) * 298 + 128;
        uint8_t* out = dst + 4 * k;
        out[0] = clampByte((y + cb) >> 8);
        out[1] = clampByte((y + cg) >> 8);
        out[2] = clampByte((y + cr) >> 8);
        out[3] = 255;
      }
    }
  }
}

void bobField(uint8_t* bgra, uint32_t width, uint32_t height, uint32_t field) {
  if (!bgra || width == 0 || height < 2) return;
  const size_t rowBytes = size_t(width) * 4;
  // Field 0 keeps rows 0, 2, 4 and rebuilds 1, 3, 5. A rebuilt row reads kept rows only, so no
  // result feeds into another.
  for (uint32_t row = (field & 1) ? 0 : 1; row < height; row += 2) {
    uint8_t* out = bgra + row * rowBytes;
    if (row == 0) {
      std::memcpy(out, out + rowBytes, rowBytes);
    } else if (row + 1 == height) {
      std::memcpy(out, out - rowBytes, rowBytes);
    } else {
      const uint8_t* above = out - rowBytes;
      const uint8_t* below = out + rowBytes;
      size_t i = 0;
      // pavgb rounds up: (a + b + 1) >> 1.
      for (; i + 16 <= rowBytes; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_avg_epu8(a, b));
      }
      for (; i < rowBytes; ++i) out[i] = uint8_t((above[i] + below[i] + 1) >> 1);
    }
  }
}

}  // namespace ulvo::capture
