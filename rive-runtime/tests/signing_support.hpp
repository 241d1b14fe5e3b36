// The test signer's key made the one that verifies asset signatures for the
// life of the holder; the build's key comes back afterwards.
#pragma once
#include <cstring>

#include "rive/assets/asset_signature.hpp"
#include "rivwriter/asset_signer.hpp"

namespace rivetest {
class SignerKeyScope {
 public:
  explicit SignerKeyScope(const rivwriter::AssetSigner& signer) : m_buildKey(rive::assetSigningKey()) {
    rive::AssetSigningKey key;
    std::memcpy(key.context, signer.context().data(), sizeof key.context);
    std::memcpy(key.publicKey, signer.publicKey().data(), sizeof key.publicKey);
    rive::setAssetSigningKey(key);
  }
  ~SignerKeyScope() { rive::setAssetSigningKey(m_buildKey); }
  SignerKeyScope(const SignerKeyScope&) = delete;
  SignerKeyScope& operator=(const SignerKeyScope&) = delete;

  const rive::AssetSigningKey& buildKey() const { return m_buildKey; }

 private:
  rive::AssetSigningKey m_buildKey;
};
}  // namespace rivetest
