// The Direct3D 11 stand-in's resource half, seen through the platform API:
// devices, formats and staging round trips, copies, shared handles across
// devices, fences, queries, device removal, DXGI adapters, the executor seam,
// and bad calls answering with the documented results.
#include <d3d11_4.h>
#include <d3d11_standin.h>
#include <d3d11sdklayers.h>
#include <dxgi1_6.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "d3d11_executor.h"
#include "d3dcore.h"

using Microsoft::WRL::ComPtr;

namespace {

// One device together with its immediate context, held as the interfaces that carry the fence
// calls: CreateFence and OpenSharedFence on the device, Signal and Wait on the context. Both
// members own a reference, so dropping a Device releases the context first and then the device.
struct Device {
  ComPtr<ID3D11Device5> device;
  ComPtr<ID3D11DeviceContext4> context;
};

// Asks for exactly feature level 11_0 through a one-entry list, then queries the newer interfaces
// from the base ones that D3D11CreateDevice returns. The checks are EXPECT and not ASSERT because
// ASSERT needs a function that returns void. Tests that read the info queue must pass the debug
// flag, since a plain device refuses that interface.
Device makeDevice(UINT flags = D3D11_CREATE_DEVICE_BGRA_SUPPORT) {
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_0;
  HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, flags, &level, 1, D3D11_SDK_VERSION,
                                 &device, nullptr, &context);
  EXPECT_EQ(hr, S_OK);
  Device made;
  EXPECT_EQ(device.As(&made.device), S_OK);
  EXPECT_EQ(context.As(&made.context), S_OK);
  return made;
}

// Fills in one mip, one slice and one sample, and leaves the rest to the arguments. Nothing is
// validated here, because the refusal tests use it to build bad descriptions; tests that need mips
// or slices change MipLevels and ArraySize on the result.
D3D11_TEXTURE2D_DESC textureDesc(UINT width, UINT height, DXGI_FORMAT format, D3D11_USAGE usage = D3D11_USAGE_DEFAULT,
                                 UINT bind = D3D11_BIND_SHADER_RESOURCE, UINT cpu = 0, UINT misc = 0) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  // A zeroed description would leave the sample count at 0, which is not a legal count, so the
  // single sample has to be set explicitly.
  desc.SampleDesc.Count = 1;
  desc.Usage = usage;
  desc.BindFlags = bind;
  desc.CPUAccessFlags = cpu;
  desc.MiscFlags = misc;
  return desc;
}

// Keeps size, mip count, slices and format, because CopyResource needs two resources of the same
// shape. Bind and misc flags are cleared since a staging texture with either kind of flag is
// refused, as the table in BadCallsAreRefusedWithoutHarm shows for shader-resource binding and for
// sharing.
D3D11_TEXTURE2D_DESC stagingOf(ID3D11Texture2D* texture) {
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  desc.MiscFlags = 0;
  return desc;
}

