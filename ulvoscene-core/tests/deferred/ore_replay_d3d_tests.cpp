// A recorded ore frame replayed on Direct3D 11 and Direct3D 12 gives the bytes
// of the same calls made directly on the device: the two-pass mirrored
// gradient scene, recorded with the device's capabilities, then replayed.
#include "ore/d3d12/ore_d3d12_frames.hpp"

#include "d3d11/d3d11_test_support.hpp"
#include "ore/ore_mirrored_gradient.hpp"
#include "ore_replay.h"
#include "rive/renderer/ore/d3d11/ore_context_d3d11.hpp"

namespace rive::ore::testing {
namespace {

using rive::cmd::OreReplayTables;
using namespace rive::ore::cmd;

// Draws the same scene on a live Direct3D context and through a DeferredOreContext, replays the
// recorded commands on that device and compares the texture bytes of both. recordScene records the
// scene with capabilities taken from the live context and keeps the id index of the frame texture.
// After the replay the tests look that index up in OreReplayTables, which gives the live texture
// to read back. The direct picture is also checked by expectMirroredGradient, so two equal but
// wrong pictures do not pass.
struct Recorded {
  std::unique_ptr<DeferredOreContext> context;
  rcp<Texture> frame;
  uint32_t frameIndex = 0;
};

Recorded recordScene(const Context& device) {
  Recorded r;
  r.context = std::make_unique<DeferredOreContext>(ReplayCaps::fromContext(device));
  r.frame = drawMirroredGradient(r.context.get(), modulesOf(r.context.get()));
  // Without a texture the index stays at 0, which is also a usable index, so the tests assert on
  // frame before the lookup.
  if (r.frame) r.frameIndex = recordedResource(r.frame.get())->id.index;
  return r;
}

std::vector<uint8_t> readTexture11(ID3D11Device* device, ID3D11DeviceContext* context, Texture* texture) {
  ComPtr<ID3D11Texture2D> native;
  EXPECT_EQ(static_cast<TextureD3D11*>(texture)->native()->QueryInterface(IID_PPV_ARGS(&native)), S_OK);
  const auto texels = gpu::testing::readTexels(device, context, native.Get());
  // The copy takes four bytes for each texel element, so both readings can be compared byte by
  // byte.
  std::vector<uint8_t> bytes(texels.size() * 4);
  std::memcpy(bytes.data(), texels.data(), bytes.size());
  return bytes;
}

TEST(OreReplayD3D11, ARecordedFrameGivesTheBytesOfTheDirectCalls) {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> immediate;
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device,
                              nullptr, &immediate),
            S_OK);
  std::unique_ptr<ContextD3D11> direct = ContextD3D11::makeOnDevice(device.Get(), immediate.Get());
  rcp<Texture> frame = drawMirroredGradient(direct.get(), modulesOf(direct.get()));
  ASSERT_NE(frame, nullptr);
  const std::vector<uint8_t> drawn = readTexture11(device.Get(), immediate.Get(), frame.get());
  expectMirroredGradient(drawn.data());

  Recorded recorded = recordScene(*direct);
  ASSERT_NE(recorded.frame, nullptr);
  std::unique_ptr<ContextD3D11> live = ContextD3D11::makeOnDevice(device.Get(), immediate.Get());
  // Declared after live, so the replayed objects held here are destroyed before the context that
  // made them.
  OreReplayTables tables;
  rive::cmd::replayOreCommands(live.get(), recorded.context->stream().commands, recorded.context->stream().blobs,
                               tables, {});
  auto* replayed = static_cast<Texture*>(tables.find(recorded.frameIndex, OreKind::texture));
  ASSERT_NE(replayed, nullptr);
  EXPECT_EQ(readTexture11(device.Get(), immediate.Get(), replayed), drawn);
  // Matching bytes alone would not show a skipped make, which leaves its reason in the tables.
  EXPECT_TRUE(tables.reasons.empty());
}

class OreReplayD3D12 : public ::testing::Test, public OreD3D12Frames {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(open()); }
  void TearDown() override {
    tables = {};  // the replayed objects go before their context
    close();
  }
  OreReplayTables tables;
};

TEST_F(OreReplayD3D12, ARecordedFrameGivesTheBytesOfTheDirectCalls) {
  begin();
  rcp<Texture> frame = drawMirroredGradient(ore.get(), modulesOf(ore.get()));
  ASSERT_NE(frame, nullptr);
  const std::vector<uint8_t> drawn = end(frame.get());
  expectMirroredGradient(drawn.data());

  Recorded recorded = recordScene(*ore);
  ASSERT_NE(recorded.frame, nullptr);
  // The replay gets a begin and end pair of its own, like the direct draw; end(replayed) below
  // closes it and returns the bytes.
  begin();
  rive::cmd::replayOreCommands(ore.get(), recorded.context->stream().commands, recorded.context->stream().blobs, tables,
                               {});
  auto* replayed = static_cast<Texture*>(tables.find(recorded.frameIndex, OreKind::texture));
  ASSERT_NE(replayed, nullptr);
  EXPECT_EQ(end(replayed), drawn);
  EXPECT_TRUE(tables.reasons.empty());
}

}  // namespace
}  // namespace rive::ore::testing
