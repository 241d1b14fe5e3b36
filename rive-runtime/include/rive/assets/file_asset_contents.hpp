// rive::FileAssetContents: The in-band bytes of the asset before it.
#pragma once
#include "rive/generated/file_asset_contents_base.hpp"

namespace rive {
class FileAssetContents : public FileAssetContentsBase {
 public:
  StatusCode import(ImportStack& importStack) override;
};
}  // namespace rive
