#include "rive/renderer/triangulation_budget.hpp"
#include "rive/renderer/gr_inner_fan_triangulator.hpp"
#include <algorithm>
#include <cmath>

namespace rive::gpu {

void TriangulationBudget::beginFrame(float minArea_, uint64_t maxPathSize_, float budgetMs_) {
    minArea = minArea_;
    maxPathSize = maxPathSize_;
    budgetMs = budgetMs_;
    reusedCount = 0;
    secondsThisFrame = 0.0;
    freshCount = 0;
    lowestAcceptedCost = std::numeric_limits<float>::infinity();
    highestRefusedCost = 0.0f;
}

bool TriangulationBudget::eligible(float screenArea, uint64_t pathSize) const {
    return budgetMs > 0.0f && screenArea >= minArea && pathSize <= maxPathSize;
}

bool TriangulationBudget::accept(float screenArea, uint64_t pathSize) {
    if (std::isinf(budgetMs)) return true;
    if (secondsThisFrame * 1000.0 >= budgetMs) return false;
    const float cost = GrInnerFanTriangulator::cost(screenArea, pathSize);
    if (cost > costThreshold) {
        lowestAcceptedCost = std::min(lowestAcceptedCost, cost);
        return true;
    }
    highestRefusedCost = std::max(highestRefusedCost, cost);
    return false;
}

void TriangulationBudget::adaptAtFlush() {
    if (!(budgetMs > 0.0f) || std::isinf(budgetMs)) return;
    averageMs += 0.1 * (secondsThisFrame * 1000.0 - averageMs);
    const double ratio = averageMs / budgetMs;
    if (ratio >= 0.95 && ratio <= 1.05) return;
    const float factor = float(std::clamp(std::sqrt(ratio), 0.5, 2.0));
    if (factor > 1.0f) {
        if (lowestAcceptedCost != std::numeric_limits<float>::infinity())
            costThreshold = std::max(lowestAcceptedCost / 0.99f, factor * costThreshold);
    } else if (highestRefusedCost > 0.0f) {
        costThreshold = std::min(highestRefusedCost * 0.99f, factor * costThreshold);
    }
    costThreshold = std::clamp(costThreshold, 1.0f, 1e9f);
}

} // namespace rive::gpu
