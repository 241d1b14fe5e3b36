// rive::BlobAsset: a block of bytes for scripts, from the file or made by a
// script host. Counted, so that view-model values and bindable properties can
// share one; a file's own blob assets live as long as the file and are named
// by their index instead.
#pragma once
#include "rive/generated/blob_asset_base.hpp"
#include "rive/refcnt.hpp"
#include <vector>

namespace rive {
class BlobAsset : public BlobAssetBase, public RefCnt<BlobAsset> {
 public:
  bool decode(Span<const uint8_t> bytes, Factory* factory) override;
  Span<const uint8_t> bytes() const { return Span<const uint8_t>(m_bytes.data(), m_bytes.size()); }
  // A new asset around a copy of the bytes.
  static rcp<BlobAsset> make(Span<const uint8_t> bytes);

 private:
  std::vector<uint8_t> m_bytes;
};
}  // namespace rive
