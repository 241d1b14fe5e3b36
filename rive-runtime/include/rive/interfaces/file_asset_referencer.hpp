// rive::FileAssetReferencer: an object that names an asset of the file by its
// index in the file's asset list. The import hands it the asset once every
// object is read; it keeps only an asset of the kind it uses.
#pragma once

namespace rive {
class FileAsset;

class FileAssetReferencer {
 public:
  virtual ~FileAssetReferencer() = default;
  FileAsset* asset() const { return m_fileAsset; }
  virtual void setAsset(FileAsset* asset) { m_fileAsset = asset; }

 protected:
  // Owned by the file.
  FileAsset* m_fileAsset = nullptr;
};
}  // namespace rive
