// rive::Polygon: a regular polygon inscribed in the path's box, first corner
// at the top, with rounded corners.
#pragma once
#include "rive/generated/polygon_base.hpp"
#include <vector>

namespace rive {
class Polygon : public PolygonBase {
 protected:
  void buildPath(RawPath& out) override;
  // The corners; a star adds its inner ones.
  virtual void corners(std::vector<BuildVertex>& out) const;
  void pointsChanged() override { markPathDirty(); }
  void cornerRadiusChanged() override { markPathDirty(); }

 private:
  // Kept so that rebuilding allocates nothing.
  std::vector<BuildVertex> m_corners;
};
}  // namespace rive
