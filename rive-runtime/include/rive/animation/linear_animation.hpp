// rive::LinearAnimation: A keyed timeline of an artboard.
#pragma once
#include "rive/generated/linear_animation_base.hpp"
#include <vector>

namespace rive {
class KeyedObject;

class LinearAnimation : public LinearAnimationBase {
public:
    StatusCode import(ImportStack& importStack) override;
    const std::vector<KeyedObject*>& keyedObjects() const { return m_keyedObjects; }
    void addKeyedObject(KeyedObject* object) { m_keyedObjects.push_back(object); }

private:
    std::vector<KeyedObject*> m_keyedObjects;
};
} // namespace rive
