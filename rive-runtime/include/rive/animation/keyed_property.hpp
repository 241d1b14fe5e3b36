// rive::KeyedProperty: The keyframes of one property of a keyed object.
#pragma once
#include "rive/generated/keyed_property_base.hpp"
#include <vector>

namespace rive {
class KeyFrame;

class KeyedProperty : public KeyedPropertyBase {
public:
    StatusCode import(ImportStack& importStack) override;
    const std::vector<KeyFrame*>& keyFrames() const { return m_keyFrames; }
    void addKeyFrame(KeyFrame* object) { m_keyFrames.push_back(object); }

private:
    std::vector<KeyFrame*> m_keyFrames;
};
} // namespace rive
