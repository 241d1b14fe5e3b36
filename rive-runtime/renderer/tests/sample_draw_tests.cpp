// The real samples, imported with the render context as their factory and
// drawn at five times each through RiveRenderer into the recording backend, in
// the raster-ordering, atomics and msaa modes: no record written past its
// buffer, and every descriptor and batch within the limits the backends rely on.
#include "rive/animation/linear_animation_instance.hpp"
#include "rive/renderer/rive_renderer.hpp"
#include "rive_recording_backend/recording_backend.hpp"
#include "test_support.hpp"
#include <algorithm>
#include <filesystem>

namespace {
using namespace rive;
using namespace rive::gpu;

// Runs one test per sample file name, and each test loads the sample again for three render modes.
// For every artboard it advances the content, records a frame, flushes it, and then walks the
// recorded flushes to compare descriptors, batches and contour records with the buffers captured
// beside them. The recording backend is shared by all frames of a mode, so its lists are emptied
// before each frame, while the overflow count is read once after the last one.
class SampleRender : public testing::TestWithParam<std::string> {};

void expectWithinLimits(const rivetest::RecordingBackend& b, uint64_t maxPathID) {
  for (size_t i = 0; i < b.flushes.size(); i++) {
    const auto& f = b.flushes[i];
    const FlushDescriptor& d = f.desc;
    // Path 0 is reserved yet counted, so a flush using every ID up to maxPathID has a count of
    // maxPathID + 1.
    EXPECT_LE(d.pathCount, maxPathID + 1);
    EXPECT_LE(d.contourCount, 65535u);
    EXPECT_LE(d.gradDataHeight, 2048u);
    EXPECT_LE(d.gradDataHeight, d.gradTextureHeight);
    EXPECT_LE(d.tessDataHeight, 2048u);
    EXPECT_LE((d.firstPath + d.pathCount) * sizeof(PathData), f.buffers[rivetest::kPathBuffer].size());
    EXPECT_LE((d.firstContour + d.contourCount) * sizeof(ContourData), f.buffers[rivetest::kContourBuffer].size());
    // Widened before the addition, so a large first index plus count cannot wrap in 32 bits and
    // slip under the buffer size.
    EXPECT_LE((uint64_t(d.firstTessVertexSpan) + d.tessVertexSpanCount) * sizeof(TessVertexSpan),
              f.buffers[rivetest::kTessSpanBuffer].size());
    EXPECT_EQ(d.firstTessVertexSpan % 4, 0u);
    // Each tessellation row holds 2048 vertices and each midpoint fan element spans 8 of them.
    // With 3 rows there are 6144 vertices, so base element 700 with 68 elements just fits: 768 * 8
    // = 6144.
    const uint64_t tessVertices = uint64_t(d.tessDataHeight) * 2048;
    for (const DrawBatch& batch : f.batches) {
      if (batch.drawType == DrawType::midpointFanPatches || batch.drawType == DrawType::midpointFanCenterAAPatches) {
        EXPECT_LE((uint64_t(batch.baseElement) + batch.elementCount) * 8, tessVertices);
      }
    }
    // Every contour's path and first vertex lie inside its flush (0 is reserved).
    const ContourData* contours = b.records<ContourData>(i, rivetest::kContourBuffer, d.firstContour);
    for (uint64_t c = 1; c < d.contourCount; c++) {
      EXPECT_GE(contours[c].pathID, 1u);
      EXPECT_LT(contours[c].pathID, d.pathCount);
      EXPECT_LT(contours[c].vertexIndex0, tessVertices);
    }
  }
}

void drawAtFiveTimes(const std::string& path, const PlatformFeatures& features, int32_t msaaSampleCount);

TEST_P(SampleRender, DrawsAtFiveTimesWithinTheLimits) {
  const std::string path = rivetest::samplesDir() + "/" + GetParam();
  // Also reached by the placeholder name that sampleNames() supplies when it finds no samples.
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "no samples here";
  // Raster ordering, atomics (no raster ordering) and msaa.
  struct Mode {
    bool rasterOrdering;
    int32_t msaaSampleCount;
  };
  for (const Mode mode : {Mode{true, 0}, Mode{false, 0}, Mode{true, 4}}) {
    SCOPED_TRACE(testing::Message() << "raster ordering " << mode.rasterOrdering << ", " << mode.msaaSampleCount
                                    << " samples");
    drawAtFiveTimes(path,
                    PlatformFeatures{.supportsRasterOrdering = mode.rasterOrdering,
                                     .supportsAtomics = true,
                                     .maxTextureSize = 16384,
                                     .scissorAwareBatching = true},
                    mode.msaaSampleCount);
  }
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves only this function, so
// the caller still goes on to the remaining modes.
void drawAtFiveTimes(const std::string& path, const PlatformFeatures& features, int32_t msaaSampleCount) {
  // Declared before the imported file, so it is destroyed after it; the file was imported with
  // this context as its factory.
  rivetest::RecordingContext rc(features);
  const auto outcome = rivetest::importBytes(rivetest::readFile(path), rc.context.get());
  ASSERT_TRUE(outcome.file) << outcome.errors;
  uint64_t paths = 0;
  for (size_t a = 0; a < outcome.file->artboardCount(); a++) {
    auto artboard = outcome.file->artboardAt(a);
    ASSERT_TRUE(artboard);
    std::unique_ptr<LinearAnimationInstance> animation;
    if (artboard->animationCount() > 0)
      animation = std::make_unique<LinearAnimationInstance>(artboard->animation(0), artboard.get());
    // Keeps the frame at 1 to 4096 pixels per side, then drops the fraction: a width of 0 becomes
    // 1, 5000 becomes 4096 and 300.7 becomes 300.
    const uint32_t width = static_cast<uint32_t>(std::clamp(artboard->width(), 1.0f, 4096.0f));
    const uint32_t height = static_cast<uint32_t>(std::clamp(artboard->height(), 1.0f, 4096.0f));
    // These are increments, not absolute times; they add up to 0, 0.016, 0.266, 1.266 and 4.966
    // seconds.
    for (float step : {0.0f, 0.016f, 0.25f, 1.0f, 3.7f}) {
      if (animation)
        animation->advanceAndApply(step);
      else
        artboard->advance(step);
      rc.backend->flushes.clear();
      rc.backend->calls.clear();
      rc.begin(width, height, {.clearColor = 0xFFFFFFFF, .msaaSampleCount = msaaSampleCount});
      RiveRenderer renderer(rc.context.get());
      artboard->draw(&renderer);
      EXPECT_EQ(renderer.saveDepth(), 0u);
      rc.flush();
      // Without a recorded flush the limit checks would loop over nothing and pass.
      ASSERT_FALSE(rc.backend->flushes.empty());
      expectWithinLimits(*rc.backend, rc.context->maxPathID());
      // Leaves out the reserved path 0: a pathCount of 5 adds 4.
      for (const auto& f : rc.backend->flushes) paths += f.desc.pathCount - 1;
    }
  }
  EXPECT_EQ(rc.context->writerOverflowCount(), 0u);
  // Summed over all artboards and steps, so single frames may be empty as long as the sample draws
  // something in this mode.
  EXPECT_GT(paths, 0u);
}

// Runs while the tests are being registered. The error_code overload turns a missing directory
// into an empty listing instead of an exception.
std::vector<std::string> sampleNames() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(rivetest::samplesDir(), error))
    if (entry.path().extension() == ".riv") names.push_back(entry.path().filename().string());
  // Directory iteration order is unspecified; sorting keeps the test order stable.
  std::sort(names.begin(), names.end());
  if (names.empty()) names.push_back("none.riv");
  return names;
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleRender, testing::ValuesIn(sampleNames()), [](const auto& info) {
  // Drops the four characters of ".riv" and replaces what GoogleTest does not accept in a name, so
  // "my-file.v2.riv" becomes "my_file_v2".
  std::string name = info.param.substr(0, info.param.size() - 4);
  for (char& c : name)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
