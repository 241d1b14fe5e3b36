// CNG and CryptoAPI carry the hashing, MACs, AES-GCM, random bytes and base64;
// HKDF and the JSON text operations are written here (X25519 in x25519.cpp);
// string fields are read through the strict JSON reader, never by searching text.
#include "encodings.h"

#include <bcrypt.h>
#include <wincrypt.h>

#include <cstring>

#include "hex.h"
#include "json.h"
#include "utf8.h"

namespace ulvo::bridge {

// Writing through volatile keeps the compiler from dropping the loop as a store to memory that is
// never read again.
void WipeMemory(void* data, size_t length) {
  volatile auto* p = static_cast<volatile unsigned char*>(data);
  while (length--) *p++ = 0;
}

void Wipe(std::string& text) {
  // Growing to the capacity never reallocates, and brings bytes left behind the end by a longer
  // earlier value into reach. Buffers given up by earlier growth are out of reach, which is why
  // strings for secrets are reserved in advance.
  text.resize(text.capacity());
  WipeMemory(text.data(), text.size());
  text.clear();
}

void Wipe(std::wstring& text) {
  text.resize(text.capacity());
  // The length counts characters while WipeMemory counts bytes; without the factor part of the
  // text would stay.
  WipeMemory(text.data(), text.size() * sizeof(wchar_t));
  text.clear();
}

void WipeKey(uint8_t key[32]) { WipeMemory(key, 32); }

std::wstring Wide(std::string_view text) { return text::utf8ToWide(text); }

std::string Narrow(std::wstring_view text) { return text::wideToUtf8(text); }

// CNG takes a null algorithm handle here only together with the system-preferred flag. After false
// the buffer must not be used.
bool RandomBytes(uint8_t* buffer, size_t length) {
  return BCRYPT_SUCCESS(BCryptGenRandom(nullptr, buffer, static_cast<ULONG>(length), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::string HexLower(std::string_view bytes) { return text::hexLower(bytes); }

// Gives 64 lowercase digits, or empty text on failure, which PairingCode tells apart by the
// length. The const_cast only fits CNG's signature; the input isn't written.
std::string Sha256Hex(std::string_view bytes) {
  uint8_t digest[32];
  auto* input = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
  if (!BCRYPT_SUCCESS(
          BCryptHash(BCRYPT_SHA256_ALG_HANDLE, nullptr, 0, input, static_cast<ULONG>(bytes.size()), digest, 32)))
    return {};
  return HexLower(std::string_view(reinterpret_cast<char*>(digest), 32));
}

bool HmacSha256(std::string_view key, std::string_view message, uint8_t out[32]) {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The chain stops at the first failing step. Handles not reached stay null, so the clean-up
  // below closes just what was opened.
  bool ok =
      BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG)) &&
      BCRYPT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                      static_cast<ULONG>(key.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(message.data())),
                                    static_cast<ULONG>(message.size()), 0)) &&
      BCRYPT_SUCCESS(BCryptFinishHash(hash, out, 32, 0));
  if (hash) BCryptDestroyHash(hash);
  if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  // A failed MAC leaves zeros instead of a partial or old value; the result still has to be
  // checked.
  if (!ok) WipeMemory(out, 32);
  return ok;
}

std::string HmacSha256Hex(std::string_view key, std::string_view message) {
  uint8_t mac[32];
  if (!HmacSha256(key, message, mac)) return {};
  return HexLower(std::string_view(reinterpret_cast<char*>(mac), 32));
}

// Extract, then a single expand step. The salt is the HMAC key in the first call and the input key
// material is the message; swapping them gives other keys. The output is exactly one SHA-256 block
// of 32 bytes, so one round with counter byte 1 is enough.
bool HkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info, uint8_t out[32]) {
  uint8_t prk[32];
  bool ok = HmacSha256(salt, ikm, prk);
  if (ok) {
    std::string message(info);
    message += '\x01';
    ok = HmacSha256(std::string_view(reinterpret_cast<char*>(prk), 32), message, out);
  }
  // The intermediate key would yield every output for this salt and input, so it is wiped on
  // failure too.
  WipeKey(prk);
  return ok;
}

bool AesGcmOpen(const uint8_t key[32], std::string_view nonce, std::string_view aad, std::string_view tag,
                std::string_view ciphertext, std::string& plaintext) {
  auto bytes = [](std::string_view v) { return reinterpret_cast<PUCHAR>(const_cast<char*>(v.data())); };
  BCRYPT_KEY_HANDLE handle = nullptr;
  // GCM adds no padding, so the plaintext is as long as the ciphertext and one call is enough.
  plaintext.assign(ciphertext.size(), '\0');
  bool ok = BCRYPT_SUCCESS(
      BCryptGenerateSymmetricKey(BCRYPT_AES_GCM_ALG_HANDLE, &handle, nullptr, 0, const_cast<PUCHAR>(key), 32, 0));
  if (ok) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
    // Sets the structure's size and version and zeroes the rest; CNG refuses it without them.
    BCRYPT_INIT_AUTH_MODE_INFO(info);
    info.pbNonce = bytes(nonce);
    info.cbNonce = static_cast<ULONG>(nonce.size());
    info.pbAuthData = bytes(aad);
    info.cbAuthData = static_cast<ULONG>(aad.size());
    info.pbTag = bytes(tag);
    info.cbTag = static_cast<ULONG>(tag.size());
    ULONG written = 0;
    ok = BCRYPT_SUCCESS(BCryptDecrypt(handle, bytes(ciphertext), static_cast<ULONG>(ciphertext.size()), &info, nullptr,
                                      0, reinterpret_cast<PUCHAR>(plaintext.data()),
                                      static_cast<ULONG>(plaintext.size()), &written, 0));
    if (ok) plaintext.resize(written);
  }
  if (handle) BCryptDestroyKey(handle);
  // BCryptDecrypt fails when the tag doesn't match the ciphertext, nonce and additional data.
  // Whatever it had written by then is unauthenticated and must not reach the caller.
  if (!ok) Wipe(plaintext);
  return ok;
}

