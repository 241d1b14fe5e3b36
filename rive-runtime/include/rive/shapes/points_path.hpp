// rive::PointsPath: a path through its child vertices, open or closed.
#pragma once
#include "rive/generated/points_path_base.hpp"
#include <vector>

namespace rive {
class PathVertex;
class Skin;

class PointsPath : public PointsPathBase {
 public:
  StatusCode onAddedClean(CoreContext* context) override;
  const std::vector<PathVertex*>& vertices() const { return m_vertices; }
  bool isDeformed() const override { return m_skin != nullptr; }
  void skin(Skin* value) { m_skin = value; }
  Skin* skin() const { return m_skin; }

 protected:
  void isClosedChanged() override { markPathDirty(); }
  void buildPath(RawPath& out) override;

 private:
  std::vector<PathVertex*> m_vertices;
  // The vertices as the builder takes them, kept so that rebuilding allocates nothing.
  std::vector<BuildVertex> m_buildVertices;
  Skin* m_skin = nullptr;
};
}  // namespace rive
