// The Direct3D 12 stand-in through the platform's API: devices on the adapter,
// root signatures, descriptors, resources and footprints, copies, barriers and
// the debug layer's messages, clears, draws and dispatches on the soft GPU,
// fences, timestamps, pipeline libraries, removal and sharing with Direct3D 11.
#include <d3d12_standin.h>
#include <d3d12_standin_calls.h>
#include <d3d11_4.h>
#include <d3dcompiler.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include "d3d11_softgpu.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// The entry point has to be called main, and the source name only labels the compiler's messages.
// A failed compile is reported with the compiler's own text but does not stop the test, because
// the check is an EXPECT in a function that returns a value.
ComPtr<ID3DBlob> compile(const std::string& src, const char* target) {
  ComPtr<ID3DBlob> code, errors;
  HRESULT hr = D3DCompile(src.data(), src.size(), "t.hlsl", nullptr, nullptr, "main", target, 0, 0, &code, &errors);
  EXPECT_EQ(hr, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  return code;
}

// For the standard heap types Direct3D 12 wants the page property and the memory pool left
// UNKNOWN, as they are implied by the type. The two ones are the creation and visibility node
// masks of a single-node device.
D3D12_HEAP_PROPERTIES heap(D3D12_HEAP_TYPE type) {
  return {type, D3D12_CPU_PAGE_PROPERTY_UNKNOWN, D3D12_MEMORY_POOL_UNKNOWN, 1, 1};
}

// Direct3D 12 accepts a buffer description only in this shape: height, depth and mip count of one,
// no format, one sample and row-major layout. The size in bytes goes into the width field, and
// alignment 0 asks for the default.
D3D12_RESOURCE_DESC bufferDesc(UINT64 size, D3D12_RESOURCE_FLAGS flags = D3D12_RESOURCE_FLAG_NONE) {
  return {D3D12_RESOURCE_DIMENSION_BUFFER, 0,    size, 1, 1, 1, DXGI_FORMAT_UNKNOWN, {1, 0},
          D3D12_TEXTURE_LAYOUT_ROW_MAJOR,  flags};
}

// The literal 1 before mips is the array size, so the subresource index equals the mip level. With
// the UNKNOWN layout the texel order in memory is the device's own affair, which is why the tests
// reach texels through placed footprints and copies.
D3D12_RESOURCE_DESC textureDesc(UINT w, UINT h, DXGI_FORMAT f, D3D12_RESOURCE_FLAGS flags, UINT16 mips = 1) {
  return {D3D12_RESOURCE_DIMENSION_TEXTURE2D, 0, w, h, 1, mips, f, {1, 0}, D3D12_TEXTURE_LAYOUT_UNKNOWN, flags};
}

// The barrier covers the whole resource, all mips together. It keeps the raw pointer without
// adding a reference, so the resource must stay alive until the list that records the barrier has
// finished executing.
D3D12_RESOURCE_BARRIER transition(ID3D12Resource* r, D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after) {
  D3D12_RESOURCE_BARRIER b{};
  b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
  b.Transition = {r, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, before, after};
  return b;
}

// The root signature of the renderer: eight parameters in version 1.1.
D3D12_VERSIONED_ROOT_SIGNATURE_DESC rendererRootSignature(std::vector<D3D12_DESCRIPTOR_RANGE1>& ranges,
                                                          std::vector<D3D12_ROOT_PARAMETER1>& params) {
  using F = D3D12_DESCRIPTOR_RANGE_FLAGS;
  // Version 1.1 range flags are promises about what may change after recording. With none, the
  // descriptors must stay as they are once the table is set; dv lifts that promise for the
  // descriptors, and data lifts it for the memory they point to.
  const F none = D3D12_DESCRIPTOR_RANGE_FLAG_NONE, dv = D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE,
          data = D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE;
  // One descriptor per range, in register space 0. OFFSET_APPEND places each range directly after
  // the one before it in the same table, so the order in the list below is also the order of the
  // slots in the descriptor heap.
  auto range = [](D3D12_DESCRIPTOR_RANGE_TYPE t, UINT reg, F f) {
    return D3D12_DESCRIPTOR_RANGE1{t, 1, reg, 0, f, D3D12_DESCRIPTOR_RANGE_OFFSET_APPEND};
  };
  // The order matters: the tables below pick their ranges by index. Indices 0 to 3 are t2 to t5, 4
  // to 7 are t7 to t10, 8 is t11, 9 to 12 are u0 to u3, 13 to 16 are s7 to s10 and 17 is s11,
  // which makes 18 ranges.
  ranges = {
      range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 2, none),      range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 3, none),
      range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 4, none),      range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 5, none),
      range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 7, dv),        range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 8, dv),
      range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 9, dv),        range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 10, dv),
      range(D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 11, dv),       range(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 0, F(dv | data)),
      range(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 1, data),      range(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 2, F(dv | data)),
      range(D3D12_DESCRIPTOR_RANGE_TYPE_UAV, 3, data),      range(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 7, none),
      range(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 8, none),  range(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 9, none),
      range(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 10, none), range(D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, 11, dv)};
  // Value-initialised parameters have visibility ALL, so only the narrower ones need to be set.
  // The size must be final before params.data() is taken at the end, since a later reallocation
  // would leave the description pointing at freed memory.
  params.assign(8, {});
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  params[0].Descriptor = {0, 0, D3D12_ROOT_DESCRIPTOR_FLAG_DATA_VOLATILE};
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  // Register b1, space 0, two 32-bit values. In root signature space the two constants cost 2
  // words, the root descriptor above 2 and the six tables 1 each, so 10 of the 64 words that
  // Direct3D 12 allows.
  params[1].Constants = {1, 0, 2};
  params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
  // Start and length of each table within ranges, for parameters 2 to 7. Parameter 5 is i = 3, so
  // it starts at range 9 and takes 4: u0 to u3. The counts add up to 18, so each range belongs to
  // exactly one table, and views and samplers stay in separate tables.
  const UINT first[6] = {0, 4, 8, 9, 13, 17}, count[6] = {4, 4, 1, 4, 4, 1};
  const D3D12_SHADER_VISIBILITY vis[6] = {D3D12_SHADER_VISIBILITY_ALL,   D3D12_SHADER_VISIBILITY_ALL,
                                          D3D12_SHADER_VISIBILITY_PIXEL, D3D12_SHADER_VISIBILITY_PIXEL,
                                          D3D12_SHADER_VISIBILITY_ALL,   D3D12_SHADER_VISIBILITY_PIXEL};
  for (int i = 0; i < 6; ++i) {
    params[2 + i].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    // The table points into the caller's vector instead of copying it. The caller therefore keeps
    // ranges alive and unresized for as long as the description is used, but may edit an element
    // in place and serialize again, as the test of invalid signatures does.
    params[2 + i].DescriptorTable = {count[i], ranges.data() + first[i]};
    params[2 + i].ShaderVisibility = vis[i];
  }
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC d{};
  d.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
  d.Desc_1_1 = {8, params.data(), 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT};
  return d;
}

