// One frame of a scene file drawn by the Cairo reference: the Cairo side of the
// sample pixel tests and of bench/render.
#pragma once
#include "cairo_renderer/cairo_renderer.hpp"
#include "rive_test_scenes/sample_frame.hpp"
#include <memory>
#include <optional>

namespace rivecairo {
// Imports the bytes through a Cairo factory, poses the default artboard at
// `seconds` and draws it into a new width x height surface from the top-left,
// scaled by `scale` or, without one, by the scale that fits the artboard in.
// Null, with the reason in `error`, when the file does not import.
std::unique_ptr<CairoRenderer> renderSampleCairo(const std::vector<uint8_t>& bytes, float seconds, int width,
                                                 int height, std::optional<float> scale = std::nullopt,
                                                 std::string* error = nullptr);
}  // namespace rivecairo
