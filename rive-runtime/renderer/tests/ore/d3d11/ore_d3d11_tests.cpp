// The GPU resource interface on the Direct3D 11 stand-in: what the context
// offers, its resources and their native descriptions, the backend counters,
// and render passes whose pixels are worked out from the shaders by hand.
#include "ore_d3d11_test_support.hpp"

#include "../ore_mirrored_gradient.hpp"

#include "rive/renderer/d3d/backend_counters.hpp"

#include <d3d11_standin.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace rive::ore::testing {
namespace {

using gpu::BackendCounter;
using Microsoft::WRL::ComPtr;

// Checks the ore context against the native Direct3D 11 objects behind its resources, against the
// text of its refusals, and against pixels read back after a pass has ended. The backend counters
// are running totals that are not tied to a context, so a test stores their values first and
// compares differences. Refusals come back as null or false, with the reason in an error string or
// in lastError, which stays set until it is cleared or replaced. OreD3D11Quad builds a complete
// indexed draw on top, for the tests of dynamic uniform offsets.
class OreD3D11 : public OreD3D11Fixture {
 protected:
  // The bytes of a buffer, through a staging copy.
  std::vector<uint8_t> bufferBytes(Buffer* buffer) {
    return gpu::testing::readBufferBytes(device.Get(), context.Get(), static_cast<BufferD3D11*>(buffer)->native());
  }
};

uint64_t counter(BackendCounter c) { return gpu::backendCounter(c); }

TEST_F(OreD3D11, WhatTheContextOffers) {
  const Features& f = ore->features();
  EXPECT_EQ(ore->backendType(), 3);
  EXPECT_TRUE(f.bc && f.anisotropicFiltering && f.texture3D && f.textureArrays && f.colorBufferFloat);
  EXPECT_FALSE(f.computeShaders || f.storageBuffers || f.rayQueries || f.etc2 || f.astc);
  EXPECT_TRUE(f.undeclaredEntriesIgnored && f.emptyEntriesAllowed && f.equivalentLayoutsAccepted);
  // These match Direct3D 11's own limits: 128 shader resource slots and 14 constant buffer slots
  // in a stage, and 8 render targets bound at once.
  EXPECT_EQ(f.maxSampledTexturesPerStage, 128u);
  EXPECT_EQ(f.maxUniformBuffersPerStage, 14u);
  EXPECT_EQ(f.maxColorAttachments, 8u);
  EXPECT_NE(ore->immediate1(), nullptr) << "the stand-in offers Direct3D 11.1";
  std::string error;
  // Compute is refused with null and a message, in agreement with the computeShaders flag above,
  // so a caller that skips the flag still gets a defined answer.
  EXPECT_EQ(ore->makeComputePipeline({}, &error), nullptr);
  EXPECT_EQ(error, "compute is not supported on this backend");
  EXPECT_EQ(ore->beginComputePass(&error), nullptr);
}

TEST_F(OreD3D11, BuffersRefusalsPaddingUpdatesAndCounters) {
  const uint64_t made = counter(BackendCounter::oreBuffersMade), bytes = counter(BackendCounter::oreBufferBytes);
  const uint64_t destroyed = counter(BackendCounter::oreBuffersDestroyed);
  const uint64_t updates = counter(BackendCounter::oreBufferUpdates),
                 updated = counter(BackendCounter::oreBufferUpdateBytes);
  uint8_t data[20];
  // The bytes run from 1 to 20 and none is zero, so the zero padding checked below cannot be
  // mistaken for data.
  for (int i = 0; i < 20; ++i) data[i] = uint8_t(i + 1);

  EXPECT_EQ(ore->makeBuffer({BufferUsage::storage, 64}), nullptr);
  EXPECT_EQ(ore->lastError(), "makeBuffer: storage buffers are not supported on Direct3D 11 (Direct3D 12 only)");
  BufferDesc immutable{BufferUsage::vertex, 16};
  immutable.immutable = true;
  EXPECT_EQ(ore->makeBuffer(immutable), nullptr);
  EXPECT_EQ(ore->lastError(), "makeBuffer: immutable=true requires `data` (the buffer is GPU-only after creation)");
  // The next multiple of 16 above this size is 2^32, which no longer fits in 32 bits. A size that
  // wrapped would yield a tiny buffer; the creation has to fail instead, and the message reports
  // the size as requested.
  BufferDesc huge{BufferUsage::uniform, 0xFFFFFFF8u};
  EXPECT_EQ(ore->makeBuffer(huge), nullptr);
  EXPECT_EQ(ore->lastError(), "makeBuffer: CreateBuffer failed (hr=0x80070057, size=4294967288)");

  BufferDesc ud{BufferUsage::uniform, 20, data};
  BufferDesc vd{BufferUsage::vertex, 20, data};
  {
    // Both handles live in this inner block, so the buffers are released before the destroyed
    // counter is read below it.
    rcp<Buffer> uniform = ore->makeBuffer(ud);
    rcp<Buffer> vertex = ore->makeBuffer(vd);
    ASSERT_TRUE(uniform && vertex);
    EXPECT_EQ(uniform->kindTag(), kind::bufferD3D11);
    std::vector<uint8_t> padded(data, data + 20);
    // 20 bytes round up to the next multiple of 16, which is 32; the vertex buffer keeps its 20.
    padded.resize(32, 0);
    EXPECT_EQ(bufferBytes(uniform.get()), padded) << "a uniform buffer is 16-byte wide, padded with zeros";
    EXPECT_EQ(bufferBytes(vertex.get()).size(), 20u);

    // A partial update rewrites the whole buffer from the CPU copy; a whole one writes the data.
    const uint8_t four[4] = {0xA0, 0xA1, 0xA2, 0xA3};
    // The arguments are data, size and byte offset, so bytes 8 to 11 change and the others,
    // padding included, must keep their values.
    uniform->update(four, 4, 8);
    std::copy(four, four + 4, padded.begin() + 8);
    EXPECT_EQ(bufferBytes(uniform.get()), padded);
    uint8_t whole[20] = {};
    vertex->update(whole, 20, 0);
    EXPECT_EQ(bufferBytes(vertex.get()), std::vector<uint8_t>(20, 0));
    vertex->update(four, 4, 18);  // past the end: only what fits
    // Two of the four bytes fit at offset 18: 0xA0 lands in byte 18 and 0xA1 in byte 19, the last
    // one.
    EXPECT_EQ(bufferBytes(vertex.get())[19], 0xA1);
    vertex->update(four, 4, 20);  // wholly past the end: nothing
  }
  // The three refused buffers leave no trace here. The byte total is 20 + 20, the sizes asked for,
  // and not the 32 bytes that the uniform buffer takes up.
  EXPECT_EQ(counter(BackendCounter::oreBuffersMade) - made, 2u);
  EXPECT_EQ(counter(BackendCounter::oreBufferBytes) - bytes, 40u);
  EXPECT_EQ(counter(BackendCounter::oreBuffersDestroyed) - destroyed, 2u);
  // Four updates were called, but the one that starts at offset 20 writes nothing and is not
  // counted.
  EXPECT_EQ(counter(BackendCounter::oreBufferUpdates) - updates, 3u);
  // Bytes count as the caller's data that was taken: 4 for the partial update, although it
  // rewrites the whole buffer, then 20, then the 2 that fitted.
  EXPECT_EQ(counter(BackendCounter::oreBufferUpdateBytes) - updated, 4u + 20 + 2);
}

TEST_F(OreD3D11, TexturesViewsAndTheirNativeDescriptions) {
  const uint64_t made = counter(BackendCounter::oreTexturesMade);
  const uint64_t destroyed = counter(BackendCounter::oreTexturesDestroyed);
  TextureDesc etc2;
  etc2.format = TextureFormat::etc2Rgb8unorm;
  EXPECT_EQ(ore->makeTexture(etc2), nullptr);
  EXPECT_EQ(ore->lastError(),
            "makeTexture: format 20 (etc2*/astc*) has no native D3D11 mapping; software-decode to rgba8unorm before "
            "upload, or feature-gate via Features::etc2 / ::astc");
  {
    TextureDesc depth;
    depth.width = depth.height = 8;
    depth.format = TextureFormat::depth24plusStencil8;
    rcp<Texture> depthTexture = ore->makeTexture(depth);
    ASSERT_NE(depthTexture, nullptr);
    TextureViewDesc v;
    v.texture = depthTexture.get();
    rcp<TextureView> depthView = ore->makeTextureView(v);
    auto* view = static_cast<TextureViewD3D11*>(depthView.get());
    ASSERT_NE(view, nullptr);
    // A depth texture's view can be sampled and bound for depth testing, but it has no render
    // target side.
    ASSERT_TRUE(view->srv() && view->dsv());
    EXPECT_EQ(view->rtv(), nullptr);
    D3D11_SHADER_RESOURCE_VIEW_DESC s;
    view->srv()->GetDesc(&s);
    // The two native views read the same texels under different formats: the shader view exposes
    // the 24 depth bits as a normalized value, while the depth view names depth and stencil
    // together.
    EXPECT_EQ(s.Format, DXGI_FORMAT_R24_UNORM_X8_TYPELESS);
    D3D11_DEPTH_STENCIL_VIEW_DESC d;
    view->dsv()->GetDesc(&d);
    EXPECT_EQ(d.Format, DXGI_FORMAT_D24_UNORM_S8_UINT);

    TextureDesc array;
    array.width = array.height = 4;
    array.type = TextureType::d2Array;
    array.depthOrArrayLayers = 6;
    array.renderable = true;
    rcp<Texture> arrayTexture = ore->makeTexture(array);
    v.texture = arrayTexture.get();
    // Layer 3 alone of the six. The native views must still be array views, since the plain 2D
    // view descriptions have no field for a first slice; they carry FirstArraySlice 3 and
    // ArraySize 1.
    v.baseArrayLayer = 3;
    v.arrayLayerCount = 1;
    rcp<TextureView> layer = ore->makeTextureView(v);
    auto* layerView = static_cast<TextureViewD3D11*>(layer.get());
    ASSERT_TRUE(layerView->srv() && layerView->rtv());
    layerView->srv()->GetDesc(&s);
    EXPECT_EQ(s.ViewDimension, D3D11_SRV_DIMENSION_TEXTURE2DARRAY);
    EXPECT_EQ(s.Texture2DArray.FirstArraySlice, 3u);
    EXPECT_EQ(s.Texture2DArray.ArraySize, 1u);
    D3D11_RENDER_TARGET_VIEW_DESC r;
    layerView->rtv()->GetDesc(&r);
    EXPECT_EQ(r.ViewDimension, D3D11_RTV_DIMENSION_TEXTURE2DARRAY);
    EXPECT_EQ(r.Texture2DArray.FirstArraySlice, 3u);

    // A view of a texture of another context counts as absent.
    FakeTexture foreign(array);
    // The description and the layer range are the ones that worked just above, so the refusal can
    // come from nothing but the texture's origin.
    v.texture = &foreign;
    EXPECT_EQ(ore->makeTextureView(v), nullptr);
  }
  // The depth and the array texture count; the refused etc2 texture and the foreign one do not.
  // The inner block has ended, so both are destroyed as well.
  EXPECT_EQ(counter(BackendCounter::oreTexturesMade) - made, 2u);
  EXPECT_EQ(counter(BackendCounter::oreTexturesDestroyed) - destroyed, 2u);
}

TEST_F(OreD3D11, UploadsReachTheTextureAndBadOnesLeaveItAsItWas) {
  TextureDesc td;
  td.width = td.height = 4;
  td.renderable = true;
  rcp<Texture> texture = ore->makeTexture(td);
  // In little-endian memory 0xFF0000FF is the bytes FF 00 00 FF, opaque red in RGBA order, and
  // 0xFFFF0000 is 00 00 FF FF, opaque blue.
  const uint32_t red = 0xFF0000FF, blue = 0xFFFF0000;
  std::vector<uint32_t> pixels(16, red);
  TextureUploadDesc u;
  u.data = pixels.data();
  u.dataSize = 64;
  std::string error;
  // validateUpload writes the texels as well as checking the request: no other upload call
  // follows, yet the read-back below finds them. With no region given it covers the whole 4x4 mip,
  // 16 texels of 4 bytes.
  ASSERT_TRUE(texture->validateUpload(u, &error)) << error;
  // Past the texture's end: refused, and nothing is written.
  TextureUploadDesc past;
  past.data = pixels.data();
  past.x = 2;
  past.width = 3;
  // The source turns blue before the refused upload, so any texel it wrote would show. It also
  // shows that the first upload no longer depends on this memory, since the texture must stay red.
  std::fill(pixels.begin(), pixels.end(), blue);
  EXPECT_FALSE(texture->validateUpload(past, &error));
  EXPECT_EQ(error, "upload: region 3x4x1 at (2, 0, 0) exceeds mip 0 (4x4x1)");
  TextureUploadDesc corner;
  corner.data = pixels.data();
  // An extent left unset reaches to the end of the mip. From (3, 3) that is a single texel, just
  // as the refused region above took its height of 4 from the mip.
  corner.x = corner.y = 3;
  ASSERT_TRUE(texture->validateUpload(corner, &error));

  ComPtr<ID3D11Texture2D> native;
  static_cast<TextureD3D11*>(texture.get())
      ->native()
      ->QueryInterface(__uuidof(ID3D11Texture2D), reinterpret_cast<void**>(native.GetAddressOf()));
  const std::vector<gpu::testing::Rgba> texels = readBack(native.Get());
  ASSERT_EQ(texels.size(), 16u);
  for (uint32_t y = 0; y < 4; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      uint32_t texel;
      memcpy(&texel, &texels[y * 4 + x], 4);
      EXPECT_EQ(texel, x == 3 && y == 3 ? blue : red) << x << "," << y;
    }
}

// The sampler values both Direct3D contexts write, by the documented encoding
// of D3D1x_FILTER: min << 4 | mag << 2 | mip, 0x80 to compare, 0x55 anisotropic.
TEST(OreDxgi, SamplerFiltersAndAddressModes) {
  // `bad` lies outside the two filters used here. As min or mag filter it turns the whole filter
  // to point sampling, even where the others are linear, and the comparison bit survives.
  const Filter n = Filter::nearest, l = Filter::linear, bad = Filter(2);
  const CompareFunction none = CompareFunction::none, less = CompareFunction::less;
  struct Case {
    Filter min, mag, mip;
    // Anisotropy takes over from 2 upwards and then the three filters no longer matter, not even a
    // bad one; 0 and 1 both leave it off.
    uint32_t anisotropy;
    CompareFunction compare;
    uint32_t filter;
  } cases[] = {
      {n, n, n, 1, none, D3D11_FILTER_MIN_MAG_MIP_POINT},
      {l, l, l, 1, none, D3D11_FILTER_MIN_MAG_MIP_LINEAR},
      {l, n, n, 1, none, D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT},
      {n, l, n, 1, none, D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT},
      {n, n, l, 0, none, D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR},
      {l, l, l, 1, less, D3D11_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR},
      {bad, l, l, 1, none, D3D11_FILTER_MIN_MAG_MIP_POINT},
      {l, bad, l, 1, less, D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT},
      {n, n, n, 2, none, D3D11_FILTER_ANISOTROPIC},
      {bad, n, n, 16, less, D3D11_FILTER_COMPARISON_ANISOTROPIC},
  };
  for (const Case& c : cases) {
    SamplerDesc d;
    d.minFilter = c.min, d.magFilter = c.mag, d.mipmapFilter = c.mip;
    d.maxAnisotropy = c.anisotropy;
    d.compare = c.compare;
    // `c` is a reference into the array, so the pointer difference prints the index of the failing
    // case.
    EXPECT_EQ(d3dSamplerFilter(d), c.filter) << &c - cases;
  }
  EXPECT_EQ(d3dAddressMode(WrapMode::repeat), uint32_t(D3D11_TEXTURE_ADDRESS_WRAP));
  EXPECT_EQ(d3dAddressMode(WrapMode::mirrorRepeat), uint32_t(D3D11_TEXTURE_ADDRESS_MIRROR));
  EXPECT_EQ(d3dAddressMode(WrapMode::clampToEdge), uint32_t(D3D11_TEXTURE_ADDRESS_CLAMP));
  // A wrap mode outside the known values falls back to clamping.
  EXPECT_EQ(d3dAddressMode(WrapMode(7)), uint32_t(D3D11_TEXTURE_ADDRESS_CLAMP));
}

TEST_F(OreD3D11, SamplersAndWrappedTextures) {
  SamplerDesc s;
  s.minFilter = s.magFilter = s.mipmapFilter = Filter::linear;
  s.maxAnisotropy = 8;
  s.compare = CompareFunction::less;
  rcp<Sampler> sampler = ore->makeSampler(s);
  ASSERT_NE(sampler, nullptr);
  D3D11_SAMPLER_DESC native;
  static_cast<SamplerD3D11*>(sampler.get())->native()->GetDesc(&native);
  // 0xD5 is 0x80 for the comparison plus 0x55 for anisotropic; the three linear filters set above
  // leave no mark of their own.
  EXPECT_EQ(native.Filter, D3D11_FILTER(0xD5)) << "comparison anisotropic";
  EXPECT_EQ(native.ComparisonFunc, D3D11_COMPARISON_LESS);
  EXPECT_TRUE(sampler->filtering() && sampler->hasCompare() && sampler->stateKnown());

  SamplerDesc nan;
  // NaN makes every ordered comparison false, so a plain `minLod > maxLod` test would let it
  // through. The sampler has to be refused all the same.
  nan.maxLod = NAN;
  EXPECT_EQ(ore->makeSampler(nan), nullptr);
  EXPECT_EQ(ore->lastError(), "GPUSampler.new: minLod (0) > maxLod (nan)");
  EXPECT_NE(ore->makeSampler(SamplerDesc{}), nullptr) << "the context stays usable";

  // The sRGB format comes back as plain rgba8unorm, so the wrapped format does not tell whether
  // the native texture is sRGB.
  struct Case {
    DXGI_FORMAT native;
    TextureFormat wrapped;
  } cases[] = {{DXGI_FORMAT_R16G16B16A16_UNORM, TextureFormat::rgba16unorm},
               {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, TextureFormat::rgba8unorm},
               {DXGI_FORMAT_B8G8R8A8_UNORM, TextureFormat::bgra8unorm}};
  for (const Case& c : cases) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = d.Height = 4;
    d.MipLevels = d.ArraySize = 1;
    d.Format = c.native;
    d.SampleDesc.Count = 1;
    d.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ComPtr<ID3D11Texture2D> texture;
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, &texture), S_OK);
    auto image = make_rcp<gpu::TextureD3DImpl>(4, 4, texture);
    rcp<TextureView> view = ore->wrapRiveTexture(image.get(), 4, 4);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->texture()->format(), c.wrapped);
    EXPECT_NE(static_cast<TextureViewD3D11*>(view.get())->srv(), nullptr);
  }
  EXPECT_EQ(ore->wrapTarget(nullptr), nullptr);
  rcp<TextureView> targetView = ore->wrapTarget(target.get());
  ASSERT_NE(targetView, nullptr);
  EXPECT_EQ(targetView->texture()->format(), TextureFormat::rgba8unorm);
  // The wrapped view hands out the render target's own native view, not a second one onto the same
  // texture.
  EXPECT_EQ(static_cast<TextureViewD3D11*>(targetView.get())->rtv(), target->targetRTV());
}

