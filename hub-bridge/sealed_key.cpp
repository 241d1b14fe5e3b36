/*
 * Opens a base64 JSON envelope and yields the app key inside it. OpenSealedKey checks the five
 * parts, derives an AES key from the X25519 shared secret, and decrypts with the text from
 * SealAssociatedData as associated data. Both sides must build that text byte for byte alike, or
 * the decryption fails.
 */
#include "sealed_key.h"

#include "encodings.h"
#include "labels.h"

#include <cstring>

namespace ulvo::bridge {

std::string SealAssociatedData(std::string_view requestId, std::string_view upperPin, std::string_view pairingCode) {
  std::string aad = "[";
  bool first = true;
  for (std::string_view part : {SealLabel, requestId, upperPin, pairingCode}) {
    // Four parts get three commas. Escaping each part keeps a quote inside one from shifting the
    // borders between them.
    if (!first) aad += ',';
    first = false;
    aad += '"';
    aad += JsonEscape(part);
    aad += '"';
  }
  return aad + "]";
}

bool OpenSealedKey(std::string_view sealed, const uint8_t sealPrivateKey[32], std::string_view requestId,
                   std::string_view upperPin, std::string_view pairingCode, std::string& plaintext,
                   std::string& error) {
  Wipe(plaintext);
  std::string json;
  if (!Base64Decode(sealed, json)) {
    error = "the sealed key isn't base64";
    return false;
  }
  std::string parts[5];
  const char* names[5] = {"epk", "salt", "iv", "tag", "ct"};
  for (int i = 0; i < 5; ++i) {
    std::string field = JsonStringField(json, names[i]);
    // Catches a missing field, bad base64 and a value that decodes to nothing.
    if (field.empty() || !Base64Decode(field, parts[i]) || parts[i].empty()) {
      error = "the sealed key is incomplete";
      return false;
    }
  }
  const std::string &epk = parts[0], &salt = parts[1], &iv = parts[2], &tag = parts[3], &ct = parts[4];
  static constexpr char prefix[12] = {0x30, 0x2A, 0x30, 0x05, 0x06, 0x03, 0x2B, 0x65, 0x6E, 0x03, 0x21, 0x00};
  // 12 fixed bytes and a 32-byte key make 44; the size test also keeps memcmp and the read at
  // offset 12 in bounds.
  if (epk.size() != 44 || std::memcmp(epk.data(), prefix, 12) != 0) {
    error = "the Hub's key isn't X25519";
    return false;
  }
  if (iv.size() != 12 || tag.size() != 16) {
    error = "the sealed key's nonce or tag is the wrong size";
    return false;
  }
  uint8_t shared[32];
  X25519(sealPrivateKey, reinterpret_cast<const uint8_t*>(epk.data()) + 12, shared);
  // A low-order public key gives an all-zero shared secret whatever the private key is, so the
  // result would be no secret.
  uint8_t any = 0;
  for (uint8_t b : shared) any |= b;
  if (any == 0) {
    error = "the Hub's key is invalid (low order)";
    return false;
  }
  uint8_t aesKey[32];
  bool derived = HkdfSha256(std::string_view(reinterpret_cast<char*>(shared), 32), salt, SealLabel, aesKey);
  // The shared secret goes as soon as the AES key exists, whether or not the derivation worked.
  WipeKey(shared);
  if (!derived) {
    WipeKey(aesKey);
    error = "HKDF failed";
    return false;
  }
  std::string aad = SealAssociatedData(requestId, upperPin, pairingCode);
  bool opened = AesGcmOpen(aesKey, iv, aad, tag, ct, plaintext);
  WipeKey(aesKey);
  if (!opened) {
    // GCM reports just that the tag doesn't match, so the text names the possible causes together.
    error = "the sealed key doesn't open: it wasn't sealed to this PC, for this request and this Hub";
    return false;
  }
  return true;
}

}  // namespace ulvo::bridge
