// Encodings and cryptographic primitives of the bridge: random bytes, hex,
// SHA-256, HMAC-SHA256, HKDF-SHA256, AES-256-GCM opening, base64, X25519 and
// the minimal JSON text operations. Hashes, MACs, AES-GCM and random bytes go
// through CNG, base64 through CryptoAPI; X25519 and HKDF are written here.
// Every operation reports failure as a result, never by exception. Byte
// strings are held in std::string.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ulvo::bridge {

bool RandomBytes(uint8_t* buffer, size_t length);
std::string HexLower(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);
bool HmacSha256(std::string_view key, std::string_view message, uint8_t out[32]);
std::string HmacSha256Hex(std::string_view key, std::string_view message);
bool HkdfSha256(std::string_view ikm, std::string_view salt, std::string_view info, uint8_t out[32]);
bool AesGcmOpen(const uint8_t key[32], std::string_view nonce, std::string_view aad, std::string_view tag,
                std::string_view ciphertext, std::string& plaintext);
std::string Base64Encode(std::string_view bytes);
bool Base64Decode(std::string_view text, std::string& bytes);
void X25519(const uint8_t scalar[32], const uint8_t u[32], uint8_t out[32]);
bool X25519KeyPair(uint8_t privateKey[32], uint8_t publicKey[32]);
std::string X25519Spki(const uint8_t publicKey[32]);
std::string JsonEscape(std::string_view text);
std::string JsonEscapeShort(std::string_view text);
// The string value of a member of the document's top-level object; empty text when
// the document is not strict JSON (duplicate names included), the member is
// missing or its value is no string.
std::string JsonStringField(std::string_view json, std::string_view name);
void WipeKey(uint8_t key[32]);

// Overwrite with zeros every byte the string ever held (its whole capacity),
// then empty it.
void Wipe(std::string& text);
void Wipe(std::wstring& text);
void WipeMemory(void* data, size_t length);

// UTF-8 <-> the platform's wide strings.
std::wstring Wide(std::string_view text);
std::string Narrow(std::wstring_view text);

}  // namespace ulvo::bridge
