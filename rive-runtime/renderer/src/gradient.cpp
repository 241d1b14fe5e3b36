// Gradients: checked at creation, keyed by content so that equal ramps share
// a row of the gradient texture within a flush.
#include "rive/renderer/gradient.hpp"
#include <cmath>
#include <cstring>

namespace rive::gpu {

// Builds gradients that hold their own copies of the colours and stops, once make() has refused
// empty lists, unordered stops and non-finite coordinates. The constructor hashes colours and
// stops together and sameContent() settles equality by comparing their bytes; neither looks at the
// kind or the coordinates.
uint64_t fnv1a(const void* data, size_t size) {
  uint64_t hash = 0xCBF29CE484222325ull;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; i++) {
    hash ^= bytes[i];
    hash *= 0x100000001B3ull;
  }
  return hash;
}

rcp<Gradient> Gradient::make(GradientKind kind, const float coords[4], const ColorInt colors[], const float stops[],
                             size_t count) {
  if (count == 0 || !colors || !stops) return nullptr;
  for (size_t i = 0; i < count; i++) {
    // Written as a negation so that a NaN stop, which fails both comparisons, is refused too.
    // Equal neighbours pass the next test and give a hard colour edge.
    if (!(stops[i] >= 0.0f && stops[i] <= 1.0f)) return nullptr;
    if (i > 0 && stops[i] < stops[i - 1]) return nullptr;
  }
  for (int i = 0; i < 4; i++)
    if (!std::isfinite(coords[i])) return nullptr;
  return rcp<Gradient>(new Gradient(kind, coords, colors, stops, count));
}

Gradient::Gradient(GradientKind kind, const float coords[4], const ColorInt colors[], const float stops[], size_t count)
    : m_kind(kind), m_colors(colors, colors + count), m_stops(stops, stops + count) {
  std::memcpy(m_coords, coords, sizeof(m_coords));
  m_contentHash = fnv1a(m_colors.data(), count * sizeof(ColorInt)) ^ fnv1a(m_stops.data(), count * sizeof(float));
}

// One colour, or two at exactly 0 and 1, needs no texels between its ends.
bool Gradient::isTwoTexelRamp() const {
  return m_colors.size() == 1 || (m_colors.size() == 2 && m_stops[0] == 0.0f && m_stops[1] == 1.0f);
}

bool Gradient::sameContent(const Gradient& other) const {
  return m_colors.size() == other.m_colors.size() &&
         std::memcmp(m_colors.data(), other.m_colors.data(), m_colors.size() * sizeof(ColorInt)) == 0 &&
         std::memcmp(m_stops.data(), other.m_stops.data(), m_stops.size() * sizeof(float)) == 0;
}

}  // namespace rive::gpu
