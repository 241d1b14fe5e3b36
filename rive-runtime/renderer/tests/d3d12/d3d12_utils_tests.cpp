// The Direct3D 12 backend's GPU objects over the stand-in: release deferred by
// frame number, the two pools, the descriptor writers' views, transitions and
// volatile buffers.
#include "rive/renderer/d3d12/d3d12_utils.hpp"

#include <gtest/gtest.h>

#include "d3d12_objects.h"  // the stand-in's descriptors, to read back what a writer wrote

using Microsoft::WRL::ComPtr;
using namespace rive::gpu;

namespace {

class D3D12Utils : public ::testing::Test {
 protected:
  void SetUp() override {
    ComPtr<ID3D12Debug> debug;
    // The debug layer has to be enabled before the device is created, and the device offers
    // ID3D12InfoQueue only while the layer is on.
    ASSERT_EQ(D3D12GetDebugInterface(IID_PPV_ARGS(&debug)), S_OK);
    debug->EnableDebugLayer();
    ComPtr<ID3D12Device> device;
    ASSERT_EQ(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device)), S_OK);
    ASSERT_EQ(device.As(&info), S_OK);
    // Muting stops the printed output only. Messages are still stored, and the tests count and
    // read them.
    info->SetMuteDebugOutput(TRUE);
    manager = rive::make_rcp<D3D12ResourceManager>(device);
  }
  // Shutdown runs while the fixture's other members are still alive, since TearDown comes before
  // their destructors.
  void TearDown() override { manager->shutdown(); }

  ID3D12Device* device() const { return manager->device(); }

  // The stand-in's descriptor at a heap slot.
  const ::ulvo::d3d12::Descriptor& descriptor(D3D12DescriptorHeap& heap, uint32_t index) {
    return *::ulvo::d3d12::lookUpDescriptor(heap.cpuHandle(index).ptr).descriptor;
  }

  // References to the platform object besides the caller's.
  static ULONG references(ID3D12Resource* r) {
    // AddRef and Release leave the count as it was, and Release returns it. With the caller's
    // ComPtr and one wrapper the count goes 2, 3, 2, and taking off the caller's gives 1.
    r->AddRef();
    return r->Release() - 1;
  }

  rive::rcp<D3D12ResourceManager> manager;
  ComPtr<ID3D12InfoQueue> info;
};

TEST_F(D3D12Utils, ReleaseWaitsUntilTheSafeFrameReachesTheStamp) {
  // The first argument is the current frame and the second the safe one, so what is released now
  // is stamped 5.
  manager->advanceFrameNumber(5, 4);
  auto buffer = manager->makeBuffer(256, D3D12_RESOURCE_STATE_COMMON, D3D12_HEAP_FLAG_NONE);
  ComPtr<ID3D12Resource> platform = buffer->resource();
  ASSERT_EQ(references(platform.Get()), 1u);  // the wrapper's
  buffer.reset();
  EXPECT_EQ(manager->queuedForRelease(), 1u);
  EXPECT_EQ(references(platform.Get()), 1u);  // frame 5 may still use it
  // Moving only the current frame on frees nothing: the safe frame is still 4, below the stamp of
  // 5.
  manager->advanceFrameNumber(6, 4);
  EXPECT_EQ(references(platform.Get()), 1u);
  // The safe frame now equals the stamp, which is enough for release. It need not pass it.
  manager->advanceFrameNumber(6, 5);
  EXPECT_EQ(manager->queuedForRelease(), 0u);
  EXPECT_EQ(references(platform.Get()), 0u);
}

