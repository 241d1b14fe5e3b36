// What a scripted effect costs on the GPU resource interface over the
// Direct3D 11 and Direct3D 12 stand-ins side by side: making a bind group
// (validation and native entries) and one frame's render pass that samples a
// texture through a bind group; on Direct3D 12 also one compute dispatch a
// frame (Direct3D 11 offers scripts no compute).
// The Direct3D 12 declarations go first: they define the interface ids.
#include "rive/renderer/ore/d3d12/ore_context_d3d12.hpp"

#include "rive/renderer/d3d12/d3d12_utils.hpp"
#include "rive/renderer/ore/d3d11/ore_context_d3d11.hpp"
#include "rive/renderer/ore/ore_layouts.hpp"
#include "ore_test_support.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace {

using namespace rive;
using namespace rive::ore;
using Microsoft::WRL::ComPtr;

constexpr const char* kVS = R"(
float4 main(uint id : SV_VertexID) : SV_Position {
  float2 p = float2((id << 1) & 2, id & 2);
  return float4(p * float2(2, -2) + float2(-1, 1), 0, 1);
})";
constexpr const char* kPS = R"(
cbuffer Params : register(b0) { float4 tint; };
Texture2D<float4> image : register(t0);
SamplerState linearSampler : register(s0);
float4 main(float4 pos : SV_Position) : SV_Target { return image.Sample(linearSampler, pos.xy / 256.0) * tint; })";

// The pixel shader's bindings: b0 uniform buffer, b1 texture, b2 sampler, all on slot 0 of the pixel stage.
std::vector<uint8_t> bindingTable() {
  return ore::testing::bindingTableBlob({{0, 0, 0, 2, 0xFFFF, 0, 0xFFFF, 0, 0, 0, 16},
                                         {0, 1, 3, 2, 0xFFFF, 0, 0xFFFF, 2, 1},
                                         {0, 2, 5, 2, 0xFFFF, 0, 0xFFFF}},
                                        {{0, 0x8877665544332211ull}});
}

// The effect both contexts draw: a texture sampled through a bind group with a tint.
struct Effect {
  void build(Context* ore) {
    TextureDesc td;
    td.width = td.height = 256;
    td.renderable = true;
    image = ore->makeTexture(td);
    target = ore->makeTexture(td);
    TextureViewDesc vd;
    vd.texture = image.get();
    imageView = ore->makeTextureView(vd);
    vd.texture = target.get();
    targetView = ore->makeTextureView(vd);
    const float tint[4] = {1, 0.5f, 0.25f, 1};
    uniforms = ore->makeBuffer({BufferUsage::uniform, 16, tint});
    SamplerDesc sd;
    sd.minFilter = sd.magFilter = Filter::linear;
    sampler = ore->makeSampler(sd);
    table = bindingTable();
    ShaderModuleDesc md;
    md.stage = ShaderStage::vertex;
    md.source = kVS;
    vs = ore->makeShaderModule(md);
    md.stage = ShaderStage::fragment;
    md.source = kPS;
    md.bindingTable = table.data();
    md.bindingTableSize = uint32_t(table.size());
    ps = ore->makeShaderModule(md);
    layout = makeLayoutFromShaderModule(ore, ps.get(), 0, nullptr, 0);
    BindGroupLayout* layouts[] = {layout.get()};
    PipelineDesc pd;
    pd.vertexModule = vs.get();
    pd.fragmentModule = ps.get();
    pd.colorTargets[0].format = TextureFormat::rgba8unorm;
    pd.bindGroupLayouts = layouts;
    pd.bindGroupLayoutCount = 1;
    pipeline = ore->makePipeline(pd, nullptr);
    context = ore;
  }

