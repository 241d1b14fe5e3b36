// The Direct3D 11 backend's setup: what it reads of the device, the canvas
// formats it offers, its rings, render buffers, targets and wrapped textures.
#include "d3d11_executor.h"
#include "d3d11_test_support.hpp"
#include "gpu_scene_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

using namespace rive::gpu;
using namespace rive::gpu::testing;
using Microsoft::WRL::ComPtr;
using rive::make_rcp;
using rive::rcp;

namespace {

// What a device answers to the probe's questions.
struct DeviceAnswers {
  // The defaults describe a device that supports everything, so a case names only the answers it
  // takes away.
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
  bool options2Fails = false;
  bool rasterOrderedViews = true;
  bool typedLoadsOfMoreFormats = true;
  std::set<DXGI_FORMAT> typedFormats = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM,
                                        DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT};
  // Pixel shaders and the other stages are answered separately, so a test can let just one of them
  // have 16-bit precision.
  UINT pixelPrecision = D3D11_SHADER_MIN_PRECISION_16_BIT, otherPrecision = D3D11_SHADER_MIN_PRECISION_16_BIT;
};

// An executor that only answers capability questions, and notes the formats asked.
class AnsweringExecutor final : public ulvo::d3d11::Executor {
 public:
  AnsweringExecutor(ID3D11Device* device, const DeviceAnswers& answers, std::vector<DXGI_FORMAT>& asked)
      : Executor(device), m_answers(answers), m_asked(asked) {}

  HRESULT checkFeatureSupport(D3D11_FEATURE feature, void* data, UINT size) override {
    switch (feature) {
      case D3D11_FEATURE_D3D11_OPTIONS2: {
        // A structure of the wrong size is refused like a failed query, so the probe has to pass
        // the exact size.
        if (m_answers.options2Fails || size != sizeof(D3D11_FEATURE_DATA_D3D11_OPTIONS2)) return E_INVALIDARG;
        auto* o = static_cast<D3D11_FEATURE_DATA_D3D11_OPTIONS2*>(data);
        // Fields not set below read as zero, so the probe sees only the two answers given here.
        memset(o, 0, size);
        o->ROVsSupported = m_answers.rasterOrderedViews;
        o->TypedUAVLoadAdditionalFormats = m_answers.typedLoadsOfMoreFormats;
        return S_OK;
      }
      case D3D11_FEATURE_FORMAT_SUPPORT2: {
        auto* q = static_cast<D3D11_FEATURE_DATA_FORMAT_SUPPORT2*>(data);
        // Noted before the answer is decided, so a format that fails the query is in the list too.
        m_asked.push_back(q->InFormat);
        // A format without typed access fails the query, as some drivers do.
        if (!m_answers.typedFormats.count(q->InFormat)) return E_FAIL;
        q->OutFormatSupport2 = D3D11_FORMAT_SUPPORT2_UAV_TYPED_LOAD | D3D11_FORMAT_SUPPORT2_UAV_TYPED_STORE;
        return S_OK;
      }
      case D3D11_FEATURE_SHADER_MIN_PRECISION_SUPPORT: {
        auto* p = static_cast<D3D11_FEATURE_DATA_SHADER_MIN_PRECISION_SUPPORT*>(data);
        p->PixelShaderMinPrecision = m_answers.pixelPrecision;
        p->AllOtherShaderStagesMinPrecision = m_answers.otherPrecision;
        return S_OK;
      }
      default:
        // Questions the tests do not steer get the base executor's own answer.
        return Executor::checkFeatureSupport(feature, data, size);
    }
  }

 private:
  // Both references point into the AnsweringFactory that made this executor. The factory must
  // outlive the device, and clearing its list also clears the one written here.
  const DeviceAnswers& m_answers;
  std::vector<DXGI_FORMAT>& m_asked;
};

// Hands its answers to the executor of each device made while it is registered. The executor reads
// them by reference, so answers and asked have to stay in place as long as that device lives.
class AnsweringFactory final : public ulvo::d3d11::ExecutorFactory {
 public:
  DeviceAnswers answers;
  std::vector<DXGI_FORMAT> asked;
  std::unique_ptr<ulvo::d3d11::Executor> makeExecutor(ID3D11Device* device) override {
    return std::make_unique<AnsweringExecutor>(device, answers, asked);
  }
};

