// rive::gpu::Gradient: a linear, radial or angular colour ramp made by the
// render context's factory. Its colours and stops are checked when it is
// made: stops must lie in [0, 1] in ascending order, or no gradient is made.
#pragma once
#include "rive/renderer.hpp"
#include <cstdint>
#include <vector>

namespace rive::gpu {

enum class GradientKind : uint8_t { linear, radial, angular };

class Gradient : public RenderShader {
 public:
  // Null for no colours, a null array, a stop that is not finite or lies
  // outside [0, 1], or stops out of order.
  static rcp<Gradient> make(GradientKind kind, const float coords[4], const ColorInt colors[], const float stops[],
                            size_t count);

  GradientKind kind() const { return m_kind; }
  // Linear: start x, y, end x, y; radial: centre x, y, radius; angular: unused.
  const float* coords() const { return m_coords; }
  size_t count() const { return m_colors.size(); }
  const ColorInt* colors() const { return m_colors.data(); }
  const float* stops() const { return m_stops.data(); }
  // One stop, or two at exactly 0 and 1, as the simple two-texel ramp takes it.
  bool isTwoTexelRamp() const;
  // FNV-1a over the colours' bytes xor FNV-1a over the stops' bytes.
  uint64_t contentHash() const { return m_contentHash; }
  bool sameContent(const Gradient& other) const;

 private:
  Gradient(GradientKind kind, const float coords[4], const ColorInt colors[], const float stops[], size_t count);

  GradientKind m_kind;
  float m_coords[4];
  std::vector<ColorInt> m_colors;
  std::vector<float> m_stops;
  uint64_t m_contentHash;
};

uint64_t fnv1a(const void* data, size_t size);

}  // namespace rive::gpu
