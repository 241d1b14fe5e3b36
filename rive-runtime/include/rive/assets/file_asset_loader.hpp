// rive::FileAssetLoader: lets the host supply (or replace) an asset's contents
// while a file is imported.
#pragma once
#include "rive/refcnt.hpp"
#include "rive/span.hpp"
#include <cstdint>

namespace rive {
class Factory;
class FileAsset;

class FileAssetLoader : public RefCnt<FileAssetLoader> {
 public:
  virtual ~FileAssetLoader() = default;
  // True when the loader handled the asset; otherwise the in-band bytes
  // (possibly empty) are decoded as usual.
  virtual bool loadContents(FileAsset& asset, Span<const uint8_t> inBandBytes, Factory* factory) = 0;
};
}  // namespace rive
