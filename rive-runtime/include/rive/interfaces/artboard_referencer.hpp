// rive::ArtboardReferencer: an object that refers to an artboard of the file
// by its index in the file's artboard list. The import hands it the source
// artboard once every artboard is read; an instance's copy keeps the same one.
#pragma once

namespace rive {
class Artboard;

class ArtboardReferencer {
 public:
  virtual ~ArtboardReferencer() = default;
  Artboard* referencedArtboard() const { return m_referencedArtboard; }
  virtual void setReferencedArtboard(Artboard* artboard) { m_referencedArtboard = artboard; }

 protected:
  // A source artboard, owned by the file.
  Artboard* m_referencedArtboard = nullptr;
};
}  // namespace rive
