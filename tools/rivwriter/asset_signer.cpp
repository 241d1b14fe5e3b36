/*
 * Derives a signing key pair from one seed byte, signs asset bodies with libhydrogen, and joins
 * flag byte, signature and body into asset contents. A caller signs first and then passes the
 * signature to contents along with the body.
 */
#include "rivwriter/asset_signer.hpp"

#include "hydrogen.h"

#include <cstring>
#include <stdexcept>

namespace rivwriter {
AssetSigner::AssetSigner(uint8_t seed, std::string context) : m_context(std::move(context)) {
  if (m_context.size() != hydro_sign_CONTEXTBYTES) throw std::invalid_argument("a signing context is 8 characters");
  uint8_t seedBytes[hydro_sign_SEEDBYTES];
  // The byte fills the whole seed, so equal seeds give equal key pairs from run to run.
  std::memset(seedBytes, seed, sizeof seedBytes);
  hydro_sign_keypair keys;
  hydro_sign_keygen_deterministic(&keys, seedBytes);
  std::memcpy(m_publicKey.data(), keys.pk, m_publicKey.size());
  std::memcpy(m_secretKey.data(), keys.sk, m_secretKey.size());
}

std::vector<uint8_t> AssetSigner::sign(const std::vector<uint8_t>& message) const {
  std::vector<uint8_t> signature(hydro_sign_BYTES);
  hydro_sign_create(signature.data(), message.data(), message.size(), m_context.data(), m_secretKey.data());
  return signature;
}

std::vector<uint8_t> AssetSigner::sign(const std::vector<std::vector<uint8_t>>& bodies) const {
  std::vector<uint8_t> message;
  // The bodies are joined in list order with nothing between them, so their order is part of what
  // is signed.
  for (const auto& body : bodies) message.insert(message.end(), body.begin(), body.end());
  return sign(message);
}

std::vector<uint8_t> AssetSigner::contents(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> out{0x00};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<uint8_t> AssetSigner::contents(const std::vector<uint8_t>& body, const std::vector<uint8_t>& signature) {
  std::vector<uint8_t> out{0x80};
  out.insert(out.end(), signature.begin(), signature.end());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
}  // namespace rivwriter