// Pass 1 writes the gradient into a texture; pass 2 samples it mirrored into
// the frame through a bind group whose layout comes from the shader's binding
// table.
TEST_F(OreD3D11, AGradientRenderedThenSampledInADraw) {
  const uint64_t passes = counter(BackendCounter::oreRenderPasses);
  rcp<Texture> frame = drawMirroredGradient(ore.get(), modulesOf(ore.get()));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(counter(BackendCounter::oreRenderPasses) - passes, 2u);
  rcp<ShaderModule> mirrorPS = module(ShaderStage::fragment, kMirrorPS, mirrorBlobs());
  rcp<BindGroupLayout> layout = makeLayoutFromShaderModule(ore.get(), mirrorPS.get(), 0, nullptr, 0);
  ASSERT_NE(layout, nullptr);
  // Binding numbers and native registers are counted apart: binding 1 sits at fragment slot 0.
  EXPECT_EQ(layout->findEntry(1)->fragmentSlot, 0);

  ComPtr<ID3D11Texture2D> texture;
  ASSERT_EQ(static_cast<TextureD3D11*>(frame.get())->native()->QueryInterface(IID_PPV_ARGS(&texture)), S_OK);
  const std::vector<gpu::testing::Rgba> pixels = readBack(texture.Get());
  // The size is asserted first because expectMirroredGradient gets a bare pointer and cannot check
  // the length itself.
  ASSERT_EQ(pixels.size(), 32u * 32u);
  expectMirroredGradient(reinterpret_cast<const uint8_t*>(pixels.data()));
}