  rcp<BindGroup> makeGroup() {
    const BufferBinding ubo{0, uniforms.get(), 0, 0};
    const TextureBinding texture{1, imageView.get()};
    const SamplerBinding samplerBinding{2, sampler.get()};
    BindGroupDesc bg;
    bg.layout = layout.get();
    bg.uniformBuffers = &ubo;
    bg.uniformBufferCount = 1;
    bg.textures = &texture;
    bg.textureCount = 1;
    bg.samplers = &samplerBinding;
    bg.samplerCount = 1;
    return context->makeBindGroup(bg);
  }

  // A uniform update, then a pass that samples the image through a fresh bind group.
  void drawFrame(float* tint) {
    tint[1] = tint[1] == 0.5f ? 0.75f : 0.5f;
    uniforms->update(tint, 16, 0);
    rcp<BindGroup> group = makeGroup();
    RenderPassDesc pass;
    pass.colorAttachments[0].view = targetView.get();
    pass.colorAttachmentCount = 1;
    rcp<RenderPass> rp = context->beginRenderPass(pass);
    rp->setPipeline(pipeline.get());
    rp->setBindGroup(0, group.get(), nullptr, 0);
    rp->draw(3, 1, 0, 0);
    rp->finish();
  }

  Context* context = nullptr;
  rcp<Texture> image, target;
  rcp<TextureView> imageView, targetView;
  rcp<Buffer> uniforms;
  rcp<Sampler> sampler;
  std::vector<uint8_t> table;
  rcp<ShaderModule> vs, ps;
  rcp<BindGroupLayout> layout;
  rcp<Pipeline> pipeline;
};

struct Scene {
  Scene() {
    setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device, nullptr,
                      &immediate);
    ore = ContextD3D11::makeOnDevice(device.Get(), immediate.Get());
    effect.build(ore.get());
  }

  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> immediate;
  std::unique_ptr<ContextD3D11> ore;
  Effect effect;
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_BindGroupChurn(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state) benchmark::DoNotOptimize(s.effect.makeGroup());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BindGroupChurn);

// A cached layout found again for each new group, as scripts that rebuild their layouts do.
void BM_LayoutFromShaderCached(benchmark::State& state) {
  Scene& s = scene();
  for (auto _ : state)
    benchmark::DoNotOptimize(makeLayoutFromShaderModule(s.ore.get(), s.effect.ps.get(), 0, nullptr, 0));
}
BENCHMARK(BM_LayoutFromShaderCached);

// One frame: a uniform update, a pass that samples the image through a fresh bind group into 256 x 256, and the wait
// for the GPU (the read of one texel).
void BM_RenderPassPerFrame(benchmark::State& state) {
  Scene& s = scene();
  D3D11_TEXTURE2D_DESC sd{};
  sd.Width = sd.Height = 1;
  sd.MipLevels = sd.ArraySize = 1;
  sd.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  sd.SampleDesc.Count = 1;
  sd.Usage = D3D11_USAGE_STAGING;
  sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;
  s.device->CreateTexture2D(&sd, nullptr, &staging);
  auto* native = static_cast<TextureD3D11*>(s.effect.target.get())->native();
  float tint[4] = {1, 0.5f, 0.25f, 1};
  for (auto _ : state) {
    s.effect.drawFrame(tint);
    const D3D11_BOX box{0, 0, 0, 1, 1, 1};
    s.immediate->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, native, 0, &box);
    D3D11_MAPPED_SUBRESOURCE mapped;
    s.immediate->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped);
    s.immediate->Unmap(staging.Get(), 0);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderPassPerFrame)->Unit(benchmark::kMicrosecond);

// The same scene on Direct3D 12: each frame is a command list of its own,
// executed and waited for.
struct Scene12 {
  Scene12() {
    setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
    D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device));
    const D3D12_COMMAND_QUEUE_DESC q{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    device->CreateCommandQueue(&q, IID_PPV_ARGS(&queue));
    device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator));
    device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr, IID_PPV_ARGS(&list));
    list->Close();
    device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence));
    ore = ContextD3D12::makeOnDevice(make_rcp<gpu::D3D12ResourceManager>(device), device.Get(), nullptr);
    effect.build(ore.get());

    // A blur-sized compute job: 64 x 64 threads each writing one word.
    computeTable = ore::testing::bindingTableBlob({{0, 0, 2, 4, 0xFFFF, 0xFFFF, 0}});
    ShaderModuleDesc md;
    md.stage = ShaderStage::compute;
    md.source = R"(
