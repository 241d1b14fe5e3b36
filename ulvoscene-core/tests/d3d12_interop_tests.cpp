// The Direct3D 12 interop device over the platform's Direct3D 12 and 11: its
// refusal without a render context, the allocator ring, the shared fence seen
// by Direct3D 11, timestamps, shared pictures, uploads and the hang watch.
#include <d3d11_4.h>
#include <gtest/gtest.h>

#include "d3d12_interop.h"
#include "rive/renderer/d3d/backend_counters.hpp"

using Microsoft::WRL::ComPtr;
using namespace ulvo;

namespace {

class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                nullptr, &context),
              S_OK);
    std::string reason;
    interop = makeD3D12InteropDevice(device.Get(), &reason, true);
    ASSERT_TRUE(interop) << reason;
  }
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  std::unique_ptr<D3D12Interop> interop;
};

TEST(Interop, IsRefusedWithTheReasonWhileThereIsNoRenderContext) {
  ComPtr<ID3D11Device> device;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                              nullptr, nullptr),
            S_OK);
  std::string reason;
  EXPECT_FALSE(D3D12Interop::make(device.Get(), &reason));
  EXPECT_EQ(reason, "the runtime's D3D12 context could not be made");
  EXPECT_FALSE(makeD3D12InteropDevice(nullptr, &reason, true));
  EXPECT_EQ(reason, "no D3D11 device to pair with");
}

TEST_F(InteropTest, FramesTurnTheThreeAllocatorsAndSignalTheSharedFence) {
  EXPECT_EQ(interop->lastSubmitted(), 1u);  // init's empty frame, on allocator 0
  const uint32_t expected[] = {1, 2, 0, 1};
  for (uint32_t i = 0; i < 4; ++i) {
    interop->beginFrame();
    EXPECT_EQ(d3d12InteropAllocatorIndex(*interop), expected[i]);
    interop->beginFrame();  // the open frame again
    EXPECT_EQ(d3d12InteropAllocatorIndex(*interop), expected[i]);
    interop->submitFrame(nullptr);
    EXPECT_EQ(interop->lastSubmitted(), 2u + i);
  }
  interop->submitFrame(nullptr);  // no open frame: nothing
  EXPECT_EQ(interop->lastSubmitted(), 5u);
  EXPECT_TRUE(interop->waitFrameFence(5));
  EXPECT_EQ(interop->completedFenceValue(), 5u);

  // Direct3D 11 waits on the same fence.
  interop->queueD3D11Wait(context.Get());
  ComPtr<ID3D11Query> query;
  D3D11_QUERY_DESC qd{D3D11_QUERY_EVENT, 0};
  ASSERT_EQ(device->CreateQuery(&qd, &query), S_OK);
  context->End(query.Get());
  BOOL done = FALSE;
  EXPECT_EQ(context->GetData(query.Get(), &done, sizeof done, 0), S_OK);
  EXPECT_TRUE(done);
  EXPECT_FALSE(interop->isDeviceRemoved());
}

TEST_F(InteropTest, EachFrameWritesItsTimestampSlot) {
  interop->frameTag = 42;
  interop->beginFrame();
  interop->submitFrame(nullptr);
  ASSERT_EQ(interop->timestampFrequency, 1000000000u);
  const TimestampSlot& slot = interop->timestampRing[0];
  EXPECT_TRUE(slot.pending);
  EXPECT_EQ(slot.fenceValue, 2u);
  EXPECT_EQ(slot.frameTag, 42u);
}

TEST_F(InteropTest, SharedPicturesOpenOnDirect3D11) {
  SharedPicture picture;
  EXPECT_FALSE(interop->makeSharedPicture(0, 16, picture));
  EXPECT_FALSE(picture.made());
  ASSERT_TRUE(interop->makeSharedPicture(64, 32, picture));
  D3D11_TEXTURE2D_DESC d;
  picture.texture11->GetDesc(&d);
  EXPECT_EQ(d.Width, 64u);
  EXPECT_EQ(d.Height, 32u);
  EXPECT_EQ(d.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_TRUE(d.BindFlags & D3D11_BIND_RENDER_TARGET);
}

TEST_F(InteropTest, UploadsTurnTheirRingOfBuffersFrameByFrame) {
  ComPtr<IUnknown> texture;
  ASSERT_TRUE(interop->makeUploadTexture(3, 2, texture));
  std::vector<uint8_t> pixels(3 * 4 * 2, 0x7F);
  const uint64_t waits = rive::gpu::backendCounter(rive::gpu::BackendCounter::d3d12BlockingFenceWaits);
  for (int frame = 0; frame < 4; ++frame) {
    interop->uploadPixels(texture.Get(), pixels.data(), 12);
    interop->submitFrame(nullptr);
  }
  EXPECT_TRUE(interop->waitIdle());
  // The GPU had finished each buffer's frame before the buffer came round again.
  EXPECT_EQ(rive::gpu::backendCounter(rive::gpu::BackendCounter::d3d12BlockingFenceWaits), waits);
}

TEST_F(InteropTest, AHeldFenceIsAHangAfterFiveSeconds) {
  const uint64_t hangs = rive::gpu::backendCounter(rive::gpu::BackendCounter::d3d12Hangs);
  interop->holdFence = true;
  interop->beginFrame();
  interop->submitFrame(nullptr);
  EXPECT_FALSE(interop->waitFrameFence(interop->lastSubmitted()));
  EXPECT_EQ(rive::gpu::backendCounter(rive::gpu::BackendCounter::d3d12Hangs), hangs + 1);
  EXPECT_TRUE(interop->isDeviceRemoved());
  EXPECT_EQ(uint32_t(interop->deviceRemovedReason()), 0x887A0006u);
  EXPECT_FALSE(interop->waitFrameFence(1));  // at once from now on
  EXPECT_GE(interop->completedFenceValue(), interop->lastSubmitted());  // the fence was released
}

TEST_F(InteropTest, TheLoseHookRemovesTheDevice) {
  interop->debugLoseDevice();
  EXPECT_TRUE(interop->isDeviceRemoved());
  EXPECT_EQ(uint32_t(interop->deviceRemovedReason()), 0x887A0005u);
}

}  // namespace