// A debug device with one direct queue, allocator, list and fence.
class D3D12 : public ::testing::Test {
 protected:
  // Options for the device that SetUp makes; null stands for none given. A derived fixture
  // overrides this to ask for more. The override takes effect because googletest calls SetUp after
  // the fixture is fully constructed.
  virtual const UlvoD3D12DeviceOptions* options() const { return nullptr; }
  void SetUp() override {
    ComPtr<ID3D12Debug> debug;
    ASSERT_EQ(D3D12GetDebugInterface(IID_PPV_ARGS(&debug)), S_OK);
    // The debug layer has to be switched on before the device is made. It applies to devices
    // created afterwards, and the info queue fetched below comes from it.
    debug->EnableDebugLayer();
    ASSERT_EQ(UlvoD3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, options(), IID_PPV_ARGS(&device)), S_OK);
    ASSERT_EQ(device.As(&info), S_OK);
    // Muting stops the printed output unless the environment variable is set. Messages are still
    // stored while muted, and the tests read those back through messages().
    info->SetMuteDebugOutput(getenv("ULVO_D3D12_TEST_VERBOSE") == nullptr);
    D3D12_COMMAND_QUEUE_DESC q{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
    ASSERT_EQ(device->CreateCommandQueue(&q, IID_PPV_ARGS(&queue)), S_OK);
    ASSERT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)), S_OK);
    // A new command list is already open for recording, so a test can record at once and run() can
    // begin with Close.
    ASSERT_EQ(
        device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), nullptr, IID_PPV_ARGS(&list)),
        S_OK);
    ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)), S_OK);
  }

  // Closes, executes and waits for the list, then opens it again.
  void run() {
    // A recording call that was given bad arguments returns nothing at the time; the error comes
    // out here, from Close. An ASSERT leaves only run(), so the calling test continues after a
    // failure.
    ASSERT_EQ(list->Close(), S_OK);
    ID3D12CommandList* lists[] = {list.Get()};
    queue->ExecuteCommandLists(1, lists);
    // The value is raised before it is used, so the first run signals 1 on a fence created at 0,
    // and each run waits for a number the fence has not yet reached.
    ASSERT_EQ(queue->Signal(fence.Get(), ++fenceValue), S_OK);
    // With a null event the call itself blocks until the fence gets there. After it the GPU has
    // finished with the list, so readback memory may be read and upload memory rewritten.
    ASSERT_EQ(fence->SetEventOnCompletion(fenceValue, nullptr), S_OK);
    // The list is reset but the allocator is not, so recorded commands pile up in the allocator
    // until the fixture ends. Reset also drops the bound pipeline, root signature, heaps and
    // targets, so whatever is recorded next has to bind them again.
    ASSERT_EQ(list->Reset(allocator.Get(), nullptr), S_OK);
  }

  // Makes a resource with its own implicit heap and no optimised clear value. The state must suit
  // the heap type: the tests use GENERIC_READ for upload and COPY_DEST for readback. On failure
  // the check is recorded and the returned pointer is null.
  ComPtr<ID3D12Resource> make(D3D12_HEAP_TYPE type, const D3D12_RESOURCE_DESC& desc, D3D12_RESOURCE_STATES state,
                              D3D12_HEAP_FLAGS flags = D3D12_HEAP_FLAG_NONE) {
    ComPtr<ID3D12Resource> r;
    D3D12_HEAP_PROPERTIES h = heap(type);
    EXPECT_EQ(device->CreateCommittedResource(&h, flags, &desc, state, nullptr, IID_PPV_ARGS(&r)), S_OK);
    return r;
  }

  // A shader-visible heap has GPU handles that can be bound to a list; the other kind serves for
  // staging descriptors and for render target views, which are used through CPU handles.
  ComPtr<ID3D12DescriptorHeap> heapOf(D3D12_DESCRIPTOR_HEAP_TYPE type, UINT count, bool visible) {
    ComPtr<ID3D12DescriptorHeap> h;
    D3D12_DESCRIPTOR_HEAP_DESC d{
        type, count, visible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    EXPECT_EQ(device->CreateDescriptorHeap(&d, IID_PPV_ARGS(&h)), S_OK);
    return h;
  }

  // Goes through the serialized form, as CreateRootSignature takes bytes and not a description.
  // When serialization fails there is no blob, creation is skipped and the caller gets null, which
  // it can test with ASSERT_TRUE.
  ComPtr<ID3D12RootSignature> rootSignature(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC& desc) {
    ComPtr<ID3DBlob> blob, errors;
    EXPECT_EQ(D3D12SerializeVersionedRootSignature(&desc, &blob, &errors), S_OK);
    ComPtr<ID3D12RootSignature> r;
    if (blob) {
      EXPECT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&r)),
                S_OK);
    }
    return r;
  }

  // One root unordered-access view at u0.
  ComPtr<ID3D12RootSignature> uavRootSignature() {
    // Zero initialisation gives register 0, space 0 and visibility ALL. The description points at
    // this local, which is fine because rootSignature() has serialized it before the function
    // returns.
    D3D12_ROOT_PARAMETER1 p{};
    p.ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
    D3D12_VERSIONED_ROOT_SIGNATURE_DESC rd{};
    rd.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
    rd.Desc_1_1 = {1, &p, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
    return rootSignature(rd);
  }

  // Copies a texture's subresource 0 into a readback buffer and returns its rows.
  std::vector<uint32_t> readTexture(ID3D12Resource* texture, D3D12_RESOURCE_STATES state) {
    // Works for textures with 4 bytes per texel. The result is tightly packed, row after row, so
    // texel (x, y) is element y * width + x, without the padding that the copy needs.
    D3D12_RESOURCE_DESC d = texture->GetDesc();
    D3D12_PLACED_SUBRESOURCE_FOOTPRINT f;
    UINT64 total = 0;
    // Asks for the buffer layout of subresource 0. For a 3x2 texture of 4-byte texels the row
    // pitch is 256 and the total is 256 + 12 = 268 bytes, since the last row is not padded.
    device->GetCopyableFootprints(&d, 0, 1, 0, &f, nullptr, nullptr, &total);
    auto readback = make(D3D12_HEAP_TYPE_READBACK, bufferDesc(total), D3D12_RESOURCE_STATE_COPY_DEST);
    // The state argument must be the one the texture is in when this barrier executes, or the
    // debug layer reports a mismatch. It is put back after the copy, so a test can go on using the
    // texture as before.
    D3D12_RESOURCE_BARRIER b = transition(texture, state, D3D12_RESOURCE_STATE_COPY_SOURCE);
    list->ResourceBarrier(1, &b);
    D3D12_TEXTURE_COPY_LOCATION dst{readback.Get(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
    dst.PlacedFootprint = f;
    D3D12_TEXTURE_COPY_LOCATION src{texture, D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
    src.SubresourceIndex = 0;
    list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
    b = transition(texture, D3D12_RESOURCE_STATE_COPY_SOURCE, state);
    list->ResourceBarrier(1, &b);
    // Submits whatever the test had recorded before the call as well, not just the copy. That is
    // how a test can draw or clear and then read the target without running the list itself.
    run();
    void* p = nullptr;
    EXPECT_EQ(readback->Map(0, nullptr, &p), S_OK);
    std::vector<uint32_t> texels;
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < UINT(d.Width); ++x) {
        uint32_t t;
        // Rows are a full row pitch apart. In a 3x2 texture texel (2, 1) lies at 1 * 256 + 2 * 4 =
        // 264. The memcpy avoids reading the bytes through a pointer of another type.
        memcpy(&t, static_cast<uint8_t*>(p) + y * f.Footprint.RowPitch + x * 4, 4);
        texels.push_back(t);
      }
    readback->Unmap(0, nullptr);
    return texels;
  }

  // Gathers the texts of the stored messages with one ID, oldest first. The store is not cleared
  // between calls, so a count covers the whole life of the device; a test interested in one step
  // compares the counts before and after it.
  std::vector<std::string> messages(D3D12_MESSAGE_ID id) {
    std::vector<std::string> out;
    for (UINT64 i = 0; i < info->GetNumStoredMessages(); ++i) {
      SIZE_T size = 0;
      // The first call, without a buffer, asks for the size, because a message has variable
      // length: the description text lies behind the structure in the same block. The text is
      // copied into a string before that block is freed at the end of the loop body.
      info->GetMessage(i, nullptr, &size);
      std::vector<uint8_t> bytes(size);
      auto* m = reinterpret_cast<D3D12_MESSAGE*>(bytes.data());
      if (info->GetMessage(i, m, &size) == S_OK && m->ID == id) out.push_back(m->pDescription);
    }
    return out;
  }

  // The fifth version of the interface is needed for RemoveDevice and for the raytracing size
  // query. Members are destroyed in reverse order, so the device reference held here is the last
  // to be released.
  ComPtr<ID3D12Device5> device;
  ComPtr<ID3D12InfoQueue> info;
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12Fence> fence;
  // The last value that run() signalled. A test that signals the fence itself bypasses this
  // counter, so it should not mix its own values with later calls to run().
  UINT64 fenceValue = 0;
};

TEST_F(D3D12, DeviceIsMadeOnTheAdapterFoundByLuid) {
  ComPtr<IDXGIFactory4> factory;
  ASSERT_EQ(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory)), S_OK);
  ComPtr<IDXGIAdapter1> adapter;
  ASSERT_EQ(factory->EnumAdapterByLuid(device->GetAdapterLuid(), IID_PPV_ARGS(&adapter)), S_OK);
  ComPtr<ID3D12Device> other;
  // The LUID leads back to an adapter that can make a second device. Level 12_0 works on it and
  // 12_2 does not; 12_2 requires raytracing tier 1.1, so that refusal agrees with the options read
  // below.
  EXPECT_EQ(D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_12_0, IID_PPV_ARGS(&other)), S_OK);
  EXPECT_EQ(D3D12CreateDevice(adapter.Get(), D3D_FEATURE_LEVEL_12_2, IID_PPV_ARGS(&other)), DXGI_ERROR_UNSUPPORTED);
  D3D12_FEATURE_DATA_D3D12_OPTIONS5 o5{};
  ASSERT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &o5, sizeof o5), S_OK);
  EXPECT_EQ(o5.RaytracingTier, D3D12_RAYTRACING_TIER_NOT_SUPPORTED);
  // This query is both input and output: the caller writes the highest version it knows, and the
  // answer is at most that. Leaving it at zero would not ask about 1.1.
  D3D12_FEATURE_DATA_ROOT_SIGNATURE rs{D3D_ROOT_SIGNATURE_VERSION_1_1};
  ASSERT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_ROOT_SIGNATURE, &rs, sizeof rs), S_OK);
  EXPECT_EQ(rs.HighestVersion, D3D_ROOT_SIGNATURE_VERSION_1_1);
}

TEST_F(D3D12, RendererRootSignatureIs668BytesAndReadsBackInBothVersions) {
  std::vector<D3D12_DESCRIPTOR_RANGE1> ranges;
  std::vector<D3D12_ROOT_PARAMETER1> params;
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc = rendererRootSignature(ranges, params);
  ComPtr<ID3DBlob> blob, errors;
  ASSERT_EQ(D3D12SerializeVersionedRootSignature(&desc, &blob, &errors), S_OK);
  // The sum is 44 bytes up to the part's data, 24 for its header, 8 x 12 for the parameters, 12
  // each for the root descriptor and the constants, 6 x 8 for the tables and 18 x 24 for the
  // ranges: 44 + 24 + 96 + 24 + 48 + 432 = 668.
  EXPECT_EQ(blob->GetBufferSize(), 668u);
  EXPECT_EQ(memcmp(blob->GetBufferPointer(), "DXBC", 4), 0);

  ComPtr<ID3D12VersionedRootSignatureDeserializer> reader;
  ASSERT_EQ(D3D12CreateVersionedRootSignatureDeserializer(blob->GetBufferPointer(), blob->GetBufferSize(),
                                                          IID_PPV_ARGS(&reader)),
            S_OK);
  // The unconverted description comes back in the version it was written in. It belongs to the
  // reader, like the converted one further down, so the reader must outlive the use of both
  // pointers.
  const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* d = reader->GetUnconvertedRootSignatureDesc();
  ASSERT_EQ(d->Version, D3D_ROOT_SIGNATURE_VERSION_1_1);
  ASSERT_EQ(d->Desc_1_1.NumParameters, 8u);
  EXPECT_EQ(d->Desc_1_1.Flags, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
  EXPECT_EQ(d->Desc_1_1.pParameters[1].Constants.Num32BitValues, 2u);
  // Parameter 5 is the table of u0 to u3. Its third range is u2, which carries both volatile
  // flags, so a reader that lost or swapped flags between neighbouring ranges would show up here.
  const auto& uavs = d->Desc_1_1.pParameters[5].DescriptorTable;
  ASSERT_EQ(uavs.NumDescriptorRanges, 4u);
  EXPECT_EQ(uavs.pDescriptorRanges[2].BaseShaderRegister, 2u);
  EXPECT_EQ(uavs.pDescriptorRanges[2].Flags,
            D3D12_DESCRIPTOR_RANGE_FLAG_DESCRIPTORS_VOLATILE | D3D12_DESCRIPTOR_RANGE_FLAG_DATA_VOLATILE);
  EXPECT_EQ(d->Desc_1_1.pParameters[7].ShaderVisibility, D3D12_SHADER_VISIBILITY_PIXEL);

  // Read at 1.0, written again at 1.0, it reads back the same registers.
  const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* v10 = nullptr;
  ASSERT_EQ(reader->GetRootSignatureDescAtVersion(D3D_ROOT_SIGNATURE_VERSION_1_0, &v10), S_OK);
  ComPtr<ID3DBlob> blob10;
  ASSERT_EQ(D3D12SerializeRootSignature(&v10->Desc_1_0, D3D_ROOT_SIGNATURE_VERSION_1_0, &blob10, nullptr), S_OK);
  // Version 1.0 has one word less for each of the 18 ranges and for the one root descriptor, which
  // gives 668 - 72 - 4 = 592 bytes.
  EXPECT_EQ(blob10->GetBufferSize(), 668u - 18 * 4 - 4);  // no range flags, no root-descriptor flags
  ComPtr<ID3D12RootSignatureDeserializer> reader10;
  ASSERT_EQ(D3D12CreateRootSignatureDeserializer(blob10->GetBufferPointer(), blob10->GetBufferSize(),
                                                 IID_PPV_ARGS(&reader10)),
            S_OK);
  // Parameter 6 holds the samplers s7 to s10, so its fourth range is register 10. It is the last
  // range of a late table, and therefore checks that the offsets still add up in the shorter
  // layout.
  EXPECT_EQ(reader10->GetRootSignatureDesc()->pParameters[6].DescriptorTable.pDescriptorRanges[3].BaseShaderRegister,
            10u);

  ComPtr<ID3D12RootSignature> root;
  EXPECT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&root)), S_OK);
}

