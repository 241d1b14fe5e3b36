// rive::ShaderAsset: a shader bundle carried by the file, in the RSTB
// container (version 4): keyed byte entries (shader code per GPU backend,
// reflection, stage code) and side sections (a binding table, per-entry
// bindings). The bundle is outside input: every offset and length is checked
// before an entry is handed out. A bundle read by an import that requires
// verified assets is parsed only once its signature verified.
#pragma once
#include "rive/generated/shader_asset_base.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <vector>

namespace rive {
class ShaderAsset : public ShaderAssetBase {
 public:
  static constexpr uint32_t kMagic = 0x52535442;  // "BTSR" in the file
  static constexpr uint16_t kVersion = 4;

  struct Place {
    uint32_t offset = 0;  // from the start of the body
    uint32_t length = 0;
  };

  void markReadFromFile(bool requireVerifiedAssets) {
    m_readFromFile = true;
    m_requireVerifiedAssets = requireVerifiedAssets;
  }
  bool readFromFile() const { return m_readFromFile; }
  bool requireVerifiedAssets() const { return m_requireVerifiedAssets; }

  // Keeps the body, sets the verified flag from the bundle's own signature
  // and parses unless gated. True when kept and (unless gated) valid.
  bool decode(Span<const uint8_t> contents, Factory* factory) override;
  // Parses the kept body; false (and no entries) for an invalid bundle.
  bool parseBundle();
  // Parses when neither parsed nor gated; true unless a parse failed.
  bool ensureParsed();
  // The import read every object: a gated bundle reports itself unavailable.
  void finishImport();

  // The entry's bytes, empty when not parsed or absent.
  Span<const uint8_t> findEntry(uint8_t key) const;
  const std::vector<std::array<uint8_t, 4>>& bindingTable() const { return m_bindingTable; }
  // The per-entry bindings section's payload; empty when there is none.
  Span<const uint8_t> perEntryBindings() const;

  bool verified() const { return m_verified; }
  void verified(bool value) { m_verified = value; }
  bool parsed() const { return m_parsed; }
  Span<const uint8_t> body() const { return Span<const uint8_t>(m_body); }
  // The bundle waits for its signature.
  bool gated() const { return m_readFromFile && m_requireVerifiedAssets && !m_verified; }

 private:
  void reportUnverified();

  std::vector<uint8_t> m_body;
  std::map<uint8_t, Place> m_entries;
  std::vector<std::array<uint8_t, 4>> m_bindingTable;
  Place m_perEntryBindings;
  bool m_verified = false;
  bool m_parsed = false;
  bool m_readFromFile = false;
  bool m_requireVerifiedAssets = false;
  bool m_importFinished = false;
  bool m_reported = false;
};
}  // namespace rive
