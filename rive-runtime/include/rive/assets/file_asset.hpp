// rive::FileAsset: an asset of the file (image, font, audio, script, blob,
// shader...), with the in-band contents that may follow it.
#pragma once
#include "rive/generated/file_asset_base.hpp"
#include "rive/span.hpp"

namespace rive {
class Factory;
class FileAssetContents;

class FileAsset : public FileAssetBase {
 public:
  // Takes the asset's bytes; the base keeps nothing. Typed assets decode.
  virtual bool decode(Span<const uint8_t> bytes, Factory* factory) {
    (void)bytes;
    (void)factory;
    return true;
  }
  FileAssetContents* contents() const { return m_contents; }
  void contents(FileAssetContents* value) { m_contents = value; }
  // The index of this asset among the file's assets.
  uint32_t assetIndex() const { return m_assetIndex; }
  void assetIndex(uint32_t value) { m_assetIndex = value; }

 private:
  FileAssetContents* m_contents = nullptr;
  uint32_t m_assetIndex = 0xFFFFFFFF;
};
}  // namespace rive