TEST_F(D3D12, DamagedOrInvalidRootSignaturesAreRefused) {
  std::vector<D3D12_DESCRIPTOR_RANGE1> ranges;
  std::vector<D3D12_ROOT_PARAMETER1> params;
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC desc = rendererRootSignature(ranges, params);
  ComPtr<ID3DBlob> blob, errors;
  ASSERT_EQ(D3D12SerializeVersionedRootSignature(&desc, &blob, &errors), S_OK);
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(blob->GetBufferPointer()),
                             static_cast<uint8_t*>(blob->GetBufferPointer()) + blob->GetBufferSize());
  ComPtr<ID3D12RootSignature> root;
  // The cuts fall in different places: inside the container's header, inside the header of the
  // part, inside the part's data, and one byte before the end. The lengths are passed as the size,
  // so reading past them would be reading beyond what the caller declared.
  for (size_t cut : {size_t(10), size_t(40), size_t(200), bytes.size() - 1})
    EXPECT_EQ(device->CreateRootSignature(0, bytes.data(), cut, IID_PPV_ARGS(&root)), E_INVALIDARG) << cut;
  std::vector<uint8_t> huge = bytes;
  const uint32_t count = 0x40000000;
  // The part's data begins at 44, and the count follows the 4-byte version. The number is chosen
  // for its overflow: 0x40000000 parameters of 12 bytes make 0x300000000, which is 0 in 32 bits,
  // so a size check done in 32-bit arithmetic would let it through.
  memcpy(huge.data() + 44 + 4, &count, 4);  // the parameter count of the part
  EXPECT_EQ(device->CreateRootSignature(0, huge.data(), huge.size(), IID_PPV_ARGS(&root)), E_INVALIDARG);

  // A table that mixes samplers with views is refused with a reason.
  ranges[3].RangeType = D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
  // The edit reaches the serializer because desc still points into ranges. Range 3 belongs to the
  // first table, which now holds the views t2 to t4 followed by a sampler; samplers live in a heap
  // of their own, so one table cannot cover both kinds.
  EXPECT_EQ(D3D12SerializeVersionedRootSignature(&desc, &blob, &errors), E_INVALIDARG);
  ASSERT_TRUE(errors);
  EXPECT_NE(std::string(static_cast<const char*>(errors->GetBufferPointer())).find("mixes samplers"),
            std::string::npos);
}

TEST_F(D3D12, CopyableFootprintsAlignRowsAndSubresources) {
  // Two mips of a 3x3 texture: mip 0 is 3x3 and mip 1 is 1x1, since halving rounds down.
  D3D12_RESOURCE_DESC d = textureDesc(3, 3, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_FLAG_NONE, 2);
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT f[2];
  UINT rows[2];
  UINT64 rowBytes[2], total = 0;
  device->GetCopyableFootprints(&d, 0, 2, 0, f, rows, rowBytes, &total);
  EXPECT_EQ(f[0].Offset, 0u);
  // A row holds 3 * 4 = 12 bytes, and rows in a buffer are placed at multiples of 256. The row
  // size reported below stays at the unpadded 12, and that is the number to copy per row.
  EXPECT_EQ(f[0].Footprint.RowPitch, 256u);
  EXPECT_EQ(rows[0], 3u);
  EXPECT_EQ(rowBytes[0], 12u);
  EXPECT_EQ(f[1].Offset, 1024u);  // 2 * 256 + 12 bytes, up to 512
  EXPECT_EQ(f[1].Footprint.Width, 1u);
  // Mip 1 begins at 1024 and holds one 4-byte texel. The end of the last subresource is not
  // rounded up.
  EXPECT_EQ(total, 1028u);
  // Block-compressed rows are rows of 4x4 blocks.
  D3D12_RESOURCE_DESC bc = textureDesc(10, 10, DXGI_FORMAT_BC7_UNORM, D3D12_RESOURCE_FLAG_NONE);
  device->GetCopyableFootprints(&bc, 0, 1, 0, f, rows, rowBytes, &total);
  // Ten texels need three blocks of four in either direction, so there are 3 rows of 3 * 16 = 48
  // bytes. The footprint width is rounded to whole blocks as well, from 10 to 12.
  EXPECT_EQ(rows[0], 3u);
  EXPECT_EQ(rowBytes[0], 48u);
  EXPECT_EQ(f[0].Footprint.Width, 12u);
  // Subresources past the end give the invalid answer.
  device->GetCopyableFootprints(&d, 1, 2, 0, f, rows, rowBytes, &total);
  // The texture has subresources 0 and 1, and the call asked for two starting at 1. A total with
  // all bits set marks the failure, as the function returns nothing; a caller that took it for a
  // size would ask for an impossible buffer.
  EXPECT_EQ(total, UINT64_MAX);
}

TEST_F(D3D12, ResourcesAreMadeOnlyInTheirHeapsStates) {
  ComPtr<ID3D12Resource> r;
  D3D12_HEAP_PROPERTIES upload = heap(D3D12_HEAP_TYPE_UPLOAD), def = heap(D3D12_HEAP_TYPE_DEFAULT);
  D3D12_RESOURCE_DESC b = bufferDesc(256);
  // Upload heaps demand GENERIC_READ from the start, so the same buffer that is refused here in
  // COMMON is accepted further down on a default heap.
  EXPECT_EQ(device->CreateCommittedResource(&upload, D3D12_HEAP_FLAG_NONE, &b, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                            IID_PPV_ARGS(&r)),
            E_INVALIDARG);
  D3D12_RESOURCE_DESC t = textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_FLAG_NONE);
  // The state is the right one for an upload heap this time, so the refusal is about the resource:
  // upload memory takes buffers but not textures like this one.
  EXPECT_EQ(device->CreateCommittedResource(&upload, D3D12_HEAP_FLAG_NONE, &t, D3D12_RESOURCE_STATE_GENERIC_READ,
                                            nullptr, IID_PPV_ARGS(&r)),
            E_INVALIDARG);
  ASSERT_EQ(device->CreateCommittedResource(&def, D3D12_HEAP_FLAG_NONE, &b, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                            IID_PPV_ARGS(&r)),
            S_OK);
  void* p = nullptr;
  EXPECT_EQ(r->Map(0, nullptr, &p), E_INVALIDARG);  // default heaps are out of the CPU's reach
  EXPECT_NE(r->GetGPUVirtualAddress(), 0u);
}

