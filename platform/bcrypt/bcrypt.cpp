// CNG over OpenSSL 3. Algorithm providers, hash objects and keys are heap
// objects behind the handles; the documented pseudo-handles need no opening.
#include <bcrypt.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The code compares kinds only for equality. The enumerators after Rng take the next three
// consecutive values.
enum class Kind : uint32_t { Rng = 0x52'4e'47'31, Sha256, HmacSha256, Aes };
// Cbc is only the mode a provider starts in. A key can be made in it, but BCryptEncrypt and
// BCryptDecrypt answer STATUS_NOT_SUPPORTED for such a key.
enum class Mode { Cbc, Gcm };

// What an algorithm handle points to. The mode matters for Aes alone and is copied into each key
// when the key is made.
struct Provider {
  Kind kind;
  Mode mode = Mode::Cbc;
};

// Exactly one of mac and md is set once newHash succeeds, and a non-null mac is what sends later
// calls down the HMAC path.
struct Hash {
  uint32_t tag = 0x48415348;  // "HASH"
  EVP_MAC_CTX* mac = nullptr;
  EVP_MD_CTX* md = nullptr;
};

// Holds its own copy of the secret, so the caller may free or wipe its buffer once the key exists.
// The destructor wipes the copy.
struct Key {
  uint32_t tag = 0x4b455931;  // "KEY1"
  Mode mode;
  std::vector<unsigned char> secret;
  ~Key() { OPENSSL_cleanse(secret.data(), secret.size()); }
};

// Shared targets of the pseudo-handles. They are static, so closing or changing them through a
// handle must be refused; gcmPseudo starts in Gcm because its mode cannot be set later.
Provider rngPseudo{Kind::Rng}, shaPseudo{Kind::Sha256}, hmacPseudo{Kind::HmacSha256}, gcmPseudo{Kind::Aes, Mode::Gcm};

// Pseudo-handles are small numbers cast to pointers, while heap objects lie above the first 0x1000
// addresses. Null counts as pseudo here too.
bool isPseudo(BCRYPT_ALG_HANDLE h) { return reinterpret_cast<uintptr_t>(h) < 0x1000; }

// Turns a handle into its Provider, or null for a null handle or an unknown small value. Any
// larger value is cast unchecked, since a Provider carries no tag: it must come from
// BCryptOpenAlgorithmProvider and still be open.
Provider* provider(BCRYPT_ALG_HANDLE h) {
  if (h == BCRYPT_RNG_ALG_HANDLE) return &rngPseudo;
  if (h == BCRYPT_SHA256_ALG_HANDLE) return &shaPseudo;
  if (h == BCRYPT_HMAC_SHA256_ALG_HANDLE) return &hmacPseudo;
  if (h == BCRYPT_AES_GCM_ALG_HANDLE) return &gcmPseudo;
  if (h == nullptr || isPseudo(h)) return nullptr;
  return static_cast<Provider*>(h);
}

// The comparison is case-sensitive. Only a may be null; b must be a real string.
bool same(LPCWSTR a, LPCWSTR b) { return a != nullptr && std::wcscmp(a, b) == 0; }

// Fetched on the first call and kept for the life of the process, so callers must not free it.
EVP_MAC* hmacAlgorithm() {
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  return mac;
}

// Returns a started hash, or null after freeing whatever was made. The secret is used for HMAC
// only; BCryptCreateHash has already refused one for plain SHA-256.
Hash* newHash(Provider* p, const unsigned char* secret, ULONG secretLength) {
  auto* hash = new Hash;
  if (p->kind == Kind::HmacSha256) {
    hash->mac = EVP_MAC_CTX_new(hmacAlgorithm());
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", const_cast<char*>("SHA256"), 0),
                           OSSL_PARAM_construct_end()};
    // An empty HMAC key is legal; OpenSSL wants a non-null pointer for it.
    static const unsigned char none = 0;
    // For HMAC the key is absorbed here, so BCryptHashData needs nothing but the message.
    if (hash->mac == nullptr || !EVP_MAC_init(hash->mac, secretLength ? secret : &none, secretLength, params)) {
      EVP_MAC_CTX_free(hash->mac);
      delete hash;
      return nullptr;
    }
  } else {
    hash->md = EVP_MD_CTX_new();
    if (hash->md == nullptr || !EVP_DigestInit_ex(hash->md, EVP_sha256(), nullptr)) {
      EVP_MD_CTX_free(hash->md);
      delete hash;
      return nullptr;
    }
  }
  return hash;
}

