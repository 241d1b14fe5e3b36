// Hand-built scenes for the renderers' pixel tests, written once against
// rive::Factory and rive::Renderer so that the same scene draws through the
// Cairo reference and through the GPU renderer, and the two are compared.
// Each scene is small, named, and covers one feature: fill rules, joins and
// caps, thin and wide strokes, gradients, nested clips, opacity, every blend
// mode, and images under transforms with each sampler. Scenes draw over a
// transparent target of their size and use no feathers (Cairo has none).
#pragma once
#include "rive/factory.hpp"
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rivescenes {
struct TestScene {
  // Unique, letters, digits and underscores: usable as a test name.
  std::string name;
  int width = 0, height = 0;
  std::function<void(rive::Factory& factory, rive::Renderer& renderer)> draw;
};

// Every scene, in a fixed order.
const std::vector<TestScene>& testScenes();
// The scene of that name, or null.
const TestScene* findScene(std::string_view name);

// Paints for the scenes and for tests that draw by hand: a fill of a colour
// with a blend mode, and a stroke; null when the factory makes no paints.
rive::rcp<rive::RenderPaint> makeFill(rive::Factory& factory, rive::ColorInt color,
                                      rive::BlendMode mode = rive::BlendMode::srcOver);
rive::rcp<rive::RenderPaint> makeStroke(rive::Factory& factory, rive::ColorInt color, float thickness,
                                        rive::StrokeJoin join, rive::StrokeCap cap);

// A PNG of straight-alpha BGRA8 pixels (rows packed), for scenes that hand
// images to a factory's decodeImage; empty on failure.
std::vector<uint8_t> encodePng(int width, int height, const uint8_t* straightBgra);
}  // namespace rivescenes