TEST_F(D3D12Utils, VolatileBufferPoolKeepsItsTargetAtLeastTheMinimum) {
  D3D12VolatileBufferPool pool(manager, 256, 100);
  EXPECT_EQ(pool.targetSize(), 256u);
  // 100 is below the pool's minimum of 256, so the target stays at 256.
  pool.setTargetSize(100);
  EXPECT_EQ(pool.targetSize(), 256u);
  auto small = manager->makeVolatileBuffer(256, D3D12_HEAP_FLAG_NONE);
  auto large = manager->makeVolatileBuffer(512, D3D12_HEAP_FLAG_NONE);
  D3D12Buffer* smallUpload = small->uploadBuffer();
  // The pool hands buffers back in the order they were recycled, so the small one is expected
  // first.
  pool.recycle(small);
  pool.recycle(large);
  auto first = pool.acquire();
  EXPECT_EQ(first.get(), small.get());
  EXPECT_EQ(first->uploadBuffer(), smallUpload);  // the right size: not resized
  auto second = pool.acquire();
  EXPECT_EQ(second.get(), large.get());
  EXPECT_EQ(second->uploadBuffer()->sizeInBytes(), 256u);  // resized to the target
  EXPECT_EQ(second->gpuBuffer()->sizeInBytes(), 256u);
}

TEST_F(D3D12Utils, DescriptorHeapPoolHandsOutAHeapOnlyOnceTheGpuIsPastIt) {
  D3D12DescriptorHeapPool pool(manager, 16, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV,
                               D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE);
  manager->advanceFrameNumber(3, 2);
  auto heap = pool.acquire();
  ASSERT_TRUE(heap && heap->heap());
  D3D12DescriptorHeap* given = heap.get();
  pool.recycle(heap);  // stamped 3
  // The safe frame is 2 and the recycled heap is stamped 3, so the pool has to supply a different
  // heap.
  auto other = pool.acquire();
  EXPECT_NE(other.get(), given);
  // The safe frame reaches 3, the stamp of the first heap, which makes that heap available again.
  manager->advanceFrameNumber(4, 3);
  auto again = pool.acquire();
  EXPECT_EQ(again.get(), given);
}

TEST_F(D3D12Utils, WritersDeriveTheirViewsAsDocumented) {
  auto heap = manager->makeHeap(8, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, D3D12_DESCRIPTOR_HEAP_FLAG_NONE);
  auto rtvs = manager->makeHeap(2, D3D12_DESCRIPTOR_HEAP_TYPE_RTV, D3D12_DESCRIPTOR_HEAP_FLAG_NONE);
  auto buffer = manager->makeBuffer(64 * 8, D3D12_RESOURCE_STATE_COMMON, D3D12_HEAP_FLAG_NONE);
  // Three elements of 64 bytes from element 2 are viewed as 16-byte elements. Each original
  // element becomes 64 / 16 = 4, so the view starts at 2 * 4 = 8 and holds 3 * 4 = 12.
  heap->writeStructuredBufferSrv(device(), 0, buffer.get(), 3, 64, 16, 2);
  EXPECT_EQ(descriptor(*heap, 0).firstElement, 8u);
  EXPECT_EQ(descriptor(*heap, 0).elements, 12u);
  EXPECT_EQ(descriptor(*heap, 0).elementBytes, 16u);

  auto typeless = manager->makeTexture(4, 4, 1, DXGI_FORMAT_R8G8B8A8_TYPELESS, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET,
                                       D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_HEAP_FLAG_NONE);
  // A view needs a concrete format, so the writers turn the typeless one into its UNORM form for
  // both the target and the shader view.
  rtvs->writeRtv(device(), 0, typeless.get());
  EXPECT_EQ(descriptor(*rtvs, 0).format, DXGI_FORMAT_R8G8B8A8_UNORM);
  heap->writeTextureSrv(device(), 1, typeless.get());
  EXPECT_EQ(descriptor(*heap, 1).format, DXGI_FORMAT_R8G8B8A8_UNORM);
  // A format set here takes precedence over the one derived from the texture.
  typeless->m_srvFormat = DXGI_FORMAT_B8G8R8A8_UNORM;  // as for a wrapped external texture
  heap->writeTextureSrv(device(), 2, typeless.get());
  EXPECT_EQ(descriptor(*heap, 2).format, DXGI_FORMAT_B8G8R8A8_UNORM);

  auto feather = manager->makeTextureArray(512, 2, 1, DXGI_FORMAT_R16_FLOAT, D3D12_RESOURCE_FLAG_NONE,
                                           D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE, D3D12_HEAP_FLAG_NONE);
  heap->writeTextureArraySrv(device(), 3, feather.get());
  EXPECT_EQ(descriptor(*heap, 3).slices, 2u);
  heap->writeNullBufferSrv(device(), 4, 16);
  EXPECT_EQ(descriptor(*heap, 4).kind, ::ulvo::d3d12::Descriptor::Kind::srv);
  EXPECT_FALSE(descriptor(*heap, 4).resource);
  // Invalid views would have left debug messages, so an empty store covers all the writes above.
  EXPECT_EQ(info->GetNumStoredMessages(), 0u);
}

