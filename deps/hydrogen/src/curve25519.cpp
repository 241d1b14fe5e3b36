// Field arithmetic in radix 2^51 with 128-bit products, and the Montgomery
// ladder of RFC 7748 section 5.
#include "curve25519.h"

#include <cstring>

namespace hydro {
namespace {
using u128 = unsigned __int128;
// Addition, subtraction and multiplication gather 128-bit limb sums and hand them to one shared
// carry step, while full reduction modulo p waits for feToBytes. The zero and canonical tests go
// through that encoding because one value can have several limb forms. The ladder works on
// projective pairs and so needs no division; x25519 clamps a copy of the scalar, runs the ladder
// and inverts once at the end.
constexpr uint64_t kMask = (uint64_t(1) << 51) - 1;

// 2^255 is 19 modulo p, so what leaves the top limb returns to limb 0 times 19. That can overfill
// limb 0, hence the extra step into limb 1, which may end slightly above 2^51.
Fe carry(u128 t[5]) {
  Fe r;
  for (int i = 0; i < 4; ++i) {
    t[i + 1] += t[i] >> 51;
    t[i] &= kMask;
  }
  t[0] += (t[4] >> 51) * 19;
  t[4] &= kMask;
  t[1] += t[0] >> 51;
  t[0] &= kMask;
  for (int i = 0; i < 5; ++i) r.v[i] = static_cast<uint64_t>(t[i]);
  return r;
}

void conditionalSwap(Fe& a, Fe& b, uint64_t swap) {
  // swap must be 0 or 1: the mask is then all zeros or all ones.
  const uint64_t mask = 0 - swap;
  for (int i = 0; i < 5; ++i) {
    const uint64_t t = mask & (a.v[i] ^ b.v[i]);
    a.v[i] ^= t;
    b.v[i] ^= t;
  }
}

// The Montgomery curve's (A - 2) / 4 for A = 486662.
constexpr uint64_t kA24 = 121665;
}  // namespace

Fe feZero() { return Fe{{0, 0, 0, 0, 0}}; }
Fe feOne() { return Fe{{1, 0, 0, 0, 0}}; }
Fe feFromU64(uint64_t value) {
  u128 t[5] = {value, 0, 0, 0, 0};
  return carry(t);
}

Fe feFromBytes(const uint8_t bytes[32]) {
  uint64_t w[4];
  for (int i = 0; i < 4; ++i) {
    w[i] = 0;
    for (int j = 7; j >= 0; --j) w[i] = (w[i] << 8) | bytes[8 * i + j];
  }
  Fe r;
  r.v[0] = w[0] & kMask;
  // Limb i starts at bit 51 * i, so limb 1 takes the top 13 bits of word 0 and the low 38 of word
  // 1.
  r.v[1] = ((w[0] >> 51) | (w[1] << 13)) & kMask;
  r.v[2] = ((w[1] >> 38) | (w[2] << 26)) & kMask;
  r.v[3] = ((w[2] >> 25) | (w[3] << 39)) & kMask;
  r.v[4] = (w[3] >> 12) & kMask;
  return r;
}

void feToBytes(uint8_t bytes[32], const Fe& a) {
  Fe r = a;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 4; ++i) {
      r.v[i + 1] += r.v[i] >> 51;
      r.v[i] &= kMask;
    }
    r.v[0] += (r.v[4] >> 51) * 19;
    r.v[4] &= kMask;
  }
  // Every limb is below 2^51 and the value below 2^255; subtract p when the
  // value is at least p: adding 19 carries out of bit 255 exactly then.
  uint64_t q = (r.v[0] + 19) >> 51;
  for (int i = 1; i < 5; ++i) q = (r.v[i] + q) >> 51;
  r.v[0] += 19 * q;
  for (int i = 0; i < 4; ++i) {
    r.v[i + 1] += r.v[i] >> 51;
    r.v[i] &= kMask;
  }
  // Dropping the carry out of bit 255 completes the subtraction: for p itself, adding 19 gives
  // exactly 2^255, which leaves 0.
  r.v[4] &= kMask;
  const uint64_t w[4] = {r.v[0] | (r.v[1] << 51), (r.v[1] >> 13) | (r.v[2] << 38), (r.v[2] >> 26) | (r.v[3] << 25),
                         (r.v[3] >> 39) | (r.v[4] << 12)};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 8; ++j) bytes[8 * i + j] = static_cast<uint8_t>(w[i] >> (8 * j));
}

Fe feAdd(const Fe& a, const Fe& b) {
  u128 t[5];
  for (int i = 0; i < 5; ++i) t[i] = u128(a.v[i]) + b.v[i];
  return carry(t);
}