// Objects handed out are counted; views written into heaps, checks without
// an output, refusals and releases are not.
TEST_F(D3D12, CountsTheObjectsItHandsOutButNotViewsOrFailures) {
  // The fixture has already made objects on this device, so the test works with differences from
  // this starting count.
  const UINT64 before = UlvoD3D12DeviceObjectsMade(device.Get());
  EXPECT_GE(before, 4u) << "the fixture's queue, allocator, list and fence";
  auto buffer = make(D3D12_HEAP_TYPE_DEFAULT, bufferDesc(256, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                     D3D12_RESOURCE_STATE_COMMON);
  auto heap = heapOf(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4, false);
  auto root = uavRootSignature();
  auto cs =
      compile("RWByteAddressBuffer o : register(u0); [numthreads(1,1,1)] void main() { o.Store(0, 7); }", "cs_5_0");
  D3D12_COMPUTE_PIPELINE_STATE_DESC pd{root.Get(), {cs->GetBufferPointer(), cs->GetBufferSize()}, 0, {}, {}};
  ComPtr<ID3D12PipelineState> pipeline;
  ASSERT_EQ(device->CreateComputePipelineState(&pd, IID_PPV_ARGS(&pipeline)), S_OK);
  // The four are the buffer, the descriptor heap, the root signature and the pipeline. The
  // compiled shader and the serialized signature are blobs that do not come from the device, so
  // they add nothing.
  EXPECT_EQ(UlvoD3D12DeviceObjectsMade(device.Get()), before + 4);

  D3D12_UNORDERED_ACCESS_VIEW_DESC uav{};
  uav.Format = DXGI_FORMAT_R32_TYPELESS;
  uav.ViewDimension = D3D12_UAV_DIMENSION_BUFFER;
  // A raw view counts in 4-byte elements, so 64 of them cover the 256 bytes. Raw views must have
  // the typeless 32-bit format set above.
  uav.Buffer = {0, 64, 0, 0, D3D12_BUFFER_UAV_FLAG_RAW};
  device->CreateUnorderedAccessView(buffer.Get(), nullptr, &uav, heap->GetCPUDescriptorHandleForHeapStart());
  // With no place for the result the call only validates the description and answers S_FALSE.
  // Nothing is handed out, so the count stays where it was.
  EXPECT_EQ(device->CreateComputePipelineState(&pd, __uuidof(ID3D12PipelineState), nullptr), S_FALSE);
  ComPtr<ID3D12Resource> notAPipeline;
  // IID_PPV_ARGS takes the interface ID from the type of the pointer, so this asks for a pipeline
  // through the resource interface. The description is valid; the interface is what gets refused.
  EXPECT_EQ(device->CreateComputePipelineState(&pd, IID_PPV_ARGS(&notAPipeline)), E_NOINTERFACE);
  D3D12_COMPUTE_PIPELINE_STATE_DESC noRoot = pd;
  noRoot.pRootSignature = nullptr;
  ComPtr<ID3D12PipelineState> refused;
  EXPECT_EQ(device->CreateComputePipelineState(&noRoot, IID_PPV_ARGS(&refused)), E_INVALIDARG);
  // The local descriptor heap called heap hides the helper function of that name, hence the
  // leading colons.
  D3D12_HEAP_PROPERTIES upload = ::heap(D3D12_HEAP_TYPE_UPLOAD);
  const D3D12_RESOURCE_DESC b = bufferDesc(256);
  ComPtr<ID3D12Resource> wrongState;
  EXPECT_EQ(device->CreateCommittedResource(&upload, D3D12_HEAP_FLAG_NONE, &b, D3D12_RESOURCE_STATE_COMMON, nullptr,
                                            IID_PPV_ARGS(&wrongState)),
            E_INVALIDARG);
  pipeline.Reset();
  buffer.Reset();
  // Two of the objects have just been released, yet the number is the same as before: it counts
  // objects made, not objects alive.
  EXPECT_EQ(UlvoD3D12DeviceObjectsMade(device.Get()), before + 4);
  EXPECT_EQ(UlvoD3D12DeviceObjectsMade(nullptr), 0u);
}

TEST_F(D3D12, UploadTextureAndReadItBack) {
  auto texture = make(D3D12_HEAP_TYPE_DEFAULT, textureDesc(3, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_FLAG_NONE),
                      D3D12_RESOURCE_STATE_COPY_DEST);
  D3D12_RESOURCE_DESC d = texture->GetDesc();
  D3D12_PLACED_SUBRESOURCE_FOOTPRINT f;
  UINT64 total;
  device->GetCopyableFootprints(&d, 0, 1, 0, &f, nullptr, nullptr, &total);
  // Sized by the footprint total, 256 + 12 = 268 bytes, and not by 2 * 3 * 4 = 24, because the
  // second row starts a full pitch after the first.
  auto upload = make(D3D12_HEAP_TYPE_UPLOAD, bufferDesc(total), D3D12_RESOURCE_STATE_GENERIC_READ);
  uint8_t* p = nullptr;
  ASSERT_EQ(upload->Map(0, nullptr, reinterpret_cast<void**>(&p)), S_OK);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) {
      // The top byte tells the row, counted from 1, and the low bits the column. Texel (2, 1)
      // becomes 0x02000002, so swapped axes or a wrong row pitch would give values that differ
      // from the expected list.
      uint32_t v = 0x01000000u * (y + 1) + x;
      memcpy(p + y * f.Footprint.RowPitch + x * 4, &v, 4);
    }
  upload->Unmap(0, nullptr);
  D3D12_TEXTURE_COPY_LOCATION dst{texture.Get(), D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX, {}};
  D3D12_TEXTURE_COPY_LOCATION src{upload.Get(), D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT, {}};
  src.PlacedFootprint = f;
  list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
  D3D12_RESOURCE_BARRIER b =
      transition(texture.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  list->ResourceBarrier(1, &b);
  run();
  // The list was run before this, and readTexture opens with its own barrier out of the state just
  // set. The absence of mismatch messages below therefore covers the barrier here and both of
  // those.
  EXPECT_EQ(readTexture(texture.Get(), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE),
            (std::vector<uint32_t>{0x01000000, 0x01000001, 0x01000002, 0x02000000, 0x02000001, 0x02000002}));
  EXPECT_TRUE(messages(D3D12_MESSAGE_ID_RESOURCE_BARRIER_BEFORE_AFTER_MISMATCH).empty());
}

TEST_F(D3D12, BarrierAndStateMisuseIsReportedByTheDebugLayer) {
  auto texture = make(D3D12_HEAP_TYPE_DEFAULT, textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_FLAG_NONE),
                      D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  // The before state is not the state the texture is in.
  D3D12_RESOURCE_BARRIER b =
      transition(texture.Get(), D3D12_RESOURCE_STATE_COPY_DEST, D3D12_RESOURCE_STATE_COPY_SOURCE);
  // The texture was made in PIXEL_SHADER_RESOURCE, so naming COPY_DEST as its state before is
  // wrong. The next barrier starts from this one's after state and must not add a second mismatch
  // to the count.
  list->ResourceBarrier(1, &b);
  // A transition to the same state.
  b = transition(texture.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->ResourceBarrier(1, &b);
  // A copy into a texture that is not in COPY_DEST.
  auto other = make(D3D12_HEAP_TYPE_DEFAULT, textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_FLAG_NONE),
                    D3D12_RESOURCE_STATE_COPY_SOURCE);
  // The source is in the right state by now, so the destination alone is at fault, and a single
  // state message is expected.
  list->CopyResource(other.Get(), texture.Get());
  run();
  auto mismatch = messages(D3D12_MESSAGE_ID_RESOURCE_BARRIER_BEFORE_AFTER_MISMATCH);
  ASSERT_EQ(mismatch.size(), 1u);
  // 0x400 is the value of COPY_DEST. Here it is the state the barrier claimed; in the copy's
  // message further down it is the state the copy needed.
  EXPECT_NE(mismatch[0].find("before state (0x400)"), std::string::npos) << mismatch[0];
  EXPECT_EQ(messages(D3D12_MESSAGE_ID_RESOURCE_BARRIER_MATCHING_STATES).size(), 1u);
  auto state = messages(D3D12_MESSAGE_ID_GPU_BASED_VALIDATION_INCOMPATIBLE_RESOURCE_STATE);
  ASSERT_EQ(state.size(), 1u);
  EXPECT_NE(state[0].find("needs state 0x400"), std::string::npos) << state[0];
  // Executing an open list is refused and reported.
  ID3D12CommandList* lists[] = {list.Get()};
  // run() ends by opening the list again, so at this point it is an open list without any extra
  // step.
  queue->ExecuteCommandLists(1, lists);
  EXPECT_EQ(messages(D3D12_MESSAGE_ID_EXECUTECOMMANDLISTS_OPENCOMMANDLIST).size(), 1u);
}

TEST_F(D3D12, DescriptorCopiesAndUnorderedAccessClears) {
  auto texture =
      make(D3D12_HEAP_TYPE_DEFAULT, textureDesc(2, 2, DXGI_FORMAT_R32_UINT, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
           D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  // The clear below takes two handles for the same view: a GPU handle in a shader-visible heap
  // bound to the list, and a CPU handle in a heap that is not shader-visible. That is why the view
  // is made in one heap and copied to the other.
  auto cpu = heapOf(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4, false);
  auto gpu = heapOf(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 4, true);
  const UINT step = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_CPU_DESCRIPTOR_HANDLE c = cpu->GetCPUDescriptorHandleForHeapStart();
  // The view goes to slot 1 here and to slot 2 in the other heap. With different slots, none of
  // them the first, a copy or a clear that ignored the offset would not find the view.
  c.ptr += step;
  // The null description takes format and extent from the resource itself; the other null says
  // there is no counter buffer.
  device->CreateUnorderedAccessView(texture.Get(), nullptr, nullptr, c);
  D3D12_CPU_DESCRIPTOR_HANDLE g = gpu->GetCPUDescriptorHandleForHeapStart();
  g.ptr += 2 * step;
  device->CopyDescriptorsSimple(1, g, c, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  D3D12_GPU_DESCRIPTOR_HANDLE gh = gpu->GetGPUDescriptorHandleForHeapStart();
  gh.ptr += 2 * step;
  const UINT values[4] = {0xC0FFEE, 0, 0, 0};
  ID3D12DescriptorHeap* heaps[] = {gpu.Get()};
  // The heap has to be bound to the list before a GPU handle into it is used, and run() clears the
  // binding with everything else.
  list->SetDescriptorHeaps(1, heaps);
  list->ClearUnorderedAccessViewUint(gh, c, texture.Get(), values, 0, nullptr);
  run();
  // The format has one channel, so just the first of the four clear values lands in the texture,
  // in all four texels.
  EXPECT_EQ(readTexture(texture.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS), std::vector<uint32_t>(4, 0xC0FFEE));

  // A handle in no live heap is refused with a message, not followed.
  const size_t before = messages(D3D12_MESSAGE_ID_INVALID_DESCRIPTOR_HANDLE).size();
  // The call has no return value, so the extra message is the sole sign of the refusal. The count
  // taken just before keeps earlier messages out of the comparison.
  device->CreateUnorderedAccessView(texture.Get(), nullptr, nullptr, D3D12_CPU_DESCRIPTOR_HANDLE{0x1234});
  EXPECT_EQ(messages(D3D12_MESSAGE_ID_INVALID_DESCRIPTOR_HANDLE).size(), before + 1);
  // The GPU handle of a clear must be in a shader-visible heap.
  list->ClearUnorderedAccessViewUint(D3D12_GPU_DESCRIPTOR_HANDLE{c.ptr}, c, texture.Get(), values, 0, nullptr);
  // The handle used was the CPU address of the heap that is not shader-visible. The recording call
  // cannot report that itself, so the list remembers the error and Close returns it.
  EXPECT_EQ(list->Close(), E_INVALIDARG);
}

TEST_F(D3D12, DrawsThroughTheRootSignatureOnTheSoftGpu) {
  // A triangle over the whole target, coloured by two root constants and a
  // constant buffer behind a root descriptor.
  auto vs = compile(R"(
    cbuffer Offsets : register(b1) { float2 shift; };
    float4 main(uint id : SV_VertexID) : SV_Position {
      float2 uv = float2((id << 1) & 2, id & 2);
      return float4(uv * float2(2, -2) + float2(-1, 1) + shift, 0, 1);
    })",
                    "vs_5_0");
  auto ps = compile(R"(
    cbuffer Colour : register(b0) { float4 colour; };
    float4 main() : SV_Target { return colour; })",
                    "ps_5_0");
  // Parameter 0 is the constant buffer at b0, seen by the pixel shader. Parameter 1 holds two
  // constants at b1 for the vertex shader. These indices are what the recording calls below refer
  // to, whereas the registers are what the shaders name.
  D3D12_ROOT_PARAMETER1 params[2] = {};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  params[1].Constants = {1, 0, 2};
  params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC rd{};
  rd.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
  rd.Desc_1_1 = {2, params, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  auto root = rootSignature(rd);
  ASSERT_TRUE(root);

  // Starting from zero leaves depth and stencil off and the input layout empty. No vertex buffer
  // is needed, as the vertex shader builds its positions from the vertex number alone.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC pd{};
  pd.pRootSignature = root.Get();
  pd.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
  pd.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
  // In a zeroed description the write mask and the sample mask would both be 0, and either one
  // would keep the draw from changing the target.
  pd.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  pd.BlendState.RenderTarget[0].SrcBlend = D3D12_BLEND_ONE;
  pd.BlendState.RenderTarget[0].DestBlend = D3D12_BLEND_ZERO;
  pd.BlendState.RenderTarget[0].BlendOp = D3D12_BLEND_OP_ADD;
  pd.SampleMask = UINT_MAX;
  pd.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  pd.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  pd.RasterizerState.DepthClipEnable = TRUE;
  pd.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  pd.NumRenderTargets = 1;
  pd.RTVFormats[0] = DXGI_FORMAT_R8G8B8A8_UNORM;
  pd.SampleDesc = {1, 0};
  ComPtr<ID3D12PipelineState> pipeline;
  ASSERT_EQ(device->CreateGraphicsPipelineState(&pd, IID_PPV_ARGS(&pipeline)), S_OK);

  // A root signature that leaves b0 unbound is refused with a reason.
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC partial = rd;
  // Starting one parameter later drops the constant buffer and keeps the constants at b1, so the
  // pixel shader's b0 has nothing behind it. The pipeline description is otherwise a copy of the
  // good one, which pins the refusal on the root signature.
  partial.Desc_1_1.NumParameters = 1;
  partial.Desc_1_1.pParameters = params + 1;
  auto small = rootSignature(partial);
  D3D12_GRAPHICS_PIPELINE_STATE_DESC bad = pd;
  bad.pRootSignature = small.Get();
  ComPtr<ID3D12PipelineState> refused;
  EXPECT_EQ(device->CreateGraphicsPipelineState(&bad, IID_PPV_ARGS(&refused)), E_INVALIDARG);

  auto target = make(D3D12_HEAP_TYPE_DEFAULT,
                     textureDesc(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET),
                     D3D12_RESOURCE_STATE_RENDER_TARGET);
  auto rtvs = heapOf(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, false);
  D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvs->GetCPUDescriptorHandleForHeapStart();
  device->CreateRenderTargetView(target.Get(), nullptr, rtv);
  // 256 bytes although the colour takes 16, because constant buffers in Direct3D 12 are placed and
  // sized in steps of 256. The buffer stays mapped during the draw, which is permitted for upload
  // heaps.
  auto constants = make(D3D12_HEAP_TYPE_UPLOAD, bufferDesc(256), D3D12_RESOURCE_STATE_GENERIC_READ);
  float* c = nullptr;
  ASSERT_EQ(constants->Map(0, nullptr, reinterpret_cast<void**>(&c)), S_OK);
  const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  memcpy(c, colour, sizeof colour);

  const float clear[4] = {0, 0, 1, 1};
  list->ClearRenderTargetView(rtv, clear, 0, nullptr);
  list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  // The root signature comes before the root arguments, since setting a different one discards the
  // arguments already bound.
  list->SetGraphicsRootSignature(root.Get());
  list->SetPipelineState(pipeline.Get());
  list->SetGraphicsRootConstantBufferView(0, constants->GetGPUVirtualAddress());
  const float shift[2] = {1.0f, 0.0f};  // half the target to the right: the left half keeps the clear
  // Parameter 1, two values, starting at the first. Unshifted, the corners are (-1, 1), (3, 1) and
  // (-1, -3), which covers the target. Adding 1 to x moves the left edge to 0 in clip space, which
  // is pixel 4 of 8.
  list->SetGraphicsRoot32BitConstants(1, 2, shift, 0);
  D3D12_VIEWPORT vp{0, 0, 8, 4, 0, 1};
  D3D12_RECT sc{0, 0, 8, 4};
  list->RSSetViewports(1, &vp);
  // The scissor test cannot be switched off in Direct3D 12, so without a rectangle the draw would
  // be clipped away entirely. The same goes for the viewport.
  list->RSSetScissorRects(1, &sc);
  list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  list->DrawInstanced(3, 1, 0, 0);
  run();
  std::vector<uint32_t> texels = readTexture(target.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET);
  // Red is the lowest byte. The colour 1, 0.5, 0, 1 gives FF, 80, 00, FF from red to alpha, as 0.5
  // * 255 = 127.5 rounds up to 128, hence 0xFF0080FF. The clear colour has blue and alpha full,
  // hence 0xFFFF0000.
  const uint32_t blue = 0xFFFF0000u, orange = 0xFF0080FFu;  // R8G8B8A8 read as little-endian words
  // The edge runs at x = 4, between the pixel centres 3.5 and 4.5, so no pixel's result hangs on a
  // tie-breaking rule.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(texels[y * 8 + x], x < 4 ? blue : orange) << x << "," << y;
}

TEST_F(D3D12, DispatchWritesThroughARootUnorderedAccessView) {
  auto cs = compile(R"(
    RWByteAddressBuffer output : register(u0);
    [numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID) { output.Store(id.x * 4, id.x * id.x); })",
                    "cs_5_0");
  auto root = uavRootSignature();
  D3D12_COMPUTE_PIPELINE_STATE_DESC pd{root.Get(), {cs->GetBufferPointer(), cs->GetBufferSize()}, 0, {}, {}};
  ComPtr<ID3D12PipelineState> pipeline;
  ASSERT_EQ(device->CreateComputePipelineState(&pd, IID_PPV_ARGS(&pipeline)), S_OK);
  // Two groups of four threads store one 4-byte word each, 8 * 4 = 32 bytes. The unordered access
  // flag is required for binding the buffer as a root view.
  auto buffer = make(D3D12_HEAP_TYPE_DEFAULT, bufferDesc(32, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                     D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  auto readback = make(D3D12_HEAP_TYPE_READBACK, bufferDesc(32), D3D12_RESOURCE_STATE_COPY_DEST);
  list->SetComputeRootSignature(root.Get());
  list->SetPipelineState(pipeline.Get());
  // A root view is bound by address, with no descriptor heap involved. It carries no size either,
  // so the shader's writes must stay within the buffer by themselves.
  list->SetComputeRootUnorderedAccessView(0, buffer->GetGPUVirtualAddress());
  list->Dispatch(2, 1, 1);
  D3D12_RESOURCE_BARRIER b =
      transition(buffer.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
  // Besides changing the state, the barrier orders the work: the dispatch's writes are finished
  // before the copy reads the buffer.
  list->ResourceBarrier(1, &b);
  list->CopyBufferRegion(readback.Get(), 0, buffer.Get(), 0, 32);
  run();
  uint32_t* out = nullptr;
  ASSERT_EQ(readback->Map(0, nullptr, reinterpret_cast<void**>(&out)), S_OK);
  // Thread 5 is the second thread of the second group and stores 25 at byte 20. Entries 4 to 7
  // hold their squares only if the thread ID runs on across groups.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], i * i);
}

TEST_F(D3D12, QueueWaitsHoldLaterWorkUntilTheFenceMoves) {
  ComPtr<ID3D12Fence> gate;
  ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&gate)), S_OK);
  // This wait is done by the queue and returns to the CPU at once. Everything submitted to the
  // queue afterwards stays behind it until the gate reaches 5.
  ASSERT_EQ(queue->Wait(gate.Get(), 5), S_OK);
  ASSERT_EQ(queue->Signal(fence.Get(), 1), S_OK);
  EXPECT_EQ(fence->GetCompletedValue(), 0u);  // held behind the wait
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(fence->SetEventOnCompletion(1, event), S_OK);
  // A timeout of 0 polls the event without blocking. It shows that registering for a value that
  // has not been reached does not set the event early.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_EQ(gate->Signal(5), S_OK);  // the CPU moves the gate; the held signal runs
  // There is no waiting between the gate's signal and this check, so the test relies on the held
  // signal having run by the time the CPU call returns.
  EXPECT_EQ(fence->GetCompletedValue(), 1u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(event);
}

TEST_F(D3D12, TimestampsAreNanosecondsInOrder) {
  ComPtr<ID3D12QueryHeap> queries;
  D3D12_QUERY_HEAP_DESC qd{D3D12_QUERY_HEAP_TYPE_TIMESTAMP, 2, 0};
  ASSERT_EQ(device->CreateQueryHeap(&qd, IID_PPV_ARGS(&queries)), S_OK);
  UINT64 frequency = 0;
  ASSERT_EQ(queue->GetTimestampFrequency(&frequency), S_OK);
  // One billion ticks per second makes a tick one nanosecond, so differences between timestamps
  // need no conversion.
  EXPECT_EQ(frequency, 1000000000u);
  auto readback = make(D3D12_HEAP_TYPE_READBACK, bufferDesc(16), D3D12_RESOURCE_STATE_COPY_DEST);
  // Timestamp queries have an end but no beginning. The results are not readable from the query
  // heap directly; they must be resolved into a buffer, 8 bytes apiece, which is why 16 bytes are
  // enough.
  list->EndQuery(queries.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 0);
  list->EndQuery(queries.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 1);
  list->ResolveQueryData(queries.Get(), D3D12_QUERY_TYPE_TIMESTAMP, 0, 2, readback.Get(), 0);
  run();
  uint64_t* t = nullptr;
  ASSERT_EQ(readback->Map(0, nullptr, reinterpret_cast<void**>(&t)), S_OK);
  EXPECT_GT(t[0], 0u);
  // Equal values are accepted, since two queries in a row may fall on the same tick. The order is
  // what matters.
  EXPECT_GE(t[1], t[0]);
}

TEST_F(D3D12, PipelineLibraryRoundTripsAndRefusesDamage) {
  auto cs =
      compile("RWByteAddressBuffer o : register(u0); [numthreads(1,1,1)] void main() { o.Store(0, 7); }", "cs_5_0");
  auto root = uavRootSignature();
  D3D12_COMPUTE_PIPELINE_STATE_DESC pd{root.Get(), {cs->GetBufferPointer(), cs->GetBufferSize()}, 0, {}, {}};
  ComPtr<ID3D12PipelineState> pipeline;
  ASSERT_EQ(device->CreateComputePipelineState(&pd, IID_PPV_ARGS(&pipeline)), S_OK);

  ComPtr<ID3D12PipelineLibrary> library;
  ASSERT_EQ(device->CreatePipelineLibrary(nullptr, 0, IID_PPV_ARGS(&library)), S_OK);
  ASSERT_EQ(library->StorePipeline(L"c0", pipeline.Get()), S_OK);
  // A name can be stored once. The second attempt is refused even though the pipeline is the same,
  // so an entry cannot be replaced by storing over it.
  EXPECT_EQ(library->StorePipeline(L"c0", pipeline.Get()), E_INVALIDARG);
  std::vector<uint8_t> bytes(library->GetSerializedSize());
  ASSERT_EQ(library->Serialize(bytes.data(), bytes.size()), S_OK);

  ComPtr<ID3D12PipelineLibrary> again;
  // The bytes live until the end of the test, longer than the library made from them, because
  // Direct3D 12 lets a library refer to the caller's memory instead of copying it.
  ASSERT_EQ(device->CreatePipelineLibrary(bytes.data(), bytes.size(), IID_PPV_ARGS(&again)), S_OK);
  ComPtr<ID3D12PipelineState> loaded;
  EXPECT_EQ(again->LoadComputePipeline(L"c0", &pd, IID_PPV_ARGS(&loaded)), S_OK);
  // An unknown name and a description that differs from the stored pipeline give the same error.
  // Callers are expected to create the pipeline in the ordinary way after either.
  EXPECT_EQ(again->LoadComputePipeline(L"c1", &pd, IID_PPV_ARGS(&loaded)), E_INVALIDARG);
  D3D12_COMPUTE_PIPELINE_STATE_DESC other = pd;
  other.Flags = D3D12_PIPELINE_STATE_FLAG_TOOL_DEBUG;
  EXPECT_EQ(again->LoadComputePipeline(L"c0", &other, IID_PPV_ARGS(&loaded)), E_INVALIDARG);

  // Flips one bit at the start, near the start, in the middle and in the last byte, each time in a
  // fresh copy. Damage must be noticed wherever it sits, and not just in the header.
  for (size_t at : {size_t(0), size_t(9), bytes.size() / 2, bytes.size() - 1}) {
    std::vector<uint8_t> damaged = bytes;
    damaged[at] ^= 0x40;
    ComPtr<ID3D12PipelineLibrary> refused;
    EXPECT_EQ(device->CreatePipelineLibrary(damaged.data(), damaged.size(), IID_PPV_ARGS(&refused)), E_INVALIDARG)
        << at;
  }
  EXPECT_EQ(device->CreatePipelineLibrary(bytes.data(), bytes.size() - 3, IID_PPV_ARGS(&again)), E_INVALIDARG);
}

TEST_F(D3D12, RemovedDeviceAnswersAsDocumented) {
  EXPECT_EQ(device->GetDeviceRemovedReason(), S_OK);
  device->RemoveDevice();
  EXPECT_EQ(device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);
  // All fences of a removed device jump to the highest value, so a thread waiting for some number
  // wakes up instead of blocking for good. A caller that reads this value should ask for the
  // removal reason before believing the work was done.
  EXPECT_EQ(fence->GetCompletedValue(), UINT64_MAX);
  EXPECT_EQ(queue->Signal(fence.Get(), 1), DXGI_ERROR_DEVICE_REMOVED);
  ComPtr<ID3D12Fence> another;
  EXPECT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&another)), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_FALSE(another);
}

// A removed device's fences complete everywhere: a Direct3D 11 context held
// behind a wait on a shared fence of the device goes on (and its device stays
// healthy) instead of timing out as hung.
TEST_F(D3D12, ARemovedDevicesSharedFenceReleasesDirect3D11Waits) {
  ComPtr<ID3D11Device> d11;
  ComPtr<ID3D11DeviceContext> context;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &d11,
                              nullptr, &context),
            S_OK);
  ComPtr<ID3D11Device5> d11five;
  // Opening shared fences needs the fifth version of the Direct3D 11 device interface, and waiting
  // on them the fourth version of the context.
  ASSERT_EQ(d11.As(&d11five), S_OK);
  ComPtr<ID3D12Fence> shared;
  // The fence must be created as shared to get a handle; an ordinary one is refused, as the next
  // test shows.
  ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(&shared)), S_OK);
  HANDLE handle = nullptr;
  ASSERT_EQ(device->CreateSharedHandle(shared.Get(), nullptr, GENERIC_ALL, nullptr, &handle), S_OK);
  ComPtr<ID3D11Fence> fence11;
  ASSERT_EQ(d11five->OpenSharedFence(handle, IID_PPV_ARGS(&fence11)), S_OK);
  // The handle serves just for opening. The fence opened from it keeps its own reference, so the
  // handle can be closed at once.
  CloseHandle(handle);
  ComPtr<ID3D11DeviceContext4> context4;
  ASSERT_EQ(context.As(&context4), S_OK);
  // No one signals 5 in this test. The wait can end only through the removal below, which takes
  // the fence to its highest value and so past 5.
  ASSERT_EQ(context4->Wait(fence11.Get(), 5), S_OK);
  ComPtr<ID3D11Fence> own;
  ASSERT_EQ(d11five->CreateFence(0, D3D11_FENCE_FLAG_NONE, IID_PPV_ARGS(&own)), S_OK);
  ASSERT_EQ(context4->Signal(own.Get(), 1), S_OK);  // held behind the wait
  EXPECT_EQ(own->GetCompletedValue(), 0u);
  device->RemoveDevice();
  EXPECT_EQ(fence11->GetCompletedValue(), UINT64_MAX);
  EXPECT_EQ(own->GetCompletedValue(), 1u) << "the held signal ran";
  // Pushes out whatever the context still holds before asking about its health, so a late failure
  // would be seen. The removal must stay with the Direct3D 12 device.
  context->Flush();
  EXPECT_EQ(d11->GetDeviceRemovedReason(), S_OK);
}

