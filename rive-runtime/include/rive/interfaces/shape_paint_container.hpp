// rive::ShapePaintContainer: what fills, strokes and effects attach to.
#pragma once
#include <vector>

namespace rive {
class ShapePaint;

class ShapePaintContainer {
 public:
  virtual ~ShapePaintContainer() = default;
  void addPaint(ShapePaint* paint) { m_shapePaints.push_back(paint); }
  const std::vector<ShapePaint*>& shapePaints() const { return m_shapePaints; }

 private:
  std::vector<ShapePaint*> m_shapePaints;
};
}  // namespace rive
