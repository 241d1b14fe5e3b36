// "rive_mat4_v1": 4 x 4 matrix product and inverse over module memory, 16
// floats column after column, in 32-bit float arithmetic.
#include "host_natives.h"

#include <cstring>

namespace rive {

namespace {

constexpr uint32_t kMatrixBytes = 64;

void load(const uint8_t* p, float m[16]) { std::memcpy(m, p, kMatrixBytes); }
void store(uint8_t* p, const float m[16]) { std::memcpy(p, m, kMatrixBytes); }

// Element at row r, column c.
inline float at(const float m[16], int r, int c) { return m[c * 4 + r]; }

void multiply(wasm_exec_env_t, uint8_t* dest, uint32_t destLength, const uint8_t* left, uint32_t leftLength,
              const uint8_t* right, uint32_t rightLength) {
  if (destLength < kMatrixBytes || leftLength < kMatrixBytes || rightLength < kMatrixBytes) return;
  float a[16], b[16], out[16];
  load(right, b);
  load(left, a);
  for (int j = 0; j < 4; ++j)
    for (int r = 0; r < 4; ++r)
      out[j * 4 + r] = at(a, r, 0) * b[j * 4 + 0] + at(a, r, 1) * b[j * 4 + 1] + at(a, r, 2) * b[j * 4 + 2] +
                       at(a, r, 3) * b[j * 4 + 3];
  store(dest, out);  // last: the destination may be either source
}

// The determinant of the 3 x 3 minor without row `skipRow` and column `skipCol`.
float minor3(const float m[16], int skipRow, int skipCol) {
  int rows[3], cols[3];
  for (int i = 0, r = 0; i < 4; ++i)
    if (i != skipRow) rows[r++] = i;
  for (int i = 0, c = 0; i < 4; ++i)
    if (i != skipCol) cols[c++] = i;
  auto e = [&](int r, int c) { return at(m, rows[r], cols[c]); };
  return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) - e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
         e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

int32_t invert(wasm_exec_env_t, uint8_t* dest, uint32_t destLength, const uint8_t* source, uint32_t sourceLength) {
  if (destLength < kMatrixBytes || sourceLength < kMatrixBytes) return 0;
  float m[16];
  load(source, m);
  float cofactor[16];  // cofactor[c * 4 + r] of element (r, c)
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) cofactor[c * 4 + r] = ((r + c) % 2 ? -1.0f : 1.0f) * minor3(m, r, c);
  // Expansion along the first column.
  const float det =
      at(m, 0, 0) * cofactor[0] + at(m, 1, 0) * cofactor[1] + at(m, 2, 0) * cofactor[2] + at(m, 3, 0) * cofactor[3];
  if (det == 0.0f) return 0;
  const float scale = 1.0f / det;
  float out[16];
  // The adjugate is the transposed cofactor matrix.
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) out[c * 4 + r] = cofactor[r * 4 + c] * scale;
  store(dest, out);
  return 1;
}

NativeSymbol gMat4[] = {
    {"multiply", reinterpret_cast<void*>(multiply), "(*~*~*~)", nullptr},
    {"invert", reinterpret_cast<void*>(invert), "(*~*~)i", nullptr},
};

}  // namespace

HostNativeTable mat4Natives() { return hostTable("rive_mat4_v1", gMat4, true); }

}  // namespace rive