// Only one feature level is offered, so creation either yields exactly that level or fails; it
// can't quietly settle for a lower one.
HRESULT makeDevice(D3D_FEATURE_LEVEL level, ComPtr<ID3D11Device>& device, ComPtr<ID3D11DeviceContext>& context) {
  return D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device,
                           nullptr, &context);
}

// The probe on a device that answers as told; the soft GPU's factory is put
// back before any other device is made.
D3DBackendCapabilities probe(AnsweringFactory& factory, const D3DBackendOptions& options = {}) {
  // The registered factory is global state. It is swapped only around device creation and restored
  // before the result is checked, so a failed creation can't leave a pointer to the caller's local
  // factory behind.
  ulvo::d3d11::ExecutorFactory* soft = ulvo::d3d11::registeredExecutorFactory();
  ulvo::d3d11::setExecutorFactory(&factory);
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
  const HRESULT made = makeDevice(factory.answers.level, device, context);
  ulvo::d3d11::setExecutorFactory(soft);
  // A fatal assertion can't be used in a function that returns a value, so the failure is recorded
  // here and empty capabilities are returned.
  EXPECT_EQ(made, S_OK);
  if (made != S_OK) return {};
  // Drops whatever was asked while the device was being created; the list then holds the probe's
  // questions alone, in order.
  factory.asked.clear();
  return RenderContextD3DImpl::probeCapabilities(device.Get(), options);
}

}  // namespace

TEST(D3D11Probe, CapabilitiesFollowTheFeatureLevelTheAnswersAndTheOptions) {
  struct Case {
    const char* name;
    DeviceAnswers answers;
    D3DBackendOptions options;
    // The expected capabilities, in the order of the trailing booleans of each row below.
    bool rasterOrdering, typed, rgba16Unorm, rgba16Float, min16, aliasing;
  };
  // General typed access needs both 8-bit formats, so losing BGRA8 turns it off while the two
  // RGBA16 results stay on.
  const std::set<DXGI_FORMAT> noBgra = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM,
                                        DXGI_FORMAT_R16G16B16A16_FLOAT};
  // RGBA16 unorm is left out here as well, which is why that row expects it false and the float
  // format true: each RGBA16 format stands on its own answer.
  const std::set<DXGI_FORMAT> noRgba8 = {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT};
  // Three sources feed the results. The options query gates raster ordering and all typed access,
  // so its failure clears four columns but leaves min16, which has its own query and needs 16 bits
  // in both answers. Below 11_1 even min16 is false. The aliasing flag comes from the options
  // alone and so survives at 11_0.
  const Case cases[] = {
      {"everything", {}, {}, true, true, true, true, true, false},
      {"below 11_1 nothing is asked", {.level = D3D_FEATURE_LEVEL_11_0}, {}, false, false, false, false, false, false},
      {"BGRA8 without typed access", {.typedFormats = noBgra}, {}, true, false, true, true, true, false},
      {"RGBA8 without typed access", {.typedFormats = noRgba8}, {}, true, false, false, true, true, false},
      {"no typed loads of more formats",
       {.typedLoadsOfMoreFormats = false},
       {},
       true,
       false,
       false,
       false,
       true,
       false},
      {"a failed options query", {.options2Fails = true}, {}, false, false, false, false, true, false},
      {"16-bit precision in pixel shaders only",
       {.otherPrecision = D3D11_SHADER_MIN_PRECISION_10_BIT},
       {},
       true,
       true,
       true,
       true,
       false,
       false},
      {"raster ordering disabled", {}, {.disableRasterOrdering = true}, false, true, true, true, true, false},
      {"typed access disabled keeps RGBA16",
       {},
       {.disableTypedUAVLoadStore = true},
       true,
       false,
       true,
       true,
       true,
       false},
      {"aliasing barrier", {}, {.aliasingBarrierAfterTessellation = true}, true, true, true, true, true, true},
      {"aliasing barrier below 11_1",
       {.level = D3D_FEATURE_LEVEL_11_0},
       {.aliasingBarrierAfterTessellation = true},
       false,
       false,
       false,
       false,
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnsweringFactory factory;
    factory.answers = c.answers;
    const D3DBackendCapabilities caps = probe(factory, c.options);
    EXPECT_EQ(caps.rasterOrdering, c.rasterOrdering);
    EXPECT_EQ(caps.typedUAVLoadStore, c.typed);
    EXPECT_EQ(caps.rgba16UnormTypedUAV, c.rgba16Unorm);
    EXPECT_EQ(caps.rgba16FloatTypedUAV, c.rgba16Float);
    EXPECT_EQ(caps.min16Precision, c.min16);
    EXPECT_EQ(caps.aliasingBarrierAfterTessellation, c.aliasing);
    EXPECT_FALSE(caps.isDirect3D12);
  }
}

