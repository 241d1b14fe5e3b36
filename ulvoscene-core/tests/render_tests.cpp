// The output textures and their shared handle, the render step, the pixel
// read-back with its size rules, and frame statistics.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "fnv1a.h"
#include "test_devices.h"
#include "test_scenes.h"

namespace ulvo {
namespace {

using Microsoft::WRL::ComPtr;
using namespace testing_scenes;

// Writes a pattern into a texture of the engine's device: pixel (x, y) is
// B = x, G = y, R = 0x40, A = 0xFF.
void fillPattern(SceneEngine* engine, ID3D11Texture2D* texture, uint32_t width, uint32_t height) {
  std::vector<uint8_t> pixels(size_t(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
      p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 0x40, p[3] = 0xFF;
    }
  engine->immediateContext->UpdateSubresource(texture, 0, nullptr, pixels.data(), width * 4, 0);
}

bool isPattern(const uint8_t* pixels, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
      if (p[0] != uint8_t(x) || p[1] != uint8_t(y) || p[2] != 0x40 || p[3] != 0xFF) return false;
    }
  return true;
}

TEST(SharedTexture, SameSizeSameHandleAnotherSizeANewOne) {
  Engine engine;
  HANDLE first = UlvoScene_GetSharedTextureHandle(engine, 32, 16);
  ASSERT_NE(first, nullptr);
  // Held, so that the next texture cannot take its address.
  const ComPtr<ID3D11Texture2D> texture = engine->sharedTexture;
  EXPECT_EQ(UlvoScene_GetSharedTextureHandle(engine, 32, 16), first);
  EXPECT_EQ(engine->sharedTexture.Get(), texture.Get()) << "nothing was made again";
  HANDLE second = UlvoScene_GetSharedTextureHandle(engine, 48, 16);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(engine->sharedTexture.Get(), texture.Get());
  D3D11_TEXTURE2D_DESC desc;
  engine->sharedTexture->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 48u);
  EXPECT_EQ(desc.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(desc.MiscFlags, UINT(D3D11_RESOURCE_MISC_SHARED));
  engine->renderTexture->GetDesc(&desc);
  EXPECT_EQ(desc.MiscFlags, 0u);
  EXPECT_EQ(UlvoScene_GetSharedTextureHandle(nullptr, 32, 16), nullptr);
}

TEST(SharedTexture, SizesOutsideTheDeviceLimitsGiveNoTexture) {
  for (auto [w, h] : {std::pair{0u, 16u}, {16u, 0u}, {16385u, 16u}, {16u, 16385u}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    Engine engine;
    EXPECT_EQ(UlvoScene_GetSharedTextureHandle(engine, w, h), nullptr);
    EXPECT_EQ(engine->outputWidth, 0u);
    uint32_t width = 7;
    EXPECT_EQ(UlvoScene_ReadPixels(engine, nullptr, 0, &width, nullptr), 0u);
    EXPECT_EQ(width, 7u);
    UlvoScene_Render(engine);  // draws nothing, breaks nothing
  }
  Engine largest;
  EXPECT_NE(UlvoScene_GetSharedTextureHandle(largest, 16384, 1), nullptr);
}

// A read-back copies rows of width × 4 out of the staging texture's padded
// rows, and copies only into a buffer that holds the whole picture.
TEST(ReadPixels, SizeRulesAndPackedRows) {
  Engine engine;
  EXPECT_EQ(UlvoScene_ReadPixels(engine, nullptr, 0, nullptr, nullptr), 0u) << "no texture yet";
  constexpr uint32_t kW = 10, kH = 6, kSize = kW * kH * 4;  // rows of 40 bytes, mapped rows of 256
  ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, kW, kH), nullptr);
  fillPattern(engine.operator->(), engine->sharedTexture.Get(), kW, kH);

