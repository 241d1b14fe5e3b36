// rive::ClippingShape: clips the drawables under its parent to the outlines
// of the shapes at and under its source node.
#pragma once
#include "rive/generated/clipping_shape_base.hpp"
#include "rive/math/raw_path.hpp"
#include "rive/renderer.hpp"
#include <vector>

namespace rive {
class Shape;

class ClippingShape : public ClippingShapeBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  // The clip in world space; null when there is nothing to clip with.
  RenderPath* renderPath();
  const std::vector<Shape*>& shapes() const { return m_shapes; }

 private:
  std::vector<Shape*> m_shapes;
  rcp<RenderPath> m_renderPath;
  RawPath m_outline;  // the clip as last built, its storage reused
  std::vector<uint64_t> m_versions;
};
}  // namespace rive