// Reads subresource 0 of a texture through a staging copy, rows tightly packed.
std::vector<uint8_t> readBack(const Device& d, ID3D11Texture2D* texture, UINT rowBytes, UINT rows) {
  // For block-compressed formats rowBytes and rows count blocks, not texels: a 24x12 BC1 texture
  // is read as 3 rows of 48 bytes. The copy goes through staging because a default-usage texture
  // cannot be mapped.
  D3D11_TEXTURE2D_DESC desc = stagingOf(texture);
  ComPtr<ID3D11Texture2D> staging;
  EXPECT_EQ(d.device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
  d.context->CopyResource(staging.Get(), texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  EXPECT_EQ(d.context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  // Widening before the multiplication keeps the byte count from wrapping in 32 bits. The vector
  // starts zeroed, so if Map gives no pointer the caller compares against zeros and fails there
  // instead of reading through null.
  std::vector<uint8_t> bytes(size_t(rowBytes) * rows);
  // Rows are copied one at a time because the mapped pitch may be larger than the packed row; a
  // BC3 row of 400 bytes, for example, takes 512 bytes in this memory layout. One large memcpy
  // would carry the padding into the result.
  if (mapped.pData)
    for (UINT row = 0; row < rows; ++row)
      std::memcpy(bytes.data() + size_t(row) * rowBytes,
                  static_cast<uint8_t*>(mapped.pData) + size_t(row) * mapped.RowPitch, rowBytes);
  d.context->Unmap(staging.Get(), 0);
  return bytes;
}

// Byte i is i * 7 + seed modulo 256, so seed 5 gives 5, 12, 19 and so on. As 7 is odd, the values
// repeat only after 256 bytes, which makes a row read at a wrong pitch show up: a slip of 16 bytes
// changes every value by 112. Different seeds give data that differs in every byte.
std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + seed);
  return bytes;
}

// Returns the newest stored message as its own string, or an empty string when none is stored. The
// device must be a debug device, because the queue is used without checking that the query
// succeeded.
std::string lastMessage(ID3D11Device* device) {
  ComPtr<ID3D11InfoQueue> queue;
  device->QueryInterface(__uuidof(ID3D11InfoQueue), reinterpret_cast<void**>(queue.GetAddressOf()));
  UINT64 count = queue->GetNumStoredMessages();
  if (count == 0) return {};
  // The first GetMessage call, with a null message, asks for the byte size; the second fills a
  // buffer of that size. The index count - 1 is safe from wrapping because a count of 0 has
  // returned above.
  SIZE_T size = 0;
  queue->GetMessage(count - 1, nullptr, &size);
  // D3D11_MESSAGE holds a pointer and a size, so the buffer is made of 64-bit words to get the
  // alignment it needs. The size is rounded up: 61 bytes become 8 words, or 64 bytes.
  std::vector<uint64_t> storage((size + 7) / 8);
  auto* message = reinterpret_cast<D3D11_MESSAGE*>(storage.data());
  EXPECT_EQ(queue->GetMessage(count - 1, message, &size), S_OK);
  // The description text lies in the same buffer as the message, so it has to be copied into the
  // returned string before storage is destroyed.
  return message->pDescription;
}

TEST(D3D11Device, CreationAnswersLevelsFlagsAndOutputsAsDocumented) {
  struct Case {
    std::vector<D3D_FEATURE_LEVEL> levels;  // empty: the default list
    HRESULT result;
    // The level the call should report. For the refused case it is 0, the value the local variable
    // starts with, so the check holds as long as a failed call writes no real level.
    D3D_FEATURE_LEVEL chosen;
  } cases[] = {
      {{}, S_OK, D3D_FEATURE_LEVEL_11_0},
      {{D3D_FEATURE_LEVEL_10_1}, S_OK, D3D_FEATURE_LEVEL_10_1},
      {{D3D_FEATURE_LEVEL_12_0, D3D_FEATURE_LEVEL_11_1}, S_OK, D3D_FEATURE_LEVEL_11_1},
      {{D3D_FEATURE_LEVEL_12_0}, E_INVALIDARG, D3D_FEATURE_LEVEL(0)},
  };
  // The list is read in order and the first level the device supports is taken: with 12_0 followed
  // by 11_1 the answer is 11_1. A list holding 12_0 alone leaves nothing to choose and is refused.
  for (const Case& c : cases) {
    ComPtr<ID3D11Device> device;
    D3D_FEATURE_LEVEL chosen{};
    // An empty vector is passed as a null pointer with count 0, which is how the API is asked for
    // its default list. That list yields 11_0 here, not 11_1, although 11_1 is granted when it is
    // named.
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_BGRA_SUPPORT,
                                   c.levels.empty() ? nullptr : c.levels.data(), UINT(c.levels.size()),
                                   D3D11_SDK_VERSION, &device, &chosen, nullptr);
    EXPECT_EQ(hr, c.result);
    EXPECT_EQ(chosen, c.chosen);
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(device->GetFeatureLevel(), c.chosen);
      EXPECT_EQ(device->GetCreationFlags(), UINT(D3D11_CREATE_DEVICE_BGRA_SUPPORT));
      EXPECT_EQ(device->GetDeviceRemovedReason(), S_OK);
    }
  }
  ComPtr<ID3D11Device> device;
  // D3D11_SDK_VERSION is 7, so passing 6 tests the version check while the other arguments stay
  // valid.
  EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, 6, &device, nullptr, nullptr),
            E_INVALIDARG);
  // With no device, level or context requested the call only runs its checks, and success is
  // reported as S_FALSE instead of S_OK.
  EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION, nullptr,
                              nullptr, nullptr),
            S_FALSE);
  ComPtr<IDXGIFactory1> factory;
  ComPtr<IDXGIAdapter1> adapter;
  ASSERT_EQ(CreateDXGIFactory1(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  ASSERT_EQ(factory->EnumAdapters1(0, &adapter), S_OK);
  // An explicit adapter must come with D3D_DRIVER_TYPE_UNKNOWN, because the adapter already
  // settles the driver. The same adapter is therefore refused with HARDWARE here and accepted with
  // UNKNOWN in the next call.
  EXPECT_EQ(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                              &device, nullptr, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(D3D11CreateDevice(adapter.Get(), D3D_DRIVER_TYPE_UNKNOWN, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                              &device, nullptr, nullptr),
            S_OK);
}

// Exercises the comparison operators of ComPtr between two devices, between two owners of one
// device, and against null. Other tests compare ComPtr values directly, for instance with nullptr
// after a refused creation, so their checks depend on these operators comparing the stored
// pointers.
TEST(D3D11Device, ComPtrsCompareByTheirInterfacePointers) {
  Device a = makeDevice();
  Device b = makeDevice();
  ASSERT_TRUE(a.device && b.device);
  EXPECT_FALSE(a.device == b.device);
  EXPECT_TRUE(a.device != b.device);
  ComPtr<ID3D11Device5> again = a.device;
  EXPECT_TRUE(again == a.device);
  ComPtr<ID3D11Device5> none;
  EXPECT_TRUE(none == nullptr);
  EXPECT_TRUE(a.device != nullptr);
  EXPECT_FALSE(none == a.device);
}

TEST(D3D11Device, OnlyDebugDevicesAnswerTheInfoQueueWhichRecordsBadCalls) {
  Device plain = makeDevice();
  ComPtr<ID3D11InfoQueue> queue;
  // GetAddressOf does not release what the ComPtr holds. Using the same variable again for the
  // debug device is correct because this failed query leaves it empty.
  EXPECT_EQ(plain.device->QueryInterface(__uuidof(ID3D11InfoQueue), reinterpret_cast<void**>(queue.GetAddressOf())),
            E_NOINTERFACE);

  Device debug = makeDevice(D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_DEBUG);
  ASSERT_EQ(debug.device->QueryInterface(__uuidof(ID3D11InfoQueue), reinterpret_cast<void**>(queue.GetAddressOf())),
            S_OK);
  // The flag stays on for the rest of the test, so the refused creation below runs with
  // break-on-error set and must still return its result to the caller.
  EXPECT_EQ(queue->SetBreakOnSeverity(D3D11_MESSAGE_SEVERITY_ERROR, TRUE), S_OK);
  EXPECT_TRUE(queue->GetBreakOnSeverity(D3D11_MESSAGE_SEVERITY_ERROR));
  // Muting stops the text going to the debug output but not the storing of messages, which the
  // counts below rely on.
  queue->SetMuteDebugOutput(TRUE);
  EXPECT_EQ(queue->GetNumStoredMessages(), 0u);
  // A width of 0 is the single mistake in this description, so the one stored message can be
  // matched against its exact text.
  D3D11_TEXTURE2D_DESC desc = textureDesc(0, 4, DXGI_FORMAT_B8G8R8A8_UNORM);
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(debug.device->CreateTexture2D(&desc, nullptr, &texture), E_INVALIDARG);
  EXPECT_EQ(queue->GetNumStoredMessages(), 1u);
  EXPECT_EQ(lastMessage(debug.device.Get()), "CreateTexture2D: a size is 0");
  // The message API's size protocol: ask, then fetch; a short buffer is refused.
  SIZE_T size = 0;
  ASSERT_EQ(queue->GetMessage(0, nullptr, &size), S_OK);
  // Two 64-bit words are 16 bytes, less than the fixed part of D3D11_MESSAGE, so the call has to
  // answer DXGI_ERROR_MORE_DATA rather than write a partial message.
  std::vector<uint64_t> small(2);
  SIZE_T shortSize = 16;
  EXPECT_EQ(queue->GetMessage(0, reinterpret_cast<D3D11_MESSAGE*>(small.data()), &shortSize), DXGI_ERROR_MORE_DATA);
  // One message is stored, so 0 is the sole valid index and 5 lies past the end.
  EXPECT_EQ(queue->GetMessage(5, nullptr, &size), E_INVALIDARG);
}

// Formats the engine, the renderer and the GPU interface create: each survives
// an upload, a copy to staging and a read-back byte for byte.
TEST(D3D11Resources, EveryUsedFormatRoundTripsThroughStaging) {
  // The side of a block in texels is 1 for plain formats and 4 for the BC ones, so one formula
  // gives row size and row count for both kinds.
  struct Case {
    DXGI_FORMAT format;
    UINT bytesPerBlock;
    UINT block;
  } cases[] = {
      {DXGI_FORMAT_B8G8R8A8_UNORM, 4, 1},
      {DXGI_FORMAT_R8G8B8A8_UNORM, 4, 1},
      {DXGI_FORMAT_R8G8B8A8_TYPELESS, 4, 1},
      {DXGI_FORMAT_R8G8B8A8_SNORM, 4, 1},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, 8, 1},
      {DXGI_FORMAT_R16G16B16A16_UNORM, 8, 1},
      {DXGI_FORMAT_R16G16B16A16_TYPELESS, 8, 1},
      {DXGI_FORMAT_R32G32B32A32_FLOAT, 16, 1},
      {DXGI_FORMAT_R32G32B32A32_UINT, 16, 1},
      {DXGI_FORMAT_R32G32_FLOAT, 8, 1},
      {DXGI_FORMAT_R16G16_UNORM, 4, 1},
      {DXGI_FORMAT_R32_UINT, 4, 1},
      {DXGI_FORMAT_R32_FLOAT, 4, 1},
      {DXGI_FORMAT_R16_FLOAT, 2, 1},
      {DXGI_FORMAT_R16_UINT, 2, 1},
      {DXGI_FORMAT_R8_UNORM, 1, 1},
      {DXGI_FORMAT_BC1_UNORM, 8, 4},
      {DXGI_FORMAT_BC2_UNORM, 16, 4},
      {DXGI_FORMAT_BC3_UNORM, 16, 4},
      {DXGI_FORMAT_BC7_UNORM, 16, 4},
  };
  Device d = makeDevice();
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.format));
    // Both sizes are multiples of 4, so the BC formats divide into whole blocks. BC1 gives 24 / 4
    // * 8 = 48 bytes in 3 rows, and a four-byte format gives 96 bytes in 12 rows. These rows are
    // shorter than 256 bytes, so the round trip also covers padding in the mapped memory.
    const UINT width = 24, height = 12;
    UINT rowBytes = width / c.block * c.bytesPerBlock, rows = height / c.block;
    std::vector<uint8_t> source = pattern(size_t(rowBytes) * rows, uint8_t(c.format));
    D3D11_SUBRESOURCE_DATA initial{source.data(), rowBytes, 0};
    D3D11_TEXTURE2D_DESC desc = textureDesc(width, height, c.format);
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(d.device->CreateTexture2D(&desc, &initial, &texture), S_OK);
    EXPECT_EQ(readBack(d, texture.Get(), rowBytes, rows), source);
    // The same again through UpdateSubresource with a padded source pitch.
    std::vector<uint8_t> padded(size_t(rowBytes + 8) * rows, 0xEE), expected = pattern(source.size(), 99);
    // Eight bytes of 0xEE follow each source row, and an upload that ignored the given pitch would
    // bring them into the texture. The expected data uses seed 99, while the first upload was
    // seeded with the format number, of which the nearest is BC7_UNORM at 98. A format numbered 99
    // added to the table would make the two uploads equal and hide an update that did nothing.
    for (UINT row = 0; row < rows; ++row)
      std::memcpy(padded.data() + size_t(row) * (rowBytes + 8), expected.data() + size_t(row) * rowBytes, rowBytes);
    d.context->UpdateSubresource(texture.Get(), 0, nullptr, padded.data(), rowBytes + 8, 0);
    EXPECT_EQ(readBack(d, texture.Get(), rowBytes, rows), expected);
  }
}

