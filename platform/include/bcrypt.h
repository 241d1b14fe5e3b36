// CNG primitives (bcrypt.dll) over OpenSSL 3 (platform/bcrypt): the system
// random generator, SHA-256, HMAC-SHA256 and AES with the GCM chaining mode.
#pragma once

#include <winbase.h>

// Signed, which matters: the error codes below have their top bit set and so turn negative once
// cast.
typedef LONG NTSTATUS;
typedef PVOID BCRYPT_HANDLE;
// The handle types are all the same untyped pointer, so the compiler will not notice a key passed
// where a hash or an algorithm is wanted.
typedef PVOID BCRYPT_ALG_HANDLE;
typedef PVOID BCRYPT_KEY_HANDLE;
typedef PVOID BCRYPT_HASH_HANDLE;

// Tests the sign, not equality with zero, so success and informational codes pass alike.
// 0xC000000D becomes negative and fails.
#define BCRYPT_SUCCESS(status) (((NTSTATUS)(status)) >= 0)
#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)
#define STATUS_INVALID_BUFFER_SIZE ((NTSTATUS)0xC0000206L)
#define STATUS_NOT_FOUND ((NTSTATUS)0xC0000225L)
#define STATUS_AUTH_TAG_MISMATCH ((NTSTATUS)0xC000A002L)
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)

#define BCRYPT_RNG_ALGORITHM L"RNG"
#define BCRYPT_SHA256_ALGORITHM L"SHA256"
#define BCRYPT_AES_ALGORITHM L"AES"

// Given when a hash provider is opened, to have its hashes keyed; the secret then goes to
// BCryptCreateHash.
#define BCRYPT_ALG_HANDLE_HMAC_FLAG 0x00000008u
// Given to BCryptGenRandom with a null algorithm handle, so that no provider need be opened first.
#define BCRYPT_USE_SYSTEM_PREFERRED_RNG 0x00000002u

#define BCRYPT_OBJECT_LENGTH L"ObjectLength"
#define BCRYPT_HASH_LENGTH L"HashDigestLength"
#define BCRYPT_CHAINING_MODE L"ChainingMode"
#define BCRYPT_CHAIN_MODE_GCM L"ChainingModeGCM"

// Pseudo-handles usable without opening a provider.
#define BCRYPT_SHA256_ALG_HANDLE ((BCRYPT_ALG_HANDLE)0x00000041)
// Pseudo-handles are small constants dressed as pointers. They have to be recognised by value and
// not dereferenced.
#define BCRYPT_HMAC_SHA256_ALG_HANDLE ((BCRYPT_ALG_HANDLE)0x000000b1)
#define BCRYPT_RNG_ALG_HANDLE ((BCRYPT_ALG_HANDLE)0x00000081)
#define BCRYPT_AES_GCM_ALG_HANDLE ((BCRYPT_ALG_HANDLE)0x000001e1)

#define BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION 1
// The extra inputs of GCM, passed as the paddingInfo of BCryptEncrypt and BCryptDecrypt. The
// structure only points at the caller's buffers, so these must stay alive during the call. The tag
// buffer is written when encrypting and read when decrypting.
typedef struct _BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO {
  ULONG cbSize;
  ULONG dwInfoVersion;
  PUCHAR pbNonce;
  ULONG cbNonce;
  PUCHAR pbAuthData;
  ULONG cbAuthData;
  PUCHAR pbTag;
  ULONG cbTag;
  // This and the running counts below serve messages that are processed over several chained
  // calls; a one-call message leaves them zero.
  PUCHAR pbMacContext;
  ULONG cbMacContext;
  ULONG cbAAD;
  ULONGLONG cbData;
  ULONG dwFlags;
} BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO, *PBCRYPT_AUTHENTICATED_CIPHER_MODE_INFO;

// Clears the structure before stamping its size and version, so run it first and fill in the
// nonce, data and tag afterwards; run later, it would wipe them. The do/while wrapper makes the
// macro act as one statement, even under an if without braces.
#define BCRYPT_INIT_AUTH_MODE_INFO(info)                                  \
  do {                                                                    \
    memset(&(info), 0, sizeof(BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO));    \
    (info).cbSize = sizeof(BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO);        \
    (info).dwInfoVersion = BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION; \
  } while (0)

#ifdef __cplusplus
extern "C" {
#endif

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR algId, LPCWSTR implementation, ULONG flags);
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags);
NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG length, ULONG flags);
// result receives the number of bytes of the property, which lets callers learn the size a buffer
// needs.
NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG length, ULONG* result,
                           ULONG flags);
NTSTATUS BCryptSetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR input, ULONG length, ULONG flags);

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject,
                          ULONG hashObjectLength, PUCHAR secret, ULONG secretLength, ULONG flags);
NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG length, ULONG flags);
// Ends the computation; for SHA-256 and its HMAC the output is 32 bytes.
NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG length, ULONG flags);
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash);
// Does the create, hash and finish steps in one call, for input that is all at hand.
NTSTATUS BCryptHash(BCRYPT_ALG_HANDLE algorithm, PUCHAR secret, ULONG secretLength, PUCHAR input, ULONG inputLength,
                    PUCHAR output, ULONG outputLength);

NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE* key, PUCHAR keyObject,
                                    ULONG keyObjectLength, PUCHAR secret, ULONG secretLength, ULONG flags);
NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE key);
// For GCM the nonce travels in paddingInfo, and the output is as long as the input because the tag
// is kept apart from it.
NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputLength, VOID* paddingInfo, PUCHAR iv,
                       ULONG ivLength, PUCHAR output, ULONG outputLength, ULONG* result, ULONG flags);
// A tag that does not match is reported as STATUS_AUTH_TAG_MISMATCH; callers must check the status
// before they use the output.
NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputLength, VOID* paddingInfo, PUCHAR iv,
                       ULONG ivLength, PUCHAR output, ULONG outputLength, ULONG* result, ULONG flags);

#ifdef __cplusplus
}
#endif
