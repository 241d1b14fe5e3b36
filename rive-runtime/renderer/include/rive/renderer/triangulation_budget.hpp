// The per-frame budget that decides which large paths are filled by interior
// triangulation (rive::GrInnerFanTriangulator) rather than by patches alone,
// and that adapts its cost threshold so that triangulation time per frame
// stays near the budget.
#pragma once
#include <cstdint>
#include <limits>

namespace rive::gpu {

struct TriangulationBudget {
    // From the frame.
    float minArea = 262144.0f;     // square pixels
    uint64_t maxPathSize = 256;    // path elements
    float budgetMs = 2.0f;         // zero, negative or infinite: no adaptation
    // Persists across frames.
    float costThreshold = 1.0f;
    double averageMs = 0.0;
    // This frame.
    uint64_t reusedCount = 0;
    double secondsThisFrame = 0.0;
    uint64_t freshCount = 0;
    float lowestAcceptedCost = std::numeric_limits<float>::infinity();
    float highestRefusedCost = 0.0f;

    // Takes the frame's three values and clears this frame's statistics.
    void beginFrame(float minArea, uint64_t maxPathSize, float budgetMs);
    // Whether a path of this area and size is considered at all (the draw adds
    // its own conditions, such as the frame's path flag).
    bool eligible(float screenArea, uint64_t pathSize) const;
    // Asks to triangulate a fresh path: an infinite budget accepts; a frame
    // whose triangulation time reached the budget refuses; otherwise the cost
    // is accepted when above the threshold. Records the lowest accepted and
    // highest refused cost.
    bool accept(float screenArea, uint64_t pathSize);
    void recordReuse() { ++reusedCount; }
    void recordTriangulation(double seconds) {
        ++freshCount;
        secondsThisFrame += seconds;
    }
    // At the start of each flush: folds this frame's time into the moving
    // average and scales the threshold when the average strays more than 5 %
    // from the budget.
    void adaptAtFlush();
};

} // namespace rive::gpu