constexpr const char* kPositionVS = R"(
float4 main(float2 p : TEXCOORD0) : SV_Position { return float4(p, 0, 1); })";
constexpr const char* kColorPS = R"(
cbuffer C : register(b0) { float4 color; };
float4 main() : SV_Target { return color; })";

// A quad over the left half from vertex and index buffers, its colour from a
// uniform buffer at a dynamic offset.
class OreD3D11Quad : public OreD3D11 {
 protected:
  void SetUp() override {
    OreD3D11::SetUp();
    // The corners span x from -1 to 0 over the full height. On the 64-pixel-wide target that is
    // columns 0 to 31, drawn as two triangles that share the diagonal from corner 0 to corner 2.
    const float positions[] = {-1, -1, 0, -1, 0, 1, -1, 1};
    const uint16_t indices[] = {0, 1, 2, 0, 2, 3};
    vertices = ore->makeBuffer({BufferUsage::vertex, sizeof(positions), positions});
    indexBuffer = ore->makeBuffer({BufferUsage::index, sizeof(indices), indices});
    // Two colours 256 bytes apart: red at 0, (0, 0.2, 1, 1) at 256.
    std::vector<float> colors(128, 0);
    colors[0] = colors[3] = 1;
    // Float 64 is byte 256. Direct3D 11.1 takes constant buffer offsets in steps of 16 constants
    // of 16 bytes, so this is the smallest offset above zero that it can bind.
    colors[64 + 1] = 0.2f, colors[64 + 2] = colors[64 + 3] = 1;
    uniforms = ore->makeBuffer({BufferUsage::uniform, 512, colors.data()});
    blobs = {bindingTableBlob({{0, 0, 0, 2, 0xFFFF, 0, 0xFFFF, 0, 0, 0, 16}}), {}, {}, {}};
    vs = module(ShaderStage::vertex, kPositionVS);
    ps = module(ShaderStage::fragment, kColorPS, blobs);
    // Binding 0 is named as dynamic while the layout is made. The group built from that layout
    // then declares one dynamic offset, the one that drawQuad passes.
    const uint32_t dynamic[] = {0};
    layout = makeLayoutFromShaderModule(ore.get(), ps.get(), 0, dynamic, 1);
    // The binding covers 16 bytes, one float4, starting at 0; the dynamic offset given at draw
    // time moves that window to the second colour.
    const BufferBinding ubo{0, uniforms.get(), 0, 16};
    BindGroupDesc bg;
    bg.layout = layout.get();
    bg.uniformBuffers = &ubo;
    bg.uniformBufferCount = 1;
    group = ore->makeBindGroup(bg);
    static const VertexAttribute attribute{0, 0, VertexFormat::float32x2};
    // The stride of 8 bytes is the two floats of one position.
    static const VertexLayout vertexLayout{8, 0, &attribute, 1};
    layouts[0] = layout.get();
    PipelineDesc d;
    d.vertexModule = vs.get();
    d.fragmentModule = ps.get();
    d.vertexLayouts = &vertexLayout;
    d.vertexLayoutCount = 1;
    d.colorTargets[0].format = TextureFormat::rgba8unorm;
    d.bindGroupLayouts = layouts;
    d.bindGroupLayoutCount = 1;
    std::string error;
    pipeline = ore->makePipeline(d, &error);
    ASSERT_NE(pipeline, nullptr) << error;
    frame = ore->wrapTarget(target.get());
  }

