// Whole real scenes: every sample advances and draws at several times.
#include "draw_support.hpp"
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/shapes/image.hpp"
#include <algorithm>
#include <filesystem>

namespace {
using namespace rivetest;

// Imports samples through a recording factory, plays their artboards forward and inspects the
// recorded draw commands instead of pixels. The parameter list comes from the sample directory
// itself, so a .riv file added there is tested without touching the code. One test checks general
// rules on whole scenes: finite paths and balanced saves and restores. The other takes a single
// known file, changes a flag on its image and compares the exact mesh that is drawn.
bool finite(const rive::RawPath& path) { return path.isFinite(); }

class SampleDraw : public testing::TestWithParam<std::string> {};

TEST_P(SampleDraw, AdvancesAndDrawsAtSeveralTimes) {
  RecordingFactory factory;
  const auto outcome = importBytes(readFile(samplesDir() + "/" + GetParam()), &factory);
  ASSERT_TRUE(outcome.file) << outcome.errors;
  size_t drawnPaths = 0;
  for (size_t a = 0; a < outcome.file->artboardCount(); a++) {
    auto artboard = outcome.file->artboardAt(a);
    ASSERT_TRUE(artboard);
    // At least one pass, so an artboard without animations is still advanced and drawn; such a
    // pass leaves the instance null.
    const size_t animations = std::max<size_t>(artboard->animationCount(), 1);
    for (size_t i = 0; i < animations; i++) {
      std::unique_ptr<rive::LinearAnimationInstance> instance;
      if (artboard->animationCount() > 0)
        instance = std::make_unique<rive::LinearAnimationInstance>(artboard->animation(i), artboard.get());
      // The steps are elapsed times on one instance, so they add up: 0, 0.016, 0.266, 1.266 and
      // 4.966 seconds. The artboard is shared by its animations, so a later one starts from the
      // values the earlier one left.
      for (float step : {0.0f, 0.016f, 0.25f, 1.0f, 3.7f}) {
        if (instance)
          instance->advanceAndApply(step);
        else
          artboard->advance(step);
        // A new recorder for each step keeps the balance checks to a single frame.
        RecordingRenderer renderer;
        artboard->draw(&renderer);
        EXPECT_EQ(renderer.balance(), 0);
        EXPECT_EQ(renderer.unbalancedRestores, 0);
        for (const DrawCommand* c : renderer.paths()) {
          EXPECT_TRUE(finite(c->path));
          drawnPaths++;
        }
      }
    }
  }
  // Counted over the whole file: a single artboard or frame may draw no path.
  EXPECT_GT(drawnPaths, 0u);
}

std::vector<std::string> sampleNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(samplesDir()))
    if (entry.path().extension() == ".riv") names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting keeps the test order stable between runs.
  std::sort(names.begin(), names.end());
  return names;
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleDraw, testing::ValuesIn(sampleNames()), [](const auto& info) {
  // Drops the four characters of ".riv". Test names must be unique and free of punctuation, so two
  // files that differ only in punctuation would clash.
  std::string name = info.param.substr(0, info.param.size() - 4);
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});
}  // namespace

namespace {
// The image mesh of a real file: four vertices and the index bytes 0 2 1 0 3 2
// (varuints). The file keeps its image hidden; shown, the mesh draws its two
// triangles.
TEST(SampleMesh, TheAvatarsImageMeshDrawsItsTwoTriangles) {
  RecordingFactory factory;
  const auto outcome = importBytes(readFile(samplesDir() + "/avatar_image_mesh_2026.riv"), &factory);
  ASSERT_TRUE(outcome.file) << outcome.errors;
  ASSERT_EQ(outcome.file->artboardCount(), 1u);
  auto artboard = outcome.file->artboardAt(0);
  rive::Image* image = nullptr;
  for (rive::Core* object : artboard->objects())
    if (object != nullptr && object->is<rive::Image>()) image = static_cast<rive::Image*>(object);
  ASSERT_NE(image, nullptr);
  EXPECT_TRUE(image->isHidden());
  // Clears bit 0 and keeps the other flags; this has to happen before the draw below.
  image->drawableFlags(image->drawableFlags() & ~1u);
  artboard->advance(0.0f);
  RecordingRenderer renderer;
  artboard->draw(&renderer);
  // These point into the recorder's own command list, so nothing more may be drawn to it while
  // they are in use.
  std::vector<const DrawCommand*> meshes;
  for (const DrawCommand& c : renderer.commands)
    if (c.kind == DrawCommand::Kind::imageMesh) meshes.push_back(&c);
  ASSERT_EQ(meshes.size(), 1u);
  EXPECT_EQ(meshes[0]->vertexCount, 4u);
  EXPECT_EQ(meshes[0]->indices, (std::vector<uint16_t>{0, 2, 1, 0, 3, 2}));
}
}  // namespace