  uint32_t width = 0, height = 0;
  EXPECT_EQ(UlvoScene_ReadPixels(engine, nullptr, 0, &width, &height), kSize);
  EXPECT_EQ(width, kW);
  EXPECT_EQ(height, kH);
  std::vector<uint8_t> buffer(kSize + 8, 0xEE);
  EXPECT_EQ(UlvoScene_ReadPixels(engine, buffer.data(), kSize - 1, nullptr, nullptr), kSize);
  EXPECT_EQ(buffer[0], 0xEE) << "one byte short: nothing is copied";
  EXPECT_EQ(UlvoScene_ReadPixels(engine, buffer.data(), kSize, nullptr, nullptr), kSize);
  EXPECT_TRUE(isPattern(buffer.data(), kW, kH));
  EXPECT_EQ(buffer[kSize], 0xEE) << "nothing past the picture";
  EXPECT_EQ(UlvoScene_ReadPixels(nullptr, buffer.data(), kSize, nullptr, nullptr), 0u);
}

TEST(ReadPixels, ALostDeviceAnswersZero) {
  Engine engine;
  ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, 8, 8), nullptr);
  UlvoScene_DebugReportD3D11Removed(engine);
  testing::internal::CaptureStderr();
  EXPECT_EQ(UlvoScene_ReadPixels(engine, nullptr, 0, nullptr, nullptr), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ulvoscene] the D3D11 device was lost (0x887a0005): nothing draws until the engine is made again\n");
  EXPECT_EQ(UlvoScene_GetDeviceLostState(engine), 11);
}

// A render without a file clears the frame and copies it into the shared
// texture, which another device sees through the shared handle.
TEST(Render, AFrameReachesTheSharedTextureOnASecondDevice) {
  Engine engine;
  constexpr uint32_t kW = 12, kH = 5;
  HANDLE handle = UlvoScene_GetSharedTextureHandle(engine, kW, kH);
  ASSERT_NE(handle, nullptr);
  fillPattern(engine.operator->(), engine->sharedTexture.Get(), kW, kH);
  fillPattern(engine.operator->(), engine->renderTexture.Get(), kW, kH);

  ComPtr<ID3D11Device> second = testing_devices::makeDevice();
  ComPtr<ID3D11Texture2D> opened;
  ASSERT_EQ(
      second->OpenSharedResource(handle, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(opened.GetAddressOf())),
      S_OK);
  EXPECT_TRUE(isPattern(readShared(second.Get(), opened.Get()).data(), kW, kH));

  UlvoScene_Render(engine);
  const std::vector<uint8_t> cleared(kW * kH * 4, 0);
  EXPECT_EQ(readShared(second.Get(), opened.Get()), cleared);
  std::vector<uint8_t> read(kW * kH * 4, 0xEE);
  EXPECT_EQ(UlvoScene_ReadPixels(engine, read.data(), uint32_t(read.size()), nullptr, nullptr), read.size());
  EXPECT_EQ(read, cleared);
  EXPECT_EQ(UlvoScene_FrameStats(engine, nullptr, 0), 0u);
  UlvoSceneFrameRecord record{};
  EXPECT_EQ(UlvoScene_FrameStats(engine, &record, 1), 0u) << "no artboard: the frame is not timed";
}