// BGRA8 is asked only after RGBA8 passed; the RGBA16 formats are asked either way.
TEST(D3D11Probe, AsksBgra8OnlyAfterRgba8) {
  AnsweringFactory factory;
  // RGBA8 is missing, so BGRA8 must be skipped. RGBA16 float is missing too, yet it is still
  // asked, since its question does not depend on an earlier answer.
  factory.answers.typedFormats = {DXGI_FORMAT_R16G16B16A16_UNORM};
  probe(factory);
  EXPECT_EQ(factory.asked, (std::vector<DXGI_FORMAT>{DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM,
                                                     DXGI_FORMAT_R16G16B16A16_FLOAT}));
  // Back to a device that supports everything; probe() empties the list, so the second expectation
  // does not include the first run's questions.
  factory.answers = {};
  probe(factory);
  EXPECT_EQ(factory.asked, (std::vector<DXGI_FORMAT>{DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM,
                                                     DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT}));
}

// The soft GPU's device is what the pixel tests run on: raster ordering and
// every typed format at 11_1, nothing at the engine's 11_0.
TEST(D3D11Probe, TheSoftGpuDeviceAt11_1And11_0) {
  for (D3D_FEATURE_LEVEL level : {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0}) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ASSERT_EQ(makeDevice(level, device, context), S_OK);
    // No factory is swapped in here, so the answers are those of the executor that is normally
    // registered.
    const D3DBackendCapabilities caps = RenderContextD3DImpl::probeCapabilities(device.Get(), {});
    const bool full = level == D3D_FEATURE_LEVEL_11_1;
    EXPECT_EQ(caps.rasterOrdering, full);
    EXPECT_EQ(caps.typedUAVLoadStore, full);
    EXPECT_EQ(caps.rgba16UnormTypedUAV, full);
    EXPECT_EQ(caps.rgba16FloatTypedUAV, full);
  }
}

// The tests below use the device, context, impl, target and targetTexture that the base fixture
// provides.
class D3D11Parts : public D3D11Fixture {};

// Kinds 0 and 1 always; kind 2 needs both raster ordering and typed RGBA16 float.
TEST_F(D3D11Parts, CanvasFormatsFollowTheCapabilities) {
  D3DBackendOptions options;
  options.shaderCompilationMode = uint32_t(ShaderCompilationMode::synchronous);
  for (int rov = 0; rov < 2; ++rov)
    for (int float16 = 0; float16 < 2; ++float16) {
      // The capabilities are written by hand instead of probed, so all four combinations can be
      // tried on one device.
      D3DBackendCapabilities caps;
      caps.rasterOrdering = rov;
      caps.rgba16FloatTypedUAV = float16;
      caps.typedUAVLoadStore = true;
      // This local impl hides the fixture's, and is built anew for each combination.
      RenderContextD3DImpl impl(device, context, caps, options);
      SCOPED_TRACE(::testing::Message() << "raster ordering " << rov << ", RGBA16 float " << float16);
      EXPECT_TRUE(impl.supportsCanvasFormat(0, 16384, 16384));
      EXPECT_TRUE(impl.supportsCanvasFormat(1, 1, 1));
      // Of the four passes only the one with both flags set, rov = 1 and float16 = 1, expects
      // true.
      EXPECT_EQ(impl.supportsCanvasFormat(2, 8, 8), rov && float16);
      EXPECT_FALSE(impl.supportsCanvasFormat(3, 8, 8));
      EXPECT_FALSE(impl.platformFeatures().gradientRowsOnly);
      EXPECT_TRUE(impl.platformFeatures().supportsAtomics);
      EXPECT_EQ(impl.platformFeatures().supportsRasterOrdering, bool(rov));
    }
}

