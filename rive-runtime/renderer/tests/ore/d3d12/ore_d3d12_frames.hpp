// A test frame bracket for the Direct3D 12 ore context on the stand-in: the
// context the render backend makes and a command list of its own per frame.
#pragma once

// The Direct3D 12 declarations go first: they define the interface ids.
#include "rive/renderer/ore/d3d12/ore_context_d3d12.hpp"

#include "../ore_test_support.hpp"
#include "../../d3d12/d3d12_frame_support.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace rive::ore::testing {

using Microsoft::WRL::ComPtr;

// One direct queue with an allocator, a list and a fence: a test's frames.
class OreD3D12FrameList {
 public:
  void makeList(ID3D12Device* device) {
    const D3D12_COMMAND_QUEUE_DESC q{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    ASSERT_EQ(device->CreateCommandQueue(&q, IID_PPV_ARGS(&queue)), S_OK);
    ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)), S_OK);
    ASSERT_EQ(
        device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr, IID_PPV_ARGS(&list)),
        S_OK);
    list->Close();
    ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)), S_OK);
  }
  // Opens the list and the context's frame on it.
  void beginFrameOn(Context* ore) {
    allocator->Reset();
    list->Reset(allocator.Get(), nullptr);
    ExternalFrame frame{list.Get(), fence->GetCompletedValue(), ++fenceValue};
    ore->beginFrame(&frame);
  }
  // Closes the list, runs it and waits for it.
  void submit() {
    EXPECT_EQ(list->Close(), S_OK);
    ID3D12CommandList* lists[] = {list.Get()};
    queue->ExecuteCommandLists(1, lists);
    queue->Signal(fence.Get(), fenceValue);
    gpu::testing::D3D12FrameRenderer::waitFor(fence.Get(), fenceValue);
  }

  // Runs the list; with `readFrom`, returns that single-level RGBA8 texture's texels.
  std::vector<uint8_t> submitReading(ID3D12Device* device, Texture* readFrom) {
    ComPtr<ID3D12Resource> readback;
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT footprint{};
    auto* texture = static_cast<TextureD3D12*>(readFrom);
    if (texture) {
      const D3D12_RESOURCE_DESC desc = texture->native()->GetDesc();
      UINT64 total = 0;
      device->GetCopyableFootprints(&desc, 0, 1, 0, &footprint, nullptr, nullptr, &total);
      const D3D12_HEAP_PROPERTIES heap{D3D12_HEAP_TYPE_READBACK, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                       D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
      const D3D12_RESOURCE_DESC buffer{D3D12_RESOURCE_DIMENSION_BUFFER,
                                       0,
                                       total,
                                       1,
                                       1,
                                       1,
                                       DXGI_FORMAT_UNKNOWN,
                                       {1, 0},
                                       D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                       D3D12_RESOURCE_FLAG_NONE};
      EXPECT_EQ(device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &buffer, D3D12_RESOURCE_STATE_COPY_DEST,
                                                nullptr, IID_PPV_ARGS(&readback)),
                S_OK);
      texture->transitionAll(list.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE);
      D3D12_TEXTURE_COPY_LOCATION dst{readback.Get(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
      dst.PlacedFootprint = footprint;
      D3D12_TEXTURE_COPY_LOCATION src{texture->native(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
      list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    }
    submit();
    std::vector<uint8_t> texels;
    if (!texture) return texels;
    texels.resize(size_t(texture->width()) * texture->height() * 4);
    uint8_t* mapped = nullptr;
    if (FAILED(readback->Map(0, nullptr, reinterpret_cast<void**>(&mapped)))) return texels;
    for (uint32_t y = 0; y < texture->height(); ++y)
      memcpy(&texels[size_t(y) * texture->width() * 4], mapped + size_t(y) * footprint.Footprint.RowPitch,
             size_t(texture->width()) * 4);
    readback->Unmap(0, nullptr);
    return texels;
  }

  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12Fence> fence;
  uint64_t fenceValue = 0;
};

// The backend's ore context on the stand-in, with one command list of its own
// per frame: begin() opens a frame, end() runs it and waits.
class OreD3D12Frames : public OreD3D12FrameList {
 public:
  void open() {
    setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
    renderer = std::make_unique<gpu::testing::D3D12FrameRenderer>();
    ASSERT_NE(renderer->context(), nullptr);
    device = renderer->device();
    std::unique_ptr<Context> made = renderer->impl()->makeOreContext();
    ASSERT_NE(made, nullptr);
    ore.reset(static_cast<ContextD3D12*>(made.release()));
    makeList(device);
  }
  void close() {
    ore.reset();
    renderer.reset();
  }

  void begin() { beginFrameOn(ore.get()); }
  // Runs the frame; with `readFrom`, returns that single-level RGBA8 texture's texels.
  std::vector<uint8_t> end(Texture* readFrom = nullptr) {
    ore->endFrame();
    return submitReading(device, readFrom);
  }

  rcp<ShaderModule> module(ShaderStage stage, const char* source, const ModuleBlobs& blobs = {}) {
    ShaderModuleDesc d = blobs.desc(stage);
    d.source = source;
    return ore->makeShaderModule(d);
  }

  std::unique_ptr<gpu::testing::D3D12FrameRenderer> renderer;
  ID3D12Device* device = nullptr;
  std::unique_ptr<ContextD3D12> ore;
};

}  // namespace rive::ore::testing
