// Schnorr signatures on the x-coordinates of Curve25519.
//
// Key pair: secret scalar a, public key x(A) with A = a·G, G the base point
// of u = 9. Signature of m: a nonce k = H(a, m), R = k·G, the challenge
// c = H(x(R), x(A), m) and s = k + c·a mod L; the signature is x(R) || s.
// Verification knows only x(s·G) and x(c·A), and s·G = R + c·A means that
// x(R) is one of x(s·G ± c·A), the two roots X of the Montgomery-curve
// relation (with the curve's A = 486662)
//   B_XX X^2 - 2 B_XZ X + B_ZZ = 0, for P = (X1 : Z1) and Q = (X2 : Z2):
//   B_XX = (X1 Z2 - X2 Z1)^2
//   B_XZ = (X1 X2 + Z1 Z2)(X1 Z2 + X2 Z1) + 2 A X1 X2 Z1 Z2
//   B_ZZ = (X1 X2 - Z1 Z2)^2
// (the check of qDSA, Renes and Smith 2017). Every hash is the Gimli sponge
// under the caller's context, with a role byte apart for nonces, challenges
// and key generation.
#include "hydrogen.h"

#include "curve25519.h"
#include "scalar.h"

#include <cstring>

namespace hydro {
namespace {
constexpr uint8_t kRoleKeygen = 1;
constexpr uint8_t kRoleNonce = 2;
constexpr uint8_t kRoleChallenge = 3;
constexpr char kKeygenContext[hydro_hash_CONTEXTBYTES] = {'s', 'i', 'g', 'n', 'k', 'e', 'y', 's'};

const Fe& basePoint() {
  static const Fe g = feFromU64(9);
  return g;
}

// x(k·G), encoded; false at infinity (k = 0 mod L).
bool baseMultiply(uint8_t out[32], const uint8_t k[32]) {
  Fe x, z;
  ladder(x, z, k, basePoint());
  if (feIsZero(z)) return false;
  feToBytes(out, feMul(x, feInvert(z)));
  return true;
}

void challenge(uint8_t c[32], const uint8_t r[32], const uint8_t pk[32], const void* m, size_t mlen,
               const char ctx[hydro_sign_CONTEXTBYTES]) {
  uint8_t wide[64];
  GimliHash hash(ctx, kRoleChallenge, sizeof wide);
  hash.update(r, 32);
  hash.update(pk, 32);
  hash.update(m, mlen);
  hash.finish(wide, sizeof wide);
  scReduce64(c, wide);
}
}  // namespace
}  // namespace hydro

using namespace hydro;

void hydro_sign_keygen_deterministic(hydro_sign_keypair* kp, const uint8_t seed[hydro_sign_SEEDBYTES]) {
  uint8_t a[32];
  for (uint8_t counter = 0;; ++counter) {  // a zero scalar is out of reach in practice
    uint8_t wide[64];
    GimliHash hash(kKeygenContext, kRoleKeygen, sizeof wide);
    hash.update(seed, hydro_sign_SEEDBYTES);
    hash.update(&counter, 1);
    hash.finish(wide, sizeof wide);
    scReduce64(a, wide);
    if (baseMultiply(kp->pk, a)) break;
  }
  std::memcpy(kp->sk, a, 32);
  std::memcpy(kp->sk + 32, kp->pk, 32);
}

int hydro_sign_create(uint8_t csig[hydro_sign_BYTES], const void* m, size_t mlen,
                      const char ctx[hydro_sign_CONTEXTBYTES], const uint8_t sk[hydro_sign_SECRETKEYBYTES]) {
  const uint8_t* a = sk;
  const uint8_t* pk = sk + 32;
  if (!scIsCanonical(a) || scIsZero(a)) return -1;
  uint8_t wide[64], k[32];
  GimliHash nonce(ctx, kRoleNonce, sizeof wide);
  nonce.update(a, 32);
  nonce.update(m, mlen);
  nonce.finish(wide, sizeof wide);
  scReduce64(k, wide);
  uint8_t r[32], c[32], s[32];
  if (!baseMultiply(r, k)) return -1;
  challenge(c, r, pk, m, mlen, ctx);
  scMulAdd(s, c, a, k);
  std::memcpy(csig, r, 32);
  std::memcpy(csig + 32, s, 32);
  return 0;
}

int hydro_sign_verify(const uint8_t csig[hydro_sign_BYTES], const void* m, size_t mlen,
                      const char ctx[hydro_sign_CONTEXTBYTES], const uint8_t pk[hydro_sign_PUBLICKEYBYTES]) {
  const uint8_t* rBytes = csig;
  const uint8_t* s = csig + 32;
  // One encoding per signature: no r at or above p, no s at or above L.
  if (!feIsCanonical(rBytes) || !feIsCanonical(pk) || !scIsCanonical(s) || scIsZero(s)) return -1;
  const Fe publicX = feFromBytes(pk);
  if (feIsZero(publicX)) return -1;  // the point of order 2
  uint8_t c[32];
  challenge(c, rBytes, pk, m, mlen, ctx);

  Fe x1, z1, x2, z2;
  ladder(x1, z1, s, basePoint());
  ladder(x2, z2, c, publicX);
  const Fe x1x2 = feMul(x1, x2), z1z2 = feMul(z1, z2);
  const Fe x1z2 = feMul(x1, z2), x2z1 = feMul(x2, z1);
  const Fe bXX = feSquare(feSub(x1z2, x2z1));
  const Fe bXZ = feAdd(feMul(feAdd(x1x2, z1z2), feAdd(x1z2, x2z1)), feMul(feFromU64(2 * 486662), feMul(x1x2, z1z2)));
  const Fe bZZ = feSquare(feSub(x1x2, z1z2));
  // Both points at infinity make every r a root.
  if (feIsZero(bXX) && feIsZero(bXZ) && feIsZero(bZZ)) return -1;
  const Fe r = feFromBytes(rBytes);
  const Fe lhs = feAdd(feMul(bXX, feSquare(r)), bZZ);
  const Fe rhs = feAdd(feMul(bXZ, r), feMul(bXZ, r));
  return feIsZero(feSub(lhs, rhs)) ? 0 : -1;
}
