// Arithmetic modulo p = 2^255 - 19 and the x-only Montgomery ladder of
// Curve25519 (RFC 7748), the ground of the signature scheme.
#pragma once
#include <cstdint>

namespace hydro {
// Five limbs of 51 bits; values stay below 2^54 per limb between operations.
struct Fe {
  uint64_t v[5];
};

Fe feZero();
Fe feOne();
Fe feFromU64(uint64_t value);
// The low 255 bits, as RFC 7748 reads a u-coordinate.
Fe feFromBytes(const uint8_t bytes[32]);
// The canonical encoding (fully reduced).
void feToBytes(uint8_t bytes[32], const Fe& a);
Fe feAdd(const Fe& a, const Fe& b);
Fe feSub(const Fe& a, const Fe& b);
Fe feMul(const Fe& a, const Fe& b);
Fe feSquare(const Fe& a);
Fe feInvert(const Fe& a);
bool feIsZero(const Fe& a);
// True when the 32 bytes are the canonical encoding of a value below p.
bool feIsCanonical(const uint8_t bytes[32]);

// x(k · P) in projective form (X : Z) for the u-coordinate of P and the
// 256-bit little-endian scalar k, all of its bits used; Z is 0 at infinity.
void ladder(Fe& x, Fe& z, const uint8_t scalar[32], const Fe& u);
// RFC 7748's X25519: the clamped scalar times u, encoded.
void x25519(uint8_t out[32], const uint8_t scalar[32], const uint8_t u[32]);
}  // namespace hydro
