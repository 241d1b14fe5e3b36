/*
 * Loads a sample, poses it at the given time and draws it into a new renderer, or returns null
 * when the bytes do not load.
 */
#include "cairo_renderer/cairo_sample.hpp"

namespace rivecairo {
std::unique_ptr<CairoRenderer> renderSampleCairo(const std::vector<uint8_t>& bytes, float seconds, int width,
                                                 int height, std::optional<float> scale, std::string* error) {
  // Declared before the frame that takes its address, so it is destroyed after it.
  CairoFactory factory;
  rivescenes::SampleFrame frame(bytes, &factory);
  if (!frame.ok()) {
    if (error != nullptr) *error = frame.error();
    return nullptr;
  }
  frame.pose(seconds);
  auto renderer = std::make_unique<CairoRenderer>(width, height);
  frame.draw(*renderer, scale.value_or(rivescenes::fitScale(frame.width(), frame.height(), width, height)));
  return renderer;
}
}  // namespace rivecairo