  void drawQuad(uint32_t dynamicOffset) {
    RenderPassDesc pass;
    pass.colorAttachments[0].view = frame.get();
    pass.colorAttachments[0].clearColor[2] = 1;  // blue where the quad is not
    pass.colorAttachmentCount = 1;
    rcp<RenderPass> rp = ore->beginRenderPass(pass);
    rp->setPipeline(pipeline.get());
    rp->setVertexBuffer(0, vertices.get(), 0);
    rp->setIndexBuffer(indexBuffer.get(), IndexFormat::uint16, 0);
    // The offset picks the colour: 0 reads the red at the start of the uniform buffer, 256 the
    // second one.
    rp->setBindGroup(0, group.get(), &dynamicOffset, 1);
    rp->drawIndexed(6, 1, 0, 0, 0);
    // Left open: finished when the pass goes.
  }

  // The pixels of the left half are `left`, those of the right half blue.
  void expectHalves(gpu::testing::Rgba left) {
    const auto pixels = readBack();
    int wrong = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
      for (uint32_t x = 0; x < kWidth; ++x) {
        // Clip x = 0 falls between columns 31 and 32. Alpha is 0 on the right because drawQuad
        // sets just the blue part of the clear colour, while both quad colours carry alpha 1.
        const gpu::testing::Rgba want = x < 32 ? left : gpu::testing::Rgba{0, 0, 255, 0};
        const gpu::testing::Rgba p = pixels[y * kWidth + x];
        if ((p.r != want.r || p.g != want.g || p.b != want.b || p.a != want.a) && wrong++ < 4)
          ADD_FAILURE() << "pixel " << x << "," << y << " is " << int(p.r) << "," << int(p.g) << "," << int(p.b) << ","
                        << int(p.a);
      }
  }

