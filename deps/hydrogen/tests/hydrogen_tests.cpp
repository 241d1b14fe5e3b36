// The signature's parts against published vectors (the Gimli paper's
// permutation and Gimli-Hash, RFC 7748's X25519), and the signature against
// every tampering that must refuse it.
#include "hydrogen.h"

#include "../src/curve25519.h"
#include "../src/scalar.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Checks the layers from the bottom up: the permutation and sponge, the field and X25519, the
// scalar arithmetic, then whole signatures. The lower layers are compared with fixed hex vectors
// or with small results worked out by hand. The signature tests share a fixture that makes a key
// pair and a signature from a fixed seed before each test, and they then alter copies of its data
// to see verification refuse them.
std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// Writes lowercase digits, high half first, because the results are compared as text with
// lowercase vectors. A mismatch then prints as readable hex.
std::string toHex(const uint8_t* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

TEST(Gimli, PermutationMatchesThePapersVector) {
  uint32_t state[12];
  // The arithmetic wraps modulo 2^32: word 2 is 8 + 0x3c6ef372 = 0x3c6ef37a.
  for (uint32_t i = 0; i < 12; ++i) state[i] = i * i * i + i * 0x9e3779b9u;
  hydro::gimli(state);
  const uint32_t expected[12] = {0xba11c85a, 0x91bad119, 0x380ce880, 0xd24c2c68, 0x3eceffea, 0x277a921c,
                                 0x4f73a0bd, 0xda5a9cd8, 0x84b673f0, 0x34e52ff7, 0x9e2bef49, 0xf41bb8d6};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(state[i], expected[i]) << "word " << i;
}

TEST(Gimli, HashMatchesTheReferenceVectors) {
  struct Case {
    std::string message, digest;
  };
  const Case cases[] = {
      {"There's plenty for the both of us, may the best Dwarf win.",
       "4afb3ff784c7ad6943d49cf5da79facfa7c4434e1ce44f5dd4b28f91a84d22c8"},
      {"", "b0634b2c0b082aedc5c0a2fe4ee3adcfc989ec05de6f00addb04b3aaac271f67"},
  };
  for (const Case& c : cases) {
    // Each case needs its own sponge, since finish leaves the old one spent. Pieces of 7 bytes do
    // not divide the 16-byte rate, so the third piece, bytes 14 to 20, crosses a block boundary.
    hydro::GimliHash hash;
    // In uneven pieces: the sponge must not care how the message arrives.
    for (size_t i = 0; i < c.message.size(); i += 7)
      hash.update(c.message.data() + i, std::min<size_t>(7, c.message.size() - i));
    uint8_t digest[32];
    // 32 bytes are two rate blocks, so this also covers the permutation between squeezed blocks.
    hash.finish(digest, sizeof digest);
    EXPECT_EQ(toHex(digest, 32), c.digest) << c.message;
  }
}

TEST(Curve25519, X25519MatchesRfc7748) {
  struct Case {
    const char *scalar, *u, *out;
  };
  // The last three cases form one key exchange: the output of the fourth is the u-coordinate of
  // the fifth, which uses the scalar of the third.
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      // The u-coordinate's top bit is set and must be ignored.
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      // Alice's and Bob's public keys, then their shared secret.
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (const Case& c : cases) {
    uint8_t out[32];
    // The scalars are given unclamped because x25519 clamps its own copy. The temporary vectors
    // live until the call returns, so their data pointers stay valid for it.
    hydro::x25519(out, fromHex(c.scalar).data(), fromHex(c.u).data());
    EXPECT_EQ(toHex(out, 32), c.out) << c.scalar;
  }
}

TEST(Curve25519, OnlyValuesBelowThePrimeAreCanonical) {
  struct Case {
    const char* bytes;
    bool canonical;
  };
  const Case cases[] = {
      {"0000000000000000000000000000000000000000000000000000000000000000", true},
      {"ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", true},   // p - 1
      {"edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // p
      {"ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", false},  // 2^255 - 1
      {"0900000000000000000000000000000000000000000000000000000000000080", false},  // bit 255
  };
  // The check decodes and encodes again, so a value at or above p comes back changed: p returns as
  // 0 and 2^255 - 1 as 18. Bit 255 is dropped in decoding, so the last case comes back without it.
  for (const Case& c : cases) EXPECT_EQ(hydro::feIsCanonical(fromHex(c.bytes).data()), c.canonical) << c.bytes;
}

TEST(Scalar, ReductionAndMultiplyAddModuloTheOrder) {
  // L itself reduces to 0; L + 5 to 5; 2^512 - 1 to a value below L that
  // (2^256 - 1)(2^256 + 1) gives too, through the multiply-add.
  uint8_t wide[64] = {}, out[32];
  const auto order = fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  // The upper 32 bytes stay zero, so the 64-byte number is exactly L.
  std::memcpy(wide, order.data(), 32);
  hydro::scReduce64(out, wide);
  EXPECT_TRUE(hydro::scIsZero(out));
  // The lowest byte goes from 0xed to 0xf2, so there is no carry to pass on.
  wide[0] += 5;
  hydro::scReduce64(out, wide);
  EXPECT_EQ(out[0], 5);
  // L is the smallest value that must be refused; L - 1, checked at the end, is the largest that
  // must be accepted.
  EXPECT_FALSE(hydro::scIsCanonical(order.data()));
  // (L - 1) * (L - 1) + 1 = L^2 - 2L + 2, which is 2 mod L.
  std::vector<uint8_t> lMinus1 = order;
  // 0xed becomes 0xec without a borrow.
  lMinus1[0] -= 1;
  uint8_t one[32] = {1};
  hydro::scMulAdd(out, lMinus1.data(), lMinus1.data(), one);
  uint8_t two[32] = {2};
  EXPECT_EQ(toHex(out, 32), toHex(two, 32));
  EXPECT_TRUE(hydro::scIsCanonical(lMinus1.data()));
}

// The framework builds a new fixture for each test, so a test cannot see changes made by another.
// The seed, context and message are fixed, and signing is deterministic, so every run works on the
// same signature.
class Signature : public ::testing::Test {
 protected:
  void SetUp() override {
    uint8_t seed[hydro_sign_SEEDBYTES];
    // The largest value is 31 * 7 + 1 = 218, so no seed byte wraps.
    for (int i = 0; i < hydro_sign_SEEDBYTES; ++i) seed[i] = static_cast<uint8_t>(i * 7 + 1);
    hydro_sign_keygen_deterministic(&keys, seed);
    // A fatal failure here keeps the test body from running, so the tests can rely on sig holding
    // a finished signature.
    ASSERT_EQ(hydro_sign_create(sig.data(), message.data(), message.size(), ctx, keys.sk), 0);
  }
  hydro_sign_keypair keys;
  // Exactly eight characters with no terminator: the context is a fixed-size block, not a C
  // string.
  const char ctx[hydro_sign_CONTEXTBYTES] = {'u', 'l', 'v', 'o', 't', 'e', 's', 't'};
  std::string message = "return function(context) return { draw = function() end } end";
  std::array<uint8_t, hydro_sign_BYTES> sig{};
};

TEST_F(Signature, VerifiesAndIsDeterministic) {
  EXPECT_EQ(hydro_sign_verify(sig.data(), message.data(), message.size(), ctx, keys.pk), 0);
  std::array<uint8_t, hydro_sign_BYTES> again{};
  ASSERT_EQ(hydro_sign_create(again.data(), message.data(), message.size(), ctx, keys.sk), 0);
  // Equality holds because the nonce is hashed from the secret scalar and the message, with no
  // random input.
  EXPECT_EQ(again, sig);
  // An empty message signs and verifies as well.
  ASSERT_EQ(hydro_sign_create(again.data(), nullptr, 0, ctx, keys.sk), 0);
  // A null message is fine with length 0, since the sponge's update loop then reads nothing.
  EXPECT_EQ(hydro_sign_verify(again.data(), nullptr, 0, ctx, keys.pk), 0);
}

TEST_F(Signature, EveryTamperingRefuses) {
  // Each row switches on one change and leaves the others off: 64 lies past the signature's last
  // byte, and npos stands for an untouched message.
  struct Case {
    const char* what;
    size_t sigByte;      // flipped in the signature when below 64
    size_t messageByte;  // flipped in the message when not npos
    bool otherContext, otherKey;
  };
  const size_t none = std::string::npos;
  const Case cases[] = {
      {"first byte of r", 0, none, false, false},
      {"last byte of r", 31, none, false, false},
      {"first byte of s", 32, none, false, false},
      {"a middle byte of s", 45, none, false, false},
      {"first byte of the message", 64, 0, false, false},
      {"last byte of the message", 64, message.size() - 1, false, false},
      {"another context", 64, none, true, false},
      {"another public key", 64, none, false, true},
  };
  for (const Case& c : cases) {
    // Fresh copies for each case keep the changes from adding up, so a refusal can be put down to
    // the one change named in the row.
    auto s = sig;
    std::string m = message;
    char context[hydro_sign_CONTEXTBYTES];
    std::memcpy(context, ctx, sizeof context);
    uint8_t pk[32];
    std::memcpy(pk, keys.pk, 32);
    // Bytes 0 to 31 are r and 32 to 63 are s. A change in r also changes the challenge, which
    // hashes r; a change in s leaves the challenge as it was.
    if (c.sigByte < 64) s[c.sigByte] ^= 0x01;
    // This flips the case of a letter: the message's first byte goes from r to R, its last from d
    // to D.
    if (c.messageByte != none) m[c.messageByte] ^= 0x20;
    // Only the last character differs, so the whole context has to enter the hash for this to be
    // refused.
    if (c.otherContext) context[7] = 'T';
    // The other key is a properly generated one, so it passes the checks on the key's form and the
    // refusal must come from the signature equation.
    if (c.otherKey) {
      hydro_sign_keypair other;
      uint8_t seed[32] = {9};
      hydro_sign_keygen_deterministic(&other, seed);
      std::memcpy(pk, other.pk, 32);
    }
    EXPECT_NE(hydro_sign_verify(s.data(), m.data(), m.size(), context, pk), 0) << c.what;
  }
}

TEST_F(Signature, RefusesScalarsOutsideTheirRange) {
  // s + L names the same point: only the canonical s is accepted.
  const auto order = fromHex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
  auto s = sig;
  unsigned carry = 0;
  // Adds L to s byte by byte. As s is below L, the sum is below 2L and fits in 32 bytes, so no
  // carry is lost at the end.
  for (int i = 0; i < 32; ++i) {
    const unsigned t = s[32 + i] + order[i] + carry;
    s[32 + i] = static_cast<uint8_t>(t);
    carry = t >> 8;
  }
  // The challenge does not hash s, and L times the base point is infinity, so the equation itself
  // would still hold. The range check on s is what refuses this.
  EXPECT_NE(hydro_sign_verify(s.data(), message.data(), message.size(), ctx, keys.pk), 0) << "s + L";
  s = sig;
  // Zero is below L and passes the range check, so it needs the separate test for zero.
  std::memset(s.data() + 32, 0, 32);
  EXPECT_NE(hydro_sign_verify(s.data(), message.data(), message.size(), ctx, keys.pk), 0) << "s = 0";
  s = sig;
  // Byte 31 is the last of r. Decoding ignores its top bit, so r keeps its value as a field
  // element and only the encoding is wrong.
  s[31] |= 0x80;
  EXPECT_NE(hydro_sign_verify(s.data(), message.data(), message.size(), ctx, keys.pk), 0) << "r with bit 255";
  // Zero is a canonical encoding, so this key gets past that check and is refused by the test for
  // x = 0.
  uint8_t zeroKey[32] = {};
  EXPECT_NE(hydro_sign_verify(sig.data(), message.data(), message.size(), ctx, zeroKey), 0) << "x = 0 key";
  // The secret scalar is 0 here, which signing refuses before it writes to the output.
  uint8_t badSecret[64] = {};
  EXPECT_EQ(hydro_sign_create(s.data(), message.data(), message.size(), ctx, badSecret), -1);
}
}  // namespace
