// rive::AdvancingComponent: a component that the artboard advances every frame.
#pragma once

namespace rive {
class AdvancingComponent {
public:
    virtual ~AdvancingComponent() = default;
    // Advances by the elapsed seconds; true while it still changes.
    virtual bool advanceComponent(float elapsedSeconds, int flags) {
        (void)elapsedSeconds;
        (void)flags;
        return false;
    }
};
} // namespace rive
