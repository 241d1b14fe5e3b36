// rive::FileReferencer: an object that the import gives its document, for
// objects that later reach the file's artboards, assets or view models.
#pragma once

namespace rive {
class File;

class FileReferencer {
 public:
  virtual ~FileReferencer() = default;
  File* file() const { return m_file; }
  void file(File* value) { m_file = value; }

 private:
  File* m_file = nullptr;
};
}  // namespace rive