  ModuleBlobs blobs;
  rcp<Buffer> vertices, indexBuffer, uniforms;
  rcp<ShaderModule> vs, ps;
  rcp<BindGroupLayout> layout;
  // A bare pointer to the object that `layout` keeps alive, held in an array because PipelineDesc
  // takes its layouts that way.
  BindGroupLayout* layouts[1] = {};
  rcp<BindGroup> group;
  rcp<Pipeline> pipeline;
  rcp<TextureView> frame;
};

TEST_F(OreD3D11Quad, IndexedDrawWithADynamicUniformOffset) {
  ASSERT_NE(group, nullptr) << ore->lastError();
  EXPECT_EQ(group->declaredDynamicCount(), 1u);
  std::string error;
  const uint32_t offset = 256;
  // The validation runs apart from a pass, with the very offset that the second draw uses: one
  // offset for one dynamic entry, aligned as this context asks.
  EXPECT_TRUE(validateSetBindGroup(0, group.get(), &offset, 1, uniformOffsetAlignmentOf(ore.get()), &error)) << error;
  drawQuad(0);
  expectHalves({255, 0, 0, 255});
  drawQuad(256);
  // 0.2 * 255 is 51, so the second colour reads back exactly.
  expectHalves({0, 51, 255, 255});
}

TEST_F(OreD3D11Quad, WithoutDirect3D11_1AnOffsetEntryIsSkipped) {
  // Binding a constant buffer at an offset needs the 11.1 device context. Offset 0 binds without
  // it, so the first draw still comes out red.
  ore->dropDeviceContext1ForTesting();
  drawQuad(0);
  expectHalves({255, 0, 0, 255});
  // Cleared so that the message checked below can come from nothing but the second draw.
  ore->clearLastError();
  drawQuad(256);
  EXPECT_EQ(ore->lastError(), "a uniform buffer offset needs Direct3D 11.1, which this device lacks");
  // The entry is not rebound: the earlier binding of the same register stays.
  expectHalves({255, 0, 0, 255});
}

