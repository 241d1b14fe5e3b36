// The Direct3D 12 interop device over the platform's Direct3D 12 and 11: a
// frame drawn by its render context and read on Direct3D 11, the allocator
// ring, the shared fence seen by Direct3D 11, timestamps, shared pictures,
// uploads and the hang watch.
#include <d3d11_4.h>
#include <gtest/gtest.h>

#include "d3d12_interop.h"
#include "rive/renderer/render_context.hpp"
#include "rive/renderer/rive_renderer.hpp"
#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/ore/ore_context.hpp"

using Microsoft::WRL::ComPtr;
using namespace ulvo;

namespace {

// Pairs a Direct3D 12 interop with a Direct3D 11 device and checks what each side sees of the
// other's work. This fixture makes a new pair for each of its tests, so a removed device does not
// reach the next one; two further tests use D3D12Interop::make and draw or record through its
// render context. Work is recorded into an open frame, and submitFrame closes it and signals the
// next value of the shared fence. Waits on that value, from the CPU or from Direct3D 11, put reads
// and reuse after the GPU's work.
class InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT here makes googletest skip the test body, so the tests can use interop
    // without a null check.
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                                nullptr, &context),
              S_OK);
    std::string reason;
    interop = makeD3D12InteropDevice(device.Get(), &reason, true);
    ASSERT_TRUE(interop) << reason;
  }
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  // Declared last so that it is destroyed first, while the Direct3D 11 device it was paired with
  // is still held here.
  std::unique_ptr<D3D12Interop> interop;
};