// Both OpenSSL free functions accept null, so the context that newHash left unset needs no test.
void freeHash(Hash* hash) {
  EVP_MAC_CTX_free(hash->mac);
  EVP_MD_CTX_free(hash->md);
  hash->tag = 0;
  delete hash;
}

// Gives null for a null handle or a wrong tag. The tag sits first in both Hash and Key, so a key
// handle passed by mistake is refused by its different value.
Hash* asHash(BCRYPT_HASH_HANDLE h) {
  auto* hash = static_cast<Hash*>(h);
  return hash != nullptr && hash->tag == 0x48415348 ? hash : nullptr;
}

Key* asKey(BCRYPT_KEY_HANDLE h) {
  auto* key = static_cast<Key*>(h);
  return key != nullptr && key->tag == 0x4b455931 ? key : nullptr;
}

// One AES-GCM operation; the tag is checked (decrypt) or written (encrypt).
NTSTATUS gcm(Key* key, bool encrypt, PUCHAR input, ULONG inputLength, VOID* padding, PUCHAR output, ULONG outputLength,
             ULONG* result) {
  // The padding argument carries the nonce, the associated data and the tag. Only 12-byte nonces
  // and tags of 12 to 16 bytes are taken.
  auto* info = static_cast<BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO*>(padding);
  if (info == nullptr || info->cbSize < sizeof(*info) || info->pbNonce == nullptr || info->cbNonce != 12 ||
      info->pbTag == nullptr || info->cbTag < 12 || info->cbTag > 16 || result == nullptr)
    return STATUS_INVALID_PARAMETER;
  *result = inputLength;
  if (output == nullptr) return STATUS_SUCCESS;
  // GCM adds no padding, so 5 bytes of input need 5 bytes of output. The result already holds that
  // length when the buffer is too small.
  if (outputLength < inputLength) return STATUS_BUFFER_TOO_SMALL;
  // BCryptGenerateSymmetricKey admits only 16, 24 or 32 bytes, so the last branch means 32.
  const EVP_CIPHER* cipher = key->secret.size() == 16   ? EVP_aes_128_gcm()
                             : key->secret.size() == 24 ? EVP_aes_192_gcm()
                                                        : EVP_aes_256_gcm();
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  int n = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded. Associated data goes in before the text, with a null output. The first
  // failing step skips the rest and leaves STATUS_UNSUCCESSFUL.
  if (ctx && EVP_CipherInit_ex(ctx, cipher, nullptr, nullptr, nullptr, encrypt) &&
      EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) &&
      EVP_CipherInit_ex(ctx, nullptr, nullptr, key->secret.data(), info->pbNonce, encrypt) &&
      (info->cbAuthData == 0 || EVP_CipherUpdate(ctx, nullptr, &n, info->pbAuthData, info->cbAuthData)) &&
      (inputLength == 0 || EVP_CipherUpdate(ctx, output, &n, input, inputLength))) {
    if (encrypt) {
      // The tag exists only after the final step, so it is read afterwards.
      if (EVP_CipherFinal_ex(ctx, output + inputLength, &n) &&
          EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, info->cbTag, info->pbTag))
        status = STATUS_SUCCESS;
    } else if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, info->cbTag, info->pbTag)) {
      // When decrypting, the expected tag is set first and the final step compares it, so a
      // failure here is reported as a tag mismatch.
      status = EVP_CipherFinal_ex(ctx, output + inputLength, &n) ? STATUS_SUCCESS : STATUS_AUTH_TAG_MISMATCH;
    }
  }
  EVP_CIPHER_CTX_free(ctx);
  // The plaintext was written before the tag was checked, so a failed decryption wipes it.
  if (status != STATUS_SUCCESS && !encrypt) OPENSSL_cleanse(output, inputLength);
  return status;
}

}  // namespace