Fe feSub(const Fe& a, const Fe& b) {
  // a + 8p - b stays positive for limbs below 2^54.
  static constexpr uint64_t eightP[5] = {0x3fffffffffff68, 0x3ffffffffffff8, 0x3ffffffffffff8, 0x3ffffffffffff8,
                                         0x3ffffffffffff8};
  u128 t[5];
  for (int i = 0; i < 5; ++i) t[i] = u128(a.v[i]) + eightP[i] - b.v[i];
  return carry(t);
}

Fe feMul(const Fe& a, const Fe& b) {
  const uint64_t* x = a.v;
  const uint64_t* y = b.v;
  // Products of limbs i and j with i + j >= 5 wrap round with factor 19, as x[1] * y[4] does into
  // t[0]. Limbs below 2^54 keep these multiples below 2^59.
  const uint64_t y1 = y[1] * 19, y2 = y[2] * 19, y3 = y[3] * 19, y4 = y[4] * 19;
  u128 t[5];
  t[0] = u128(x[0]) * y[0] + u128(x[1]) * y4 + u128(x[2]) * y3 + u128(x[3]) * y2 + u128(x[4]) * y1;
  t[1] = u128(x[0]) * y[1] + u128(x[1]) * y[0] + u128(x[2]) * y4 + u128(x[3]) * y3 + u128(x[4]) * y2;
  t[2] = u128(x[0]) * y[2] + u128(x[1]) * y[1] + u128(x[2]) * y[0] + u128(x[3]) * y4 + u128(x[4]) * y3;
  t[3] = u128(x[0]) * y[3] + u128(x[1]) * y[2] + u128(x[2]) * y[1] + u128(x[3]) * y[0] + u128(x[4]) * y4;
  t[4] = u128(x[0]) * y[4] + u128(x[1]) * y[3] + u128(x[2]) * y[2] + u128(x[3]) * y[1] + u128(x[4]) * y[0];
  return carry(t);
}

Fe feSquare(const Fe& a) { return feMul(a, a); }

// Zero has no inverse and yields 0 here.
Fe feInvert(const Fe& a) {
  // a^(p - 2): p - 2 = 2^255 - 21, all bits set but bits 2 and 4.
  Fe result = feOne();
  for (int bit = 254; bit >= 0; --bit) {
    result = feSquare(result);
    if (bit != 2 && bit != 4) result = feMul(result, a);
  }
  return result;
}

bool feIsZero(const Fe& a) {
  uint8_t bytes[32];
  feToBytes(bytes, a);
  uint8_t any = 0;
  for (uint8_t b : bytes) any |= b;
  return any == 0;
}

bool feIsCanonical(const uint8_t bytes[32]) {
  uint8_t again[32];
  feToBytes(again, feFromBytes(bytes));
  return std::memcmp(again, bytes, 32) == 0;
}

// The two pairs always differ by the input point, which is why u enters the formula for z3. They
// start as infinity (1 : 0) and the point itself.
void ladder(Fe& xOut, Fe& zOut, const uint8_t scalar[32], const Fe& u) {
  Fe x2 = feOne(), z2 = feZero(), x3 = u, z3 = feOne();
  const Fe a24 = feFromU64(kA24);
  uint64_t swap = 0;
  for (int t = 255; t >= 0; --t) {
    const uint64_t bit = (scalar[t / 8] >> (t % 8)) & 1;
    // A swap is undone lazily, only when the next bit differs: bits 1, 1 swap once, bits 1, 0 swap
    // and swap back. The last one is settled after the loop.
    swap ^= bit;
    conditionalSwap(x2, x3, swap);
    conditionalSwap(z2, z3, swap);
    swap = bit;
    const Fe a = feAdd(x2, z2), aa = feSquare(a);
    const Fe b = feSub(x2, z2), bb = feSquare(b);
    const Fe e = feSub(aa, bb);
    const Fe c = feAdd(x3, z3), d = feSub(x3, z3);
    const Fe da = feMul(d, a), cb = feMul(c, b);
    x3 = feSquare(feAdd(da, cb));
    z3 = feMul(u, feSquare(feSub(da, cb)));
    x2 = feMul(aa, bb);
    z2 = feMul(e, feAdd(aa, feMul(a24, e)));
  }
  conditionalSwap(x2, x3, swap);
  conditionalSwap(z2, z3, swap);
  xOut = x2;
  zOut = z2;
}

void x25519(uint8_t out[32], const uint8_t scalar[32], const uint8_t u[32]) {
  uint8_t k[32];
  std::memcpy(k, scalar, 32);
  k[0] &= 248;
  k[31] &= 127;
  k[31] |= 64;
  Fe x, z;
  ladder(x, z, k, feFromBytes(u));
  // When z is 0 the inverse is 0 too, so the output is 32 zero bytes.
  feToBytes(out, feMul(x, feInvert(z)));
}
}  // namespace hydro
