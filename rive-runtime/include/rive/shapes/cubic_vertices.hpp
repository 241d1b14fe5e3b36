// The three cubic vertex kinds: detached (each control with its own angle and
// distance), mirrored (one angle, one distance) and asymmetric (one angle, two
// distances).
#pragma once
#include "rive/generated/cubic_asymmetric_vertex_base.hpp"
#include "rive/generated/cubic_detached_vertex_base.hpp"
#include "rive/generated/cubic_mirrored_vertex_base.hpp"

namespace rive {
// Each kind turns its stored angles and distances into in and out control points through polar, on
// every call and with no cache. A change to one of those values therefore only has to call
// markGeometryDirty, so that geometry built from the old controls is not kept.
class CubicDetachedVertex : public CubicDetachedVertexBase {
 public:
  Vec2D inPoint() const override { return polar(inRotation(), inDistance()); }
  Vec2D outPoint() const override { return polar(outRotation(), outDistance()); }

 protected:
  void inRotationChanged() override { markGeometryDirty(); }
  void inDistanceChanged() override { markGeometryDirty(); }
  void outRotationChanged() override { markGeometryDirty(); }
  void outDistanceChanged() override { markGeometryDirty(); }
};

class CubicMirroredVertex : public CubicMirroredVertexBase {
 public:
  // Adding pi turns the in control half a turn from the out control, keeping both on one line
  // through the vertex: rotation 0 and distance 10 put out 10 along +x and in 10 along -x.
  Vec2D inPoint() const override { return polar(rotation() + 3.14159265f, distance()); }
  Vec2D outPoint() const override { return polar(rotation(), distance()); }

 protected:
  void rotationChanged() override { markGeometryDirty(); }
  void distanceChanged() override { markGeometryDirty(); }
};

class CubicAsymmetricVertex : public CubicAsymmetricVertexBase {
 public:
  Vec2D inPoint() const override { return polar(rotation() + 3.14159265f, inDistance()); }
  Vec2D outPoint() const override { return polar(rotation(), outDistance()); }

 protected:
  void rotationChanged() override { markGeometryDirty(); }
  void inDistanceChanged() override { markGeometryDirty(); }
  void outDistanceChanged() override { markGeometryDirty(); }
};
}  // namespace rive
