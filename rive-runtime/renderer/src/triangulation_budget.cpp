/*
 * Rations path triangulation within a frame: beginFrame sets the limits and zeroes the tallies,
 * eligible filters single paths by area and size, and accept weighs the work tallied so far
 * against an allowance computed from milliseconds.
 */
#include "rive/renderer/triangulation_budget.hpp"
#include "rive/renderer/gr_inner_fan_triangulator.hpp"
#include <cmath>

namespace rive::gpu {

void TriangulationBudget::beginFrame(float minArea_, uint64_t maxPathSize_, float budgetMs_) {
  minArea = minArea_;
  maxPathSize = maxPathSize_;
  budgetMs = budgetMs_;
  reusedCount = 0;
  freshCount = 0;
  workThisFrame = 0;
}

bool TriangulationBudget::eligible(float screenArea, uint64_t pathSize) const {
  return budgetMs > 0.0f && screenArea >= minArea && pathSize <= maxPathSize;
}

uint64_t TriangulationBudget::workBudget() const {
  // Written as a negation so that a NaN budget also gives 0 and never reaches the integer cast.
  if (!(budgetMs > 0.0f)) return 0;
  if (std::isinf(budgetMs)) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(double(budgetMs) * kWorkPerMs);
}

bool TriangulationBudget::accept(float screenArea, uint64_t pathSize) const {
  if (std::isinf(budgetMs)) return true;
  if (workThisFrame >= workBudget()) return false;
  return GrInnerFanTriangulator::cost(screenArea, pathSize) > kCostThreshold;
}

}  // namespace rive::gpu
