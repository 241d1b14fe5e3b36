// The per-frame budget that decides which large paths are filled by interior
// triangulation (rive::GrInnerFanTriangulator) rather than by patches alone.
//
// The budget is counted in work, never in time: what a frame draws must depend
// only on what it is asked to draw, not on how loaded the machine is or which
// frames came before it. The frame's budget in milliseconds becomes work units
// at a fixed rate measured on the triangulator (bench/renderer-base): a unit
// is one vertex written or one edge or crossing swept, about 25 ns each.
#pragma once
#include <cstdint>
#include <limits>

namespace rive::gpu {

struct TriangulationBudget {
  static constexpr double kWorkPerMs = 40000.0;
  // Paths whose cost (area / (n log2 n)) is not above this are never
  // triangulated: outer curves alone cost them less.
  static constexpr float kCostThreshold = 1.0f;

  // From the frame.
  float minArea = 262144.0f;   // square pixels
  uint64_t maxPathSize = 256;  // path elements
  float budgetMs = 2.0f;       // zero or negative: off; infinite: no limit
  // This frame.
  uint64_t reusedCount = 0;
  uint64_t freshCount = 0;
  uint64_t workThisFrame = 0;

  // Takes the frame's three values and clears this frame's statistics.
  void beginFrame(float minArea, uint64_t maxPathSize, float budgetMs);
  // Whether a path of this area and size is considered at all (the draw adds
  // its own conditions, such as the frame's path flag).
  bool eligible(float screenArea, uint64_t pathSize) const;
  // Whether to fill an eligible path by triangulation: an infinite budget
  // accepts; a frame whose work reached the budget refuses; otherwise the
  // cost decides. Asked before a path's cached triangulation is looked at,
  // so that a cache only saves time and never changes what is drawn.
  bool accept(float screenArea, uint64_t pathSize) const;
  uint64_t workBudget() const;
  // Counts a triangulation of `work` units, taken from a path's cache or
  // made afresh: both spend the same budget.
  void recordReuse(uint64_t work) {
    ++reusedCount;
    workThisFrame += work;
  }
  void recordTriangulation(uint64_t work) {
    ++freshCount;
    workThisFrame += work;
  }
};

}  // namespace rive::gpu