TEST_F(OreD3D11, CompileFailuresAndModulesOfOtherBackends) {
  const uint64_t compiles = counter(BackendCounter::shaderCompiles);
  rcp<ShaderModule> vs = module(ShaderStage::vertex, kFullScreenVS);
  rcp<ShaderModule> broken = module(ShaderStage::fragment, "float4 main() : SV_Target { return undefinedName; }");
  PipelineDesc d;
  d.vertexModule = vs.get();
  d.fragmentModule = broken.get();
  std::string error;
  EXPECT_EQ(ore->makePipeline(d, &error), nullptr);
  // rfind with position 0 can match at the start alone, so this is a prefix test; the HRESULT
  // digits and the compiler's text after it are left open.
  EXPECT_EQ(ore->lastError().rfind("Ore D3D11 PS: D3DCompile failed (entry=main target=ps_5_0 hr=0x", 0), 0u)
      << ore->lastError();
  EXPECT_EQ(error, ore->lastError());
  EXPECT_GT(ore->lastError().size(), 70u) << "with the compiler's text";
  // The vertex module and the broken one each count as a compile, so a failed attempt is counted
  // too.
  EXPECT_EQ(counter(BackendCounter::shaderCompiles) - compiles, 2u);
  EXPECT_EQ(ore->makePipeline(d, &error), nullptr);
  EXPECT_EQ(error, "Ore D3D11: fragmentModule was not created as a pixel shader");
  EXPECT_EQ(counter(BackendCounter::shaderCompiles) - compiles, 2u) << "a failed module is not compiled again";

  FakeModule foreign(ModuleBlobs{bindingTableBlob({}), {}, {}, {}}.desc(ShaderStage::vertex));
  d.vertexModule = &foreign;
  // With no fragment module and no colour targets the description asks for depth only, which
  // leaves the foreign vertex module as the reason for the refusal.
  d.fragmentModule = nullptr;
  d.colorTargetCount = 0;
  ore->clearLastError();
  EXPECT_EQ(ore->makePipeline(d, nullptr), nullptr);
  EXPECT_EQ(ore->lastError(), "Ore D3D11: vertexModule was not created as a vertex shader");
  d.fragmentModule = nullptr;
  // The vertex module is still the foreign one, yet the message is about the missing fragment
  // shader: that check comes before the look at the vertex module.
  d.colorTargetCount = 1;
  EXPECT_EQ(ore->makePipeline(d, nullptr), nullptr);
  EXPECT_EQ(ore->lastError(),
            "makePipeline: pipeline declares color outputs but has no fragment shader; supply `fragment`, or omit "
            "`colorTargets` for a depth-only pipeline");
}

