// rive::ComponentOrigin: the point, as fractions of its parent layout
// component's size, about which the component rotates and scales.
#pragma once
#include "rive/generated/component_origin_base.hpp"

namespace rive {
class ComponentOrigin : public ComponentOriginBase {
 public:
  StatusCode onAddedDirty(CoreContext* context) override;

 protected:
  void originFractionXChanged() override { originChanged(); }
  void originFractionYChanged() override { originChanged(); }

 private:
  void originChanged();
};
}  // namespace rive