// The test scene's red 16 × 16 rectangle at known pixels, in a target wider
// than the artboard so that the staging rows are padded (80 × 4 = 320 bytes,
// mapped rows of 512), and through the shared texture on a second device.
// The held frame at a time, read back.
struct HeldFrame {
  uint32_t width = 0;
  std::vector<uint8_t> pixels;
  std::array<uint8_t, 4> at(uint32_t x, uint32_t y) const {
    const uint8_t* p = &pixels[(y * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

HeldFrame heldFrame(Engine& engine, double seconds, uint32_t width, uint32_t height) {
  HeldFrame frame{width, std::vector<uint8_t>(size_t(width) * height * 4)};
  EXPECT_GE(UlvoScene_AdvanceHeld(engine, seconds, 0.0), 0);
  UlvoScene_Render(engine);
  EXPECT_EQ(UlvoScene_ReadPixels(engine, frame.pixels.data(), uint32_t(frame.pixels.size()), nullptr, nullptr),
            frame.pixels.size());
  return frame;
}

void expectExactColoursAtKnownPixels(Engine& engine) {
  constexpr uint32_t kW = 80, kH = 72;
  HANDLE handle = UlvoScene_GetSharedTextureHandle(engine, kW, kH);
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(engine.load(scene()), 0);
  UlvoScene_SetPlaybackMode(engine, 1);
  const std::array<uint8_t, 4> red{0, 0, 255, 255}, clear{0, 0, 0, 0};
  struct Moment {
    double seconds;
    uint32_t insideX, outsideX;
  } moments[] = {{0.0, 16, 32}, {0.5, 32, 16}, {1.0, 47, 16}};  // the box is at x = 16 + 32t
  HeldFrame frame;
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.seconds);
    frame = heldFrame(engine, m.seconds, kW, kH);
    EXPECT_EQ(frame.at(m.insideX, 16), red);
    EXPECT_EQ(frame.at(m.outsideX, 16), clear);
    EXPECT_EQ(frame.at(m.insideX, 30), clear) << "below the rectangle";
    EXPECT_EQ(frame.at(70, 16), clear) << "outside the artboard";
  }
  ComPtr<ID3D11Device> second = testing_devices::makeDevice();
  ComPtr<ID3D11Texture2D> opened;
  ASSERT_EQ(
      second->OpenSharedResource(handle, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(opened.GetAddressOf())),
      S_OK);
  EXPECT_EQ(readShared(second.Get(), opened.Get()), frame.pixels);
}

// On a host device of feature level 11_1, whose rasterizer-ordered views the
// backend draws with.
TEST(Render, ExactColoursAtKnownPixels) {
  ComPtr<ID3D11Device> host = testing_devices::makeDevice(D3D11_CREATE_DEVICE_BGRA_SUPPORT, D3D_FEATURE_LEVEL_11_1);
  Engine engine(host.Get());
  expectExactColoursAtKnownPixels(engine);
}

// On the engine's own device, of feature level 11_0: no rasterizer-ordered
// views, so the backend draws in the atomics mode.
TEST(Render, ExactColoursAtKnownPixelsOnTheEnginesOwnDevice) {
  Engine engine;
  ASSERT_NE(engine->device, nullptr);
  EXPECT_EQ(engine->device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_0);
  ASSERT_NE(engine->activeRenderContext, nullptr);
  EXPECT_FALSE(engine->activeRenderContext->platformFeatures().supportsRasterOrdering);
  expectExactColoursAtKnownPixels(engine);
}

// An animated shape in front of a background written after it, drawn at a
// render scale of 2 through the exports, on both interlock modes: the box
// (16 × 16 at x = 16 + 32t, so [16, 48] + 64t pixels across) shows its own
// colour where it is at each time and the background where it was.
TEST(Render, AnAnimatedShapeInFrontOfItsBackgroundAtTwoTimes) {
  ComPtr<ID3D11Device> host = testing_devices::makeDevice(D3D11_CREATE_DEVICE_BGRA_SUPPORT, D3D_FEATURE_LEVEL_11_1);
  for (bool ownDevice : {true, false}) {
    SCOPED_TRACE(ownDevice ? "own device (atomics)" : "host device (raster ordering)");
    Engine own, onHost(host.Get());
    Engine& engine = ownDevice ? own : onHost;
    constexpr uint32_t kW = 128, kH = 128;
    ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, kW, kH), nullptr);
    SceneSpec spec;
    spec.backgroundArgb = 0xFF1B2A49;
    ASSERT_EQ(engine.load(scene(spec)), 0);
    UlvoScene_SetRenderScale(engine, 2.0f);
    UlvoScene_SetPlaybackMode(engine, 1);
    const std::array<uint8_t, 4> red{0x00, 0x00, 0xFF, 0xFF}, background{0x49, 0x2A, 0x1B, 0xFF};
    struct Moment {
      double seconds;
      uint32_t boxX, formerX;
    } moments[] = {{0.0, 24, 72}, {0.5, 72, 24}};
    for (const Moment& m : moments) {
      SCOPED_TRACE(m.seconds);
      const HeldFrame frame = heldFrame(engine, m.seconds, kW, kH);
      EXPECT_EQ(frame.at(m.boxX, 24), red);
      EXPECT_EQ(frame.at(m.formerX, 24), background);
      EXPECT_EQ(frame.at(m.boxX, 60), background) << "below the box";
      EXPECT_EQ(frame.at(120, 120), background) << "the far corner";
    }
  }
}

