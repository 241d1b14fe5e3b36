// Scalars modulo the order L = 2^252 + 27742317777372353535851937790883648493
// of Curve25519's prime-order subgroup, as 32 little-endian bytes.
#pragma once
#include <cstdint>

namespace hydro {
// out = the 64-byte little-endian number modulo L.
void scReduce64(uint8_t out[32], const uint8_t in[64]);
// out = (a * b + c) mod L.
void scMulAdd(uint8_t out[32], const uint8_t a[32], const uint8_t b[32], const uint8_t c[32]);
// True when s < L.
bool scIsCanonical(const uint8_t s[32]);
bool scIsZero(const uint8_t s[32]);
}  // namespace hydro
