// Dirt flags of components: what must be recomputed at the next update.
#pragma once
#include <cstdint>

namespace rive {
enum class ComponentDirt : uint16_t {
  None = 0,
  Dependents = 1 << 0,
  // The artboard runs its update pass.
  Components = 1 << 2,
  DrawOrder = 1 << 3,
  Path = 1 << 4,
  Vertices = 1 << 5,
  Transform = 1 << 6,
  WorldTransform = 1 << 7,
  RenderOpacity = 1 << 8,
  Paint = 1 << 9,
  Stops = 1 << 10,
  Bindings = 1 << 11,
  BindingSource = 1 << 12,
  BindingTarget = 1 << 13,
  ScriptUpdate = 1 << 14,
  Filthy = 0xFFFF,
};

constexpr ComponentDirt operator|(ComponentDirt a, ComponentDirt b) {
  return static_cast<ComponentDirt>(static_cast<uint16_t>(a) | static_cast<uint16_t>(b));
}
constexpr ComponentDirt operator&(ComponentDirt a, ComponentDirt b) {
  return static_cast<ComponentDirt>(static_cast<uint16_t>(a) & static_cast<uint16_t>(b));
}
constexpr ComponentDirt operator~(ComponentDirt a) { return static_cast<ComponentDirt>(~static_cast<uint16_t>(a)); }
constexpr bool hasDirt(ComponentDirt value, ComponentDirt flag) { return (value & flag) != ComponentDirt::None; }

// Something that can be made dirty (components, data binds).
class Dirtyable {
 public:
  virtual ~Dirtyable() = default;
  virtual void addDirt(ComponentDirt value, bool recurse = false) = 0;
};
}  // namespace rive