TEST_F(D3D12, SharedTexturesAndFencesReallyShareWithDirect3D11) {
  ComPtr<ID3D11Device> d11;
  ComPtr<ID3D11DeviceContext> context;
  ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &d11,
                              nullptr, &context),
            S_OK);
  ComPtr<ID3D11Device5> d11five;
  ASSERT_EQ(d11.As(&d11five), S_OK);

  // The shared heap flag is what allows a handle for the texture, and the render target flag has
  // to show up again as a bind flag on the Direct3D 11 side.
  auto texture = make(D3D12_HEAP_TYPE_DEFAULT,
                      textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET),
                      D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_HEAP_FLAG_SHARED);
  HANDLE handle = nullptr;
  ASSERT_EQ(device->CreateSharedHandle(texture.Get(), nullptr, GENERIC_ALL, nullptr, &handle), S_OK);
  ComPtr<ID3D11Texture2D> opened;
  ASSERT_EQ(d11five->OpenSharedResource1(handle, IID_PPV_ARGS(&opened)), S_OK);
  CloseHandle(handle);
  D3D11_TEXTURE2D_DESC td;
  opened->GetDesc(&td);
  EXPECT_EQ(td.Width, 4u);
  EXPECT_TRUE(td.BindFlags & D3D11_BIND_RENDER_TARGET);

  ComPtr<ID3D12Fence> shared;
  ASSERT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_SHARED, IID_PPV_ARGS(&shared)), S_OK);
  ASSERT_EQ(device->CreateSharedHandle(shared.Get(), nullptr, GENERIC_ALL, nullptr, &handle), S_OK);
  ComPtr<ID3D11Fence> fence11;
  ASSERT_EQ(d11five->OpenSharedFence(handle, IID_PPV_ARGS(&fence11)), S_OK);
  CloseHandle(handle);
  // An unshared fence has no handle.
  EXPECT_EQ(device->CreateSharedHandle(fence.Get(), nullptr, GENERIC_ALL, nullptr, &handle), E_INVALIDARG);

  // Direct3D 12 clears the texture and signals; Direct3D 11 waits on the fence
  // and reads the same memory.
  auto rtvs = heapOf(D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1, false);
  device->CreateRenderTargetView(texture.Get(), nullptr, rtvs->GetCPUDescriptorHandleForHeapStart());
  const float green[4] = {0, 1, 0, 1};
  list->ClearRenderTargetView(rtvs->GetCPUDescriptorHandleForHeapStart(), green, 0, nullptr);
  // Closed and executed by hand, not through run(), because the signal has to go to the shared
  // fence. The list stays closed afterwards.
  ASSERT_EQ(list->Close(), S_OK);
  ID3D12CommandList* lists[] = {list.Get()};
  queue->ExecuteCommandLists(1, lists);
  ASSERT_EQ(queue->Signal(shared.Get(), 3), S_OK);
  EXPECT_EQ(fence11->GetCompletedValue(), 3u);

  ComPtr<ID3D11DeviceContext4> context4;
  ASSERT_EQ(context.As(&context4), S_OK);
  ASSERT_EQ(context4->Wait(fence11.Get(), 3), S_OK);
  // The copy for the CPU has the same size and format as the shared texture. Staging textures may
  // have no bind flags, and the sharing flag must go as well, since this one is private to its
  // device.
  D3D11_TEXTURE2D_DESC sd = td;
  sd.Usage = D3D11_USAGE_STAGING;
  sd.BindFlags = 0;
  sd.MiscFlags = 0;
  sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;
  ASSERT_EQ(d11->CreateTexture2D(&sd, nullptr, &staging), S_OK);
  context->CopyResource(staging.Get(), opened.Get());
  D3D11_MAPPED_SUBRESOURCE m;
  ASSERT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
  uint32_t texel;
  // Row 3, column 3, which is 3 * 4 = 12 bytes into the row: the last texel of the 4x4 texture.
  // The clear must have reached the far corner. Green and alpha full make 0xFF00FF00.
  memcpy(&texel, static_cast<uint8_t*>(m.pData) + m.RowPitch * 3 + 12, 4);
  EXPECT_EQ(texel, 0xFF00FF00u);
  context->Unmap(staging.Get(), 0);

  // A Direct3D 11 signal moves the fence that Direct3D 12 sees.
  ASSERT_EQ(context4->Signal(fence11.Get(), 9), S_OK);
  EXPECT_EQ(shared->GetCompletedValue(), 9u);
}

