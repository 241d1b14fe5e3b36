// rive::Node: a transform component placed by x and y.
#pragma once
#include "rive/generated/node_base.hpp"

namespace rive {
class Node : public NodeBase {
 public:
  float localX() const override { return x(); }
  float localY() const override { return y(); }

 protected:
  void xChanged() override { markTransformDirty(); }
  void yChanged() override { markTransformDirty(); }
};
}  // namespace rive