// Frame N of a drawn scene is the same bytes from a cold start, after the
// artboard was reset and played there again, and on a new engine after the
// first one lost its device.
TEST(Render, FrameNIsTheSameBytesColdAfterAResetAndAfterALoss) {
  auto frameHash = [](Engine& engine, bool reset) {
    if (reset) {
      EXPECT_EQ(UlvoScene_ResetArtboard(engine), 0);
    }
    EXPECT_GE(UlvoScene_AdvanceHeld(engine, 0.5, 0.0), 0);
    UlvoScene_Render(engine);
    std::vector<uint8_t> pixels(100 * 80 * 4);
    EXPECT_EQ(UlvoScene_ReadPixels(engine, pixels.data(), uint32_t(pixels.size()), nullptr, nullptr), pixels.size());
    const uint64_t hash = text::fnv1a64(pixels.data(), pixels.size());
    EXPECT_NE(std::count(pixels.begin(), pixels.end(), 0), std::ptrdiff_t(pixels.size())) << "something is drawn";
    return hash;
  };
  auto open = [](Engine& engine) {
    ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, 100, 80), nullptr);
    ASSERT_EQ(engine.load(scene()), 0);
    UlvoScene_SetPlaybackMode(engine, 1);
  };
  ComPtr<ID3D11Device> first = testing_devices::makeDevice(D3D11_CREATE_DEVICE_BGRA_SUPPORT, D3D_FEATURE_LEVEL_11_1);
  Engine engine(first.Get());
  open(engine);
  const uint64_t cold = frameHash(engine, false);
  UlvoScene_AdvanceHeld(engine, 0.9, 0.0);
  UlvoScene_Render(engine);
  EXPECT_EQ(frameHash(engine, true), cold);
  UlvoScene_DebugInjectD3D11Loss(engine, 1);
  testing::internal::CaptureStderr();
  UlvoScene_Render(engine);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(UlvoScene_GetDeviceLostState(engine), 11);
  ComPtr<ID3D11Device> second = testing_devices::makeDevice(D3D11_CREATE_DEVICE_BGRA_SUPPORT, D3D_FEATURE_LEVEL_11_1);
  Engine again(second.Get());
  open(again);
  EXPECT_EQ(frameHash(again, false), cold);
}

TEST(RenderScale, OnlyPositiveScalesAreKept) {
  Engine engine;
  for (float scale : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) UlvoScene_SetRenderScale(engine, scale);
  EXPECT_EQ(engine->renderScale, 1.0f);
  UlvoScene_SetRenderScale(engine, 0.5f);
  EXPECT_EQ(engine->renderScale, 0.5f);
}