// Rings of no capacity are none; a structured ring's view counts elements of
// its structure's stride; an empty upload makes no shadow.
TEST_F(D3D11Parts, RingsHaveTheirStridesAndNoneOfNoCapacity) {
  EXPECT_EQ(impl->makeVertexBufferRing(0), nullptr);
  EXPECT_EQ(impl->makeStorageBufferRing(0, StorageBufferStructure::uint32x4), nullptr);
  // Element counts for 800 bytes: 800 / 16 = 50 for the four-component structures and 800 / 8 =
  // 100 for uint32x2.
  const std::pair<StorageBufferStructure, UINT> structures[] = {{StorageBufferStructure::uint32x4, 50},
                                                                {StorageBufferStructure::uint32x2, 100},
                                                                {StorageBufferStructure::float32x4, 50}};
  for (auto [structure, elements] : structures) {
    auto ring = impl->makeStorageBufferRing(800, structure);
    auto* structured = dynamic_cast<StructuredBufferRingD3D*>(ring.get());
    ASSERT_NE(structured, nullptr);
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    structured->srv()->GetDesc(&view);
    // Direct3D 11 requires the unknown format for a view of a structured buffer; the element size
    // comes from the buffer's stride.
    EXPECT_EQ(view.Format, DXGI_FORMAT_UNKNOWN);
    EXPECT_EQ(view.ViewDimension, D3D11_SRV_DIMENSION_BUFFER);
    EXPECT_EQ(view.Buffer.FirstElement, 0u);
    EXPECT_EQ(view.Buffer.NumElements, elements);
    D3D11_BUFFER_DESC desc{};
    structured->buffer()->GetDesc(&desc);
    EXPECT_EQ(desc.ByteWidth, 800u);
    // Turns the count back into the stride: 800 / 50 = 16 bytes, 800 / 100 = 8.
    EXPECT_EQ(desc.StructureByteStride, 800u / elements);
    EXPECT_EQ(desc.MiscFlags, UINT(D3D11_RESOURCE_MISC_BUFFER_STRUCTURED));
  }
  auto ring = impl->makeVertexBufferRing(64);
  auto* vertices = dynamic_cast<BufferRingD3D*>(ring.get());
  ASSERT_NE(vertices, nullptr);
  // Runs before anything is written, so a shadow found afterwards could only come from this upload
  // of zero bytes.
  vertices->upload(context.Get(), 0, 0);
  EXPECT_EQ(vertices->shadow(), nullptr);
  // Written bytes reach the buffer's start.
  auto* bytes = static_cast<uint8_t*>(vertices->contents());
  for (int i = 0; i < 64; ++i) bytes[i] = uint8_t(i * 3);
  // Takes 8 bytes from offset 16 of the contents and puts them at offset 0 of the buffer, not at
  // 16. With the pattern above these are the values 48, 51 and so on up to 69.
  vertices->upload(context.Get(), 16, 8);
  const std::vector<uint8_t> uploaded = readBufferBytes(device.Get(), context.Get(), vertices->buffer());
  // Only the 8 uploaded bytes are compared; nothing is claimed about the rest of the buffer.
  EXPECT_TRUE(std::equal(bytes + 16, bytes + 24, uploaded.begin()));
}

// A map-once buffer is written in CPU memory, which its unmap hands to a new
// immutable buffer and lets go.
TEST_F(D3D11Parts, AMapOnceRenderBufferBecomesItsBytesAtUnmap) {
  auto buffer =
      impl->makeRenderBuffer(rive::RenderBufferType::vertex, rive::RenderBufferFlags::mappedOnceAtInitialization, 32);
  auto* d3d = static_cast<RenderBufferD3DImpl*>(buffer.get());
  // An immutable buffer needs its contents at creation, so none can exist before the unmap.
  EXPECT_EQ(d3d->buffer(), nullptr);
  auto* bytes = static_cast<uint8_t*>(d3d->map());
  ASSERT_NE(bytes, nullptr);
  // Falls from 200 to 169, so no two bytes are alike and a shifted or reversed copy would show.
  for (int i = 0; i < 32; ++i) bytes[i] = uint8_t(200 - i);
  d3d->unmap();
  ASSERT_NE(d3d->buffer(), nullptr);
  D3D11_BUFFER_DESC desc{};
  d3d->buffer()->GetDesc(&desc);
  EXPECT_EQ(desc.Usage, D3D11_USAGE_IMMUTABLE);
  // The CPU can't map an immutable buffer, so its bytes are fetched through the read-back helper.
  const std::vector<uint8_t> stored = readBufferBytes(device.Get(), context.Get(), d3d->buffer());
  for (int i = 0; i < 32; ++i) EXPECT_EQ(stored[i], uint8_t(200 - i)) << i;
}