TEST(D3D11Resources, MemoryLayoutIsTheDocumentedOne) {
  Device d = makeDevice();
  D3D11_TEXTURE2D_DESC desc = textureDesc(100, 40, DXGI_FORMAT_BC3_UNORM);
  desc.MipLevels = 0;  // full chain: 100x40 down to 1x1 is 7 levels
  desc.ArraySize = 2;
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(d.device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  // Reads the description back into the same variable, replacing the requested mip count of 0 with
  // the count the device worked out. The sizes run 100, 50, 25, 12, 6, 3, 1, which is 7 levels.
  texture->GetDesc(&desc);
  EXPECT_EQ(desc.MipLevels, 7u);
  ulvo::d3dcore::Resource* memory = ulvo::d3d11::coreResource(texture.Get());
  ASSERT_NE(memory, nullptr);
  // Two slices of 7 mips make 14 subresources, numbered mip first and then slice.
  ASSERT_EQ(memory->subresourceCount(), 14u);
  const auto& top = memory->layout(0);
  EXPECT_EQ(top.rowPitch, 512u);  // 25 blocks of 16 bytes, rounded up to 256
  EXPECT_EQ(top.rows, 10u);
  // The index is mip + slice * mip count, so mip 1 of slice 1 is 1 + 1 * 7 = 8. That mip is 50x20
  // texels, hence 20 / 4 = 5 rows of blocks.
  const auto& second = memory->layout(D3D11CalcSubresource(1, 1, 7));
  EXPECT_EQ(second.mip, 1u);
  EXPECT_EQ(second.arraySlice, 1u);
  EXPECT_EQ(second.width, 50u);
  EXPECT_EQ(second.rows, 5u);
  // Each subresource must begin at or after the end of the one before it, so that writing one
  // cannot spill into the next. Gaps are allowed, since the starts may be aligned.
  for (UINT i = 1; i < memory->subresourceCount(); ++i)
    EXPECT_GE(memory->layout(i).offset, memory->layout(i - 1).offset + memory->layout(i - 1).depthPitch);
  EXPECT_EQ(memory->layout(0).offset % ulvo::d3dcore::kSubresourceAlignment, 0u);
}

TEST(D3D11Resources, CopySubresourceRegionMovesABoxBetweenMipsAndSlices) {
  Device d = makeDevice();
  D3D11_TEXTURE2D_DESC desc = textureDesc(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM);
  // The mips are 8x8 and 4x4, and with two slices the four subresources are 0 and 1 for the first
  // slice, 2 and 3 for the second.
  desc.MipLevels = 2;
  desc.ArraySize = 2;
  ComPtr<ID3D11Texture2D> source, target;
  ASSERT_EQ(d.device->CreateTexture2D(&desc, nullptr, &source), S_OK);
  ASSERT_EQ(d.device->CreateTexture2D(&desc, nullptr, &target), S_OK);
  std::vector<uint8_t> texels = pattern(8 * 8 * 4, 1);
  d.context->UpdateSubresource(source.Get(), 0, nullptr, texels.data(), 8 * 4, 0);
  // A box is left, top, front, right, bottom, back, with the last three exclusive, so this one
  // takes x 2 to 3 and y 3 to 4.
  D3D11_BOX box{2, 3, 0, 4, 5, 1};  // 2x2 texels at (2,3)
  // Mip 1 of slice 1 is 1 + 1 * 2 = 3. Source and target differ in both mip and slice, so a copy
  // that mixed up either index would land in the wrong place.
  UINT targetSub = D3D11CalcSubresource(1, 1, 2);
  d.context->CopySubresourceRegion(target.Get(), targetSub, 1, 2, 0, source.Get(), 0, &box);

  // The staging texture copies the full mip and slice layout of the target, which lets targetSub
  // address the same subresource in both.
  D3D11_TEXTURE2D_DESC stagingDesc = stagingOf(target.Get());
  ComPtr<ID3D11Texture2D> staging;
  ASSERT_EQ(d.device->CreateTexture2D(&stagingDesc, nullptr, &staging), S_OK);
  d.context->CopyResource(staging.Get(), target.Get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(d.context->Map(staging.Get(), targetSub, D3D11_MAP_READ, 0, &mapped), S_OK);
  auto* mip = static_cast<uint8_t*>(mapped.pData);
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) {
      // The 2x2 box lands at (1,2), so it covers x 1 to 2 and y 2 to 3 of the 4x4 mip.
      bool inside = x >= 1 && x < 3 && y >= 2 && y < 4;
      for (UINT c = 0; c < 4; ++c) {
        // Subtracting the target corner (1,2) and adding the source corner (2,3) maps a target
        // texel to its origin: target (1,2) reads source (2,3), at byte (3 * 8 + 2) * 4 = 104. The
        // zeros expected outside rely on a texture made without initial data starting out cleared.
        uint8_t expected = inside ? texels[((y - 2 + 3) * 8 + (x - 1 + 2)) * 4 + c] : 0;
        EXPECT_EQ(mip[y * mapped.RowPitch + x * 4 + c], expected) << x << "," << y;
      }
    }
  d.context->Unmap(staging.Get(), targetSub);
}

// Small mips of block-compressed textures are whole blocks: uploads and copies
// may name the block-aligned box, as the GPU interface does.
TEST(D3D11Resources, BlockCompressedMipsTakeBlockAlignedBoxes) {
  Device d = makeDevice();
  D3D11_TEXTURE2D_DESC desc = textureDesc(8, 8, DXGI_FORMAT_BC7_UNORM);
  desc.MipLevels = 3;  // 8x8, 4x4, 2x2 (one block)
  ComPtr<ID3D11Texture2D> texture, copy;
  ASSERT_EQ(d.device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  ASSERT_EQ(d.device->CreateTexture2D(&desc, nullptr, &copy), S_OK);
  std::vector<uint8_t> block = pattern(16, 33);
  // Mip 2 is 2x2 texels but is stored as one 4x4 block, so this box reaches past the mip's texel
  // size while staying inside its memory. One BC7 block is 16 bytes, which is why both pitches in
  // the upload are 16.
  D3D11_BOX padded{0, 0, 0, 4, 4, 1};
  d.context->UpdateSubresource(texture.Get(), 2, &padded, block.data(), 16, 16);
  d.context->CopySubresourceRegion(copy.Get(), 2, 0, 0, 0, texture.Get(), 2, &padded);
  // The other permitted form: the box stops at the real 2x2 edge of the mip. It still moves the
  // complete block, which fills the single block of the 4x4 mip 1.
  D3D11_BOX edge{0, 0, 0, 2, 2, 1};
  d.context->CopySubresourceRegion(copy.Get(), 1, 0, 0, 0, texture.Get(), 2, &edge);
  // Reads the memory behind the texture directly, with no staging copy. The pointer is borrowed
  // from the texture, so copy has to stay alive while it is used.
  ulvo::d3dcore::Resource* memory = ulvo::d3d11::coreResource(copy.Get());
  EXPECT_EQ(std::memcmp(memory->subresourceData(2), block.data(), 16), 0);
  EXPECT_EQ(std::memcmp(memory->subresourceData(1), block.data(), 16), 0);
  // The left edge at 1 is not a multiple of the block size 4, and data for part of a block cannot
  // be placed. The upload has to leave the earlier block untouched.
  D3D11_BOX offBlock{1, 0, 0, 4, 4, 1};
  std::vector<uint8_t> other = pattern(16, 1);
  d.context->UpdateSubresource(copy.Get(), 2, &offBlock, other.data(), 16, 16);  // refused: not on a block edge
  EXPECT_EQ(std::memcmp(memory->subresourceData(2), block.data(), 16), 0);
}

TEST(D3D11Resources, BuffersRoundTripAndDynamicBuffersMapForWriting) {
  Device d = makeDevice();
  std::vector<uint8_t> bytes = pattern(64, 5);
  D3D11_BUFFER_DESC desc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA initial{bytes.data(), 0, 0};
  ComPtr<ID3D11Buffer> buffer, staging, dynamic;
  ASSERT_EQ(d.device->CreateBuffer(&desc, &initial, &buffer), S_OK);
  // For a buffer the box counts bytes along x, with y and z fixed at 0 to 1. This one replaces
  // bytes 8 to 15, and the pitches play no part.
  D3D11_BOX box{8, 0, 0, 16, 1, 1};
  const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  d.context->UpdateSubresource(buffer.Get(), 0, &box, eight, 0, 0);
  // Applies the same edit to the expected bytes, so the comparison below checks the replaced range
  // and also that the bytes around it survived.
  std::memcpy(bytes.data() + 8, eight, 8);
  D3D11_BUFFER_DESC stagingDesc{64, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
  ASSERT_EQ(d.device->CreateBuffer(&stagingDesc, nullptr, &staging), S_OK);
  d.context->CopyResource(staging.Get(), buffer.Get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  ASSERT_EQ(d.context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  EXPECT_EQ(std::memcmp(mapped.pData, bytes.data(), 64), 0);
  EXPECT_EQ(mapped.RowPitch, 64u);
  d.context->Unmap(staging.Get(), 0);

  // A dynamic buffer created with write access alone may be mapped with WRITE_DISCARD, but a READ
  // map goes against its CPU access and is refused.
  D3D11_BUFFER_DESC dynamicDesc{256, D3D11_USAGE_DYNAMIC, D3D11_BIND_CONSTANT_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
  ASSERT_EQ(d.device->CreateBuffer(&dynamicDesc, nullptr, &dynamic), S_OK);
  EXPECT_EQ(d.context->Map(dynamic.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
  d.context->Unmap(dynamic.Get(), 0);
  EXPECT_EQ(d.context->Map(dynamic.Get(), 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
}

// Bad calls answer with the documented result (or, for void calls, do nothing
// and record a message) and never touch memory outside the resources.
TEST(D3D11Resources, BadCallsAreRefusedWithoutHarm) {
  Device d = makeDevice(D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_DEBUG);
  ComPtr<ID3D11InfoQueue> queue;
  d.device->QueryInterface(__uuidof(ID3D11InfoQueue), reinterpret_cast<void**>(queue.GetAddressOf()));
  // The debug device is used for its message count, which is the one sign that a void call was
  // refused; muting keeps the many expected messages out of the debug output.
  queue->SetMuteDebugOutput(TRUE);

  // Each entry breaks one creation rule, and its text is printed on failure to tell which. For a
  // new entry, keep the other fields valid, as any earlier check that also answers E_INVALIDARG
  // would hide the rule being tested.
  struct TextureCase {
    const char* what;
    D3D11_TEXTURE2D_DESC desc;
  } textures[] = {
      {"zero width", textureDesc(0, 4, DXGI_FORMAT_R8G8B8A8_UNORM)},
      {"above the size limit", textureDesc(16385, 4, DXGI_FORMAT_R8G8B8A8_UNORM)},
      {"unknown format", textureDesc(4, 4, DXGI_FORMAT_UNKNOWN)},
      {"staging with bind flags", textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_STAGING,
                                              D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_READ)},
      {"staging without CPU access", textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_STAGING, 0, 0)},
      {"default with CPU access",
       textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, 0, D3D11_CPU_ACCESS_READ)},
      {"immutable without data", textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_IMMUTABLE)},
      {"render target of BC", textureDesc(4, 4, DXGI_FORMAT_BC1_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET)},
      {"BC size not a multiple of 4", textureDesc(6, 4, DXGI_FORMAT_BC7_UNORM)},
      {"depth-stencil of a colour format",
       textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_DEPTH_STENCIL)},
      {"NT handle without SHARED",
       textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, 0, 0, D3D11_RESOURCE_MISC_SHARED_NTHANDLE)},
      {"shared staging", textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ,
                                     D3D11_RESOURCE_MISC_SHARED)},
  };
  // A new ComPtr per case makes the null check meaningful: a refused creation must not hand out an
  // object.
  for (auto& c : textures) {
    ComPtr<ID3D11Texture2D> texture;
    EXPECT_EQ(d.device->CreateTexture2D(&c.desc, nullptr, &texture), E_INVALIDARG) << c.what;
    EXPECT_EQ(texture, nullptr) << c.what;
  }
  // A 4x4 texture has the levels 4, 2 and 1, so 3 is the largest mip count and 4 is one too many.
  auto mips = textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
  mips.MipLevels = 4;  // 4x4 has 3 levels
  ComPtr<ID3D11Texture2D> texture;
  EXPECT_EQ(d.device->CreateTexture2D(&mips, nullptr, &texture), E_INVALIDARG);
  EXPECT_EQ(d.device->CreateTexture2D(nullptr, nullptr, &texture), E_INVALIDARG);
  auto valid = textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(d.device->CreateTexture2D(&valid, nullptr, nullptr), S_FALSE);  // checks only

  // In order: no bytes; 20 bytes, which is not a multiple of 16 as a constant buffer needs; a
  // constant buffer combined with another binding; 64 bytes in structures of 12, which do not
  // divide evenly; a dynamic buffer asking for CPU reads; and a render-target buffer.
  D3D11_BUFFER_DESC buffers[] = {
      {0, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0},
      {20, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0},
      {64, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER | D3D11_BIND_VERTEX_BUFFER, 0, 0, 0},
      {64, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 12},
      {64, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_READ, 0, 0},
      {64, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET, 0, 0, 0},
  };
  for (auto& desc : buffers) {
    ComPtr<ID3D11Buffer> buffer;
    EXPECT_EQ(d.device->CreateBuffer(&desc, nullptr, &buffer), E_INVALIDARG) << desc.ByteWidth;
  }

  // Maps: of a default texture, out of range, against the CPU access, twice.
  auto def = textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
  // Staging with write access alone, so that the refused READ map below fails for its access and
  // not for its usage.
  auto writeOnly = textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_WRITE);
  ComPtr<ID3D11Texture2D> gpuOnly, staging;
  ASSERT_EQ(d.device->CreateTexture2D(&def, nullptr, &gpuOnly), S_OK);
  ASSERT_EQ(d.device->CreateTexture2D(&writeOnly, nullptr, &staging), S_OK);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  EXPECT_EQ(d.context->Map(gpuOnly.Get(), 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
  EXPECT_EQ(d.context->Map(staging.Get(), 1, D3D11_MAP_WRITE, 0, &mapped), E_INVALIDARG);
  EXPECT_EQ(d.context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), E_INVALIDARG);
  EXPECT_EQ(d.context->Map(staging.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), E_INVALIDARG);
  EXPECT_EQ(d.context->Map(staging.Get(), 0, D3D11_MAP_WRITE, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(d.context->Map(nullptr, 0, D3D11_MAP_WRITE, 0, &mapped), E_INVALIDARG);
  ASSERT_EQ(d.context->Map(staging.Get(), 0, D3D11_MAP_WRITE, 0, &mapped), S_OK);
  // Writes 16 bytes, the first row of the 4x4 texture, without touching the padding after it. The
  // value marks the staging texture, so that a refused copy that ran anyway would change the
  // destination visibly.
  std::memset(mapped.pData, 0xAB, 4 * 4);
  // The subresource is still mapped from the successful call above, and a second map before Unmap
  // is refused.
  EXPECT_EQ(d.context->Map(staging.Get(), 0, D3D11_MAP_WRITE, 0, &mapped), E_INVALIDARG);
  d.context->Unmap(staging.Get(), 0);
  d.context->Unmap(staging.Get(), 0);  // not mapped: a message, nothing else

  // Void calls with bad arguments leave the destination as it was.
  std::vector<uint8_t> texels = pattern(4 * 4 * 4, 3);
  // A valid upload gives the destination known contents; the final read-back compares against them
  // after the run of refused calls.
  d.context->UpdateSubresource(gpuOnly.Get(), 0, nullptr, texels.data(), 16, 0);
  // The refused creations and maps above may have stored messages, so the check below uses the
  // difference from this count.
  UINT64 before = queue->GetNumStoredMessages();
  // The right and bottom edges at 6 lie outside the 4x4 source, although the box starts inside it.
  D3D11_BOX outside{2, 2, 0, 6, 6, 1};
  d.context->CopySubresourceRegion(gpuOnly.Get(), 0, 0, 0, 0, staging.Get(), 0, &outside);
  d.context->CopySubresourceRegion(gpuOnly.Get(), 0, 3, 3, 0, staging.Get(), 0, nullptr);  // does not fit
  d.context->CopySubresourceRegion(gpuOnly.Get(), 7, 0, 0, 0, staging.Get(), 0, nullptr);
  d.context->UpdateSubresource(gpuOnly.Get(), 9, nullptr, texels.data(), 16, 0);
  // Five texels do not fit the width of 4. The box fails on its own size, as subresource 0 exists
  // and the source pointer is good.
  D3D11_BOX tooWide{0, 0, 0, 5, 1, 1};
  d.context->UpdateSubresource(gpuOnly.Get(), 0, &tooWide, texels.data(), 16, 0);
  // Source and destination are the same resource, which CopyResource does not allow.
  d.context->CopyResource(gpuOnly.Get(), gpuOnly.Get());
  ComPtr<ID3D11Texture2D> other;
  auto otherDesc = textureDesc(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
  ASSERT_EQ(d.device->CreateTexture2D(&otherDesc, nullptr, &other), S_OK);
  d.context->CopyResource(gpuOnly.Get(), other.Get());
  auto floatDesc = textureDesc(4, 4, DXGI_FORMAT_R32_FLOAT);
  ASSERT_EQ(d.device->CreateTexture2D(&floatDesc, nullptr, &other), S_OK);
  d.context->CopyResource(gpuOnly.Get(), other.Get());  // another format family
  d.context->CopyResource(gpuOnly.Get(), nullptr);
  // Nine calls were refused: three region copies, two updates, and four CopyResource calls for the
  // same resource, another size, another format and a null source. One message each is expected,
  // so adding a bad call above means raising this number.
  EXPECT_EQ(queue->GetNumStoredMessages() - before, 9u);
  EXPECT_EQ(readBack(d, gpuOnly.Get(), 16, 4), texels);
}

TEST(D3D11Shared, LegacyAndNtHandlesShowTheSameMemoryOnASecondDevice) {
  Device a = makeDevice(), b = makeDevice();
  // The same steps run for both kinds of sharing, with the misc flags alone deciding which handle
  // call works and which must fail.
  for (UINT misc :
       {UINT(D3D11_RESOURCE_MISC_SHARED), UINT(D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE)}) {
    bool nt = misc & D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
    SCOPED_TRACE(nt ? "NT handle" : "legacy handle");
    auto desc = textureDesc(16, 8, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT,
                            D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE, 0, misc);
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(a.device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    ComPtr<IDXGIResource1> dxgi;
    ASSERT_EQ(texture.As(&dxgi), S_OK);
    HANDLE handle = nullptr;
    if (nt) {
      // A texture made for NT handles refuses the legacy getter, and the other branch checks the
      // reverse. The two refusals use different codes: DXGI_ERROR_INVALID_CALL here and
      // E_INVALIDARG there.
      EXPECT_EQ(dxgi->GetSharedHandle(&handle), DXGI_ERROR_INVALID_CALL);
      ASSERT_EQ(
          dxgi->CreateSharedHandle(nullptr, DXGI_SHARED_RESOURCE_READ | DXGI_SHARED_RESOURCE_WRITE, nullptr, &handle),
          S_OK);
    } else {
      EXPECT_EQ(dxgi->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle), E_INVALIDARG);
      ASSERT_EQ(dxgi->GetSharedHandle(&handle), S_OK);
    }
    ASSERT_NE(handle, nullptr);
    ComPtr<ID3D11Texture2D> opened, wrongKind;
    // Each handle kind opens only through its own call.
    if (nt) {
      EXPECT_EQ(b.device->OpenSharedResource(handle, __uuidof(ID3D11Texture2D),
                                             reinterpret_cast<void**>(wrongKind.GetAddressOf())),
                E_INVALIDARG);
      ASSERT_EQ(b.device->OpenSharedResource1(handle, __uuidof(ID3D11Texture2D),
                                              reinterpret_cast<void**>(opened.GetAddressOf())),
                S_OK);
      EXPECT_TRUE(CloseHandle(handle));  // the opened texture keeps the memory
    } else {
      EXPECT_EQ(b.device->OpenSharedResource1(handle, __uuidof(ID3D11Texture2D),
                                              reinterpret_cast<void**>(wrongKind.GetAddressOf())),
                E_INVALIDARG);
      ASSERT_EQ(b.device->OpenSharedResource(handle, __uuidof(ID3D11Texture2D),
                                             reinterpret_cast<void**>(opened.GetAddressOf())),
                S_OK);
    }
    D3D11_TEXTURE2D_DESC seen;
    opened->GetDesc(&seen);
    EXPECT_EQ(seen.Width, 16u);
    EXPECT_EQ(seen.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(seen.MiscFlags, misc);
    ComPtr<ID3D11Device> owner;
    opened->GetDevice(&owner);
    // The opened texture belongs to the device that opened it, not to the one that created the
    // memory. The pointer is converted to the base interface first so that both sides have the
    // same type.
    EXPECT_EQ(owner.Get(), static_cast<ID3D11Device*>(b.device.Get()));

    std::vector<uint8_t> texels = pattern(16 * 8 * 4, nt ? 1 : 2);
    a.context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), 16 * 4, 0);
    // The upload goes through the first device and the read-back through the second, so equal
    // bytes show that both textures use one memory and that opening did not make a copy.
    EXPECT_EQ(readBack(b, opened.Get(), 16 * 4, 8), texels);
    // And back: what the second device writes, the first sees.
    std::vector<uint8_t> back = pattern(texels.size(), 77);
    b.context->UpdateSubresource(opened.Get(), 0, nullptr, back.data(), 16 * 4, 0);
    EXPECT_EQ(readBack(a, texture.Get(), 16 * 4, 8), back);
  }
}

TEST(D3D11Shared, HandlesThatAreNotLiveSharedHandlesAreRefused) {
  Device a = makeDevice();
  int notAHandle = 0;
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ComPtr<ID3D11Texture2D> opened;
  // The values are null, the address of a local variable, a live handle to an object of the wrong
  // type, and INVALID_HANDLE_VALUE. All three opening calls must turn each one down, which also
  // leaves opened empty for the later steps.
  for (HANDLE handle : {HANDLE(nullptr), HANDLE(&notAHandle), event, INVALID_HANDLE_VALUE}) {
    EXPECT_EQ(a.device->OpenSharedResource(handle, __uuidof(ID3D11Texture2D),
                                           reinterpret_cast<void**>(opened.GetAddressOf())),
              E_INVALIDARG);
    EXPECT_EQ(a.device->OpenSharedResource1(handle, __uuidof(ID3D11Texture2D),
                                            reinterpret_cast<void**>(opened.GetAddressOf())),
              E_INVALIDARG);
    ComPtr<ID3D11Fence> fence;
    EXPECT_EQ(a.device->OpenSharedFence(handle, __uuidof(ID3D11Fence), reinterpret_cast<void**>(fence.GetAddressOf())),
              E_INVALIDARG);
  }
  CloseHandle(event);

  // A closed NT handle and the legacy handle of a released texture are gone.
  auto desc = textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0,
                          D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE);
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(a.device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  ComPtr<IDXGIResource1> dxgi;
  texture.As(&dxgi);
  HANDLE nt = nullptr;
  ASSERT_EQ(dxgi->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &nt), S_OK);
  CloseHandle(nt);
  // The texture is still alive through texture and dxgi, so the refusal comes from the closed
  // handle and not from missing memory.
  EXPECT_EQ(
      a.device->OpenSharedResource1(nt, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(opened.GetAddressOf())),
      E_INVALIDARG);
  desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
  ComPtr<ID3D11Texture2D> legacyTexture;
  ASSERT_EQ(a.device->CreateTexture2D(&desc, nullptr, &legacyTexture), S_OK);
  ComPtr<IDXGIResource> legacy;
  legacyTexture.As(&legacy);
  HANDLE global = nullptr;
  ASSERT_EQ(legacy->GetSharedHandle(&global), S_OK);
  // Both pointers hold a reference to the same texture, so both must go before it is released. The
  // legacy handle does not keep it alive, unlike the NT case, where the opened texture was used
  // after its handle was closed.
  legacy.Reset();
  legacyTexture.Reset();
  EXPECT_EQ(
      a.device->OpenSharedResource(global, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(opened.GetAddressOf())),
      E_INVALIDARG);
  // A host that closes a legacy handle by mistake harms nothing else.
  ASSERT_EQ(a.device->CreateTexture2D(&desc, nullptr, &legacyTexture), S_OK);
  legacyTexture.As(&legacy);
  ASSERT_EQ(legacy->GetSharedHandle(&global), S_OK);
  CloseHandle(global);
  HANDLE nextNt = nullptr;
  // Created right after the legacy handle was closed, so that the new handle may take the same
  // address. If the legacy texture closed its handle again on release, it would then destroy this
  // one, and the opening below would fail.
  ASSERT_EQ(dxgi->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &nextNt), S_OK);
  legacy.Reset();
  legacyTexture.Reset();  // must not close the NT handle that may sit at the freed address
  EXPECT_EQ(
      a.device->OpenSharedResource1(nextNt, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(opened.GetAddressOf())),
      S_OK);
  CloseHandle(nextNt);
  desc.MiscFlags = 0;
  ComPtr<ID3D11Texture2D> unshared;
  ASSERT_EQ(a.device->CreateTexture2D(&desc, nullptr, &unshared), S_OK);
  // The pointer was reset above, so it can take the new texture. Without a sharing flag there is
  // no handle to return and the getter answers DXGI_ERROR_INVALID_CALL.
  unshared.As(&legacy);
  EXPECT_EQ(legacy->GetSharedHandle(&global), DXGI_ERROR_INVALID_CALL);
}

TEST(D3D11Fences, ASharedFenceSignalsAcrossDevicesAndSetsEvents) {
  Device a = makeDevice(), b = makeDevice();
  ComPtr<ID3D11Fence> fence, unshared, opened;
  ASSERT_EQ(a.device->CreateFence(0, D3D11_FENCE_FLAG_SHARED, __uuidof(ID3D11Fence),
                                  reinterpret_cast<void**>(fence.GetAddressOf())),
            S_OK);
  ASSERT_EQ(a.device->CreateFence(0, D3D11_FENCE_FLAG_NONE, __uuidof(ID3D11Fence),
                                  reinterpret_cast<void**>(unshared.GetAddressOf())),
            S_OK);
  HANDLE handle = nullptr;
  // A fence can be shared only if it was created with the SHARED flag; the refused call leaves
  // handle null for the real one that follows.
  EXPECT_EQ(unshared->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle), E_INVALIDARG);
  ASSERT_EQ(fence->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle), S_OK);
  ASSERT_EQ(b.device->OpenSharedFence(handle, __uuidof(ID3D11Fence), reinterpret_cast<void**>(opened.GetAddressOf())),
            S_OK);
  CloseHandle(handle);

  ASSERT_EQ(a.context->Signal(fence.Get(), 5), S_OK);
  // Both fence objects show one counter: the value signalled through the first device is visible
  // at once through the second.
  EXPECT_EQ(opened->GetCompletedValue(), 5u);

  // An auto-reset event: each successful wait clears it, so the later check for the value already
  // passed cannot succeed on the signal left over from 7.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_EQ(opened->SetEventOnCompletion(7, event), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  // A value of 6 is below the awaited 7, so the event must stay unset. The zero timeout turns each
  // wait into a poll of its current state.
  ASSERT_EQ(a.context->Signal(fence.Get(), 6), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
  ASSERT_EQ(a.context->Signal(fence.Get(), 7), S_OK);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ASSERT_EQ(opened->SetEventOnCompletion(3, event), S_OK);  // already passed: set at once
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  EXPECT_EQ(opened->SetEventOnCompletion(9, nullptr), E_INVALIDARG);
  CloseHandle(event);

  // A GPU-side wait on the second device holds its later work until another
  // thread's signal arrives.
  std::thread signaller([&] {
    while (opened->GetCompletedValue() < 8) std::this_thread::yield();  // the waiter's own marker
    a.context->Signal(fence.Get(), 9);
  });
  // The marker 8 goes out before the wait is queued and starts the other thread, which then
  // signals 9. Whether 9 arrives before or after Wait is called, the wait can be met, so the test
  // does not depend on timing.
  b.context->Signal(opened.Get(), 8);
  EXPECT_EQ(b.context->Wait(opened.Get(), 9), S_OK);
  // Joining comes before the final value is read, so the signal of 9 has certainly been made. It
  // also ends the thread before the fences and devices it captured by reference are destroyed.
  signaller.join();
  EXPECT_EQ(fence->GetCompletedValue(), 9u);
  EXPECT_EQ(b.device->GetDeviceRemovedReason(), S_OK);
  EXPECT_EQ(b.context->Signal(nullptr, 1), E_INVALIDARG);
}

// Work behind a GPU-side wait on a fence that has not got there is held in
// order, with the data it was given, and runs when the fence is signalled.
TEST(D3D11Fences, CommandsAfterAnUnmetWaitAreHeldUntilTheSignal) {
  Device a = makeDevice(), b = makeDevice();
  // gate holds back the first device and is opened on the second as gateOnB; done is signalled
  // behind the held work, so its value shows whether that work has run.
  ComPtr<ID3D11Fence> gate, gateOnB, done;
  ASSERT_EQ(a.device->CreateFence(0, D3D11_FENCE_FLAG_SHARED, __uuidof(ID3D11Fence),
                                  reinterpret_cast<void**>(gate.GetAddressOf())),
            S_OK);
  ASSERT_EQ(a.device->CreateFence(0, D3D11_FENCE_FLAG_NONE, __uuidof(ID3D11Fence),
                                  reinterpret_cast<void**>(done.GetAddressOf())),
            S_OK);
  HANDLE handle = nullptr;
  ASSERT_EQ(gate->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle), S_OK);
  ASSERT_EQ(b.device->OpenSharedFence(handle, __uuidof(ID3D11Fence), reinterpret_cast<void**>(gateOnB.GetAddressOf())),
            S_OK);
  CloseHandle(handle);
  auto desc = textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
  ComPtr<ID3D11Texture2D> texture, staging;
  ASSERT_EQ(a.device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  auto stagingDesc = stagingOf(texture.Get());
  ASSERT_EQ(a.device->CreateTexture2D(&stagingDesc, nullptr, &staging), S_OK);
  D3D11_QUERY_DESC eventDesc{D3D11_QUERY_EVENT, 0};
  ComPtr<ID3D11Query> event;
  ASSERT_EQ(a.device->CreateQuery(&eventDesc, &event), S_OK);

  D3D11_QUERY_DESC disjointDesc{D3D11_QUERY_TIMESTAMP_DISJOINT, 0};
  ComPtr<ID3D11Query> disjoint;
  ASSERT_EQ(a.device->CreateQuery(&disjointDesc, &disjoint), S_OK);
  ASSERT_EQ(a.context->Wait(gate.Get(), 1), S_OK);  // returns at once: the wait is the GPU's
  // The disjoint interval begins and ends behind the wait as well, so its result must be withheld
  // until the signal, just like the event query's.
  a.context->Begin(disjoint.Get());
  a.context->End(disjoint.Get());
  // texels keeps the expected bytes while sent plays the caller's buffer, which is wiped right
  // after the upload. Had the held command kept just a pointer, the texture would receive zeros.
  std::vector<uint8_t> texels = pattern(64, 21), sent = texels;
  a.context->UpdateSubresource(texture.Get(), 0, nullptr, sent.data(), 16, 0);
  std::fill(sent.begin(), sent.end(), 0);  // the caller's memory is its own again
  a.context->CopyResource(staging.Get(), texture.Get());
  a.context->End(event.Get());
  ASSERT_EQ(a.context->Signal(done.Get(), 1), S_OK);

  BOOL finished = FALSE;
  D3D11_QUERY_DATA_TIMESTAMP_DISJOINT interval{};
  // S_FALSE means that the result is not ready yet, which is not an error. The unchanged value of
  // done confirms that the commands behind the wait have not run.
  EXPECT_EQ(a.context->GetData(event.Get(), &finished, sizeof finished, 0), S_FALSE);
  EXPECT_EQ(a.context->GetData(disjoint.Get(), &interval, sizeof interval, 0), S_FALSE);
  EXPECT_EQ(done->GetCompletedValue(), 0u);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // The flag is essential here: a blocking map would wait for the held copy, while the signal that
  // frees it is sent further down by this same thread.
  EXPECT_EQ(a.context->Map(staging.Get(), 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &mapped),
            DXGI_ERROR_WAS_STILL_DRAWING);

  // The other device's signal releases the held work on its own thread.
  ASSERT_EQ(b.context->Signal(gateOnB.Get(), 1), S_OK);
  // Read without any waiting: when Signal returns on the second device, the held commands, up to
  // and including the signal of done, have already run.
  EXPECT_EQ(done->GetCompletedValue(), 1u);
  EXPECT_EQ(a.context->GetData(event.Get(), &finished, sizeof finished, 0), S_OK);
  EXPECT_TRUE(finished);
  EXPECT_EQ(a.context->GetData(disjoint.Get(), &interval, sizeof interval, 0), S_OK);
  ASSERT_EQ(a.context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
  for (UINT row = 0; row < 4; ++row)
    EXPECT_EQ(std::memcmp(static_cast<uint8_t*>(mapped.pData) + row * mapped.RowPitch, texels.data() + row * 16, 16),
              0);
  a.context->Unmap(staging.Get(), 0);
}

TEST(D3D11Queries, TimestampsAndDisjointIntervalsAnswerAsDocumented) {
  Device d = makeDevice();
  D3D11_QUERY_DESC disjointDesc{D3D11_QUERY_TIMESTAMP_DISJOINT, 0}, stampDesc{D3D11_QUERY_TIMESTAMP, 0};
  ComPtr<ID3D11Query> disjoint, begin, end;
  ASSERT_EQ(d.device->CreateQuery(&disjointDesc, &disjoint), S_OK);
  ASSERT_EQ(d.device->CreateQuery(&stampDesc, &begin), S_OK);
  ASSERT_EQ(d.device->CreateQuery(&stampDesc, &end), S_OK);
  EXPECT_EQ(disjoint->GetDataSize(), sizeof(D3D11_QUERY_DATA_TIMESTAMP_DISJOINT));
  D3D11_QUERY_DATA_TIMESTAMP_DISJOINT interval{};
  // A query that has not been ended has no result to wait for, so the answer is an invalid call
  // and not S_FALSE. The same holds between Begin and End.
  EXPECT_EQ(d.context->GetData(disjoint.Get(), &interval, sizeof interval, 0), DXGI_ERROR_INVALID_CALL);
  d.context->Begin(disjoint.Get());
  EXPECT_EQ(d.context->GetData(disjoint.Get(), &interval, sizeof interval, 0), DXGI_ERROR_INVALID_CALL);
  // A timestamp query has no Begin; End alone records the time. Both stamps are taken inside the
  // disjoint interval, which supplies the frequency they are measured in.
  d.context->End(begin.Get());
  d.context->End(end.Get());
  d.context->End(disjoint.Get());
  d.context->Flush();
  // A null pointer with size 0 asks just whether the result is ready. The earlier Flush makes it
  // possible to ask with DONOTFLUSH.
  EXPECT_EQ(d.context->GetData(disjoint.Get(), nullptr, 0, D3D11_ASYNC_GETDATA_DONOTFLUSH), S_OK);
  ASSERT_EQ(d.context->GetData(disjoint.Get(), &interval, sizeof interval, D3D11_ASYNC_GETDATA_DONOTFLUSH), S_OK);
  EXPECT_GT(interval.Frequency, 0u);
  EXPECT_FALSE(interval.Disjoint);
  UINT64 t0 = 0, t1 = 0;
  ASSERT_EQ(d.context->GetData(begin.Get(), &t0, sizeof t0, D3D11_ASYNC_GETDATA_DONOTFLUSH), S_OK);
  ASSERT_EQ(d.context->GetData(end.Get(), &t1, sizeof t1, D3D11_ASYNC_GETDATA_DONOTFLUSH), S_OK);
  // Equality is allowed because two stamps taken back to back may fall on the same tick.
  EXPECT_LE(t0, t1);
  // The result is a 64-bit value, so a size of 4 does not match and is refused instead of
  // returning half of it.
  EXPECT_EQ(d.context->GetData(end.Get(), &t1, 4, 0), E_INVALIDARG);
  ComPtr<ID3D11Predicate> predicate;
  EXPECT_EQ(d.device->CreatePredicate(&stampDesc, &predicate), E_INVALIDARG);  // not a predicate type
  D3D11_QUERY_DESC badFlags{D3D11_QUERY_EVENT, 0x10};
  ComPtr<ID3D11Query> unknown;
  EXPECT_EQ(d.device->CreateQuery(&badFlags, &unknown), E_INVALIDARG);
}

TEST(D3D11Device, CountsTheChildrenMadeOnItButNotFailedCreations) {
  Device a = makeDevice();
  // Later checks are relative to this count, so the test does not assume that a new device starts
  // at 0.
  const UINT64 before = UlvoD3D11DeviceChildrenMade(a.device.Get());
  D3D11_BUFFER_DESC desc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  ComPtr<ID3D11Buffer> buffer;
  ASSERT_EQ(a.device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
  ComPtr<ID3D11Buffer> second;
  ASSERT_EQ(a.device->CreateBuffer(&desc, nullptr, &second), S_OK);
  EXPECT_EQ(UlvoD3D11DeviceChildrenMade(a.device.Get()), before + 2);
  desc.ByteWidth = 0;  // refused
  // The counter is checked again after this refused creation and after a release, and must be
  // unchanged by both: it counts successful creations over time, not objects still alive.
  ComPtr<ID3D11Buffer> refused;
  EXPECT_NE(a.device->CreateBuffer(&desc, nullptr, &refused), S_OK);
  buffer.Reset();  // releasing makes nothing
  EXPECT_EQ(UlvoD3D11DeviceChildrenMade(a.device.Get()), before + 2);
  EXPECT_EQ(UlvoD3D11DeviceChildrenMade(nullptr), 0u);
}

TEST(D3D11Removal, ARemovedDeviceAnswersRemovedAndLeavesItsPeerHealthy) {
  Device a = makeDevice(), b = makeDevice();
  auto desc = textureDesc(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0,
                          D3D11_RESOURCE_MISC_SHARED);
  ComPtr<ID3D11Texture2D> texture, opened, staging;
  ASSERT_EQ(a.device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  std::vector<uint8_t> texels = pattern(64, 9);
  a.context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), 16, 0);
  ComPtr<IDXGIResource> dxgi;
  texture.As(&dxgi);
  HANDLE handle = nullptr;
  ASSERT_EQ(dxgi->GetSharedHandle(&handle), S_OK);
  ASSERT_EQ(
      b.device->OpenSharedResource(handle, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(opened.GetAddressOf())),
      S_OK);
  // The staging texture, query and fence must be made before the removal, because creation calls
  // fail afterwards and there would be nothing to test Map, GetData and Signal with.
  auto stagingDesc = stagingOf(texture.Get());
  ASSERT_EQ(a.device->CreateTexture2D(&stagingDesc, nullptr, &staging), S_OK);
  D3D11_QUERY_DESC eventDesc{D3D11_QUERY_EVENT, 0};
  ComPtr<ID3D11Query> event;
  ASSERT_EQ(a.device->CreateQuery(&eventDesc, &event), S_OK);
  // Ending the query first means that the later GetData would have a result on a working device,
  // so its error can come only from the removal.
  a.context->End(event.Get());
  ComPtr<ID3D11Fence> fence;
  ASSERT_EQ(a.device->CreateFence(0, D3D11_FENCE_FLAG_NONE, __uuidof(ID3D11Fence),
                                  reinterpret_cast<void**>(fence.GetAddressOf())),
            S_OK);
  // A manual-reset event, registered before the removal so that the notice can be observed
  // afterwards with a zero-timeout wait.
  HANDLE removedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD cookie = 0;
  ASSERT_EQ(a.device->RegisterDeviceRemovedEvent(removedEvent, &cookie), S_OK);

  EXPECT_EQ(UlvoD3D11RemoveDevice(a.device.Get(), DXGI_ERROR_DEVICE_HUNG), S_OK);
  EXPECT_EQ(UlvoD3D11RemoveDevice(a.device.Get(), DXGI_ERROR_DEVICE_RESET), S_OK);  // the first reason stays
  EXPECT_EQ(a.device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_HUNG);
  EXPECT_EQ(WaitForSingleObject(removedEvent, 0), WAIT_OBJECT_0);
  a.device->UnregisterDeviceRemoved(cookie);
  CloseHandle(removedEvent);

  ComPtr<ID3D11Texture2D> more;
  EXPECT_EQ(a.device->CreateTexture2D(&desc, nullptr, &more), DXGI_ERROR_DEVICE_REMOVED);
  ComPtr<ID3D11Buffer> buffer;
  D3D11_BUFFER_DESC bufferDesc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  EXPECT_EQ(a.device->CreateBuffer(&bufferDesc, nullptr, &buffer), DXGI_ERROR_DEVICE_REMOVED);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  EXPECT_EQ(a.context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &mapped), DXGI_ERROR_DEVICE_REMOVED);
  BOOL done = FALSE;
  EXPECT_EQ(a.context->GetData(event.Get(), &done, sizeof done, 0), DXGI_ERROR_DEVICE_REMOVED);
  EXPECT_EQ(a.context->Signal(fence.Get(), 1), DXGI_ERROR_DEVICE_REMOVED);
  // The refused signal must not have advanced the fence, so it still holds its initial value.
  EXPECT_EQ(fence->GetCompletedValue(), 0u);
  ComPtr<IDXGIDevice> dxgiDevice;
  ASSERT_EQ(a.device.As(&dxgiDevice), S_OK);
  DXGI_RESIDENCY residency;
  IUnknown* resources[] = {texture.Get()};
  EXPECT_EQ(dxgiDevice->QueryResourceResidency(resources, &residency, 1), DXGI_ERROR_DEVICE_REMOVED);
  // Commands on the removed device do nothing.
  std::vector<uint8_t> other = pattern(64, 50);
  // If this upload were carried out, the shared memory would hold the seed 50 pattern. The
  // read-back on the second device finds the seed 9 pattern, which shows both that the command was
  // dropped and that the shared memory outlived the removal.
  a.context->UpdateSubresource(texture.Get(), 0, nullptr, other.data(), 16, 0);

  EXPECT_EQ(b.device->GetDeviceRemovedReason(), S_OK);
  EXPECT_EQ(readBack(b, opened.Get(), 16, 4), texels);
  EXPECT_EQ(UlvoD3D11RemoveDevice(nullptr, DXGI_ERROR_DEVICE_REMOVED), E_INVALIDARG);

  Device c = makeDevice();
  // S_OK is no reason for a removal, so it is replaced by DXGI_ERROR_DEVICE_REMOVED; otherwise the
  // device would go on reporting itself as healthy.
  EXPECT_EQ(UlvoD3D11RemoveDevice(c.device.Get(), S_OK), S_OK);
  EXPECT_EQ(c.device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_REMOVED);
}

TEST(DXGI, TheDeviceAdapterIsTheFactoryAdapterFoundByLuid) {
  Device d = makeDevice();
  ComPtr<IDXGIDevice> dxgiDevice;
  ComPtr<IDXGIAdapter> adapter;
  ASSERT_EQ(d.device.As(&dxgiDevice), S_OK);
  ASSERT_EQ(dxgiDevice->GetAdapter(&adapter), S_OK);
  DXGI_ADAPTER_DESC desc{};
  ASSERT_EQ(adapter->GetDesc(&desc), S_OK);
  EXPECT_NE(desc.AdapterLuid.LowPart | UINT(desc.AdapterLuid.HighPart), 0u);
  EXPECT_NE(desc.Description[0], L'\0');

  ComPtr<IDXGIFactory6> factory;
  ASSERT_EQ(CreateDXGIFactory2(0, __uuidof(IDXGIFactory6), reinterpret_cast<void**>(factory.GetAddressOf())), S_OK);
  ComPtr<IDXGIAdapter4> byLuid;
  // The LUID is what ties the device's adapter to the one from an independently created factory;
  // interface pointers are not compared.
  ASSERT_EQ(factory->EnumAdapterByLuid(desc.AdapterLuid, __uuidof(IDXGIAdapter4),
                                       reinterpret_cast<void**>(byLuid.GetAddressOf())),
            S_OK);
  DXGI_ADAPTER_DESC3 desc3{};
  ASSERT_EQ(byLuid->GetDesc3(&desc3), S_OK);
  EXPECT_TRUE(ulvo::d3dcore::sameLuid(desc3.AdapterLuid, desc.AdapterLuid));
  EXPECT_EQ(desc3.Flags & DXGI_ADAPTER_FLAG3_SOFTWARE, 0u);
  // Adding 1 to the low part gives an identifier that differs from the sole adapter's, so the
  // lookup must report DXGI_ERROR_NOT_FOUND.
  LUID other{desc.AdapterLuid.LowPart + 1, desc.AdapterLuid.HighPart};
  // byLuid still holds the adapter found above, so it has to be released before its address is
  // passed out again; plain GetAddressOf would leak that reference.
  EXPECT_EQ(factory->EnumAdapterByLuid(other, __uuidof(IDXGIAdapter),
                                       reinterpret_cast<void**>(byLuid.ReleaseAndGetAddressOf())),
            DXGI_ERROR_NOT_FOUND);
  ComPtr<IDXGIAdapter1> first, second;
  EXPECT_EQ(factory->EnumAdapters1(0, &first), S_OK);
  // Index 0 exists and index 1 does not, which fixes the list at one adapter. That adapter has no
  // outputs either.
  EXPECT_EQ(factory->EnumAdapters1(1, &second), DXGI_ERROR_NOT_FOUND);
  ComPtr<IDXGIOutput> output;
  EXPECT_EQ(first->EnumOutputs(0, &output), DXGI_ERROR_NOT_FOUND);
}

// A stand-in executor that records what crosses the seam.
class RecordingExecutor final : public ulvo::d3d11::Executor {
 public:
  using Executor::Executor;
  // Looks at vertex slot 1 only, which is where the tests bind their buffer. Calls accumulate in
  // draws, while the buffer, stride and topology are overwritten and describe the latest draw.
  void draw(const ulvo::d3d11::PipelineState& state, const ulvo::d3d11::DrawCall& call) override {
    draws.push_back(call);
    vertexBuffer = state.vertexBuffers[1].Get();
    stride = state.vertexStrides[1];
    topology = state.topology;
  }
  std::vector<ulvo::d3d11::DrawCall> draws;
  // A raw pointer kept for comparing identity. Holding a reference instead would keep the
  // executor's own device alive through its child.
  ID3D11Buffer* vertexBuffer = nullptr;
  UINT stride = 0;
  D3D11_PRIMITIVE_TOPOLOGY topology{};
};

class RecordingFactory final : public ulvo::d3d11::ExecutorFactory {
 public:
  // Ownership goes to the caller, and the factory keeps a plain pointer to look at the recording.
  // last is replaced with each device made while the factory is registered, and it dangles once
  // the device that owns the executor is gone.
  std::unique_ptr<ulvo::d3d11::Executor> makeExecutor(ID3D11Device* device) override {
    auto executor = std::make_unique<RecordingExecutor>(device);
    last = executor.get();
    return executor;
  }
  RecordingExecutor* last = nullptr;
};

TEST(D3D11Seam, WithoutAnExecutorExecutionIsRecordedAndRefused) {
  Device d = makeDevice(D3D11_CREATE_DEVICE_BGRA_SUPPORT | D3D11_CREATE_DEVICE_DEBUG);
  ComPtr<ID3D11InfoQueue> queue;
  d.device->QueryInterface(__uuidof(ID3D11InfoQueue), reinterpret_cast<void**>(queue.GetAddressOf()));
  queue->SetMuteDebugOutput(TRUE);
  // Four arbitrary bytes are enough, because the default executor answers E_NOTIMPL without making
  // a shader. Null bytecode gets E_INVALIDARG instead, since that check comes before the executor.
  const char bytecode[4] = {1, 2, 3, 4};
  ComPtr<ID3D11VertexShader> shader;
  EXPECT_EQ(d.device->CreateVertexShader(bytecode, sizeof bytecode, nullptr, &shader), E_NOTIMPL);
  EXPECT_EQ(d.device->CreateVertexShader(nullptr, 0, nullptr, &shader), E_INVALIDARG);
  d.context->Draw(3, 0);
  EXPECT_EQ(lastMessage(d.device.Get()), "Draw: not available on this device (no soft GPU executor is registered)");
  D3D11_FEATURE_DATA_D3D11_OPTIONS2 options{};
  // Preset to TRUE so that reading FALSE afterwards proves that the call wrote its answer and did
  // not merely return S_OK.
  options.ROVsSupported = TRUE;
  EXPECT_EQ(d.device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS2, &options, sizeof options), S_OK);
  EXPECT_FALSE(options.ROVsSupported);
  // The size given must match the feature's structure, so 4 bytes are refused even though the
  // buffer itself is large enough.
  EXPECT_EQ(d.device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS2, &options, 4), E_INVALIDARG);
  UINT support = 0;
  EXPECT_EQ(d.device->CheckFormatSupport(DXGI_FORMAT_B8G8R8A8_UNORM, &support), S_OK);
  EXPECT_TRUE(support & D3D11_FORMAT_SUPPORT_TEXTURE2D);
  EXPECT_EQ(d.device->CheckFormatSupport(DXGI_FORMAT_UNKNOWN, &support), E_FAIL);
}