TEST_F(D3D12Utils, TransitionsRecordFromTheLastStateAndVolatileBuffersSyncToTheGpu) {
  ComPtr<ID3D12CommandQueue> queue;
  D3D12_COMMAND_QUEUE_DESC qd{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  ASSERT_EQ(device()->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue)), S_OK);
  ComPtr<ID3D12CommandAllocator> allocator;
  ASSERT_EQ(device()->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)), S_OK);
  ComPtr<ID3D12GraphicsCommandList> list;
  ASSERT_EQ(
      device()->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr, IID_PPV_ARGS(&list)),
      S_OK);

  auto volatileBuffer = manager->makeVolatileBuffer(16, D3D12_HEAP_FLAG_NONE);
  auto* words = static_cast<uint32_t*>(volatileBuffer->uploadBuffer()->map());
  ASSERT_TRUE(words);
  for (uint32_t i = 0; i < 4; ++i) words[i] = 0xA0 + i;
  volatileBuffer->uploadBuffer()->unmap();
  volatileBuffer->syncToGpu(list.Get());
  // The next transition starts from this recorded state, so it has to match what the sync left
  // behind.
  EXPECT_EQ(volatileBuffer->gpuBuffer()->lastState(), D3D12_RESOURCE_STATE_COMMON);

  // Read the GPU copy back.
  auto readback = rive::make_rcp<D3D12Buffer>(
      manager,
      D3D12_HEAP_PROPERTIES{D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1, 1},
      16, D3D12_RESOURCE_STATE_COPY_DEST, D3D12_HEAP_FLAG_NONE);
  manager->transitionResource(list.Get(), volatileBuffer->gpuBuffer(), D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->CopyBufferRegion(readback->resource(), 0, volatileBuffer->gpuBuffer()->resource(), 0, 16);
  // A transition to the state the resource is already in is recorded as asked.
  auto texture = manager->makeTexture(2, 2, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_FLAG_NONE,
                                      D3D12_RESOURCE_STATE_COPY_DEST, D3D12_HEAP_FLAG_NONE);
  // The before and after states are equal on purpose. The manager does not drop the barrier, which
  // is what produces the message looked for below.
  manager->transitionResource(list.Get(), texture.get(), D3D12_RESOURCE_STATE_COPY_DEST);
  EXPECT_EQ(texture->lastState(), D3D12_RESOURCE_STATE_COPY_DEST);
  ASSERT_EQ(list->Close(), S_OK);
  ID3D12CommandList* lists[] = {list.Get()};
  queue->ExecuteCommandLists(1, lists);
  auto* back = static_cast<uint32_t*>(readback->map());
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(back[i], 0xA0 + i);

  bool matching = false;
  for (UINT64 i = 0; i < info->GetNumStoredMessages(); ++i) {
    SIZE_T size = 0;
    // A message has a variable length, so the first call, without a buffer, asks for its size and
    // the second fills the bytes.
    info->GetMessage(i, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    auto* m = reinterpret_cast<D3D12_MESSAGE*>(bytes.data());
    info->GetMessage(i, m, &size);
    matching |= m->ID == D3D12_MESSAGE_ID_RESOURCE_BARRIER_MATCHING_STATES;
    // A mismatch would mean that the manager's last state differed from the state the resource was
    // really in.
    EXPECT_NE(m->ID, D3D12_MESSAGE_ID_RESOURCE_BARRIER_BEFORE_AFTER_MISMATCH) << m->pDescription;
  }
  EXPECT_TRUE(matching);  // the debug layer reports the equal states
}

}  // namespace