RWByteAddressBuffer words : register(u0);
[numthreads(8, 8, 1)] void main(uint3 id : SV_DispatchThreadID) { words.Store((id.y * 64 + id.x) * 4, id.x ^ id.y); })";
    md.bindingTable = computeTable.data();
    md.bindingTableSize = uint32_t(computeTable.size());
    cs = ore->makeShaderModule(md);
    computeLayout = makeLayoutFromShaderModule(ore.get(), cs.get(), 0, nullptr, 0);
    BindGroupLayout* computeLayouts[] = {computeLayout.get()};
    ComputePipelineDesc cd;
    cd.module = cs.get();
    cd.bindGroupLayouts = computeLayouts;
    cd.bindGroupLayoutCount = 1;
    computePipeline = ore->makeComputePipeline(cd, nullptr);
    words = ore->makeBuffer({BufferUsage::storage, 64 * 64 * 4});
    const BufferBinding rw{0, words.get(), 0, 0};
    BindGroupDesc cg;
    cg.layout = computeLayout.get();
    cg.storageBuffers = &rw;
    cg.storageBufferCount = 1;
    computeGroup = ore->makeBindGroup(cg);
  }

  void beginFrame() {
    allocator->Reset();
    list->Reset(allocator.Get(), nullptr);
    const ExternalFrame frame{list.Get(), fence->GetCompletedValue(), ++fenceValue};
    ore->beginFrame(&frame);
  }
  void endFrameAndWait() {
    ore->endFrame();
    list->Close();
    ID3D12CommandList* lists[] = {list.Get()};
    queue->ExecuteCommandLists(1, lists);
    queue->Signal(fence.Get(), fenceValue);
    if (fence->GetCompletedValue() < fenceValue) {
      HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
      fence->SetEventOnCompletion(fenceValue, event);
      WaitForSingleObject(event, INFINITE);
      CloseHandle(event);
    }
  }

  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12Fence> fence;
  uint64_t fenceValue = 0;
  std::unique_ptr<ContextD3D12> ore;
  Effect effect;
  rcp<Buffer> words;
  std::vector<uint8_t> computeTable;
  rcp<ShaderModule> cs;
  rcp<BindGroupLayout> computeLayout;
  rcp<Pipeline> computePipeline;
  rcp<BindGroup> computeGroup;
};

Scene12& scene12() {
  static Scene12 s;
  return s;
}

void BM_BindGroupChurnD3D12(benchmark::State& state) {
  Scene12& s = scene12();
  for (auto _ : state) benchmark::DoNotOptimize(s.effect.makeGroup());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BindGroupChurnD3D12);

// The frame of BM_RenderPassPerFrame on Direct3D 12, waited for at its fence.
void BM_RenderPassPerFrameD3D12(benchmark::State& state) {
  Scene12& s = scene12();
  float tint[4] = {1, 0.5f, 0.25f, 1};
  for (auto _ : state) {
    s.beginFrame();
    s.effect.drawFrame(tint);
    s.endFrameAndWait();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RenderPassPerFrameD3D12)->Unit(benchmark::kMicrosecond);

// One compute dispatch of 64 x 64 threads a frame, waited for at its fence.
void BM_ComputeDispatchPerFrameD3D12(benchmark::State& state) {
  Scene12& s = scene12();
  for (auto _ : state) {
    s.beginFrame();
    rcp<ComputePass> pass = s.ore->beginComputePass(nullptr);
    pass->setPipeline(s.computePipeline.get());
    pass->setBindGroup(0, s.computeGroup.get(), nullptr, 0);
    pass->dispatch(8, 8, 1);
    pass->finish();
    s.endFrameAndWait();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ComputeDispatchPerFrameD3D12)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