// A target's colour is written directly only when its texture has unordered
// access and the device typed access; without a texture it has no view.
TEST_F(D3D11Parts, ATargetIsADirectUnorderedAccessViewOnlyWithThatBinding) {
  // A target that was never given a texture: both questions must be answered without one.
  auto bare = make_rcp<RenderTargetD3D>(impl.get(), 8, 8);
  EXPECT_EQ(bare->targetRTV(), nullptr);
  EXPECT_FALSE(bare->targetIsDirectUAV());
  // Establishes that the device side is satisfied, so the change further down can only come from
  // the texture's bind flags.
  ASSERT_TRUE(impl->capabilities().typedUAVLoadStore);
  EXPECT_TRUE(target->targetIsDirectUAV());
  D3D11_TEXTURE2D_DESC desc{};
  targetTexture->GetDesc(&desc);
  // The same texture description without unordered access. Size and format stay as they were, so
  // the binding is the only difference that matters.
  desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
  ComPtr<ID3D11Texture2D> noAccess;
  ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &noAccess), S_OK);
  // Replacing the texture must also replace what was derived from the old one: the target stops
  // being a direct view but still has a render target view.
  target->setTargetTexture(noAccess);
  EXPECT_FALSE(target->targetIsDirectUAV());
  EXPECT_NE(target->targetRTV(), nullptr);
}

// View format 0 takes the typed form of a typeless texture and the texture's
// own format otherwise.
TEST_F(D3D11Parts, WrappedTexturesAreViewedInTheirTypedFormat) {
  // Typeless RGBA16 is viewed as float, whereas a texture created as RGBA16 unorm keeps unorm; the
  // typed rows guard against mapping by channel layout alone.
  const std::pair<DXGI_FORMAT, DXGI_FORMAT> cases[] = {
      {DXGI_FORMAT_R8G8B8A8_TYPELESS, DXGI_FORMAT_R8G8B8A8_UNORM},
      {DXGI_FORMAT_B8G8R8A8_TYPELESS, DXGI_FORMAT_B8G8R8A8_UNORM},
      {DXGI_FORMAT_R16G16B16A16_TYPELESS, DXGI_FORMAT_R16G16B16A16_FLOAT},
      {DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM},
      {DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM},
  };
  for (auto [format, viewed] : cases) {
    // One mip level, one array slice, one sample, default usage, readable by shaders, with no CPU
    // access and no misc flags.
    D3D11_TEXTURE2D_DESC desc{4, 4, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&desc, nullptr, &texture), S_OK);
    // DXGI_FORMAT_UNKNOWN is the view format 0 that leaves the choice to the wrapper. A typeless
    // format can't itself be used for a shader resource view that is sampled, so a typed one has
    // to be chosen.
    rcp<TextureD3DImpl> wrapped = impl->wrapD3D11Texture(texture, 4, 4, DXGI_FORMAT_UNKNOWN);
    ASSERT_NE(wrapped->srv(), nullptr) << format;
    D3D11_SHADER_RESOURCE_VIEW_DESC view{};
    wrapped->srv()->GetDesc(&view);
    EXPECT_EQ(view.Format, viewed) << format;
    EXPECT_EQ(view.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2D) << format;
  }
}

TEST_F(D3D11Parts, SecondsNowStartsNearZeroAndNeverGoesBack) {
  const double first = impl->secondsNow();
  EXPECT_GE(first, 0.0);
  // A loose bound: it rules out a clock that counts from boot or from a calendar epoch, while
  // leaving room for a slow start.
  EXPECT_LT(first, 60.0);
  double last = first;
  for (int i = 0; i < 1000; ++i) {
    const double now = impl->secondsNow();
    // Equality is allowed, since two readings in a row may fall on the same clock tick.
    EXPECT_GE(now, last);
    last = now;
  }
}

