// The signature scheme that scene files carry over their script and shader
// assets: Schnorr signatures on Curve25519 (x-coordinates only, checked with
// the Montgomery-curve relation between x(P), x(Q) and x(P ± Q)), with
// challenges and nonces from a Gimli sponge. The interface has libhydrogen's
// names and sizes. Verification handles public data only; the signer is
// deterministic and not hardened against side channels (it signs fixtures
// and exports, never on behalf of a peer).
#pragma once
#include <cstddef>
#include <cstdint>

#define hydro_sign_BYTES 64
#define hydro_sign_CONTEXTBYTES 8
#define hydro_sign_PUBLICKEYBYTES 32
#define hydro_sign_SECRETKEYBYTES 64
#define hydro_sign_SEEDBYTES 32

#define hydro_hash_CONTEXTBYTES 8

struct hydro_sign_keypair {
  uint8_t pk[hydro_sign_PUBLICKEYBYTES];
  // The secret scalar (little-endian, below the group order), then pk.
  uint8_t sk[hydro_sign_SECRETKEYBYTES];
};

// 0 when `csig` is a signature of the message under the context and public key.
int hydro_sign_verify(const uint8_t csig[hydro_sign_BYTES], const void* m, size_t mlen,
                      const char ctx[hydro_sign_CONTEXTBYTES], const uint8_t pk[hydro_sign_PUBLICKEYBYTES]);
// Signs deterministically; 0 on success, -1 for a secret key that is not one.
int hydro_sign_create(uint8_t csig[hydro_sign_BYTES], const void* m, size_t mlen,
                      const char ctx[hydro_sign_CONTEXTBYTES], const uint8_t sk[hydro_sign_SECRETKEYBYTES]);
// The same seed always gives the same key pair.
void hydro_sign_keygen_deterministic(hydro_sign_keypair* kp, const uint8_t seed[hydro_sign_SEEDBYTES]);

namespace hydro {
// The Gimli permutation (24 rounds) on its 384-bit state of twelve words,
// word i of row r, column c at index 4 * r + c.
void gimli(uint32_t state[12]);

// A Gimli sponge of rate 16 bytes. `Gimli-Hash` of the Gimli paper is the
// sponge with no prefix and a 32-byte output; the keyed uses below absorb a
// prefix block naming a context, a role and the output length first.
class GimliHash {
 public:
  GimliHash();
  // Absorbs one 16-byte block: the context, the role byte and the output length.
  GimliHash(const char ctx[hydro_hash_CONTEXTBYTES], uint8_t role, size_t outLength);
  void update(const void* data, size_t length);
  // Pads, then squeezes `length` bytes; the sponge is spent afterwards.
  void finish(uint8_t* out, size_t length);

 private:
  void absorbByte(uint8_t value);
  uint32_t m_state[12] = {};
  size_t m_offset = 0;
};
}  // namespace hydro
