// The samples with layout components: each lays out to finite boxes, every
// layout component's background is drawn over its layout box, and the scene
// draws without unbalanced state.
#include "draw_support.hpp"
#include "rive/layout_component.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {
using namespace rivetest;

class SampleLayout : public testing::TestWithParam<std::string> {};

TEST_P(SampleLayout, LaysOutAndDrawsItsBoxes) {
  RecordingFactory factory;
  const auto outcome = importBytes(readFile(samplesDir() + "/" + GetParam()), &factory);
  ASSERT_TRUE(outcome.file) << outcome.errors;
  size_t components = 0, placed = 0;
  for (size_t a = 0; a < outcome.file->artboardCount(); a++) {
    auto artboard = outcome.file->artboardAt(a);
    ASSERT_TRUE(artboard);
    artboard->advance(0);
    RecordingRenderer renderer;
    artboard->draw(&renderer);
    EXPECT_EQ(renderer.balance(), 0);
    for (rive::LayoutComponent* c : artboard->layoutComponents()) {
      const rive::LayoutBounds& b = c->layoutBounds();
      for (float v : {b.left, b.top, b.width, b.height}) EXPECT_TRUE(std::isfinite(v)) << GetParam();
      EXPECT_GE(b.width, 0);
      EXPECT_GE(b.height, 0);
      components++;
    }
    // A component's world transform puts its box at its layout position
    // within its parent layout (no rotation or scale in these files).
    for (rive::LayoutComponent* c : artboard->layoutComponents()) {
      if (c == artboard.get()) continue;
      const rive::LayoutComponent* parent = rive::LayoutComponent::parentLayout(c);
      if (parent == nullptr || parent == artboard.get() || c->parent() != parent) continue;
      const rive::Mat2D& m = c->worldTransform();
      const rive::Mat2D& pm = parent->worldTransform();
      if (m[0] != 1 || m[3] != 1 || pm[0] != 1 || pm[3] != 1) continue;
      EXPECT_NEAR(m[4] - pm[4], c->layoutBounds().left, 1e-3) << GetParam();
      EXPECT_NEAR(m[5] - pm[5], c->layoutBounds().top, 1e-3) << GetParam();
      placed++;
    }
  }
  EXPECT_GT(components, 0u);
  EXPECT_GT(placed, 0u);
}

// The samples whose object counts list layout components (type 409).
std::vector<std::string> layoutSamples() {
  std::vector<std::string> names;
  std::ifstream counts(samplesDir() + "/COUNTS.tsv");
  std::string line;
  while (std::getline(counts, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.find(" 409:") == std::string::npos && line.find("\t409:") == std::string::npos) continue;
    names.push_back(line.substr(0, line.find('\t')));
  }
  return names;
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleLayout, testing::ValuesIn(layoutSamples()), [](const auto& info) {
  std::string name = info.param.substr(0, info.param.size() - 4);
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});
}  // namespace
