// rive::Shape: a drawable that composes the outlines of its paths into one
// path and draws it with its paints (fills and strokes, in their order).
// Composition is lazy: paths mark the shape stale, drawing rebuilds it.
#pragma once
#include "rive/generated/shape_base.hpp"
#include "rive/interfaces/shape_paint_container.hpp"
#include "rive/math/raw_path.hpp"
#include <vector>

namespace rive {
class Path;

class Shape : public ShapeBase, public ShapePaintContainer {
 public:
  void addPath(Path* path) { m_paths.push_back(path); }
  const std::vector<Path*>& paths() const { return m_paths; }
  void pathChanged();
  void updateTransform() override;
  // The composed outline in the shape's space and in world space; empty when
  // a path is not finite or the shape's transform cannot be inverted.
  const RawPath& localPath();
  const RawPath& worldPath();
  // Bump when the composed outline changes, for caches of it (read them
  // after the path itself, which composes).
  uint64_t localPathVersion() const { return m_localVersion; }
  uint64_t worldPathVersion() const { return m_worldVersion; }

  void update(ComponentDirt value) override;
  void draw(Renderer* renderer) override;

 private:
  void compose();
  void composeInto();
  std::vector<Path*> m_paths;
  RawPath m_localPath, m_worldPath;
  // The outlines of the composition before: compared with the new ones, and
  // their storage is the next composition's, so recomposing allocates nothing.
  RawPath m_previousLocal, m_previousWorld;
  Mat2D m_composedWorld;
  bool m_compositionDirty = true;
  uint64_t m_localVersion = 1, m_worldVersion = 1;
};
}  // namespace rive
