// The engine on the real Direct3D 12 interop (the platform's Direct3D 12 and
// the Direct3D 12 render context): its frames equal the Direct3D 11 frames of
// the same scene, steady frames make no Direct3D object on either backend,
// and each way of losing the Direct3D 12 device falls back to Direct3D 11 with
// the last bytes that loaded.
#include <d3d12_standin.h>
#include <d3d11_standin.h>
#include <d3d12_standin_calls.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "device_loss.h"
#include "test_scenes.h"

namespace ulvo {
namespace {

using namespace testing_scenes;

class RealD3D12 : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
    setD3D12InteropMakerForTesting(nullptr);
    pendingDeviceLoss.store(0);
  }
  void TearDown() override { pendingDeviceLoss.store(0); }

  // An engine with a 64 × 64 output on the backend asked for, `bytes` loaded.
  static std::unique_ptr<Engine> loaded(const char* backend, const std::vector<uint8_t>& bytes) {
    setenv("ULVO_HOST_BACKEND", backend, 1);
    auto engine = std::make_unique<Engine>();
    unsetenv("ULVO_HOST_BACKEND");
    EXPECT_NE(UlvoScene_GetSharedTextureHandle(*engine, 64, 64), nullptr);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(engine->load(bytes), 0);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    if (std::string(backend) == "d3d12") {
      EXPECT_NE(lines.find("[ulvoscene] D3D12 ready (ray queries off)\n"), std::string::npos) << lines;
    }
    return engine;
  }

  static std::vector<uint8_t> frame(Engine& engine) {
    UlvoScene_Render(engine);
    std::vector<uint8_t> pixels(64 * 64 * 4);
    if (UlvoScene_ReadPixels(engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr) != pixels.size())
      return {};
    return pixels;
  }
};

TEST_F(RealD3D12, FramesEqualTheDirect3D11Frames) {
  const std::vector<uint8_t> bytes = scene({.argb = 0xFF2080C0, .backgroundArgb = 0x80FFFFFF});
  auto on12 = loaded("d3d12", bytes);
  auto on11 = loaded("d3d11", bytes);
  ASSERT_EQ(UlvoScene_GetBackend(*on12), 12);
  ASSERT_EQ(UlvoScene_GetBackend(*on11), 11);
  for (int step = 0; step < 3; ++step) {
    SCOPED_TRACE(step);
    const std::vector<uint8_t> a = frame(*on12), b = frame(*on11);
    ASSERT_EQ(a.size(), 64u * 64 * 4);
    EXPECT_EQ(a, b);
    // The box (BGRA) at its centre, the half-white background elsewhere.
    EXPECT_EQ(a[(16 * 64 + 16) * 4 + 0], 0xC0);
    EXPECT_EQ(a[(16 * 64 + 16) * 4 + 3], 0xFF);
    EXPECT_EQ(a[(40 * 64 + 40) * 4 + 3], 0x80);
    UlvoScene_Advance(*on12, 0.25f);
    UlvoScene_Advance(*on11, 0.25f);
  }
  EXPECT_EQ(UlvoScene_DebugIdleD3D12(*on12), 1);
}

