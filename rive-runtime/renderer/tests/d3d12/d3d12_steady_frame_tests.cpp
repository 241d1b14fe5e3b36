// Steady frames through the Direct3D 12 backend make no Direct3D 12 object:
// once the first frames have sized its pools, heaps, pipelines and the
// target's textures, hand-built scenes (fills, strokes, gradients, clips,
// blends, images and an image mesh, feathers) and a few sample files draw
// again, in every interlock mode the context chooses, with no resource, heap,
// pipeline, list or fence made, and draw the same pixels.
// The Direct3D 12 declarations first, for their interface ids.
#include "d3d12_frame_support.hpp"
#include "../d3d11/gpu_scene_support.hpp"
#include "rive_test_scenes/sample_frame.hpp"
#include "rive_test_scenes/test_scenes.hpp"

#include <d3d12_standin_calls.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

using namespace rive::gpu;
using namespace rive::gpu::testing;

namespace {

// The modes a Direct3D 12 context chooses: raster ordering, atomics when the
// frame turns raster ordering off, and the depth-stencil mode at four samples.
const struct {
  const char* name;
  bool disableRasterOrdering;
  int32_t msaaSampleCount;
} kModes[] = {{"raster ordering", false, 0}, {"atomics", true, 0}, {"msaa", false, 4}};

// The backend with typed unordered-access loads and stores, and without them
// (its colour copies into the BGRA8 target are then draws).
D3DBackendOptions backendOptions(bool typed) {
  D3DBackendOptions options = synchronousOptions();
  options.disableTypedUAVLoadStore = !typed;
  return options;
}

// Scenes that make no GPU resources of their own while they draw (the image
// scenes decode their image and make their mesh buffers at every draw).
const char* const kScenes[] = {"fill_evenodd_nested",   "stroke_join_round", "stroke_gradient", "gradient_linear_stops",
                               "gradient_radial_stops", "gradient_angular",  "clip_nested",     "clip_rotated_rect",
                               "clip_evenodd",          "blend_hue",         "blend_multiply",  "opacity_modulated"};

// Samples with images, an image mesh, feathers, blends and layout clips.
const char* const kSamples[] = {"avatar_image_mesh_2026.riv", "lines_feather_2025.riv", "cat_blend_2023.riv",
                                "mescat_image_layout_2025.riv"};

std::string samplesDir() {
  const char* env = std::getenv("ULVO_SHARED_DIR");
  return std::string(env != nullptr ? env : ULVO_SHARED_DIR) + "/rive-format/samples";
}

// An 8 x 8 image and a 3 x 3 grid mesh over it, made once, so that their
// draws make nothing.
struct ImageDraws {
  explicit ImageDraws(RenderContext* context) {
    std::vector<uint8_t> bgra(8 * 8 * 4);
    for (int i = 0; i < 64; ++i) {
      uint8_t* p = &bgra[size_t(i) * 4];
      p[0] = uint8_t(i % 8 * 36), p[1] = uint8_t(i / 8 * 36), p[2] = uint8_t(i % 3 ? 255 : 40);
      p[3] = uint8_t(i % 8 == 7 ? 128 : 255);
    }
    const std::vector<uint8_t> png = rivescenes::encodePng(8, 8, bgra.data());
    image = context->decodeImage(rive::Span<const uint8_t>(png.data(), png.size()));
    std::vector<float> xy, uv;
    for (int j = 0; j <= 2; ++j)
      for (int i = 0; i <= 2; ++i) {
        xy.insert(xy.end(), {52 + i * 20.0f + (i == 1 && j == 1 ? 4 : 0), 50 + j * 20.0f});
        uv.insert(uv.end(), {i * 0.75f - 0.25f, j * 0.75f - 0.25f});
      }
    std::vector<uint16_t> index;
    for (uint16_t j = 0; j < 2; ++j)
      for (uint16_t i = 0; i < 2; ++i) {
        const uint16_t a = uint16_t(j * 3 + i), b = uint16_t(a + 1), c = uint16_t(a + 3), d = uint16_t(c + 1);
        index.insert(index.end(), {a, b, d, a, d, c});
      }
    auto buffer = [&](rive::RenderBufferType type, const void* bytes, size_t size) {
      rive::rcp<rive::RenderBuffer> b = context->makeRenderBuffer(type, rive::RenderBufferFlags::none, size);
      if (b) memcpy(b->map(), bytes, size), b->unmap();
      return b;
    };
    vertices = buffer(rive::RenderBufferType::vertex, xy.data(), xy.size() * 4);
    uvs = buffer(rive::RenderBufferType::vertex, uv.data(), uv.size() * 4);
    indices = buffer(rive::RenderBufferType::index, index.data(), index.size() * 2);
    indexCount = uint32_t(index.size());
  }

  void draw(rive::Renderer& r) const {
    const rive::ImageSampler samplers[] = {
        {rive::ImageWrap::clamp, rive::ImageWrap::clamp, rive::ImageFilter::nearest},
        {rive::ImageWrap::repeat, rive::ImageWrap::mirror, rive::ImageFilter::bilinear}};
    for (int i = 0; i < 2; ++i) {
      r.save();
      r.translate(6 + i * 40.0f, 4);
      r.rotate(0.3f);
      r.scale(4, 3);
      r.drawImage(image.get(), samplers[i], i ? rive::BlendMode::multiply : rive::BlendMode::srcOver, 0.8f);
      r.restore();
    }
    r.drawImageMesh(image.get(), samplers[1], vertices, uvs, indices, 9, indexCount, rive::BlendMode::screen, 1.0f);
  }

