// rive::ComponentOrigin: the point, as fractions of its parent layout
// component's size, about which the component rotates and scales; under a
// nested artboard, the origin of the artboard instance it shows.
#pragma once
#include "rive/generated/component_origin_base.hpp"

namespace rive {
class Artboard;
class ComponentOrigin : public ComponentOriginBase {
 public:
  StatusCode onAddedDirty(CoreContext* context) override;
  // Gives an artboard instance these fractions as its origin.
  void applyTo(Artboard* instance) const;

 protected:
  void originFractionXChanged() override { originChanged(); }
  void originFractionYChanged() override { originChanged(); }

 private:
  void originChanged();
};
}  // namespace rive