namespace {

// The bytes of one level of a texture, through a staging copy, rows of
// `rowBytes` packed (a row of blocks for a block-compressed format).
std::vector<uint8_t> readLevel(ID3D11Device* device, ID3D11DeviceContext* context, ID3D11Texture2D* texture, UINT level,
                               UINT rowBytes, UINT rows) {
  // CopyResource needs both textures to agree in size, format and mip count, so the staging
  // texture starts from the source's description. Only usage, binding and CPU access change: a
  // staging resource may have no bind flags.
  D3D11_TEXTURE2D_DESC desc;
  texture->GetDesc(&desc);
  desc.Usage = D3D11_USAGE_STAGING;
  desc.BindFlags = 0;
  desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture2D> staging;
  EXPECT_EQ(device->CreateTexture2D(&desc, nullptr, &staging), S_OK);
  context->CopyResource(staging.Get(), texture);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // The level serves directly as the subresource index, which holds for the first array slice. All
  // levels were copied above, so any of them can be mapped.
  EXPECT_EQ(context->Map(staging.Get(), level, D3D11_MAP_READ, 0, &mapped), S_OK);
  std::vector<uint8_t> bytes(size_t(rowBytes) * rows);
  // The driver may pad its rows, making RowPitch larger than rowBytes. Copying row by row leaves
  // the padding out; one large copy would mix it into the result.
  for (UINT y = 0; y < rows; ++y)
    memcpy(&bytes[y * rowBytes], static_cast<uint8_t*>(mapped.pData) + y * mapped.RowPitch, rowBytes);
  context->Unmap(staging.Get(), level);
  return bytes;
}

}  // namespace