// Made with its render context, it draws a frame into a shared picture that
// Direct3D 11 reads once it has waited on the fence.
TEST(Interop, DrawsIntoASharedPictureThatDirect3D11Reads) {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                              nullptr, &context),
            S_OK);
  std::string reason;
  std::unique_ptr<D3D12Interop> interop = D3D12Interop::make(device.Get(), &reason);
  ASSERT_TRUE(interop) << reason;
  rive::gpu::RenderContext* renderContext = interop->renderContext();
  ASSERT_NE(renderContext, nullptr);
  EXPECT_FALSE(interop->rayQueries());
  SharedPicture picture;
  ASSERT_TRUE(interop->makeSharedPicture(16, 16, picture));

  // This has to come first: submitFrame does nothing when no frame is open.
  interop->beginFrame();
  rive::gpu::RenderContext::FrameDescriptor frame;
  frame.renderTargetWidth = frame.renderTargetHeight = 16;
  renderContext->beginFrame(frame);
  {
    rive::RiveRenderer renderer(renderContext);
    rive::RawPath raw;
    raw.addRect({4, 4, 12, 12});
    auto path = renderContext->makeRenderPath(raw, rive::FillRule::nonZero);
    auto paint = renderContext->makeRenderPaint();
    paint->color(0xFF20A040);
    renderer.drawPath(path.get(), paint.get());
  }
  interop->flushRenderContext(&picture);
  interop->submitFrame(&picture);
  // The wait goes into the Direct3D 11 context before the copy, which keeps the copy behind the
  // Direct3D 12 frame. Without it the copy could read the picture before it is drawn.
  interop->queueD3D11Wait(context.Get());

  D3D11_TEXTURE2D_DESC desc;
  picture.texture11->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  // A staging texture allows no bind flags and cannot be shared, so the flags copied from the
  // picture are cleared.
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> staging;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
  context->CopyResource(staging.Get(), picture.texture11.Get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  auto at = [&](int x, int y) {
    const uint8_t* p = static_cast<const uint8_t*>(mapped.pData) + y * mapped.RowPitch + x * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // The paint's 0xFF20A040 is ARGB, while the bytes in memory run blue, green, red, alpha. The
  // rectangle ends at 12, so 11 is the last pixel it covers.
  EXPECT_EQ(at(4, 4), (std::vector<int>{0x40, 0xA0, 0x20, 0xFF}));
  EXPECT_EQ(at(11, 11), (std::vector<int>{0x40, 0xA0, 0x20, 0xFF}));
  EXPECT_EQ(at(3, 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(at(12, 12), (std::vector<int>{0, 0, 0, 0}));
  context->Unmap(staging.Get(), 0);
  EXPECT_TRUE(interop->waitIdle());

  EXPECT_FALSE(makeD3D12InteropDevice(nullptr, &reason, true));
  EXPECT_EQ(reason, "no D3D11 device to pair with");
}

TEST_F(InteropTest, FramesTurnTheThreeAllocatorsAndSignalTheSharedFence) {
  EXPECT_EQ(interop->lastSubmitted(), 1u);  // init's empty frame, on allocator 0
  const uint32_t expected[] = {1, 2, 0, 1};
  // Init used allocator 0, so the ring goes on at 1 and is back at 0 on the third frame. The fence
  // values run from 2 to 5.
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
  // An event query completes once the GPU has passed the work queued before it, here the wait on
  // value 5. GetData gives S_FALSE until then, and the test asks once, without polling.
  context->End(query.Get());
  BOOL done = FALSE;
  EXPECT_EQ(context->GetData(query.Get(), &done, sizeof done, 0), S_OK);
  EXPECT_TRUE(done);
  EXPECT_FALSE(interop->isDeviceRemoved());
}

TEST_F(InteropTest, EachFrameWritesItsTimestampSlot) {
  // The tag is set before the frame opens, and the slot must carry it. Init's empty frame has
  // fence value 1, so the 2 in slot 0 ties the slot to this test's frame.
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
  // The counter does not belong to this interop, so only its change is checked.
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
  // With the fence held the submit signals nothing, so the wait below runs into the hang watch.
  // That counts the hang, removes the device and gives a reason other than the lose hook's
  // 0x887A0005.
  interop->holdFence = true;
  interop->beginFrame();
  interop->submitFrame(nullptr);
  EXPECT_FALSE(interop->waitFrameFence(interop->lastSubmitted()));
  EXPECT_EQ(rive::gpu::backendCounter(rive::gpu::BackendCounter::d3d12Hangs), hangs + 1);
  EXPECT_TRUE(interop->isDeviceRemoved());
  EXPECT_EQ(uint32_t(interop->deviceRemovedReason()), 0x887A0006u);
  // Init's frame completed value 1 before the hang, yet the wait fails: after removal the answer
  // no longer depends on the value asked for.
  EXPECT_FALSE(interop->waitFrameFence(1));                             // at once from now on
  EXPECT_GE(interop->completedFenceValue(), interop->lastSubmitted());  // the fence was released
}

TEST_F(InteropTest, TheLoseHookRemovesTheDevice) {
  interop->debugLoseDevice();
  EXPECT_TRUE(interop->isDeviceRemoved());
  EXPECT_EQ(uint32_t(interop->deviceRemovedReason()), 0x887A0005u);
}

}  // namespace

// The GPU resource interface records into the interop's frame: its list, the
// value the frame's submit signals and the value the GPU has completed.
TEST(Interop, TheOreFrameIsTheOpenListAndItsFenceValues) {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                              nullptr, &context),
            S_OK);
  std::string reason;
  std::unique_ptr<D3D12Interop> interop = D3D12Interop::make(device.Get(), &reason);
  ASSERT_TRUE(interop) << reason;
  rive::ore::Context* ore = interop->renderContext()->oreContext();
  ASSERT_NE(ore, nullptr) << "the Direct3D 12 render context makes its GPU resource interface";
  // Once idle, the completed value equals the last submitted one. The first pass of the loop
  // depends on that, and the wait at the end of each pass restores it for the next.
  ASSERT_TRUE(interop->waitIdle());
  for (int i = 0; i < 2; ++i) {
    const uint64_t finished = interop->lastSubmitted();  // waited for
    const rive::ore::ExternalFrame frame = interop->oreFrame();
    EXPECT_NE(frame.commandList, nullptr);
    EXPECT_EQ(frame.frameFenceValue, finished + 1);
    EXPECT_EQ(frame.completedFenceValue, finished);
    ore->beginFrame(&frame);
    rive::ore::TextureDesc td;
    td.width = td.height = 4;
    td.renderable = true;
    rive::rcp<rive::ore::Texture> texture = ore->makeTexture(td);
    rive::ore::TextureViewDesc vd;
    vd.texture = texture.get();
    rive::rcp<rive::ore::TextureView> view = ore->makeTextureView(vd);
    rive::ore::RenderPassDesc pass;
    pass.colorAttachments[0].view = view.get();
    pass.colorAttachmentCount = 1;
    rive::rcp<rive::ore::RenderPass> rp = ore->beginRenderPass(pass);
    ASSERT_NE(rp, nullptr) << ore->lastError();
    // The pass is finished before the frame ends, and only then is the list submitted, which
    // signals frame.frameFenceValue.
    rp->finish();
    ore->endFrame();
    interop->submitFrame(nullptr);
    ASSERT_TRUE(interop->waitFrameFence(interop->lastSubmitted()));
  }
  const uint64_t raised = rive::gpu::backendCounter(rive::gpu::BackendCounter::d3d12RetirementsRaised);
  // Both frames have been waited for, so this call must find nothing that raises the counter.
  interop->retireCompletedResources();
  EXPECT_EQ(rive::gpu::backendCounter(rive::gpu::BackendCounter::d3d12RetirementsRaised), raised);
  EXPECT_TRUE(interop->waitIdle());
}