TEST(D3D11Seam, ARegisteredExecutorRunsDrawsWithTheBoundState) {
  // Declared before the device so that it is destroyed after it, because a factory has to outlive
  // the devices made with it.
  RecordingFactory factory;
  ulvo::d3d11::setExecutorFactory(&factory);
  Device d = makeDevice();
  // Unregistered as soon as the device exists. The device keeps its executor, while devices made
  // later, in this test program or within this test, get the default one.
  ulvo::d3d11::setExecutorFactory(nullptr);
  ASSERT_NE(factory.last, nullptr);
  D3D11_BUFFER_DESC desc{48, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  ComPtr<ID3D11Buffer> buffer;
  ASSERT_EQ(d.device->CreateBuffer(&desc, nullptr, &buffer), S_OK);
  ID3D11Buffer* buffers[] = {buffer.Get()};
  UINT strides[] = {12}, offsets[] = {0};
  // The first argument is the start slot, so the buffer goes into slot 1, the one
  // RecordingExecutor::draw reads. A binding that ignored the start slot would leave the recorded
  // pointer null.
  d.context->IASetVertexBuffers(1, 1, buffers, strides, offsets);
  d.context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  // The arguments are 4 vertices per instance, 2 instances, first vertex 0 and first instance 1;
  // the differing values expose any mix-up on the way into DrawCall.
  d.context->DrawInstanced(4, 2, 0, 1);
  ASSERT_EQ(factory.last->draws.size(), 1u);
  EXPECT_EQ(factory.last->draws[0].kind, ulvo::d3d11::DrawCall::Kind::drawInstanced);
  EXPECT_EQ(factory.last->draws[0].instanceCount, 2u);
  EXPECT_EQ(factory.last->draws[0].startInstance, 1u);
  EXPECT_EQ(factory.last->vertexBuffer, buffer.Get());
  EXPECT_EQ(factory.last->stride, 12u);
  EXPECT_EQ(factory.last->topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  ComPtr<ID3D11Buffer> bound;
  d.context->IAGetVertexBuffers(1, 1, &bound, strides, offsets);
  EXPECT_EQ(bound.Get(), buffer.Get());
  d.context->ClearState();
  // strides and offsets are outputs in this call. The null buffer it returns shows that ClearState
  // dropped the binding.
  d.context->IAGetVertexBuffers(1, 1, &bound, strides, offsets);
  EXPECT_EQ(bound, nullptr);
  UlvoD3D11RemoveDevice(d.device.Get(), DXGI_ERROR_DEVICE_REMOVED);
  // The count stays at 1 afterwards, the draw made before the removal.
  d.context->Draw(3, 0);  // a removed device never reaches the executor
  EXPECT_EQ(factory.last->draws.size(), 1u);
}

// The test observer sees each executed draw just before the executor, with the
// state it runs with; a draw held behind a fence wait reaches it when it runs.
TEST(D3D11Seam, ADrawObserverSeesEachDrawAsItRuns) {
  RecordingFactory factory;
  ulvo::d3d11::setExecutorFactory(&factory);
  Device d = makeDevice();
  ulvo::d3d11::setExecutorFactory(nullptr);
  D3D11_BUFFER_DESC desc{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  // The second word, at byte offset 4, is the value the observer reads back to show that it
  // reached the right buffer and its contents.
  const uint32_t words[4] = {7, 65536, 0, 0};
  D3D11_SUBRESOURCE_DATA initial{words, 0, 0};
  ComPtr<ID3D11Buffer> uniforms;
  ASSERT_EQ(d.device->CreateBuffer(&desc, &initial, &uniforms), S_OK);
  d.context->VSSetConstantBuffers(1, 1, uniforms.GetAddressOf());
  // What the observer saw for one draw: a copy of the call, the second word of the bound constant
  // buffer, and how many draws the executor had recorded by then.
  struct Seen {
    ulvo::d3d11::DrawCall call;
    uint32_t second;
    size_t executedBefore;
  };
  std::vector<Seen> seen;
  ulvo::d3d11::setDrawObserver(
      d.device.Get(), [&](const ulvo::d3d11::PipelineState& s, const ulvo::d3d11::DrawCall& c) {
        // Stage 0 is the vertex stage and slot 1 is where the buffer was bound above. The state is
        // passed by reference, so the needed values are copied out during the call and no pointer
        // into it is kept.
        const auto* bytes = ulvo::d3d11::coreResource(s.stages[0].constantBuffers[1].Get())->data();
        uint32_t second;
        std::memcpy(&second, bytes + 4, 4);
        // The executor's count is read before it handles this draw, so the first draw must see 0
        // and the second 1. Seeing 1 and 2 would mean that the observer ran after the executor.
        seen.push_back({c, second, factory.last->draws.size()});
      });
  d.context->DrawIndexed(24, 442, 0);
  // Made after the factory was unregistered, so factory.last still refers to the first device's
  // executor.
  Device other = makeDevice();
  ComPtr<ID3D11Fence> gate, gateOnOther;
  ASSERT_EQ(d.device->CreateFence(0, D3D11_FENCE_FLAG_SHARED, __uuidof(ID3D11Fence),
                                  reinterpret_cast<void**>(gate.GetAddressOf())),
            S_OK);
  HANDLE handle = nullptr;
  ASSERT_EQ(gate->CreateSharedHandle(nullptr, GENERIC_ALL, nullptr, &handle), S_OK);
  ASSERT_EQ(other.device->OpenSharedFence(handle, __uuidof(ID3D11Fence),
                                          reinterpret_cast<void**>(gateOnOther.GetAddressOf())),
            S_OK);
  CloseHandle(handle);
  ASSERT_EQ(d.context->Wait(gate.Get(), 1), S_OK);
  // Queued behind the unmet wait, so neither observer nor executor sees it yet. The other device's
  // signal runs it, and seen has grown to 2 by the time Signal returns.
  d.context->DrawInstanced(4, 2, 0, 1);
  EXPECT_EQ(seen.size(), 1u);  // held
  ASSERT_EQ(other.context->Signal(gateOnOther.Get(), 1), S_OK);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].call.kind, ulvo::d3d11::DrawCall::Kind::drawIndexed);
  EXPECT_EQ(seen[0].call.count, 24u);
  EXPECT_EQ(seen[0].call.start, 442u);
  EXPECT_EQ(seen[0].second, 65536u);
  EXPECT_EQ(seen[0].executedBefore, 0u);
  EXPECT_EQ(seen[1].call.kind, ulvo::d3d11::DrawCall::Kind::drawInstanced);
  EXPECT_EQ(seen[1].executedBefore, 1u);
  // Null becomes an empty observer. The draw that follows is not observed but still executes,
  // giving 3 executed draws against 2 seen. It also drops the lambda, which refers to locals of
  // this test.
  ulvo::d3d11::setDrawObserver(d.device.Get(), nullptr);
  d.context->Draw(3, 0);
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(factory.last->draws.size(), 3u);
}

TEST(D3D11Lifetime, ChildrenKeepTheirDeviceReachable) {
  Device d = makeDevice();
  auto desc = textureDesc(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM);
  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(d.device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
  // Kept as a bare address for the comparison below, without adding a reference that would keep
  // the device alive and defeat the test.
  ID3D11Device* raw = d.device.Get();
  d.context.Reset();
  // The test's own references to the device and context are now gone and the texture is the last
  // thing held. GetDevice must still hand out the same device, with a new reference that again
  // owns.
  d.device.Reset();
  ComPtr<ID3D11Device> again;
  texture->GetDevice(&again);
  EXPECT_EQ(again.Get(), raw);
  ComPtr<ID3D11DeviceContext> context;
  again->GetImmediateContext(&context);
  std::vector<uint8_t> texels = pattern(64, 4);
  // Uses the context obtained from the recovered device, which checks that it still accepts work
  // and is not just an address that compares equal.
  context->UpdateSubresource(texture.Get(), 0, nullptr, texels.data(), 16, 0);
  ComPtr<IDXGIResource> dxgi;
  EXPECT_EQ(texture.As(&dxgi), S_OK);
  ComPtr<ID3D11Texture2D> back;
  EXPECT_EQ(dxgi.As(&back), S_OK);
  // Going from the texture to its DXGI interface and back must lead to the same object, as COM
  // identity requires.
  EXPECT_EQ(back.Get(), texture.Get());
}

}  // namespace