TEST(FrameStats, RecordsOldestFirstAndRestartAfterALoad) {
  Engine engine;
  ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, 16, 8), nullptr);
  ASSERT_EQ(engine.load(scene()), 0);
  UlvoSceneFrameRecord records[600];
  for (int i = 0; i < 5; ++i) UlvoScene_Render(engine);
  ASSERT_EQ(UlvoScene_FrameStats(engine, records, 600), 5u);
  for (uint32_t i = 0; i < 5; ++i) {
    EXPECT_EQ(records[i].frameNumber, i);
    EXPECT_EQ(records[i].width, 16u);
    EXPECT_EQ(records[i].height, 8u);
    EXPECT_GE(records[i].cpuMs, 0.0f);
    EXPECT_EQ(records[i].droppedDraws, 0u);
  }
  EXPECT_EQ(records[0].advanceMs, 0.0f) << "no advance before the first render";

  UlvoScene_Advance(engine, 0.0);
  UlvoScene_Advance(engine, 0.0);
  EXPECT_GT(engine->frameStats.frameCounter(), 0u);
  for (int i = 5; i < 700; ++i) UlvoScene_Render(engine);
  ASSERT_EQ(UlvoScene_FrameStats(engine, records, 600), 600u);
  EXPECT_EQ(records[0].frameNumber, 100u);
  EXPECT_EQ(records[599].frameNumber, 699u);
  ASSERT_EQ(UlvoScene_FrameStats(engine, records, 10), 10u);
  EXPECT_EQ(records[0].frameNumber, 690u);
  EXPECT_EQ(records[9].frameNumber, 699u);
  EXPECT_EQ(UlvoScene_FrameStats(engine, nullptr, 10), 0u);

  ASSERT_EQ(engine.load(scene()), 0);
  EXPECT_EQ(UlvoScene_FrameStats(engine, records, 600), 0u);
  UlvoScene_Render(engine);
  ASSERT_EQ(UlvoScene_FrameStats(engine, records, 600), 1u);
  EXPECT_EQ(records[0].frameNumber, 0u);
}

TEST(FrameStats, AdvancesBetweenRendersAddUpAndGpuTimesArrive) {
  FrameStats stats;
  stats.addAdvanceMs(1.5f);
  stats.addAdvanceMs(2.0f);
  stats.endFrame(nullptr, 4.0f, 8, 8, 3, 2);
  stats.endFrame(nullptr, 1.0f, 8, 8, 0, 0);
  UlvoSceneFrameRecord records[2];
  ASSERT_EQ(stats.copyRecent(records, 2), 2u);
  EXPECT_FLOAT_EQ(records[0].advanceMs, 3.5f);
  EXPECT_FLOAT_EQ(records[1].advanceMs, 0.0f);
  EXPECT_EQ(records[0].compilations, 3u);
  EXPECT_EQ(records[0].droppedDraws, 2u);
  EXPECT_FLOAT_EQ(records[0].gpuMs, -1.0f);
  stats.addGpuTime(0, 2.0f);
  stats.addGpuTime(0, 0.5f);
  stats.addGpuTime(7, 9.0f);  // not rendered yet: ignored
  stats.copyRecent(records, 2);
  EXPECT_FLOAT_EQ(records[0].gpuMs, 2.5f);
  EXPECT_FLOAT_EQ(records[1].gpuMs, -1.0f);
}

TEST(FrameStats, Direct3D11TimestampsAreReadWithoutWaiting) {
  Engine engine;
  ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, 16, 8), nullptr);
  ASSERT_EQ(engine.load(scene()), 0);
  for (int i = 0; i < 40; ++i) UlvoScene_Render(engine);
  UlvoSceneFrameRecord records[40];
  ASSERT_EQ(UlvoScene_FrameStats(engine, records, 40), 40u);
  const FrameStats& stats = engine->frameStats;
  EXPECT_GT(stats.measured + stats.notReady, 0u);
  EXPECT_EQ(stats.lost, 0u);
  for (const UlvoSceneFrameRecord& r : records) EXPECT_TRUE(r.gpuMs == -1.0f || r.gpuMs >= 0.0f) << r.gpuMs;
}

TEST(FrameStats, TheLogLineEvery120Frames) {
  setenv("ULVO_FRAMESTATS_LOG", "1", 1);
  FrameStats stats;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 240; ++i) stats.endFrame(nullptr, 0.0f, 1, 1, 0, 0);
  const std::string lines = testing::internal::GetCapturedStderr();
  unsetenv("ULVO_FRAMESTATS_LOG");
  EXPECT_EQ(lines,
            "framestats: 120 frames, gpu measured 0, not ready 0, disjoint 0, lost 0\n"
            "framestats: 240 frames, gpu measured 0, not ready 0, disjoint 0, lost 0\n");
}

}  // namespace
}  // namespace ulvo
