/*
 * Verifies asset signatures with libhydrogen against one process-wide key, built from the
 * compile-time settings on first use and replaceable at run time.
 */
#include "rive/assets/asset_signature.hpp"

#include "hydrogen.h"

#include <cstring>

namespace rive {
namespace {
AssetSigningKey buildKey() {
  // ULVO_ASSET_SIGNING_CONTEXT is 8 characters and ULVO_ASSET_SIGNING_PUBLIC_KEY
  // 64 hexadecimal digits; CMake checks both.
  AssetSigningKey key{};
  std::memcpy(key.context, ULVO_ASSET_SIGNING_CONTEXT, sizeof key.context);
  const char* hex = ULVO_ASSET_SIGNING_PUBLIC_KEY;
  // Setting bit 0x20 folds upper case to lower, so "3F" and "3f" both give 3 << 4 | 15 = 63.
  auto digit = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (size_t i = 0; i < sizeof key.publicKey; ++i)
    key.publicKey[i] = static_cast<uint8_t>(digit(hex[2 * i]) << 4 | digit(hex[2 * i + 1]));
  return key;
}

AssetSigningKey& currentKey() {
  static AssetSigningKey key = buildKey();
  return key;
}
}  // namespace

const AssetSigningKey& assetSigningKey() { return currentKey(); }
void setAssetSigningKey(const AssetSigningKey& key) { currentKey() = key; }

// The top bit of the first byte tells whether a signature sits between it and the body. Empty
// contents also give 1, so callers compare the offset with the size.
size_t assetBodyOffset(Span<const uint8_t> contents) {
  return !contents.empty() && (contents[0] & 0x80) != 0 ? 1 + kAssetSignatureBytes : 1;
}

bool verifyAssetSignature(Span<const uint8_t> signature, Span<const uint8_t> message) {
  if (signature.size() != kAssetSignatureBytes) return false;
  const AssetSigningKey& key = assetSigningKey();
  return hydro_sign_verify(signature.data(), message.data(), message.size(), key.context, key.publicKey) == 0;
}
}  // namespace rive
