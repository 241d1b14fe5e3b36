// The trust that script and shader assets carry: the layout of their contents
// (a flag byte, an optional 64-byte signature, the body) and the check of a
// signature against the exporting tool's key. The key and its context are
// settings of the build (ULVO_ASSET_SIGNING_PUBLIC_KEY and
// ULVO_ASSET_SIGNING_CONTEXT); a process may replace them before it imports.
#pragma once
#include "rive/span.hpp"

#include <cstddef>
#include <cstdint>

namespace rive {
constexpr size_t kAssetSignatureBytes = 64;

struct AssetSigningKey {
  char context[8];
  uint8_t publicKey[32];
};

// The key that verifies assets: the build's, unless replaced. Replace it only
// while no import runs.
const AssetSigningKey& assetSigningKey();
void setAssetSigningKey(const AssetSigningKey& key);

// Where the body starts in asset contents: 65 when byte 0 has bit 7 set (a
// signature follows it), else 1; the contents are shorter than that when
// they hold no body at all (empty contents included).
size_t assetBodyOffset(Span<const uint8_t> contents);

// True when the signature is 64 bytes long and verifies over the message
// under the signing key.
bool verifyAssetSignature(Span<const uint8_t> signature, Span<const uint8_t> message);
}  // namespace rive