TEST_F(OreD3D11, BindGroupRefusalsAndSkips) {
  EXPECT_EQ(ore->makeBindGroupLayout(4, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(ore->lastError(), "makeBindGroupLayout: groupIndex 4 out of range [0, 4)");
  EXPECT_EQ(ore->makeBindGroup({}), nullptr);
  EXPECT_EQ(ore->lastError(), "makeBindGroup: BindGroupDesc::layout is null");

  // The entry is written by hand and not taken from a shader's binding table, so it has no native
  // register.
  BindGroupLayoutEntry unresolved;
  unresolved.binding = 0;
  unresolved.kind = BindingKind::uniformBuffer;
  unresolved.visibility = kStageFragment;
  unresolved.minBindingSize = 64;
  rcp<BindGroupLayout> layout = ore->makeBindGroupLayout(1, &unresolved, 1, nullptr);
  rcp<Buffer> small = ore->makeBuffer({BufferUsage::uniform, 16});
  rcp<Buffer> vertex = ore->makeBuffer({BufferUsage::vertex, 64});
  // The vertex buffer's 64 bytes meet minBindingSize, so size is not the complaint. Wrong usage
  // refuses the whole group, whereas the missing register further down merely drops the entry.
  BufferBinding ubo{0, vertex.get(), 0, 0};
  BindGroupDesc d;
  d.layout = layout.get();
  d.uniformBuffers = &ubo;
  d.uniformBufferCount = 1;
  EXPECT_EQ(ore->makeBindGroup(d), nullptr);
  EXPECT_EQ(ore->lastError(), "makeBindGroup: @group(1) @binding(0): binds a buffer made without uniform usage");
  // A short binding is allowed here (with a warning); the entry without a register is skipped, the group made.
  ubo.buffer = small.get();
  ::testing::internal::CaptureStderr();
  // The capture encloses just this call, to hold the warning. GoogleTest allows a single stderr
  // capture at a time, so it has to be closed before another one starts.
  rcp<BindGroup> group = ore->makeBindGroup(d);
  ::testing::internal::GetCapturedStderr();
  ASSERT_NE(group, nullptr);
  // lastError is set although the group was made, so a caller has to judge success by the returned
  // pointer and not by the message.
  EXPECT_EQ(ore->lastError(),
            "makeBindGroup: (group=1, binding=0) layout has no resolved native slot — call makeLayoutFromShader");
  EXPECT_TRUE(static_cast<BindGroupD3D11*>(group.get())->uniforms.empty());
}

TEST_F(OreD3D11, ViewportsSetTheScissorToo) {
  rcp<TextureView> frame = ore->wrapTarget(target.get());
  RenderPassDesc pass;
  pass.colorAttachments[0].view = frame.get();
  pass.colorAttachmentCount = 1;
  rcp<RenderPass> rp = ore->beginRenderPass(pass);
  UINT count = 1;
  D3D11_RECT rect{};
  context->RSGetScissorRects(&count, &rect);
  // Beginning the pass has already set the scissor to the whole 64x64 target, before any viewport
  // call.
  EXPECT_EQ(rect.right, 64);
  EXPECT_EQ(rect.bottom, 64);
  rp->setViewport(0.5f, 0.5f, 100.7f, 50.2f, 0, 1);
  context->RSGetScissorRects(&count, &rect);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  // The edges are summed first and then cut to whole pixels: 0.5 + 100.7 = 101.2 gives 101 and 0.5
  // + 50.2 = 50.7 gives 50. The result is not clamped to the 64-pixel target.
  EXPECT_EQ(rect.right, 101);
  EXPECT_EQ(rect.bottom, 50);
  rp->finish();
  ComPtr<ID3D11RenderTargetView> bound;
  context->OMGetRenderTargets(1, &bound, nullptr);
  EXPECT_EQ(bound.Get(), nullptr) << "finish unbinds the targets";
  rp->setViewport(0, 0, 8, 8, 0, 1);  // after finish: nothing
  context->RSGetScissorRects(&count, &rect);
  EXPECT_EQ(rect.right, 101);
}

TEST_F(OreD3D11, AMillionResourcesMadeAndReleased) {
  const int64_t live = Resource::liveCount();
  const uint64_t made = counter(BackendCounter::oreBuffersMade);
  const uint64_t destroyed = counter(BackendCounter::oreBuffersDestroyed);
  const uint64_t children = UlvoD3D11DeviceChildrenMade(device.Get());
  TextureDesc td;
  td.width = td.height = 2;
  SamplerDesc sd;
  BufferDesc bd{BufferUsage::uniform, 64};
  for (int i = 0; i < 1000000; ++i) {
    // The four kinds take turns, 250000 of each. The returned handles are temporaries or locals,
    // so each resource is released before the next round.
    switch (i % 4) {
      case 0:
        ore->makeBuffer(bd);
        break;
      case 1: {
        rcp<Texture> t = ore->makeTexture(td);
        TextureViewDesc vd;
        vd.texture = t.get();
        ore->makeTextureView(vd);
        break;
      }
      case 2:
        ore->makeSampler(sd);
        break;
      default:
        ore->makeBindGroupLayout(0, nullptr, 0, nullptr);
        break;
    }
  }
  // Back at the starting count: the context keeps none of the released resources alive.
  EXPECT_EQ(Resource::liveCount(), live);
  EXPECT_EQ(counter(BackendCounter::oreBuffersMade) - made, 250000u);
  EXPECT_EQ(counter(BackendCounter::oreBuffersDestroyed) - destroyed, 250000u);
  // 750000 is one device object for each buffer, texture and sampler. Texture views may add more,
  // so this is a lower bound, and the layouts are not relied on for any.
  EXPECT_GE(UlvoD3D11DeviceChildrenMade(device.Get()) - children, 750000u) << "every make reached the device";
}

}  // namespace
}  // namespace rive::ore::testing