// ---- acceleration structures -----------------------------------------------------

class D3D12Raytracing : public D3D12 {
 protected:
  // Has the shared SetUp make a device with raytracing tier 1.1 in place of the default one
  // without raytracing. The options are a static constant, so the returned pointer stays valid.
  const UlvoD3D12DeviceOptions* options() const override { return &kTier11; }
  static constexpr UlvoD3D12DeviceOptions kTier11{D3D12_RAYTRACING_TIER_1_1};

  // The bytes are copied during the call, so the source may be changed or freed afterwards. The
  // buffer is not unmapped, and a test can map it again to replace its contents.
  ComPtr<ID3D12Resource> upload(const void* bytes, size_t size) {
    auto r = make(D3D12_HEAP_TYPE_UPLOAD, bufferDesc(size), D3D12_RESOURCE_STATE_GENERIC_READ);
    void* p = nullptr;
    EXPECT_EQ(r->Map(0, nullptr, &p), S_OK);
    memcpy(p, bytes, size);
    return r;
  }
  // Buffers for acceleration structures are created in this state and keep it for life; Direct3D
  // 12 has no barrier into or out of it. Unordered access is required because builds write through
  // it.
  ComPtr<ID3D12Resource> structure(UINT64 size) {
    return make(D3D12_HEAP_TYPE_DEFAULT, bufferDesc(size, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                D3D12_RESOURCE_STATE_RAYTRACING_ACCELERATION_STRUCTURE);
  }
  // Reads floats from a buffer without a copy to a readback heap. The offset is in bytes but the
  // count is in floats, 4 bytes each. The work that fills the buffer must have been run before.
  std::vector<float> floats(ID3D12Resource* r, UINT64 offset, size_t count) {
    std::vector<float> out(count);
    EXPECT_EQ(UlvoD3D12ReadBuffer(r, offset, out.data(), count * 4), S_OK);
    return out;
  }
  // The first 32 bytes as eight words, the part in front of the triangles or instances. The fifth
  // word, index 4, goes up by one with an update.
  std::vector<uint32_t> header(ID3D12Resource* r) {
    std::vector<uint32_t> out(8);
    EXPECT_EQ(UlvoD3D12ReadBuffer(r, 0, out.data(), 32), S_OK);
    return out;
  }
};

TEST_F(D3D12, WithoutRaytracingNoStructureIsBuilt) {
  D3D12_FEATURE_DATA_D3D12_OPTIONS5 o{};
  ASSERT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &o, sizeof o), S_OK);
  EXPECT_EQ(o.RaytracingTier, D3D12_RAYTRACING_TIER_NOT_SUPPORTED);
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_INPUTS in{};
  in.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  in.NumDescs = 1;
  // Filled with ones so that the zero below proves the call wrote its answer. This local hides the
  // fixture's info queue of the same name.
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO info{1, 1, 1};
  device->GetRaytracingAccelerationStructurePrebuildInfo(&in, &info);
  EXPECT_EQ(info.ResultDataMaxSizeInBytes, 0u);
  ComPtr<ID3D12GraphicsCommandList4> list4;
  ASSERT_EQ(list.As(&list4), S_OK) << "the interface is there; the device refuses the build";
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
  build.Inputs = in;
  list4->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
  // The build was recorded by a call that returns nothing, so the refusal comes out when the list
  // is closed.
  EXPECT_EQ(list->Close(), E_INVALIDARG);
}

