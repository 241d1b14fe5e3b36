// The simple parametric paths: rectangle (with corner radii), ellipse and
// triangle.
#pragma once
#include "rive/generated/ellipse_base.hpp"
#include "rive/generated/rectangle_base.hpp"
#include "rive/generated/triangle_base.hpp"

namespace rive {
// Each shape supplies its outline through buildPath, and a changed corner property only marks the
// path dirty, leaving the rebuild to the next rawPath call.
class Rectangle : public RectangleBase {
 protected:
  void buildPath(RawPath& out) override;
  void cornerRadiusTLChanged() override { markPathDirty(); }
  void cornerRadiusTRChanged() override { markPathDirty(); }
  void cornerRadiusBLChanged() override { markPathDirty(); }
  void cornerRadiusBRChanged() override { markPathDirty(); }
  void linkCornerRadiusChanged() override { markPathDirty(); }
};

// Adds no change hooks, since it declares no properties here beyond what its base handles.
class Ellipse : public EllipseBase {
 protected:
  void buildPath(RawPath& out) override;
};

class Triangle : public TriangleBase {
 protected:
  void buildPath(RawPath& out) override;
};
}  // namespace rive