  rive::rcp<rive::RenderImage> image;
  rive::rcp<rive::RenderBuffer> vertices, uvs, indices;
  uint32_t indexCount = 0;
};

class D3D12SteadyFrame : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
    RenderContext::setImageDecoder(decodePngPremultiplied);
  }
};

}  // namespace

// Every scene, the images and the feathers, each on one 96 x 96 target (so
// that the target itself stays), in each mode, before and after a trim, with
// typed unordered access and without.
TEST_F(D3D12SteadyFrame, HandBuiltScenesMakeNoDirect3D12Objects) {
  for (bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "typed" : "untyped");
    D3D12FrameRenderer gpu(backendOptions(typed));
    ASSERT_NE(gpu.context(), nullptr);
    const ImageDraws images(gpu.context());
    ASSERT_TRUE(images.image && images.vertices && images.uvs && images.indices);
    auto frames = [&] {
      std::vector<uint8_t> all;
      for (const auto& mode : kModes) {
        auto frame = [&](const std::function<void(rive::Renderer&)>& draw) {
          std::vector<uint8_t> pixels = gpu.drawFrame(96, 96, draw, mode.msaaSampleCount, mode.disableRasterOrdering);
          all.insert(all.end(), pixels.begin(), pixels.end());
        };
        for (const char* name : kScenes) {
          const rivescenes::TestScene* scene = rivescenes::findScene(name);
          EXPECT_NE(scene, nullptr) << name;
          if (scene) frame([&](rive::Renderer& r) { scene->draw(*gpu.context(), r); });
        }
        frame([&](rive::Renderer& r) { images.draw(r); });
        frame([&](rive::Renderer& r) { drawTestFeathers(*gpu.context(), r); });
      }
      return all;
    };
    const UINT64 before = UlvoD3D12DeviceObjectsMade(gpu.device());
    frames();
    frames();
    const UINT64 made = UlvoD3D12DeviceObjectsMade(gpu.device());
    ASSERT_GT(made, before) << "the first frames make the pipelines, pools and the target";
    const std::vector<uint8_t> third = frames();
    EXPECT_EQ(UlvoD3D12DeviceObjectsMade(gpu.device()), made);
    EXPECT_EQ(byteDifference(frames(), third, 96), "");
    EXPECT_EQ(UlvoD3D12DeviceObjectsMade(gpu.device()), made);
    // Past the trim period the context fits its buffers to the recent frames
    // (and may remake them); the frames after that are steady again.
    gpu.jumpClock(10);
    EXPECT_EQ(byteDifference(frames(), third, 96), "");
    const UINT64 trimmed = UlvoD3D12DeviceObjectsMade(gpu.device());
    EXPECT_EQ(byteDifference(frames(), third, 96), "");
    EXPECT_EQ(UlvoD3D12DeviceObjectsMade(gpu.device()), trimmed);
    EXPECT_EQ(gpu.debugMessages(), std::vector<std::string>{});
  }
}

// Each sample posed once and drawn at its artboard's size, in each mode.
TEST_F(D3D12SteadyFrame, SamplesMakeNoDirect3D12Objects) {
  const std::vector<std::string> present = rivescenes::sampleFiles(samplesDir());
  if (present.empty()) GTEST_SKIP() << "no samples here";
  for (const char* file : kSamples) {
    SCOPED_TRACE(file);
    ASSERT_NE(std::find(present.begin(), present.end(), file), present.end());
    D3D12FrameRenderer gpu(synchronousOptions());
    ASSERT_NE(gpu.context(), nullptr);
    rivescenes::SampleFrame sample(rivescenes::readFileBytes(samplesDir() + "/" + file), gpu.context());
    ASSERT_TRUE(sample.ok()) << sample.error();
    sample.pose(0.5f);
    const int w = std::clamp(int(std::ceil(sample.width())), 1, 4096);
    const int h = std::clamp(int(std::ceil(sample.height())), 1, 4096);
    auto frames = [&] {
      std::vector<uint8_t> all;
      for (const auto& mode : kModes) {
        std::vector<uint8_t> pixels = gpu.drawFrame(
            w, h, [&](rive::Renderer& r) { sample.draw(r); }, mode.msaaSampleCount, mode.disableRasterOrdering);
        all.insert(all.end(), pixels.begin(), pixels.end());
      }
      return all;
    };
    frames();
    frames();
    const UINT64 made = UlvoD3D12DeviceObjectsMade(gpu.device());
    const std::vector<uint8_t> third = frames();
    EXPECT_EQ(UlvoD3D12DeviceObjectsMade(gpu.device()), made);
    EXPECT_EQ(byteDifference(frames(), third, w), "");
    EXPECT_EQ(UlvoD3D12DeviceObjectsMade(gpu.device()), made);
    EXPECT_EQ(gpu.debugMessages(), std::vector<std::string>{});
  }
}