std::string Base64Encode(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Without NOCRLF the text would contain line breaks, which aren't allowed inside a JSON string
  // such as the sealKey field.
  const DWORD flags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  DWORD size = 0;
  // The first call only measures, and counts a terminating null: the 44 bytes of an X25519 SPKI
  // need 61, of which 60 are text. The null is trimmed after the second call.
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, nullptr, &size)) return {};
  std::string text(size, '\0');
  if (!CryptBinaryToStringA(data, static_cast<DWORD>(bytes.size()), flags, text.data(), &size)) return {};
  while (!text.empty() && text.back() == '\0') text.pop_back();
  return text;
}

bool Base64Decode(std::string_view text, std::string& bytes) {
  bytes.clear();
  // Has to be caught here: CryptoAPI takes a length of zero to mean null-terminated text.
  if (text.empty()) return false;
  std::string source(text);  // the platform reads a counted string; keep it owned
  DWORD size = 0;
  if (!CryptStringToBinaryA(source.data(), static_cast<DWORD>(source.size()), CRYPT_STRING_BASE64, nullptr, &size,
                            nullptr, nullptr))
    return false;
  bytes.assign(size, '\0');
  if (!CryptStringToBinaryA(source.data(), static_cast<DWORD>(source.size()), CRYPT_STRING_BASE64,
                            reinterpret_cast<BYTE*>(bytes.data()), &size, nullptr, nullptr)) {
    Wipe(bytes);
    return false;
  }
  // The second call sets size to the number of bytes really written.
  bytes.resize(size);
  return true;
}

// Always 44 bytes: 12 fixed ones and the 32-byte key. PairingCode hashes all of them, so a change
// to the prefix would change each pairing code and no longer match the Hub's.
std::string X25519Spki(const uint8_t publicKey[32]) {
  static constexpr uint8_t prefix[12] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x6E, 0x03, 0x21, 0x00};
  std::string spki(reinterpret_cast<const char*>(prefix), 12);
  spki.append(reinterpret_cast<const char*>(publicKey), 32);
  return spki;
}

namespace {

// Sized exactly in a first pass: escaped texts can be keys, and growth would
// leave copies behind.
std::string escape(std::string_view text, bool shortForms) {
  // Must count just what the loop below writes. For a letter, a quote and a line feed that is 1 +
  // 2 + 6 = 9, or 1 + 2 + 2 = 5 with short forms. Bytes from 0x80 up count as one and pass
  // unchanged, so UTF-8 survives.
  size_t size = 0;
  for (unsigned char c : text)
    size += c == '"' || c == '\\' || (shortForms && (c == '\n' || c == '\r')) ? 2 : c < 0x20 ? 6 : 1;
  std::string out;
  out.reserve(size);
  for (unsigned char c : text) {
    if (c == '"')
      out += "\\\"";
    else if (c == '\\')
      out += "\\\\";
    else if (shortForms && c == '\n')
      out += "\\n";
    else if (shortForms && c == '\r')
      out += "\\r";
    else if (c < 0x20) {
      // Six characters and the terminating null fit in the eight bytes.
      char u[8];
      std::snprintf(u, sizeof u, "\\u%04x", c);
      out += u;
    } else
      out += static_cast<char>(c);
  }
  return out;
}

// Overwrites every string value of a parsed document; its names are field names.
void wipeValues(JsonValue& value) {
  // Recursion reaches strings nested at any depth in arrays and objects.
  Wipe(value.string);
  for (JsonValue& element : value.array) wipeValues(element);
  for (auto& [name, member] : value.object) wipeValues(member);
}

}  // namespace

std::string JsonEscape(std::string_view text) { return escape(text, false); }
std::string JsonEscapeShort(std::string_view text) { return escape(text, true); }

// Parses the whole document on each call and wipes the parsed values before returning, so the
// returned string is the one copy left by a successful parse. If it is a secret, the caller has to
// wipe it. Empty text can also mean that the field is present but empty.
std::string JsonStringField(std::string_view json, std::string_view name) {
  JsonValue document;
  std::string error;
  if (!ParseJson(json, document, error)) return {};
  std::string out;
  if (const JsonValue* member = document.member(name); member && member->isString()) {
    out.reserve(member->string.size());
    out = member->string;
  }
  wipeValues(document);
  return out;
}

}  // namespace ulvo::bridge