// Every level of an image comes from its place in the data: RGBA8 levels
// back to back, never below one pixel; BC7 levels a block row pitch apart, and
// a level of one pixel on a side is still one block (an 8 x 4 image's last
// level is 1 x 1, not 1 x 0).
TEST_F(D3D11Parts, ImageLevelsComeFromTheirPlacesInTheData) {
  struct Case {
    ImageTextureLayout layout;
    uint32_t width, height, levels;
    std::vector<std::pair<UINT, UINT>> rowBytesAndRows;  // per level
  };
  // Rows are bytes and count per level. RGBA8 at 4 x 1 shrinks to 2 x 1 and 1 x 1: 16, 8 and 4
  // bytes. BC7 stores a 4 x 4 block in 16 bytes, so 8 x 8 is two rows of 32. For 8 x 4 the levels
  // are 8 x 4, 4 x 2, 2 x 1 and 1 x 1, or 32 bytes and then 16 three times.
  const Case cases[] = {
      {ImageTextureLayout::rgba8, 4, 1, 3, {{16, 1}, {8, 1}, {4, 1}}},
      {ImageTextureLayout::bc7, 8, 8, 1, {{32, 2}}},
      {ImageTextureLayout::bc7, 8, 4, 4, {{32, 1}, {16, 1}, {16, 1}, {16, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " of " << c.levels << " levels");
    size_t total = 0;
    for (auto [rowBytes, rows] : c.rowBytesAndRows) total += size_t(rowBytes) * rows;
    std::vector<uint8_t> data(total);
    // Multiplying by an odd number modulo 256 repeats only after 256 bytes. The largest case has
    // 80, so each byte is unique and a level read from the wrong place can't match by chance.
    for (size_t i = 0; i < total; ++i) data[i] = uint8_t(i * 7 + 1);
    rcp<Texture> texture =
        impl->makeImageTexture(c.width, c.height, c.levels, c.layout, data.data(), false, false, false, false);
    ASSERT_NE(texture, nullptr);
    auto* d3d = static_cast<TextureD3DImpl*>(texture.get());
    // Where the current level starts in the data. In the last case it takes the values 0, 32, 48
    // and 64.
    size_t offset = 0;
    for (UINT level = 0; level < c.levels; ++level) {
      const auto [rowBytes, rows] = c.rowBytesAndRows[level];
      const std::vector<uint8_t> stored = readLevel(device.Get(), context.Get(), d3d->texture(), level, rowBytes, rows);
      EXPECT_TRUE(std::equal(stored.begin(), stored.end(), data.begin() + offset)) << "level " << level;
      offset += stored.size();
    }
  }
}

// The gradient texture is RGBA8 unless the options ask for gradient rows
// only, which make it RGBA16: so a frame's ramps are drawn into it, and its
// pixels are the same within a level either way. A resize to no width or no
// height leaves the texture and both views absent.
TEST(D3D11GradientTexture, TakesItsFormatFromTheOptionsAndGoesAtSizeZero) {
  // Set before the first renderer is made, because the shader cache reads this setting once per
  // process.
  setenv("ULVO_ORE_SHADER_CACHE", "0", 1);
  // Indexed by rowsOnly: the default frame is at 0, the rows-only frame at 1.
  std::vector<uint8_t> frames[2];
  for (bool rowsOnly : {false, true}) {
    SCOPED_TRACE(rowsOnly ? "gradient rows only" : "default options");
    D3DBackendOptions options = synchronousOptions();
    options.gradientRowsOnly = rowsOnly;
    GpuFrameRenderer gpu(options);
    ASSERT_NE(gpu.context(), nullptr);
    RenderContextD3DImpl* impl = gpu.impl();
    EXPECT_EQ(impl->platformFeatures().gradientRowsOnly, rowsOnly);
    // Shows that drawing the frame below is what creates the texture.
    EXPECT_EQ(impl->gradTexture(), nullptr) << "before any frame";
    frames[rowsOnly] = gpu.drawFrame(64, 16, [&](rive::Renderer& r) {
      const rive::ColorInt colors[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
      // The middle stop is off centre: green peaks at 0.3 * 64 = 19.2 pixels from the left.
      const float stops[] = {0, 0.3f, 1};
      rive::RawPath raw;
      raw.addRect({0, 0, 64, 16});
      auto path = gpu.context()->makeRenderPath(raw, rive::FillRule::nonZero);
      auto paint = gpu.context()->makeRenderPaint();
      paint->shader(gpu.context()->makeLinearGradient(0, 0, 64, 0, colors, stops, 3));
      r.drawPath(path.get(), paint.get());
    });
    const DXGI_FORMAT format = rowsOnly ? DXGI_FORMAT_R16G16B16A16_UNORM : DXGI_FORMAT_R8G8B8A8_UNORM;
    ASSERT_NE(impl->gradTexture(), nullptr);
    D3D11_TEXTURE2D_DESC desc{};
    impl->gradTexture()->GetDesc(&desc);
    EXPECT_EQ(desc.Format, format);
    // A direct resize must keep the format chosen by the options while taking the new size.
    impl->resizeGradientTexture(512, 6);
    // The description is read again through the getter, since a resize may have put another
    // texture in place.
    impl->gradTexture()->GetDesc(&desc);
    EXPECT_EQ(desc.Width, 512u);
    EXPECT_EQ(desc.Height, 6u);
    EXPECT_EQ(desc.MipLevels, 1u);
    EXPECT_EQ(desc.SampleDesc.Count, 1u);
    EXPECT_EQ(desc.Format, format);
    EXPECT_EQ(desc.BindFlags, UINT(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET));
    ASSERT_NE(impl->gradTextureSRV(), nullptr);
    ASSERT_NE(impl->gradTextureRTV(), nullptr);
    D3D11_SHADER_RESOURCE_VIEW_DESC srv{};
    impl->gradTextureSRV()->GetDesc(&srv);
    EXPECT_EQ(srv.Format, format);
    D3D11_RENDER_TARGET_VIEW_DESC rtv{};
    impl->gradTextureRTV()->GetDesc(&rtv);
    EXPECT_EQ(rtv.Format, format);
    for (auto [width, height] : {std::pair{0u, 6u}, std::pair{512u, 0u}}) {
      // Restores a texture and both views first. Without this the second pass would begin with
      // them already absent and would prove nothing about a height of zero.
      impl->resizeGradientTexture(512, 6);
      impl->resizeGradientTexture(width, height);
      EXPECT_EQ(impl->gradTexture(), nullptr) << width << "x" << height;
      EXPECT_EQ(impl->gradTextureSRV(), nullptr) << width << "x" << height;
      EXPECT_EQ(impl->gradTextureRTV(), nullptr) << width << "x" << height;
    }
  }
  // Fatal on purpose: the loop below indexes both frames with the size of the first.
  ASSERT_EQ(frames[0].size(), frames[1].size());
  int largest = 0;
  // The bytes are promoted to int before the subtraction, so a negative difference is kept and abs
  // sees its true size.
  for (size_t i = 0; i < frames[0].size(); ++i) largest = std::max(largest, std::abs(frames[0][i] - frames[1][i]));
  EXPECT_LE(largest, 1);
  // Two blank frames would also agree, so the gradient itself is checked. Pixels are BGRA, and
  // offset 2 is red. At column 2 the centre lies at 2.5 / 64 = 0.039, about 13% of the way to
  // green, which leaves red near 222.
  EXPECT_GT(frames[0][(8 * 64 + 2) * 4 + 2], 200) << "red at the left";
  // Offset 0 is blue. Column 61 lies at 61.5 / 64 = 0.961, about 94% of the way from green to
  // blue, so the value is near 241.
  EXPECT_GT(frames[0][(8 * 64 + 61) * 4 + 0], 200) << "blue at the right";
}
