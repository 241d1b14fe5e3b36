// rive::WorldTransformComponent: the transform base that carries opacity.
#pragma once
#include "rive/container_component.hpp"
#include "rive/generated/world_transform_component_base.hpp"

namespace rive {
class WorldTransformComponent : public WorldTransformComponentBase {
 protected:
  void opacityChanged() override { addDirt(ComponentDirt::RenderOpacity, true); }
};
}  // namespace rive