TEST_F(D3D12Raytracing, BuildsWriteTheTrianglesAndInstancesTheyRead) {
  D3D12_FEATURE_DATA_D3D12_OPTIONS5 o{};
  ASSERT_EQ(device->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &o, sizeof o), S_OK);
  EXPECT_EQ(o.RaytracingTier, D3D12_RAYTRACING_TIER_1_1);
  ComPtr<ID3D12GraphicsCommandList4> list4;
  ASSERT_EQ(list.As(&list4), S_OK);

  // Vertices of 20 bytes (position at 8); four 16-bit indices make one triangle
  // (the fourth is left over), and a second geometry's index 7 is past its 3 vertices.
  struct Vertex {
    // The padding puts the position at byte 8 of a 20-byte vertex. It is filled with nines, so a
    // build that ignored the start offset or the stride would pick up values the expected
    // triangles do not contain.
    float pad[2], position[3];
  };
  Vertex vertices[3] = {{{9, 9}, {0, 0, 0}}, {{9, 9}, {1, 0, 0}}, {{9, 9}, {0, 2, 0}}};
  const uint16_t indices[6] = {2, 1, 0, 1, 0, 7};
  auto vb = upload(vertices, sizeof vertices), ib = upload(indices, sizeof indices);
  D3D12_RAYTRACING_GEOMETRY_DESC g[2]{};
  for (auto& d : g) {
    d.Type = D3D12_RAYTRACING_GEOMETRY_TYPE_TRIANGLES;
    d.Triangles.VertexFormat = DXGI_FORMAT_R32G32B32_FLOAT;
    d.Triangles.IndexFormat = DXGI_FORMAT_R16_UINT;
    d.Triangles.VertexCount = 3;
    // The address points at the first position, not at the first vertex, and the stride leads from
    // there to the next position 20 bytes on.
    d.Triangles.VertexBuffer = {vb->GetGPUVirtualAddress() + 8, sizeof(Vertex)};
  }
  // Four indices make 4 / 3 = 1 triangle, from 2, 1, 0. The remainder is dropped and not treated
  // as an error.
  g[0].Triangles.IndexCount = 4;
  g[0].Triangles.IndexBuffer = ib->GetGPUVirtualAddress();
  g[1].Triangles.IndexCount = 3;
  // Six bytes are three 16-bit indices, so the second geometry reads 1, 0, 7. Index 7 lies beyond
  // the vertex count of 3.
  g[1].Triangles.IndexBuffer = ib->GetGPUVirtualAddress() + 6;
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC build{};
  build.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL;
  build.Inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_ALLOW_UPDATE;
  build.Inputs.NumDescs = 2;
  build.Inputs.pGeometryDescs = g;
  D3D12_RAYTRACING_ACCELERATION_STRUCTURE_PREBUILD_INFO sizes{};
  device->GetRaytracingAccelerationStructurePrebuildInfo(&build.Inputs, &sizes);
  // One triangle takes 9 floats or 36 bytes, so 32 + 72 = 104 bytes are needed, rounded up to the
  // 256-byte alignment of acceleration structures.
  EXPECT_EQ(sizes.ResultDataMaxSizeInBytes, 256u) << "32 + 2 x 36 rounded up";
  EXPECT_EQ(sizes.ScratchDataSizeInBytes, 256u);
  EXPECT_EQ(sizes.UpdateScratchDataSizeInBytes, 256u);
  auto bottom = structure(sizes.ResultDataMaxSizeInBytes);
  auto scratch = make(D3D12_HEAP_TYPE_DEFAULT, bufferDesc(256, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS),
                      D3D12_RESOURCE_STATE_COMMON);
  build.DestAccelerationStructureData = bottom->GetGPUVirtualAddress();
  build.ScratchAccelerationStructureData = scratch->GetGPUVirtualAddress();
  list4->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
  run();
  EXPECT_EQ(header(bottom.Get()), (std::vector<uint32_t>{ULVO_D3D12_STRUCTURE_MAGIC, 1, 2, 1, 0, 0, 0, 0}));
  // The corners are stored in index order, so vertex 2 comes first: (0, 2, 0), then (1, 0, 0) and
  // (0, 0, 0). The second triangle follows at 32 + 36 = 68.
  EXPECT_EQ(floats(bottom.Get(), 32, 9), (std::vector<float>{0, 2, 0, 1, 0, 0, 0, 0, 0}));
  // NaN in the position is how Direct3D 12 marks a triangle as inactive. It does not compare equal
  // to itself, so a comparison with an expected vector would fail even for the right result.
  for (float f : floats(bottom.Get(), 68, 9)) EXPECT_TRUE(std::isnan(f)) << "index 7 makes the triangle inactive";

  // An update in place reads the moved vertex and counts itself.
  vertices[2].position[1] = 5;
  void* p = nullptr;
  ASSERT_EQ(vb->Map(0, nullptr, &p), S_OK);
  // Rewriting the upload buffer is in order here because run() has waited for the build that read
  // it.
  memcpy(p, vertices, sizeof vertices);
  build.Inputs.Flags |= D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE;
  // Source and destination are the same, so the update overwrites the structure in place. The flag
  // that allows updates is kept from the first build, which keeps later updates possible.
  build.SourceAccelerationStructureData = build.DestAccelerationStructureData;
  list4->BuildRaytracingAccelerationStructure(&build, 0, nullptr);
  run();
  EXPECT_EQ(header(bottom.Get())[4], 1u);
  // Vertex 2 is the triangle's first corner, so its new height is the second float after the
  // 32-byte header.
  EXPECT_EQ(floats(bottom.Get(), 32, 2)[1], 5.0f);

  // The top level holds the instance descriptions it read.
  D3D12_RAYTRACING_INSTANCE_DESC instances[2]{};
  for (uint32_t i = 0; i < 2; ++i) {
    instances[i].Transform[0][0] = instances[i].Transform[1][1] = instances[i].Transform[2][2] = 1;
    // The transform is three rows of four, with the translation in the last column: an identity
    // moved by 3 along x for the first instance and by 4 for the second. Distinct values show
    // whether the two were mixed up.
    instances[i].Transform[0][3] = float(i + 3);
    instances[i].InstanceID = i;
    instances[i].InstanceMask = 0xFF;
    instances[i].AccelerationStructure = bottom->GetGPUVirtualAddress();
  }
  auto descs = upload(instances, sizeof instances);
  D3D12_BUILD_RAYTRACING_ACCELERATION_STRUCTURE_DESC top{};
  top.Inputs.Type = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL;
  top.Inputs.NumDescs = 2;
  top.Inputs.InstanceDescs = descs->GetGPUVirtualAddress();
  device->GetRaytracingAccelerationStructurePrebuildInfo(&top.Inputs, &sizes);
  // Two instance descriptions of 64 bytes give 32 + 128 = 160, again rounded up to 256.
  EXPECT_EQ(sizes.ResultDataMaxSizeInBytes, 256u) << "32 + 2 x 64 rounded up";
  EXPECT_EQ(sizes.UpdateScratchDataSizeInBytes, 0u) << "built without updates";
  auto tlas = structure(sizes.ResultDataMaxSizeInBytes);
  top.DestAccelerationStructureData = tlas->GetGPUVirtualAddress();
  // The scratch buffer from the bottom level is used again. The builds are in separate runs, so
  // they cannot overlap in it.
  top.ScratchAccelerationStructureData = scratch->GetGPUVirtualAddress();
  list4->BuildRaytracingAccelerationStructure(&top, 0, nullptr);
  run();
  EXPECT_EQ(header(tlas.Get()), (std::vector<uint32_t>{ULVO_D3D12_STRUCTURE_MAGIC, 0, 2, 0, 0, 0, 0, 0}));
  D3D12_RAYTRACING_INSTANCE_DESC read[2];
  ASSERT_EQ(UlvoD3D12ReadBuffer(tlas.Get(), 32, read, sizeof read), S_OK);
  EXPECT_EQ(memcmp(read, instances, sizeof read), 0);
  // Both bottom-level builds read index 7 and warned about it once. The top-level build adds
  // nothing, so the number is still 2 here and serves as the base for the check after the refused
  // update.
  EXPECT_EQ(messages(D3D12_MESSAGE_ID_UNKNOWN).size(), 2u) << "only the inactive triangle's warning, at each build";

  // An update of a structure built without updates is refused at execution, and leaves it.
  top.Inputs.Flags = D3D12_RAYTRACING_ACCELERATION_STRUCTURE_BUILD_FLAG_PERFORM_UPDATE;
  top.SourceAccelerationStructureData = top.DestAccelerationStructureData;
  list4->BuildRaytracingAccelerationStructure(&top, 0, nullptr);
  run();
  // The list closed and ran without an error, because whether the source allows updates is known
  // only when the build executes. The unchanged count shows that the structure was not touched,
  // and one more message reports why.
  EXPECT_EQ(header(tlas.Get())[4], 0u);
  EXPECT_EQ(messages(D3D12_MESSAGE_ID_UNKNOWN).size(), 3u);
  // The structure is 256 bytes long and the read would end at 250 + 7 = 257, one byte too far.
  EXPECT_EQ(UlvoD3D12ReadBuffer(tlas.Get(), 250, read, 7), E_INVALIDARG) << "past the end";
}