extern "C" {

// The HMAC flag counts only with SHA-256, and the implementation name is ignored. An AES provider
// starts in Cbc, so BCryptSetProperty must select GCM before a key is made. The caller owns the
// handle until it closes it.
NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algId, LPCWSTR, ULONG flags) {
  if (algorithm == nullptr || algId == nullptr) return STATUS_INVALID_PARAMETER;
  *algorithm = nullptr;
  Kind kind;
  if (same(algId, BCRYPT_RNG_ALGORITHM))
    kind = Kind::Rng;
  else if (same(algId, BCRYPT_SHA256_ALGORITHM))
    kind = (flags & BCRYPT_ALG_HANDLE_HMAC_FLAG) ? Kind::HmacSha256 : Kind::Sha256;
  else if (same(algId, BCRYPT_AES_ALGORITHM))
    kind = Kind::Aes;
  else
    return STATUS_NOT_FOUND;
  *algorithm = new Provider{kind};
  return STATUS_SUCCESS;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG) {
  // Pseudo-handles point to no heap object, so there is nothing to delete.
  if (algorithm == nullptr || isPseudo(algorithm)) return STATUS_INVALID_HANDLE;
  delete static_cast<Provider*>(algorithm);
  return STATUS_SUCCESS;
}

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length, ULONG flags) {
  if (buffer == nullptr && length != 0) return STATUS_INVALID_PARAMETER;
  // There are two ways to ask: with the system-preferred flag the handle must be null, without it
  // the handle must be a random-number provider.
  if (!(flags & BCRYPT_USE_SYSTEM_PREFERRED_RNG)) {
    Provider* p = provider(algorithm);
    if (p == nullptr || p->kind != Kind::Rng) return STATUS_INVALID_HANDLE;
  } else if (algorithm != nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // Zero bytes succeed even with a null buffer, but only after the handle has been checked.
  if (length == 0) return STATUS_SUCCESS;
  return RAND_priv_bytes(buffer, static_cast<int>(length)) == 1 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Takes algorithm handles only. The result is set to the size of a DWORD before the output is
// looked at, so a null output or a short buffer still learns the size.
NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG length, ULONG* result, ULONG) {
  if (property == nullptr || result == nullptr) return STATUS_INVALID_PARAMETER;
  Provider* p = provider(object);
  if (p == nullptr) return STATUS_INVALID_HANDLE;
  DWORD value;
  if (same(property, BCRYPT_OBJECT_LENGTH))
    value = 64;  // objects are allocated by us; any size is accepted
  else if (same(property, BCRYPT_HASH_LENGTH) && (p->kind == Kind::Sha256 || p->kind == Kind::HmacSha256))
    value = 32;
  else
    return STATUS_NOT_SUPPORTED;
  *result = sizeof(DWORD);
  if (output == nullptr) return STATUS_SUCCESS;
  if (length < sizeof(DWORD)) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(output, &value, sizeof value);
  return STATUS_SUCCESS;
}

// The one accepted setting is GCM chaining on an opened AES provider. Keys made earlier keep the
// mode they copied.
NTSTATUS BCryptSetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR input, ULONG length, ULONG) {
  Provider* p = provider(object);
  if (p == nullptr || isPseudo(object)) return STATUS_INVALID_HANDLE;
  if (!same(property, BCRYPT_CHAINING_MODE) || p->kind != Kind::Aes || input == nullptr) return STATUS_NOT_SUPPORTED;
  // The length is in bytes and may include the terminator, as it does with sizeof on a literal, so
  // trailing zeros are dropped before comparing.
  std::wstring_view mode(reinterpret_cast<const wchar_t*>(input), length / sizeof(wchar_t));
  while (!mode.empty() && mode.back() == L'\0') mode.remove_suffix(1);
  if (mode == BCRYPT_CHAIN_MODE_GCM) {
    p->mode = Mode::Gcm;
    return STATUS_SUCCESS;
  }
  return STATUS_NOT_SUPPORTED;
}

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR, ULONG, PUCHAR secret,
                          ULONG secretLength, ULONG) {
  if (hash == nullptr) return STATUS_INVALID_PARAMETER;
  *hash = nullptr;
  Provider* p = provider(algorithm);
  if (p == nullptr || (p->kind != Kind::Sha256 && p->kind != Kind::HmacSha256)) return STATUS_INVALID_HANDLE;
  // A secret without the HMAC flag is refused rather than silently ignored.
  if (p->kind == Kind::Sha256 && secretLength != 0) return STATUS_INVALID_PARAMETER;
  Hash* h = newHash(p, secret, secretLength);
  if (h == nullptr) return STATUS_NO_MEMORY;
  *hash = h;
  return STATUS_SUCCESS;
}

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE handle, PUCHAR input, ULONG length, ULONG) {
  Hash* hash = asHash(handle);
  if (hash == nullptr) return STATUS_INVALID_HANDLE;
  // An empty update succeeds even with a null input.
  if (length == 0) return STATUS_SUCCESS;
  if (input == nullptr) return STATUS_INVALID_PARAMETER;
  bool ok = hash->mac ? EVP_MAC_update(hash->mac, input, length) : EVP_DigestUpdate(hash->md, input, length);
  return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// The output must be exactly 32 bytes. Finishing does not free the hash; BCryptDestroyHash is
// still needed.
NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE handle, PUCHAR output, ULONG length, ULONG) {
  Hash* hash = asHash(handle);
  if (hash == nullptr) return STATUS_INVALID_HANDLE;
  if (output == nullptr || length != 32) return STATUS_INVALID_PARAMETER;
  size_t macLength = 0;
  unsigned int mdLength = 0;
  bool ok =
      hash->mac ? EVP_MAC_final(hash->mac, output, &macLength, 32) : EVP_DigestFinal_ex(hash->md, output, &mdLength);
  return ok ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE handle) {
  Hash* hash = asHash(handle);
  if (hash == nullptr) return STATUS_INVALID_HANDLE;
  freeHash(hash);
  return STATUS_SUCCESS;
}

