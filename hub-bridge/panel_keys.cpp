/*
 * Proves knowledge of a secret shared with the panel and recovers an app key that arrives masked
 * under it. OpenPanelKey splits its text into nonce, masked key and tag, checks the tag over the
 * request the key is meant for, and only then decodes the hex and removes the mask. Proof, tag and
 * mask use the same secret, so a different label in each HMAC message keeps one from standing for
 * another.
 */
#include "panel_keys.h"

#include "encodings.h"
#include "labels.h"
#include "hex.h"

#include <cctype>

namespace ulvo::bridge {

namespace {

constexpr std::string_view kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Masked keys are lowercase hex only.
int lowerHexValue(char c) { return c >= 'A' && c <= 'F' ? -1 : text::hexDigitValue(c); }

}  // namespace

// Hex digits alone keep "." and the space out of the nonce; they separate the fields of the
// panel's text and of the HMAC messages.
bool IsHelloNonce(std::string_view text) {
  if (text.size() < 32 || text.size() > 128) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string HelloProof(std::string_view secret, std::string_view nonce) {
  return HmacSha256Hex(secret, std::string(HelloLabel) + std::string(nonce));
}

std::string PanelKeyTag(std::string_view secret, std::string_view nonce, std::string_view maskedKey,
                        const PanelKeyContext& context) {
  std::string message(KeyTagLabel);
  for (std::string_view part : {nonce, maskedKey, std::string_view(context.method), std::string_view(context.address),
                                std::string_view(context.hubPath)}) {
    message += part;
    message += ' ';
  }
  message += context.bodyHash.empty() ? kEmptySha256 : std::string_view(context.bodyHash);
  message += ' ';
  message += context.commandId;
  return HmacSha256Hex(secret, message);
}

// Masking and unmasking are the same XOR: 40 bytes take all 32 of block 0 and 8 of block 1. Two
// keys under one nonce would get the same stream. On false the bytes may be partly changed, so the
// caller wipes them.
bool WrapPanelKey(std::string_view secret, std::string_view nonce, std::string& bytes) {
  uint8_t stream[32];
  bool ok = true;
  for (size_t block = 0; ok && block * 32 < bytes.size(); ++block) {
    std::string message = std::string(KeyStreamLabel) + std::string(nonce) + " " + std::to_string(block);
    ok = HmacSha256(secret, message, stream);
    for (size_t i = 0; ok && i < 32 && block * 32 + i < bytes.size(); ++i)
      bytes[block * 32 + i] ^= static_cast<char>(stream[i]);
  }
  WipeKey(stream);
  return ok;
}

bool OpenPanelKey(std::string_view secret, std::string_view text, const PanelKeyContext& context, std::string& appKey) {
  Wipe(appKey);
  if (text.empty()) return false;
  size_t firstDot = text.find('.');
  if (firstDot == std::string_view::npos || firstDot + 1 >= text.size()) return false;
  size_t secondDot = text.find('.', firstDot + 1);
  if (secondDot == std::string_view::npos) return false;
  std::string_view nonce = text.substr(0, firstDot);
  std::string_view masked = text.substr(firstDot + 1, secondDot - firstDot - 1);
  std::string_view tag = text.substr(secondDot + 1);
  if (!IsHelloNonce(nonce) || masked.empty() || masked.size() % 2 || masked.size() > 2048 || tag.size() != 64)
    return false;
  std::string expected = PanelKeyTag(secret, nonce, masked, context);
  // The loop below reads 64 characters of both strings.
  if (expected.size() != 64) return false;
  unsigned difference = 0;
  // Goes through all 64 characters whatever it finds, so the time taken doesn't tell where a wrong
  // tag first differs.
  for (size_t i = 0; i < 64; ++i) difference |= static_cast<unsigned char>(expected[i] ^ tag[i]);
  if (difference != 0) return false;
  std::string bytes;
  bytes.reserve(masked.size() / 2);
  for (size_t i = 0; i < masked.size(); i += 2) {
    int hi = lowerHexValue(masked[i]), lo = lowerHexValue(masked[i + 1]);
    if (hi < 0 || lo < 0) {
      Wipe(bytes);
      return false;
    }
    bytes += static_cast<char>(hi * 16 + lo);
  }
  if (!WrapPanelKey(secret, nonce, bytes)) {
    Wipe(bytes);
    return false;
  }
  // Only visible ASCII passes, so the key can't bring a space or line break into a header.
  for (unsigned char c : bytes)
    if (c < 0x21 || c > 0x7E) {
      Wipe(bytes);
      return false;
    }
  appKey = std::move(bytes);
  return true;
}

}  // namespace ulvo::bridge