// A scene drawn again at one pose, once its first frames have made what they
// use, makes no object on the engine's Direct3D 11 device nor, on Direct3D 12,
// on the interop's device, and draws the same pixels: a hand-built scene and,
// where the shared folder has them, samples with feathers, images and a mesh.
TEST_F(RealD3D12, SteadyFramesMakeNoDirect3DObjects) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> scenes = {
      {"box", scene({.argb = 0xFF2080C0, .backgroundArgb = 0x80FFFFFF})}};
  for (const char* name : {"lines_feather_2025.riv", "avatar_image_mesh_2026.riv"})
    if (std::vector<uint8_t> bytes = sample(name); !bytes.empty()) scenes.emplace_back(name, std::move(bytes));
  for (const char* backend : {"d3d12", "d3d11"}) {
    for (const auto& [name, bytes] : scenes) {
      SCOPED_TRACE(std::string(backend) + ", " + name);
      auto engine = loaded(backend, bytes);
      ASSERT_EQ(UlvoScene_GetBackend(*engine), std::string(backend) == "d3d12" ? 12 : 11);
      // The interop's device, found through the picture it draws into.
      Microsoft::WRL::ComPtr<ID3D12Device> device12;
      Microsoft::WRL::ComPtr<ID3D12Resource> picture;
      if ((*engine)->onD3D12 && SUCCEEDED((*engine)->d3d12Picture.resource12.As(&picture)))
        picture->GetDevice(IID_PPV_ARGS(&device12));
      auto made = [&] {
        return std::pair{UlvoD3D11DeviceChildrenMade((*engine)->device.Get()),
                         UlvoD3D12DeviceObjectsMade(device12.Get())};
      };
      // The first frames fill the ring of Direct3D 11 timing queries.
      for (uint32_t i = 0; i < FrameStats::kSlots + 1; ++i) UlvoScene_Render(*engine);
      const std::vector<uint8_t> first = frame(*engine);
      ASSERT_FALSE(first.empty());
      // Reading the pixels makes objects of its own, so only renders are counted.
      const auto before = made();
      EXPECT_EQ(device12 != nullptr, before.second > 0);
      for (int i = 0; i < 3; ++i) UlvoScene_Render(*engine);
      EXPECT_EQ(made(), before);
      EXPECT_EQ(frame(*engine), first);
    }
  }
}

// Each loss after a failed load: the engine falls back (backend 11, state 12,
// notice 1, no tracing) and reloads the bytes that loaded last.
TEST_F(RealD3D12, EachLossFallsBackWithTheLastBytesThatLoaded) {
  enum class Loss { removed, heldFence };
  struct Case {
    Loss loss;
    uint32_t reason;
  };
  const Case cases[] = {{Loss::removed, 0x887A0005u}, {Loss::heldFence, 0x887A0006u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.loss == Loss::removed ? "removed" : "held fence");
    const std::vector<uint8_t> good = scene({.artboards = 3});
    auto engine = loaded("d3d12", good);
    ASSERT_EQ(UlvoScene_GetBackend(*engine), 12);
    ASSERT_FALSE(frame(*engine).empty());
    std::vector<uint8_t> broken = scene();
    broken.resize(broken.size() / 2);
    EXPECT_EQ(engine->load(broken), 2);

    ::testing::internal::CaptureStderr();
    if (c.loss == Loss::removed) {
      UlvoScene_DebugLoseD3D12Device(*engine);
    } else {
      // The submit signals nothing; the idle wait gives up after the hang
      // watch's 5000 ms and removes the device.
      UlvoScene_DebugHoldD3D12Fence(*engine, 1);
      UlvoScene_Render(*engine);
      EXPECT_EQ(UlvoScene_DebugIdleD3D12(*engine), 0);
    }
    EXPECT_EQ(uint32_t(UlvoScene_GetDeviceLostReason(*engine)), c.reason);
    const std::vector<uint8_t> after = frame(*engine);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("drawing on D3D11 for this session"), std::string::npos) << lines;
    EXPECT_EQ(UlvoScene_GetBackend(*engine), 11);
    EXPECT_EQ(UlvoScene_GetDeviceLostState(*engine), 12);
    EXPECT_EQ(UlvoScene_TakeDeviceLostNotice(*engine), 1);
    EXPECT_EQ(UlvoScene_CanTrace(*engine), 0);
    EXPECT_EQ(UlvoScene_GetArtboardCount(*engine), 3u);
    EXPECT_EQ((*engine)->keptBytes, good);
    EXPECT_EQ(after.size(), 64u * 64 * 4) << "drawn on Direct3D 11";
  }
}

}  // namespace
}  // namespace ulvo