// Runs create, update and finish in one call and destroys the hash whether or not the middle steps
// succeed.
NTSTATUS BCryptHash(BCRYPT_ALG_HANDLE algorithm, PUCHAR secret, ULONG secretLength, PUCHAR input, ULONG inputLength,
                    PUCHAR output, ULONG outputLength) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  NTSTATUS status = BCryptCreateHash(algorithm, &hash, nullptr, 0, secret, secretLength, 0);
  if (!BCRYPT_SUCCESS(status)) return status;
  status = BCryptHashData(hash, input, inputLength, 0);
  if (BCRYPT_SUCCESS(status)) status = BCryptFinishHash(hash, output, outputLength, 0);
  BCryptDestroyHash(hash);
  return status;
}

NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE* key, PUCHAR, ULONG, PUCHAR secret,
                                    ULONG secretLength, ULONG) {
  if (key == nullptr) return STATUS_INVALID_PARAMETER;
  *key = nullptr;
  Provider* p = provider(algorithm);
  if (p == nullptr || p->kind != Kind::Aes) return STATUS_INVALID_HANDLE;
  if (secret == nullptr || (secretLength != 16 && secretLength != 24 && secretLength != 32))
    return STATUS_INVALID_PARAMETER;
  auto* k = new Key;
  // Fixes the mode for the life of the key.
  k->mode = p->mode;
  k->secret.assign(secret, secret + secretLength);
  *key = k;
  return STATUS_SUCCESS;
}

NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE handle) {
  Key* key = asKey(handle);
  if (key == nullptr) return STATUS_INVALID_HANDLE;
  key->tag = 0;
  delete key;
  return STATUS_SUCCESS;
}

// The separate IV arguments are ignored; the nonce comes from the padding structure.
NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE handle, PUCHAR input, ULONG inputLength, VOID* padding, PUCHAR, ULONG,
                       PUCHAR output, ULONG outputLength, ULONG* result, ULONG) {
  Key* key = asKey(handle);
  if (key == nullptr) return STATUS_INVALID_HANDLE;
  if (key->mode != Mode::Gcm) return STATUS_NOT_SUPPORTED;
  return gcm(key, true, input, inputLength, padding, output, outputLength, result);
}

NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE handle, PUCHAR input, ULONG inputLength, VOID* padding, PUCHAR, ULONG,
                       PUCHAR output, ULONG outputLength, ULONG* result, ULONG) {
  Key* key = asKey(handle);
  if (key == nullptr) return STATUS_INVALID_HANDLE;
  if (key->mode != Mode::Gcm) return STATUS_NOT_SUPPORTED;
  return gcm(key, false, input, inputLength, padding, output, outputLength, result);
}

}  // extern "C"
