// rivwriter::AssetSigner: signs script and shader assets as the exporting tool
// does, with a key pair made from a seed, so that tests write signed files
// and set the engine's signing key to the pair's public half.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rivwriter {
class AssetSigner {
 public:
  explicit AssetSigner(uint8_t seed, std::string context = "ulvotest");

  const std::string& context() const { return m_context; }
  const std::array<uint8_t, 32>& publicKey() const { return m_publicKey; }
  // The 64-byte signature over the concatenated bodies.
  std::vector<uint8_t> sign(const std::vector<uint8_t>& message) const;
  std::vector<uint8_t> sign(const std::vector<std::vector<uint8_t>>& bodies) const;

  // Asset contents: the flag byte 0x00 and the body, or, with a signature,
  // 0x80, the signature and the body.
  static std::vector<uint8_t> contents(const std::vector<uint8_t>& body);
  static std::vector<uint8_t> contents(const std::vector<uint8_t>& body, const std::vector<uint8_t>& signature);

 private:
  std::string m_context;
  std::array<uint8_t, 32> m_publicKey{};
  std::array<uint8_t, 64> m_secretKey{};
};
}  // namespace rivwriter
