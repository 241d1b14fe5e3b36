// X25519 of RFC 7748 over GF(2^255 - 19), field elements held as 16 signed
// 64-bit limbs of 16 bits (least significant first). 2^256 = 38 (mod p), so
// carries out of the top limb fold back into limb 0 times 38. Every step runs
// the same instructions whatever the secret bits are.
#include "encodings.h"

namespace ulvo::bridge {
namespace {

using Fe = int64_t[16];

void carry(Fe o) {
  for (int i = 0; i < 16; ++i) {
    int64_t c = o[i] >> 16;  // arithmetic: negative limbs borrow
    o[i] -= c * 65536;
    if (i < 15)
      o[i + 1] += c;
    else
      o[0] += 38 * c;
  }
}

void add(Fe o, const Fe a, const Fe b) {
  for (int i = 0; i < 16; ++i) o[i] = a[i] + b[i];
}

void sub(Fe o, const Fe a, const Fe b) {
  for (int i = 0; i < 16; ++i) o[i] = a[i] - b[i];
}

void mul(Fe o, const Fe a, const Fe b) {
  int64_t t[31] = {};
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 16; ++j) t[i + j] += a[i] * b[j];
  for (int i = 0; i < 15; ++i) t[i] += 38 * t[i + 16];
  for (int i = 0; i < 16; ++i) o[i] = t[i];
  carry(o);
  carry(o);
}

void square(Fe o, const Fe a) { mul(o, a, a); }

// Constant-time swap of a and b when bit is 1.
void cswap(Fe a, Fe b, int64_t bit) {
  int64_t mask = -bit;
  for (int i = 0; i < 16; ++i) {
    int64_t t = mask & (a[i] ^ b[i]);
    a[i] ^= t;
    b[i] ^= t;
  }
}

// a^(p - 2): p - 2 = 2^255 - 21 has every bit set from 254 down to 0 except bits 2 and 4.
void invert(Fe o, const Fe a) {
  Fe c;
  for (int i = 0; i < 16; ++i) c[i] = a[i];
  for (int bit = 253; bit >= 0; --bit) {
    square(c, c);
    if (bit != 2 && bit != 4) mul(c, c, a);
  }
  for (int i = 0; i < 16; ++i) o[i] = c[i];
}

void pack(uint8_t out[32], const Fe a) {
  Fe t, m;
  for (int i = 0; i < 16; ++i) t[i] = a[i];
  carry(t);
  carry(t);
  carry(t);
  for (int round = 0; round < 2; ++round) {  // subtract p when t >= p
    m[0] = t[0] - 0xffed;
    for (int i = 1; i < 15; ++i) {
      m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
      m[i - 1] &= 0xffff;
    }
    m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
    int64_t borrow = (m[15] >> 16) & 1;
    m[14] &= 0xffff;
    cswap(t, m, 1 - borrow);
  }
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = static_cast<uint8_t>(t[i] & 0xff);
    out[2 * i + 1] = static_cast<uint8_t>((t[i] >> 8) & 0xff);
  }
}

void unpack(Fe o, const uint8_t in[32]) {
  for (int i = 0; i < 16; ++i) o[i] = in[2 * i] + (static_cast<int64_t>(in[2 * i + 1]) << 8);
  o[15] &= 0x7fff;
}

}  // namespace

void X25519(const uint8_t scalar[32], const uint8_t u[32], uint8_t out[32]) {
  uint8_t k[32];
  for (int i = 0; i < 32; ++i) k[i] = scalar[i];
  k[0] &= 248;
  k[31] = (k[31] & 127) | 64;
  Fe x1, x2 = {1}, z2 = {}, x3, z3 = {1}, a, aa, b, bb, e, c, d, da, cb, t;
  static const Fe a24 = {0xDB41, 1};  // 121665
  unpack(x1, u);
  for (int i = 0; i < 16; ++i) x3[i] = x1[i];
  for (int bit = 254; bit >= 0; --bit) {
    int64_t kt = (k[bit >> 3] >> (bit & 7)) & 1;
    cswap(x2, x3, kt);
    cswap(z2, z3, kt);
    add(a, x2, z2);
    square(aa, a);
    sub(b, x2, z2);
    square(bb, b);
    sub(e, aa, bb);
    add(c, x3, z3);
    sub(d, x3, z3);
    mul(da, d, a);
    mul(cb, c, b);
    add(t, da, cb);
    square(x3, t);
    sub(t, da, cb);
    square(t, t);
    mul(z3, x1, t);
    mul(x2, aa, bb);
    mul(t, a24, e);
    add(t, aa, t);
    mul(z2, e, t);
    cswap(x2, x3, kt);
    cswap(z2, z3, kt);
  }
  invert(z2, z2);
  mul(x2, x2, z2);
  pack(out, x2);
  WipeMemory(k, sizeof k);
  for (Fe* f : {&x2, &z2, &x3, &z3, &a, &aa, &b, &bb, &e, &c, &d, &da, &cb, &t}) WipeMemory(*f, sizeof(Fe));
}

bool X25519KeyPair(uint8_t privateKey[32], uint8_t publicKey[32]) {
  static const uint8_t nine[32] = {9};
  if (!RandomBytes(privateKey, 32)) {
    WipeKey(privateKey);
    return false;
  }
  X25519(privateKey, nine, publicKey);
  return true;
}

}  // namespace ulvo::bridge
