/*
 * Checks the hashing, HMAC, AES-GCM and random-number calls through their public entry points.
 * Digests are compared as hex text with known answers, while the cipher is checked by a round trip
 * and then by a damaged tag. Both ways of naming an algorithm appear: a pseudo-handle for the
 * one-call hash, and opened providers for HMAC and AES, which are closed again at the end.
 */
#include <bcrypt.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes two lowercase digits per byte, high half first: 0xba becomes "ba".
std::string hex(const unsigned char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
  return s;
}

TEST(BCrypt, Sha256OfAbcInOneCall) {
  unsigned char out[32];
  unsigned char abc[] = {'a', 'b', 'c'};
  ASSERT_EQ(BCryptHash(BCRYPT_SHA256_ALG_HANDLE, nullptr, 0, abc, 3, out, 32), STATUS_SUCCESS);
  EXPECT_EQ(hex(out, 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Feeds key and message through separate create, update and finish calls, so the HMAC path of each
// is used.
TEST(BCrypt, HmacSha256Rfc4231Case2ThroughOpenedProvider) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  ASSERT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG), 0);
  std::string key = "Jefe", msg = "what do ya want for nothing?";
  BCRYPT_HASH_HANDLE hash = nullptr;
  ASSERT_EQ(BCryptCreateHash(alg, &hash, nullptr, 0, (PUCHAR)key.data(), 4, 0), 0);
  ASSERT_EQ(BCryptHashData(hash, (PUCHAR)msg.data(), (ULONG)msg.size(), 0), 0);
  unsigned char out[32];
  ASSERT_EQ(BCryptFinishHash(hash, out, 32, 0), 0);
  EXPECT_EQ(hex(out, 32), "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  EXPECT_EQ(BCryptDestroyHash(hash), 0);
  EXPECT_EQ(BCryptCloseAlgorithmProvider(alg, 0), 0);
}

TEST(BCrypt, AesGcmRoundTripAndTagMismatch) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  ASSERT_EQ(BCryptOpenAlgorithmProvider(&alg, BCRYPT_AES_ALGORITHM, nullptr, 0), 0);
  // A freshly opened AES provider is not in GCM mode, so without this step the encryption below
  // would return STATUS_NOT_SUPPORTED.
  ASSERT_EQ(
      BCryptSetProperty(alg, BCRYPT_CHAINING_MODE, (PUCHAR)BCRYPT_CHAIN_MODE_GCM, sizeof(BCRYPT_CHAIN_MODE_GCM), 0), 0);
  std::vector<unsigned char> secret(32, 7), nonce(12, 1), aad{'a', 'd'}, tag(16), plain{'h', 'i', '!'};
  BCRYPT_KEY_HANDLE key = nullptr;
  ASSERT_EQ(BCryptGenerateSymmetricKey(alg, &key, nullptr, 0, secret.data(), 32, 0), 0);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = nonce.data();
  info.cbNonce = 12;
  info.pbAuthData = aad.data();
  info.cbAuthData = 2;
  info.pbTag = tag.data();
  info.cbTag = 16;
  std::vector<unsigned char> ct(3), back(3);
  ULONG n = 0;
  ASSERT_EQ(BCryptEncrypt(key, plain.data(), 3, &info, nullptr, 0, ct.data(), 3, &n, 0), 0);
  ASSERT_EQ(BCryptDecrypt(key, ct.data(), 3, &info, nullptr, 0, back.data(), 3, &n, 0), 0);
  EXPECT_EQ(back, plain);
  // One changed bit in the tag must be enough to fail, though key, nonce and ciphertext stay the
  // same.
  tag[0] ^= 1;
  EXPECT_EQ(BCryptDecrypt(key, ct.data(), 3, &info, nullptr, 0, back.data(), 3, &n, 0), STATUS_AUTH_TAG_MISMATCH);
  // The earlier plaintext in back must be gone, since a failed decryption wipes its output.
  EXPECT_EQ(back, std::vector<unsigned char>(3, 0));
  BCryptDestroyKey(key);
  BCryptCloseAlgorithmProvider(alg, 0);
}

TEST(BCrypt, SystemPreferredRandomAndBadHandles) {
  unsigned char a[32] = {}, b[32] = {};
  EXPECT_EQ(BCryptGenRandom(nullptr, a, 32, BCRYPT_USE_SYSTEM_PREFERRED_RNG), 0);
  EXPECT_EQ(BCryptGenRandom(nullptr, b, 32, BCRYPT_USE_SYSTEM_PREFERRED_RNG), 0);
  // Two honest draws of 32 bytes match with a chance of only 1 in 2^256.
  EXPECT_NE(hex(a, 32), hex(b, 32));
  // Without the system-preferred flag a null handle names no provider.
  EXPECT_EQ(BCryptGenRandom(nullptr, a, 32, 0), STATUS_INVALID_HANDLE);
  EXPECT_EQ(BCryptDestroyHash(nullptr), STATUS_INVALID_HANDLE);
  BCRYPT_ALG_HANDLE alg;
  EXPECT_EQ(BCryptOpenAlgorithmProvider(&alg, L"MD4", nullptr, 0), STATUS_NOT_FOUND);
}

}  // namespace
