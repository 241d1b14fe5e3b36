// Opening the app key that a Hub sealed to the bridge's one-time X25519 seal
// key: ECDH with the Hub's ephemeral key, HKDF-SHA256 and AES-256-GCM, with
// associated data binding it to the request id, the pinned CA and the pairing
// code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ulvo::bridge {

bool OpenSealedKey(std::string_view sealed, const uint8_t sealPrivateKey[32], std::string_view requestId,
                   std::string_view upperPin, std::string_view pairingCode, std::string& plaintext, std::string& error);

// The associated data: ["label","requestId","PIN","code"] without spaces.
std::string SealAssociatedData(std::string_view requestId, std::string_view upperPin, std::string_view pairingCode);

}  // namespace ulvo::bridge
