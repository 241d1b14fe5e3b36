// rive::KeyedObject: The keyed properties of one object (by its artboard index) in an animation.
#pragma once
#include "rive/generated/keyed_object_base.hpp"
#include <vector>

namespace rive {
class Artboard;
class KeyedProperty;
class LinearAnimationInstance;

class KeyedObject : public KeyedObjectBase {
 public:
  StatusCode import(ImportStack& importStack) override;
  const std::vector<KeyedProperty*>& keyedProperties() const { return m_keyedProperties; }
  void addKeyedProperty(KeyedProperty* object) { m_keyedProperties.push_back(object); }
  // Applies every keyed property to the object at `objectId` in `artboard`;
  // a missing object or a property it lacks is skipped.
  void apply(Artboard* artboard, float frame, float mix, LinearAnimationInstance* instance = nullptr) const;

 private:
  std::vector<KeyedProperty*> m_keyedProperties;
};
}  // namespace rive