// Each of four threads counts ten loop steps of `step` (0: the loop never ends).
const char* kStepsD3D12 = R"(
RWByteAddressBuffer output : register(u0);
cbuffer C : register(b0) { uint step; };
[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  uint n = 0;
  for (uint i = 0; i < 10; i += step) n += 1;
  output.Store(id.x * 4, n);
})";
// The same loop over a structured buffer, which is indexed by element, where the byte-address
// buffer above needs id.x * 4. With a step of 1 the count is 10; with 0 the counter i stays below
// 10 forever.
const char* kStepsD3D11 = R"(
RWStructuredBuffer<uint> output : register(u0);
cbuffer C : register(b0) { uint step; };
[numthreads(4, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  uint n = 0;
  for (uint i = 0; i < 10; i += step) n += 1;
  output[id.x] = n;
})";

// The four counts from a new Direct3D 12 device, with the device; none when it was removed.
std::vector<uint32_t> stepsOnANewD3D12Device(uint32_t step, ComPtr<ID3D12Device>& device) {
  // EXPECT is used throughout, as googletest's ASSERT cannot leave a function that returns a
  // value. Early returns of an empty vector take its place where going on would mean using a null
  // object.
  EXPECT_EQ(UlvoD3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, nullptr, IID_PPV_ARGS(&device)), S_OK);
  if (!device) return {};
  D3D12_ROOT_PARAMETER1 params[2] = {};
  params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_UAV;
  params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
  // Register b0, space 0, one value: the step. Parameter 0 needs no more than its type, since zero
  // already means u0.
  params[1].Constants = {0, 0, 1};
  D3D12_VERSIONED_ROOT_SIGNATURE_DESC rd{};
  rd.Version = D3D_ROOT_SIGNATURE_VERSION_1_1;
  rd.Desc_1_1 = {2, params, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ComPtr<ID3DBlob> blob, errors;
  ComPtr<ID3D12RootSignature> root;
  EXPECT_EQ(D3D12SerializeVersionedRootSignature(&rd, &blob, &errors), S_OK);
  EXPECT_EQ(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(), IID_PPV_ARGS(&root)), S_OK);
  auto cs = compile(kStepsD3D12, "cs_5_0");
  D3D12_COMPUTE_PIPELINE_STATE_DESC pd{root.Get(), {cs->GetBufferPointer(), cs->GetBufferSize()}, 0, {}, {}};
  ComPtr<ID3D12PipelineState> pipeline;
  EXPECT_EQ(device->CreateComputePipelineState(&pd, IID_PPV_ARGS(&pipeline)), S_OK);
  ComPtr<ID3D12Resource> buffer, readback;
  D3D12_HEAP_PROPERTIES gpu = heap(D3D12_HEAP_TYPE_DEFAULT), cpu = heap(D3D12_HEAP_TYPE_READBACK);
  const D3D12_RESOURCE_DESC bd = bufferDesc(16, D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS), rbd = bufferDesc(16);
  EXPECT_EQ(device->CreateCommittedResource(&gpu, D3D12_HEAP_FLAG_NONE, &bd, D3D12_RESOURCE_STATE_UNORDERED_ACCESS,
                                            nullptr, IID_PPV_ARGS(&buffer)),
            S_OK);
  EXPECT_EQ(device->CreateCommittedResource(&cpu, D3D12_HEAP_FLAG_NONE, &rbd, D3D12_RESOURCE_STATE_COPY_DEST, nullptr,
                                            IID_PPV_ARGS(&readback)),
            S_OK);
  D3D12_COMMAND_QUEUE_DESC q{D3D12_COMMAND_LIST_TYPE_DIRECT, 0, D3D12_COMMAND_QUEUE_FLAG_NONE, 0};
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12Fence> fence;
  EXPECT_EQ(device->CreateCommandQueue(&q, IID_PPV_ARGS(&queue)), S_OK);
  EXPECT_EQ(device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&allocator)), S_OK);
  // The pipeline is given as the list's initial state, so no separate call binds it before the
  // dispatch.
  EXPECT_EQ(device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocator.Get(), pipeline.Get(),
                                      IID_PPV_ARGS(&list)),
            S_OK);
  EXPECT_EQ(device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence)), S_OK);
  if (!list || !fence || !readback) return {};
  list->SetComputeRootSignature(root.Get());
  list->SetComputeRootUnorderedAccessView(0, buffer->GetGPUVirtualAddress());
  list->SetComputeRoot32BitConstant(1, step, 0);
  list->Dispatch(1, 1, 1);
  D3D12_RESOURCE_BARRIER b =
      transition(buffer.Get(), D3D12_RESOURCE_STATE_UNORDERED_ACCESS, D3D12_RESOURCE_STATE_COPY_SOURCE);
  list->ResourceBarrier(1, &b);
  list->CopyBufferRegion(readback.Get(), 0, buffer.Get(), 0, 16);
  EXPECT_EQ(list->Close(), S_OK);
  ID3D12CommandList* lists[] = {list.Get()};
  queue->ExecuteCommandLists(1, lists);
  // A removed device refuses the signal, and its fences count as complete.
  if (SUCCEEDED(queue->Signal(fence.Get(), 1))) {
    EXPECT_EQ(fence->SetEventOnCompletion(1, nullptr), S_OK);
  }
  // Asked after the wait, when the dispatch has either finished or cost the device its life. The
  // empty result tells the caller about the removal, and the device itself stays in the caller's
  // pointer so that its reason can be read.
  if (FAILED(device->GetDeviceRemovedReason())) return {};
  std::vector<uint32_t> counts(4);
  void* p = nullptr;
  EXPECT_EQ(readback->Map(0, nullptr, &p), S_OK);
  if (p) memcpy(counts.data(), p, 16);
  return counts;
}

// The same from a new Direct3D 11 device.
std::vector<uint32_t> stepsOnANewD3D11Device(uint32_t step, ComPtr<ID3D11Device>& device) {
  ComPtr<ID3D11DeviceContext> context;
  EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, &device,
                              nullptr, &context),
            S_OK);
  if (!device) return {};
  auto cs = compile(kStepsD3D11, "cs_5_0");
  ComPtr<ID3D11ComputeShader> shader;
  EXPECT_EQ(device->CreateComputeShader(cs->GetBufferPointer(), cs->GetBufferSize(), nullptr, &shader), S_OK);
  // 16 bytes with a stride of 4 make four elements, one per thread. The unordered access view over
  // them uses the UNKNOWN format, as structured buffers have a stride instead of a format.
  D3D11_BUFFER_DESC od{16, D3D11_USAGE_DEFAULT, D3D11_BIND_UNORDERED_ACCESS, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED,
                       4};
  D3D11_BUFFER_DESC cd{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  D3D11_BUFFER_DESC sd{16, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
  // Constant buffers come in multiples of 16 bytes, so the one value that the shader reads is
  // padded with three zeros.
  const uint32_t constants[4] = {step, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA init{constants, 0, 0};
  ComPtr<ID3D11Buffer> output, cb, staging;
  EXPECT_EQ(device->CreateBuffer(&od, nullptr, &output), S_OK);
  EXPECT_EQ(device->CreateBuffer(&cd, &init, &cb), S_OK);
  EXPECT_EQ(device->CreateBuffer(&sd, nullptr, &staging), S_OK);
  D3D11_UNORDERED_ACCESS_VIEW_DESC ud{};
  ud.Format = DXGI_FORMAT_UNKNOWN, ud.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
  ud.Buffer = {0, 4, 0};
  ComPtr<ID3D11UnorderedAccessView> uav;
  EXPECT_EQ(device->CreateUnorderedAccessView(output.Get(), &ud, &uav), S_OK);
  if (!shader || !uav || !cb || !staging) return {};
  context->CSSetShader(shader.Get(), nullptr, 0);
  context->CSSetUnorderedAccessViews(0, 1, uav.GetAddressOf(), nullptr);
  context->CSSetConstantBuffers(0, 1, cb.GetAddressOf());
  context->Dispatch(1, 1, 1);
  // Checked straight after the dispatch, before the copy and the map, so a removed device leads to
  // the empty result and not to a failed Map.
  if (FAILED(device->GetDeviceRemovedReason())) return {};
  context->CopyResource(staging.Get(), output.Get());
  D3D11_MAPPED_SUBRESOURCE m{};
  EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
  std::vector<uint32_t> counts(4);
  if (m.pData) memcpy(counts.data(), m.pData, 16);
  context->Unmap(staging.Get(), 0);
  return counts;
}

// Both kinds share one soft GPU: a shader that never ends removes its own
// device as hung, and devices of either kind made next, while it is still
// held, run at once and stay healthy.
TEST(SharedSoftGpu, AHungDeviceGoesAloneAndNewDevicesOfEitherKindWorkAtOnce) {
  // Lowers the shader budget for the length of the test, so that the endless loop is given up
  // quickly while ten steps still fit. The destructor puts it back to 0 on any way out, including
  // an ASSERT that leaves the test early; otherwise later tests would run with the small budget.
  struct SmallShaderBudget {
    SmallShaderBudget() { ulvo::d3d11::soft::setShaderBudget(20000); }
    ~SmallShaderBudget() { ulvo::d3d11::soft::setShaderBudget(0); }
  } budget;
  const std::vector<uint32_t> ten(4, 10);
  for (const bool hangD3D12 : {false, true}) {
    SCOPED_TRACE(hangD3D12 ? "hung on Direct3D 12" : "hung on Direct3D 11");
    // Declared inside the loop, so the hung device is held while both new ones are made and used,
    // and all of them are released before the other kind takes its turn.
    ComPtr<ID3D12Device> hung12, next12;
    ComPtr<ID3D11Device> hung11, next11;
    if (hangD3D12) {
      // A step of 0 never ends. The empty result and the HUNG reason must come together: the first
      // could also stem from a failed setup, the second names the cause.
      EXPECT_TRUE(stepsOnANewD3D12Device(0, hung12).empty());
      ASSERT_TRUE(hung12);
      EXPECT_EQ(hung12->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_HUNG);
    } else {
      EXPECT_TRUE(stepsOnANewD3D11Device(0, hung11).empty());
      ASSERT_TRUE(hung11);
      EXPECT_EQ(hung11->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_HUNG);
    }
    // Both kinds are tried after either hang, so the four combinations are covered. Four counts of
    // 10 show that the work really ran to its end.
    EXPECT_EQ(stepsOnANewD3D12Device(1, next12), ten);
    EXPECT_EQ(stepsOnANewD3D11Device(1, next11), ten);
    ASSERT_TRUE(next12 && next11);
    EXPECT_EQ(next12->GetDeviceRemovedReason(), S_OK);
    EXPECT_EQ(next11->GetDeviceRemovedReason(), S_OK);
  }
}

}  // namespace
