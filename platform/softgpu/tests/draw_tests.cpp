// Draws through the fixed-function pipeline, checked against values a reader
// can work out: fill rule coverage, sampling, instancing, strips, blending,
// stencil, raster order, multisampling, and thread-count independence.
#include "support.h"

#include <d3d11.h>
#include <limits>

namespace softgpu::test {
namespace {

const char* kPassVS = R"(
struct O { float4 pos : SV_Position; float4 color : COLOR0; };
O main(float2 p : POSITION, float4 c : COLOR0) { O o; o.pos = float4(p, 0.5, 1); o.color = c; return o; }
)";
const char* kColorPS = "float4 main(float4 pos : SV_Position, float4 c : COLOR0) : SV_Target0 { return c; }";

// Vertices in pixel coordinates of a width x height target, with a colour each.
struct Mesh {
  std::vector<float> data;  // x, y, r, g, b, a
  void add(float x, float y, float w, float h, const float c[4]) {
    data.insert(data.end(), {clipX(x, w), clipY(y, h), c[0], c[1], c[2], c[3]});
  }
};

struct Scene {
  std::shared_ptr<const Program> vs = compile(kPassVS, "vs_5_0");
  std::shared_ptr<const Program> ps = compile(kColorPS, "ps_5_0");
  DrawCall call;
  Mesh mesh;

  Scene(Surface& target) {
    call.vs = vs, call.ps = ps;
    call.targets[0] = target.target();
    call.viewport = {0, 0, float(target.width), float(target.height), 0, 1};
    call.raster.cullMode = D3D11_CULL_NONE;
    call.depthStencil.depthEnable = false;
    call.depthStencil.depthWrite = false;
  }
  void bindMesh() {
    call.vertexBuffers[0] = {reinterpret_cast<const uint8_t*>(mesh.data.data()), uint32_t(mesh.data.size() * 4), 24};
    call.fetches.clear();
    for (uint32_t i = 0; i < vs->inputs.size(); ++i) {
      const InterfaceVar& in = vs->inputs[i];
      if (in.semantic == "POSITION") call.fetches.push_back({i, DXGI_FORMAT_R32G32_FLOAT, 0, 0, false, 0});
      if (in.semantic == "COLOR") call.fetches.push_back({i, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 8, false, 0});
    }
    call.count = uint32_t(mesh.data.size() / 6);
  }
};

const float kOne[4] = {1.0f / 255, 0, 0, 1};
const float kRed[4] = {1, 0, 0, 1};

// A blend target with the same factors and operation for colour and alpha.
BlendTarget blendOf(bool enable, D3D11_BLEND src, D3D11_BLEND dst, D3D11_BLEND_OP op,
                    UINT8 writeMask = D3D11_COLOR_WRITE_ENABLE_ALL) {
  return {enable, uint8_t(src), uint8_t(dst), uint8_t(op), uint8_t(src), uint8_t(dst), uint8_t(op), writeMask};
}
StencilFace stencilOf(D3D11_STENCIL_OP pass, D3D11_COMPARISON_FUNC func) {
  return {uint8_t(D3D11_STENCIL_OP_KEEP), uint8_t(D3D11_STENCIL_OP_KEEP), uint8_t(pass), uint8_t(func)};
}
const BlendTarget kPlus = blendOf(true, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD);
const BlendTarget kSourceOver = blendOf(true, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD);

void plusBlend(DrawCall& call) { call.blend.targets[0] = kPlus; }

TEST(Rasterizer, SharedEdgesCoverEachPixelOnceAndFollowTheTopLeftRule) {
  // A rectangle whose edges run exactly through pixel centres: x = 1.5 and 5.5,
  // y = 1.5 and 4.5. Left and top edges are in, right and bottom edges out, so
  // pixels x 1..4, y 1..3 are covered, each once (plus blending counts hits).
  Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8);
  Scene s(rt);
  plusBlend(s.call);
  const float W = 8, H = 8;
  s.mesh.add(1.5f, 1.5f, W, H, kOne), s.mesh.add(5.5f, 1.5f, W, H, kOne), s.mesh.add(1.5f, 4.5f, W, H, kOne);
  s.mesh.add(5.5f, 1.5f, W, H, kOne), s.mesh.add(5.5f, 4.5f, W, H, kOne), s.mesh.add(1.5f, 4.5f, W, H, kOne);
  // A fan of thin triangles around a centre point: every pixel near it exactly once.
  const float cx = 6.5f, cy = 6.5f;
  for (int k = 0; k < 8; ++k) {
    float a0 = float(k) * 0.785398f, a1 = float(k + 1) * 0.785398f;
    s.mesh.add(cx, cy, W, H, kOne);
    s.mesh.add(cx + 3 * std::cos(a0), cy + 3 * std::sin(a0), W, H, kOne);
    s.mesh.add(cx + 3 * std::cos(a1), cy + 3 * std::sin(a1), W, H, kOne);
  }
  s.bindMesh();
  Gpu gpu(2);
  gpu.draw(s.call);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 6; ++x) {
      uint32_t want = (x >= 1 && x <= 4 && y >= 1 && y <= 3) ? 1 : 0;
      if (x >= 3 && y >= 3) continue;  // the fan's area
      EXPECT_EQ(rt.at(x, y)[0], want) << x << "," << y;
    }
  // Around the fan centre every pixel centre lies inside the octagon (at most
  // 2.83 from the centre, whose nearest edge there is 2.77 away or more) and
  // many lie on the spokes the triangles share: each is covered exactly once.
  for (uint32_t y = 4; y < 8; ++y)
    for (uint32_t x = 4; x < 8; ++x) EXPECT_EQ(rt.at(x, y)[0], 1) << x << "," << y;
}

TEST(Rasterizer, APrimitiveWithANaNPositionIsDiscarded) {
  Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8);
  Scene s(rt);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Without the NaN the triangle would cover the whole target.
  s.mesh.data = {-1, 1, 1, 0, 0, 1, 3, 1, 1, 0, 0, 1, nan, -3, 1, 0, 0, 1};
  s.bindMesh();
  Gpu gpu(1);
  gpu.draw(s.call);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(rt.at(x, y)[0], 0) << x << "," << y;
}

TEST(Rasterizer, CullModesAndWinding) {
  struct Case {
    D3D11_CULL_MODE cull;
    bool ccwFront;
    bool clockwise;
    bool drawn;
  } cases[] = {{D3D11_CULL_NONE, false, true, true},   {D3D11_CULL_NONE, false, false, true},
               {D3D11_CULL_BACK, false, true, true},   {D3D11_CULL_BACK, false, false, false},
               {D3D11_CULL_FRONT, false, true, false}, {D3D11_CULL_FRONT, false, false, true},
               {D3D11_CULL_BACK, true, false, true},   {D3D11_CULL_BACK, true, true, false}};
  for (const Case& c : cases) {
    Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
    Scene s(rt);
    s.call.raster.cullMode = uint8_t(c.cull);
    s.call.raster.frontCounterClockwise = c.ccwFront;
    // Clockwise on screen: (0,0) -> (4,0) -> (0,4).
    s.mesh.add(0, 0, 4, 4, kRed);
    if (c.clockwise)
      s.mesh.add(4, 0, 4, 4, kRed), s.mesh.add(0, 4, 4, 4, kRed);
    else
      s.mesh.add(0, 4, 4, 4, kRed), s.mesh.add(4, 0, 4, 4, kRed);
    s.bindMesh();
    Gpu gpu(1);
    gpu.draw(s.call);
    EXPECT_EQ(rt.at(0, 0)[0] == 255, c.drawn) << int(c.cull) << c.ccwFront << c.clockwise;
  }
}

TEST(Rasterizer, PointsCoverTheirPixelAndLinesOnePixelPerColumn) {
  Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8);
  Scene s(rt);
  plusBlend(s.call);
  const float W = 8, H = 8;
  // Points at pixel centres (2, 6) and (5, 7).
  s.mesh.add(2.5f, 6.5f, W, H, kOne), s.mesh.add(5.5f, 7.5f, W, H, kOne);
  s.bindMesh();
  s.call.topology = Topology::PointList;
  Gpu gpu(1);
  gpu.draw(s.call);
  // A shallow line from (0.5, 1.5) to (6.5, 2.5): one pixel in each column 0..5.
  Scene line(rt);
  plusBlend(line.call);
  line.mesh.add(0.5f, 1.5f, W, H, kOne), line.mesh.add(6.5f, 2.5f, W, H, kOne);
  line.bindMesh();
  line.call.topology = Topology::LineList;
  gpu.draw(line.call);
  uint32_t points = 0, perColumn[8] = {};
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) {
      uint8_t v = rt.at(x, y)[0];
      EXPECT_LE(v, 1) << x << "," << y;
      if (y >= 6)
        points += v;
      else
        perColumn[x] += v;
    }
  EXPECT_EQ(points, 2u);
  EXPECT_EQ(rt.at(2, 6)[0], 1);
  EXPECT_EQ(rt.at(5, 7)[0], 1);
  for (uint32_t x = 0; x < 6; ++x) EXPECT_EQ(perColumn[x], 1u) << "column " << x;
  EXPECT_EQ(perColumn[6], 0u);
}

TEST(Rasterizer, ScissorViewportAndClipping) {
  Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16);
  Scene s(rt);
  // A triangle far larger than the screen (clipped by the guard band) covering everything.
  s.mesh.data = {-100, -100, 1, 0, 0, 1, 300, -100, 1, 0, 0, 1, -100, 300, 1, 0, 0, 1};
  s.bindMesh();
  s.call.viewport = {4, 4, 8, 8, 0, 1};
  s.call.raster.scissorEnable = true;
  s.call.scissor = {2, 6, 10, 14};
  Gpu gpu(1);
  gpu.draw(s.call);
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) {
      bool in = x >= 4 && x < 10 && y >= 6 && y < 12;  // viewport ∩ scissor
      EXPECT_EQ(rt.at(x, y)[0] == 255, in) << x << "," << y;
    }
}

// Samples a 2x2 texture at uv = pixel / 8 + 1/16 over an 8x8 target: the uv of
// pixel x is (x + 0.5) / 8, from 1/16 to 15/16.
struct SamplingCase {
  D3D11_TEXTURE_ADDRESS_MODE address;
  bool linear;
  float scale;  // uv multiplier
};

TEST(Rasterizer, ClipDistancesCutPrimitives) {
  // SV_ClipDistance0 = x: only the right half of a full-screen triangle stays.
  const char* vs = R"(
struct O { float4 pos : SV_Position; float4 c : COLOR0; float clip : SV_ClipDistance0; };
O main(float2 p : POSITION, float4 c : COLOR0) { O o; o.pos = float4(p, 0.5, 1); o.c = c; o.clip = p.x; return o; }
)";
  Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 4);
  Scene s(rt);
  s.call.vs = compile(vs, "vs_5_0");
  ASSERT_TRUE(s.call.vs);
  s.vs = s.call.vs;
  s.mesh.data = {-1, 1, 1, 0, 0, 1, 3, 1, 1, 0, 0, 1, -1, -3, 1, 0, 0, 1};
  s.bindMesh();
  Gpu gpu(1);
  gpu.draw(s.call);
  for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(rt.at(x, 2)[0] == 255, x >= 4) << x;
}

TEST(Sampling, FiltersAndAddressModes) {
  const char* ps = R"(
Texture2D<float4> t : register(t0);
SamplerState s : register(s0);
cbuffer C : register(b0) { float scale; };
float4 main(float4 pos : SV_Position) : SV_Target0 { return t.SampleLevel(s, pos.xy / 8 * scale, 0); }
)";
  Surface tex(DXGI_FORMAT_R8G8B8A8_UNORM, 2, 2);
  // Texels: red channel 0, 255 on the top row; 0, 255 on the bottom row too; green = row.
  memcpy(tex.at(0, 0), "\x00\x00\x00\xff", 4), memcpy(tex.at(1, 0), "\xff\x00\x00\xff", 4);
  memcpy(tex.at(0, 1), "\x00\xff\x00\xff", 4), memcpy(tex.at(1, 1), "\xff\xff\x00\xff", 4);
  ImageView view = tex.view();
  auto psProg = compile(ps, "ps_5_0");
  ASSERT_TRUE(psProg);
  struct Want {
    SamplingCase c;
    uint32_t x;   // pixel column
    uint8_t red;  // expected red at row 0
  } wants[] = {
      // point: u < 0.5 -> texel 0
      {{D3D11_TEXTURE_ADDRESS_CLAMP, false, 1}, 1, 0},
      {{D3D11_TEXTURE_ADDRESS_CLAMP, false, 1}, 4, 255},
      // linear: u = 5/16 -> 0.125 of the way
      {{D3D11_TEXTURE_ADDRESS_CLAMP, true, 1}, 0, 0},
      {{D3D11_TEXTURE_ADDRESS_CLAMP, true, 1}, 2, 32},
      // wrap: 0.375 of the far texel at u = 1/16
      {{D3D11_TEXTURE_ADDRESS_CLAMP, true, 1}, 7, 255},
      {{D3D11_TEXTURE_ADDRESS_WRAP, true, 1}, 0, 96},
      // scale 2: u = 11/8 -> wrap 3/8 / mirror 5/8
      {{D3D11_TEXTURE_ADDRESS_WRAP, false, 2}, 5, 0},
      {{D3D11_TEXTURE_ADDRESS_MIRROR, false, 2}, 5, 255},
      // clamp and border (black)
      {{D3D11_TEXTURE_ADDRESS_CLAMP, false, 2}, 5, 255},
      {{D3D11_TEXTURE_ADDRESS_BORDER, false, 2}, 5, 0},
      // mirror once clamps past 1; mirror at 15/8 -> 1/8
      {{D3D11_TEXTURE_ADDRESS_MIRROR_ONCE, false, 2}, 5, 255},
      {{D3D11_TEXTURE_ADDRESS_MIRROR, false, 2}, 7, 0},
  };
  for (const Want& w : wants) {
    Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8);
    Scene s(rt);
    s.call.ps = psProg;
    s.mesh.data = {-1, 1, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0, -1, -3, 0, 0, 0, 0};
    s.bindMesh();
    SamplerState smp;
    smp.magLinear = smp.minLinear = w.c.linear;
    smp.address[0] = smp.address[1] = uint8_t(w.c.address);
    std::vector<float> cb = {w.c.scale, 0, 0, 0};
    BufferBinding cbb{reinterpret_cast<uint8_t*>(cb.data()), 16};
    std::vector<const ImageView*> images(psProg->slots[1], &view);
    std::vector<const SamplerState*> samplers(psProg->slots[2], &smp);
    std::vector<BufferBinding> buffers(psProg->slots[0], cbb);
    s.call.psBindings = {buffers.data(), images.data(), samplers.data()};
    Gpu gpu(1);
    gpu.draw(s.call);
    EXPECT_NEAR(rt.at(w.x, 0)[0], w.red, 1)
        << "address " << int(w.c.address) << " linear " << w.c.linear << " scale " << w.c.scale << " x " << w.x;
  }
}

TEST(Sampling, ImplicitLodPicksTheMipLevelOfTheQuad) {
  const char* ps = R"(
Texture2D<float4> t : register(t0);
SamplerState s : register(s0);
float4 main(float4 pos : SV_Position) : SV_Target0 { return t.Sample(s, pos.xy / 8); }
)";
  // 32x32 level 0 (red 255), 16x16 level 1 (red 128), 8x8 level 2 (red 0). Drawing
  // it over 8x8 pixels steps 4 texels of level 0 per pixel: level 2.
  Surface l0(DXGI_FORMAT_R8G8B8A8_UNORM, 32, 32), l1(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16),
      l2(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8);
  l0.fill32(rgba(255, 0, 0, 255)), l1.fill32(rgba(128, 0, 0, 255)), l2.fill32(rgba(0, 0, 0, 255));
  Subresource subs[3] = {l0.sub, l1.sub, l2.sub};
  ImageView view = l0.view();
  view.subs = subs;
  view.mipCount = 3;
  auto psProg = compile(ps, "ps_5_0");
  ASSERT_TRUE(psProg);
  Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 8);
  Scene s(rt);
  s.call.ps = psProg;
  s.mesh.data = {-1, 1, 0, 0, 0, 0, 3, 1, 0, 0, 0, 0, -1, -3, 0, 0, 0, 0};
  s.bindMesh();
  SamplerState smp;  // point everywhere
  std::vector<const ImageView*> images(psProg->slots[1], &view);
  std::vector<const SamplerState*> samplers(psProg->slots[2], &smp);
  s.call.psBindings = {nullptr, images.data(), samplers.data()};
  Gpu gpu(1);
  gpu.draw(s.call);
  EXPECT_EQ(rt.at(3, 3)[0], 0);

  // CalculateLevelOfDetail reports the same level: log2(4 texels per pixel) = 2.
  auto lodProg = compile(R"(
Texture2D<float4> t : register(t0);
SamplerState s : register(s0);
float4 main(float4 pos : SV_Position) : SV_Target0 { return t.CalculateLevelOfDetail(s, pos.xy / 8) / 4; }
)",
                         "ps_5_0");
  ASSERT_TRUE(lodProg);
  s.call.ps = lodProg;
  std::vector<const ImageView*> images2(lodProg->slots[1], &view);
  std::vector<const SamplerState*> samplers2(lodProg->slots[2], &smp);
  s.call.psBindings = {nullptr, images2.data(), samplers2.data()};
  gpu.draw(s.call);
  EXPECT_EQ(rt.at(3, 3)[0], 128);  // 2 / 4 as UNORM
}

TEST(InputAssembler, InstancedDrawsAndIndexedStripsWithCuts) {
  const char* vs = R"(
struct O { float4 pos : SV_Position; float4 c : COLOR0; };
O main(float2 p : POSITION, float2 offset : OFFSET, float4 c : COLOR0) {
  O o; o.pos = float4(p + offset, 0.5, 1); o.c = c; return o; }
)";
  auto vsProg = compile(vs, "vs_5_0");
  ASSERT_TRUE(vsProg);
  Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 8, 2);
  Scene s(rt);
  s.call.vs = vsProg;
  plusBlend(s.call);
  // A one-pixel quad (pixel 0,0) as an indexed strip 0 1 2 3, a cut, then the same again.
  std::vector<float> quad = {clipX(0, 8), clipY(0, 2), clipX(1, 8), clipY(0, 2),
                             clipX(0, 8), clipY(1, 2), clipX(1, 8), clipY(1, 2)};
  // Per instance: an x offset of 2 pixels times the instance, and a colour.
  std::vector<float> inst = {0, 0,          1.0f / 255, 0, 0, 1, 2 * 2.0f / 8, 0, 2.0f / 255, 0, 0, 1, 4 * 2.0f / 8,
                             0, 3.0f / 255, 0,          0, 1};
  std::vector<uint16_t> indices = {0, 1, 2, 3, 0xFFFF, 0, 1, 2, 3};
  s.call.vertexBuffers[0] = {reinterpret_cast<const uint8_t*>(quad.data()), uint32_t(quad.size() * 4), 8};
  s.call.vertexBuffers[1] = {reinterpret_cast<const uint8_t*>(inst.data()), uint32_t(inst.size() * 4), 24};
  for (uint32_t i = 0; i < vsProg->inputs.size(); ++i) {
    const auto& in = vsProg->inputs[i];
    if (in.semantic == "POSITION") s.call.fetches.push_back({i, DXGI_FORMAT_R32G32_FLOAT, 0, 0, false, 0});
    if (in.semantic == "OFFSET") s.call.fetches.push_back({i, DXGI_FORMAT_R32G32_FLOAT, 1, 0, true, 1});
    if (in.semantic == "COLOR") s.call.fetches.push_back({i, DXGI_FORMAT_R32G32B32A32_FLOAT, 1, 8, true, 1});
  }
  s.call.indexData = reinterpret_cast<const uint8_t*>(indices.data());
  s.call.indexSize = uint32_t(indices.size() * 2);
  s.call.indexBytes = 2;
  s.call.topology = Topology::TriangleStrip;
  s.call.count = 9;
  s.call.instanceCount = 2;
  s.call.firstInstance = 1;  // instances 1 and 2 of the instance data
  Gpu gpu(1);
  gpu.draw(s.call);
  // Each strip draws the pixel twice (two triangles cover it once together), and
  // the strip is drawn twice (cut in between): instance colour x 2.
  EXPECT_EQ(rt.at(0, 0)[0], 0);
  EXPECT_EQ(rt.at(2, 0)[0], 2 * 2);
  EXPECT_EQ(rt.at(4, 0)[0], 3 * 2);
  EXPECT_EQ(rt.at(2, 1)[0], 0);
}

TEST(OutputMerger, BlendStatesAndWriteMasks) {
  struct Case {
    BlendTarget b;
    uint32_t dst;
    float src[4];
    uint32_t want;
  } cases[] = {
      // source-over with premultiplied colour: src + dst * (1 - src.a)
      {kSourceOver, rgba(0, 0, 255, 255), {0.5f, 0, 0, 0.5f}, rgba(128, 0, 128, 255)},
      // plus
      {kPlus, rgba(100, 10, 0, 10), {100.0f / 255, 0, 1, 1}, rgba(200, 10, 255, 255)},
      // max
      {blendOf(true, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MAX),
       rgba(100, 200, 0, 10),
       {150.0f / 255, 0, 0, 0},
       rgba(150, 200, 0, 10)},
      // no blending, only red and alpha written
      {blendOf(false, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD,
               D3D11_COLOR_WRITE_ENABLE_RED | D3D11_COLOR_WRITE_ENABLE_ALPHA),
       rgba(1, 2, 3, 4),
       {1, 1, 1, 1},
       rgba(255, 2, 3, 255)},
      // colour writes off
      {blendOf(true, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, 0),
       rgba(1, 2, 3, 4),
       {1, 1, 1, 1},
       rgba(1, 2, 3, 4)},
  };
  for (const Case& c : cases) {
    Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
    rt.fill32(c.dst);
    Scene s(rt);
    s.call.blend.targets[0] = c.b;
    s.mesh.data = {-1,       1,        c.src[0], c.src[1], c.src[2], c.src[3], 3,        1,        c.src[0],
                   c.src[1], c.src[2], c.src[3], -1,       -3,       c.src[0], c.src[1], c.src[2], c.src[3]};
    s.bindMesh();
    Gpu gpu(1);
    gpu.draw(s.call);
    uint32_t got = rt.u32(1, 1);
    for (int ch = 0; ch < 4; ++ch)
      EXPECT_NEAR(int((got >> (8 * ch)) & 255), int((c.want >> (8 * ch)) & 255), 1) << "channel " << ch;
  }
}

TEST(DepthStencil, IncrementAndDecrementByWinding) {
  // Two-sided stencil: front faces increment, back faces decrement (wrapping).
  // Two clockwise full-screen triangles (+2), a counter-clockwise left half (-1)
  // and two counter-clockwise triangles over the top-right pixel (-2).
  Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
  Surface ds(DXGI_FORMAT_D24_UNORM_S8_UINT, 4, 4);
  Scene s(rt);
  s.call.depth = ds.target();
  s.call.depthStencil.stencilEnable = true;
  s.call.depthStencil.front = stencilOf(D3D11_STENCIL_OP_INCR, D3D11_COMPARISON_ALWAYS);
  s.call.depthStencil.back = stencilOf(D3D11_STENCIL_OP_DECR, D3D11_COMPARISON_ALWAYS);
  s.call.blend.targets[0].writeMask = 0;  // stencil only
  const float W = 4, H = 4;
  // Clockwise full screen.
  s.mesh.add(0, 0, W, H, kRed), s.mesh.add(8, 0, W, H, kRed), s.mesh.add(0, 8, W, H, kRed);
  s.mesh.add(0, 0, W, H, kRed), s.mesh.add(8, 0, W, H, kRed), s.mesh.add(0, 8, W, H, kRed);
  // Counter-clockwise covering only the left half (x < 2).
  s.mesh.add(0, 0, W, H, kRed), s.mesh.add(0, 8, W, H, kRed), s.mesh.add(2, 0, W, H, kRed);
  s.mesh.add(2, 0, W, H, kRed), s.mesh.add(0, 8, W, H, kRed), s.mesh.add(2, 8, W, H, kRed);
  // Counter-clockwise on the top-right pixel twice more: 2 - 2 = 0.
  for (int k = 0; k < 2; ++k) s.mesh.add(3, 0, W, H, kRed), s.mesh.add(3, 2, W, H, kRed), s.mesh.add(5, 0, W, H, kRed);
  s.bindMesh();
  Gpu gpu(1);
  gpu.draw(s.call);
  auto stencil = [&](uint32_t x, uint32_t y) { return ds.at(x, y)[3]; };
  EXPECT_EQ(stencil(0, 0), 1);
  EXPECT_EQ(stencil(1, 3), 1);
  EXPECT_EQ(stencil(2, 2), 2);
  EXPECT_EQ(stencil(3, 0), 0);
  // Now a test against it: draw red where stencil == 2 (EQUAL, keep).
  DrawCall test = s.call;
  test.blend.targets[0].writeMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  test.depthStencil.front = test.depthStencil.back = stencilOf(D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_EQUAL);
  test.stencilRef = 2;
  Mesh full;
  full.add(0, 0, W, H, kRed), full.add(8, 0, W, H, kRed), full.add(0, 8, W, H, kRed);
  test.vertexBuffers[0] = {reinterpret_cast<const uint8_t*>(full.data.data()), uint32_t(full.data.size() * 4), 24};
  test.count = 3;
  gpu.draw(test);
  EXPECT_EQ(rt.at(2, 2)[0], 255);
  EXPECT_EQ(rt.at(0, 0)[0], 0);
  EXPECT_EQ(rt.at(3, 0)[0], 0);
}

TEST(DepthStencil, DepthTestKeepsTheNearestSurface) {
  const char* vs = R"(
struct O { float4 pos : SV_Position; float4 c : COLOR0; };
O main(float2 p : POSITION, float4 c : COLOR0) { O o; o.pos = float4(p, c.w, 1); o.c = float4(c.rgb, 1); return o; }
)";
  Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
  Surface ds(DXGI_FORMAT_D24_UNORM_S8_UINT, 4, 4);
  ds.fill32(0x00FFFFFFu);  // depth 1
  Scene s(rt);
  s.call.vs = compile(vs, "vs_5_0");
  s.call.depth = ds.target();
  s.call.depthStencil.depthEnable = true;
  s.call.depthStencil.depthWrite = true;
  const float nearRed[4] = {1, 0, 0, 0.25f}, farGreen[4] = {0, 1, 0, 0.75f};
  for (const float* c : {nearRed, farGreen})
    s.mesh.add(0, 0, 4, 4, c), s.mesh.add(8, 0, 4, 4, c), s.mesh.add(0, 8, 4, 4, c);
  s.bindMesh();
  Gpu gpu(1);
  gpu.draw(s.call);
  EXPECT_EQ(rt.u32(2, 2), rgba(255, 0, 0, 255));
  EXPECT_EQ(ds.u32(2, 2) & 0xFFFFFF, uint32_t(0.25 * 16777215 + 0.5));
}

TEST(RasterOrder, OverlappingReadModifyWriteHappensInDrawOrder) {
  // Every triangle does v = v * 4 + id on the same pixels through a
  // rasterizer-ordered view; only primitive order gives the digits 1 2 3 in base 4.
  const char* ps = R"(
RasterizerOrderedTexture2D<uint> acc : register(u1);
float4 main(float4 pos : SV_Position, float4 c : COLOR0) : SV_Target0 {
  uint2 p = uint2(pos.xy);
  acc[p] = acc[p] * 4 + (uint)(c.r * 255 + 0.5);
  return c;
}
)";
  auto psProg = compile(ps, "ps_5_0");
  ASSERT_TRUE(psProg);
  Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 96, 96);
  Surface acc(DXGI_FORMAT_R32_UINT, 96, 96);
  ImageView view = acc.view();
  for (uint32_t threads : {1u, 6u}) {
    acc.fill32(0);
    Scene s(rt);
    s.call.ps = psProg;
    std::vector<const ImageView*> images(psProg->slots[1], &view);
    s.call.psBindings = {nullptr, images.data(), nullptr};
    for (int id = 1; id <= 3; ++id) {
      float c[4] = {float(id) / 255, 0, 0, 1};
      s.mesh.add(0, 0, 96, 96, c), s.mesh.add(200, 0, 96, 96, c), s.mesh.add(0, 200, 96, 96, c);
    }
    s.bindMesh();
    Gpu gpu(threads);
    gpu.draw(s.call);
    for (uint32_t y = 0; y < 96; y += 13)
      for (uint32_t x = 0; x < 96; x += 11) ASSERT_EQ(acc.u32(x, y), 1u * 16 + 2 * 4 + 3) << x << "," << y;
  }
}

TEST(Multisampling, FourSamplesResolveToTheCoveredFraction) {
  // The edge x = 1.25 + (y - 0.5): run a vertical edge through pixel column 1
  // at x = 1.5 (the centre): of the 4 standard samples (-2, +6, -6, +2)/16 in x,
  // two lie left of the centre, so a triangle covering x < 1.5 covers 2 of 4.
  Surface ms(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4, 4), resolved(DXGI_FORMAT_R8G8B8A8_UNORM, 4, 4);
  Scene s(ms);
  const float W = 4, H = 4;
  s.mesh.add(0, 0, W, H, kRed), s.mesh.add(1.5f, 0, W, H, kRed), s.mesh.add(0, 4, W, H, kRed);
  s.mesh.add(1.5f, 0, W, H, kRed), s.mesh.add(1.5f, 4, W, H, kRed), s.mesh.add(0, 4, W, H, kRed);
  s.bindMesh();
  Gpu gpu(1);
  gpu.draw(s.call);
  ASSERT_TRUE(resolveTarget(ms.target(), resolved.target(), DXGI_FORMAT_R8G8B8A8_UNORM));
  EXPECT_EQ(resolved.at(0, 1)[0], 255);
  EXPECT_NEAR(resolved.at(1, 1)[0], 128, 1);
  EXPECT_EQ(resolved.at(2, 1)[0], 0);
  EXPECT_NEAR(resolved.at(1, 1)[3], 128, 1);  // alpha: 2 of 4 samples opaque
}

// Every 8-bit target resolves each channel to the mean of its samples as
// readTexel reads them, written back as writeTexel writes it, whatever the
// channel order and the sample count, at every value of a channel.
TEST(Multisampling, EightBitResolvesAreTheTexelMean) {
  const DXGI_FORMAT formats[] = {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_R8G8B8A8_TYPELESS,
                                 DXGI_FORMAT_B8G8R8A8_TYPELESS};
  for (DXGI_FORMAT format : formats)
    for (uint32_t samples : {1u, 2u, 4u, 8u}) {
      SCOPED_TRACE(testing::Message() << "format " << int(format) << ", " << samples << " samples");
      Surface ms(format, 67, 5, samples), resolved(format, 67, 5), expected(format, 67, 5);
      uint32_t seed = 5;
      for (size_t i = 0; i < ms.bytes.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Rows 0 and 1 hold every byte value in some sample; the rest are random.
        ms.bytes[i] = i < ms.bytes.size() * 2 / 5 ? uint8_t(i * 7) : uint8_t(seed >> 24);
      }
      for (uint32_t y = 0; y < 5; ++y)
        for (uint32_t x = 0; x < 67; ++x) {
          float sum[4] = {0, 0, 0, 0};
          for (uint32_t s = 0; s < samples; ++s) {
            uint32_t v[4];
            readTexel(format, ms.at(x, y, s), v);
            for (int c = 0; c < 4; ++c) sum[c] += std::bit_cast<float>(v[c]);
          }
          uint32_t mean[4];
          for (int c = 0; c < 4; ++c) mean[c] = std::bit_cast<uint32_t>(sum[c] / float(samples));
          writeTexel(format, expected.at(x, y), mean);
        }
      ASSERT_TRUE(resolveTarget(ms.target(), resolved.target(), format));
      EXPECT_EQ(resolved.bytes, expected.bytes);
    }
}

TEST(Determinism, PixelsAreIdenticalForAnyThreadCount) {
  const char* ps = R"(
Texture2D<float4> t : register(t0);
SamplerState s : register(s0);
float4 main(float4 pos : SV_Position, float4 c : COLOR0) : SV_Target0 {
  float4 v = t.Sample(s, pos.xy / 37.0) * c;
  if (v.r > 0.7) discard;
  return v + ddx(v) * 0.5 + ddy(c) * 0.25;
}
)";
  auto psProg = compile(ps, "ps_5_0");
  ASSERT_TRUE(psProg);
  Surface tex(DXGI_FORMAT_R8G8B8A8_UNORM, 16, 16);
  for (uint32_t i = 0; i < tex.bytes.size(); ++i) tex.bytes[i] = uint8_t(i * 37 + (i >> 3) * 11);
  ImageView view = tex.view();
  SamplerState smp;
  smp.magLinear = smp.minLinear = true;
  smp.address[0] = smp.address[1] = D3D11_TEXTURE_ADDRESS_WRAP;
  std::vector<uint8_t> first;
  for (uint32_t threads : {1u, 3u, 16u}) {
    Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 160, 120);
    Scene s(rt);
    s.call.ps = psProg;
    s.call.blend.targets[0] = kSourceOver;
    std::vector<const ImageView*> images(psProg->slots[1], &view);
    std::vector<const SamplerState*> samplers(psProg->slots[2], &smp);
    s.call.psBindings = {nullptr, images.data(), samplers.data()};
    uint32_t seed = 12345;
    auto rnd = [&] {
      seed = seed * 1103515245u + 12345u;
      return float((seed >> 8) & 0xFFFF) / 65535.0f;
    };
    for (int k = 0; k < 120; ++k) {
      float c[4] = {rnd(), rnd(), rnd(), rnd()};
      for (int v = 0; v < 3; ++v) s.mesh.add(rnd() * 200 - 20, rnd() * 160 - 20, 160, 120, c);
    }
    s.bindMesh();
    Gpu gpu(threads);
    gpu.draw(s.call);
    if (first.empty())
      first = rt.bytes;
    else
      EXPECT_TRUE(first == rt.bytes) << "threads " << threads;
  }
}

// The top rows' waves leave values in the shader's variables; the waves
// below must read zero where the shader reads a variable before writing it:
// an output written only in a branch or in part, a static and a local.
TEST(PixelStage, VariablesReadBeforeWrittenStartAtZeroInEveryWave) {
  const std::string top = "if (pos.y < 4) ", value = "float4(0.25, 0.5, 0.75, 1)";
  const std::string head = "float4 main(float4 pos : SV_Position) : SV_Target0 { ";
  const std::string lane = "[uint(pos.x) & 1]";  // an index the compiler cannot fold: the array stays memory
  struct Case {
    std::string ps;
    uint32_t below;  // the pixels under the top rows
  } cases[] = {
      {"static float4 g;\n" + head + top + "g = " + value + "; g.w += 0.5; return g; }", rgba(0, 0, 0, 128)},
      {"static float4 g;\n" + head + "float4 r = g; g = " + value + "; return pos.y < 4 ? g : r; }", 0},
      {"static float4 g;\n" + head + "g.x = 0.25; " + top + "g = " + value + "; return g; }", rgba(64, 0, 0, 0)},
      {head + "float4 a[2]; " + top + "{ a[0] = " + value + "; a[1] = a[0]; } return a" + lane + "; }", 0},
      {head + "float4 a[2]; " + top + "{ a[0] = " + value + "; a[1] = a[0]; } else a" + lane + ".x = 0.25; return a" +
           lane + "; }",
       rgba(64, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    auto ps = compile(c.ps, "ps_5_0");
    ASSERT_TRUE(ps) << c.ps;
    for (uint32_t threads : {1u, 4u}) {
      Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 128, 64);
      rt.fill32(0x55555555u);
      Scene s(rt);
      s.call.ps = ps;
      const float white[4] = {1, 1, 1, 1};  // one triangle over the whole target
      s.mesh.add(0, 0, 128, 64, white);
      s.mesh.add(256, 0, 128, 64, white);
      s.mesh.add(0, 128, 128, 64, white);
      s.bindMesh();
      Gpu gpu(threads);
      gpu.draw(s.call);
      uint32_t wrong = 0;
      for (uint32_t y = 0; y < rt.height; ++y)
        for (uint32_t x = 0; x < rt.width; ++x) wrong += rt.u32(x, y) != (y < 4 ? rgba(64, 128, 191, 255) : c.below);
      EXPECT_EQ(wrong, 0u) << c.ps << " on " << threads << " threads";
    }
  }
}

// Draws `ps` over a 32 x 8 target filled with 0x12345678, on one thread and on
// three, under a low back-edge budget, and checks every pixel against want(x, y).
template <class Want>
void drawDiscards(const std::shared_ptr<const Program>& ps, Want want) {
  for (uint32_t threads : {1u, 3u}) {
    Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 32, 8);
    rt.fill32(0x12345678);
    Scene s(rt);
    s.call.ps = ps;
    s.mesh.add(0, 0, 32, 8, kRed), s.mesh.add(64, 0, 32, 8, kRed), s.mesh.add(0, 16, 32, 8, kRed);
    s.bindMesh();
    Gpu gpu(threads);
    gpu.setBackEdgeBudget(10000);
    EXPECT_FALSE(gpu.draw(s.call).hung);
    for (uint32_t y = 0; y < 8; ++y)
      for (uint32_t x = 0; x < 32; ++x) ASSERT_EQ(rt.u32(x, y), want(x, y)) << x << "," << y << " threads " << threads;
  }
}

// Discards by some lanes of a wave, whose other lanes go on together, and by
// every lane of the waves of the lower rows, whose loop afterwards must not
// run (it would end only for lanes that are gone).
TEST(Discard, EndsTheLanesAndTheWavesThatTakeIt) {
  auto ps = compile(R"(
float4 shade(uint2 p) {
  if ((p.x + p.y) % 3 == 0) discard;
  return float4(p.x * 8 / 255.0, p.y * 8 / 255.0, 0, 1);
}
float gone(uint2 p) {
  if (p.y >= 4) discard;
  return 0.5;
}
float4 main(float4 pos : SV_Position, float4 c : COLOR0) : SV_Target0 {
  uint2 p = uint2(pos.xy);
  float4 r = c;
  if (p.x < 8) r = shade(p);
  if (p.y >= 4) {
    r.x = gone(p);
    for (uint n = asuint(r.x); n != 7; n = n / 2 + 3) r.y += 0.01;
  }
  return r;
}
)",
                    "ps_5_0");
  ASSERT_TRUE(ps);
  drawDiscards(ps, [](uint32_t x, uint32_t y) {
    return y >= 4 || (x < 8 && (x + y) % 3 == 0) ? 0x12345678u
           : x < 8                               ? rgba(uint8_t(x * 8), uint8_t(y * 8), 0, 255)
                                                 : rgba(255, 0, 0, 255);
  });
}

// The same from a function that discards: glslang's SPIR-V of this GLSL
// (debug names stripped), which keeps `gone` a function of its own:
//   layout(location = 0) out vec4 color;
//   float gone(vec2 p) { if (p.y >= 4.0) discard; return 0.5; }
//   void main() {
//     vec4 r = vec4(1.0, 0.0, 0.0, 1.0);
//     if (gl_FragCoord.y >= 4.0) {
//       r.x = gone(gl_FragCoord.xy);
//       for (uint n = floatBitsToUint(r.x); n != 7u; n = n / 2u + 3u) r.y += 0.01;
//     }
//     color = r;
//   }
// Every lane of the lower rows' waves leaves in the call; the loop after it
// must not run.
TEST(Discard, InsideAFunctionEndsTheWavesThatTakeIt) {
  static const uint32_t kWords[] = {
      0x07230203, 0x00010000, 0x0008000b, 0x00000049, 0x00000000, 0x00020011, 0x00000001, 0x0006000b, 0x00000001,
      0x4c534c47, 0x6474732e, 0x3035342e, 0x00000000, 0x0003000e, 0x00000000, 0x00000001, 0x0007000f, 0x00000004,
      0x00000004, 0x6e69616d, 0x00000000, 0x00000022, 0x00000047, 0x00030010, 0x00000004, 0x00000007, 0x00040047,
      0x00000022, 0x0000000b, 0x0000000f, 0x00040047, 0x00000047, 0x0000001e, 0x00000000, 0x00020013, 0x00000002,
      0x00030021, 0x00000003, 0x00000002, 0x00030016, 0x00000006, 0x00000020, 0x00040017, 0x00000007, 0x00000006,
      0x00000002, 0x00040020, 0x00000008, 0x00000007, 0x00000007, 0x00040021, 0x00000009, 0x00000006, 0x00000008,
      0x00040015, 0x0000000d, 0x00000020, 0x00000000, 0x0004002b, 0x0000000d, 0x0000000e, 0x00000001, 0x00040020,
      0x0000000f, 0x00000007, 0x00000006, 0x0004002b, 0x00000006, 0x00000012, 0x40800000, 0x00020014, 0x00000013,
      0x0004002b, 0x00000006, 0x00000018, 0x3f000000, 0x00040017, 0x0000001b, 0x00000006, 0x00000004, 0x00040020,
      0x0000001c, 0x00000007, 0x0000001b, 0x0004002b, 0x00000006, 0x0000001e, 0x3f800000, 0x0004002b, 0x00000006,
      0x0000001f, 0x00000000, 0x0007002c, 0x0000001b, 0x00000020, 0x0000001e, 0x0000001f, 0x0000001f, 0x0000001e,
      0x00040020, 0x00000021, 0x00000001, 0x0000001b, 0x0004003b, 0x00000021, 0x00000022, 0x00000001, 0x00040020,
      0x00000023, 0x00000001, 0x00000006, 0x0004002b, 0x0000000d, 0x0000002d, 0x00000000, 0x00040020, 0x0000002f,
      0x00000007, 0x0000000d, 0x0004002b, 0x0000000d, 0x0000003a, 0x00000007, 0x0004002b, 0x00000006, 0x0000003c,
      0x3c23d70a, 0x0004002b, 0x0000000d, 0x00000042, 0x00000002, 0x0004002b, 0x0000000d, 0x00000044, 0x00000003,
      0x00040020, 0x00000046, 0x00000003, 0x0000001b, 0x0004003b, 0x00000046, 0x00000047, 0x00000003, 0x00050036,
      0x00000002, 0x00000004, 0x00000000, 0x00000003, 0x000200f8, 0x00000005, 0x0004003b, 0x0000001c, 0x0000001d,
      0x00000007, 0x0004003b, 0x00000008, 0x00000029, 0x00000007, 0x0004003b, 0x0000002f, 0x00000030, 0x00000007,
      0x0003003e, 0x0000001d, 0x00000020, 0x00050041, 0x00000023, 0x00000024, 0x00000022, 0x0000000e, 0x0004003d,
      0x00000006, 0x00000025, 0x00000024, 0x000500be, 0x00000013, 0x00000026, 0x00000025, 0x00000012, 0x000300f7,
      0x00000028, 0x00000000, 0x000400fa, 0x00000026, 0x00000027, 0x00000028, 0x000200f8, 0x00000027, 0x0004003d,
      0x0000001b, 0x0000002a, 0x00000022, 0x0007004f, 0x00000007, 0x0000002b, 0x0000002a, 0x0000002a, 0x00000000,
      0x00000001, 0x0003003e, 0x00000029, 0x0000002b, 0x00050039, 0x00000006, 0x0000002c, 0x0000000b, 0x00000029,
      0x00050041, 0x0000000f, 0x0000002e, 0x0000001d, 0x0000002d, 0x0003003e, 0x0000002e, 0x0000002c, 0x00050041,
      0x0000000f, 0x00000031, 0x0000001d, 0x0000002d, 0x0004003d, 0x00000006, 0x00000032, 0x00000031, 0x0004007c,
      0x0000000d, 0x00000033, 0x00000032, 0x0003003e, 0x00000030, 0x00000033, 0x000200f9, 0x00000034, 0x000200f8,
      0x00000034, 0x000400f6, 0x00000036, 0x00000037, 0x00000000, 0x000200f9, 0x00000038, 0x000200f8, 0x00000038,
      0x0004003d, 0x0000000d, 0x00000039, 0x00000030, 0x000500ab, 0x00000013, 0x0000003b, 0x00000039, 0x0000003a,
      0x000400fa, 0x0000003b, 0x00000035, 0x00000036, 0x000200f8, 0x00000035, 0x00050041, 0x0000000f, 0x0000003d,
      0x0000001d, 0x0000000e, 0x0004003d, 0x00000006, 0x0000003e, 0x0000003d, 0x00050081, 0x00000006, 0x0000003f,
      0x0000003e, 0x0000003c, 0x00050041, 0x0000000f, 0x00000040, 0x0000001d, 0x0000000e, 0x0003003e, 0x00000040,
      0x0000003f, 0x000200f9, 0x00000037, 0x000200f8, 0x00000037, 0x0004003d, 0x0000000d, 0x00000041, 0x00000030,
      0x00050086, 0x0000000d, 0x00000043, 0x00000041, 0x00000042, 0x00050080, 0x0000000d, 0x00000045, 0x00000043,
      0x00000044, 0x0003003e, 0x00000030, 0x00000045, 0x000200f9, 0x00000034, 0x000200f8, 0x00000036, 0x000200f9,
      0x00000028, 0x000200f8, 0x00000028, 0x0004003d, 0x0000001b, 0x00000048, 0x0000001d, 0x0003003e, 0x00000047,
      0x00000048, 0x000100fd, 0x00010038, 0x00050036, 0x00000006, 0x0000000b, 0x00000000, 0x00000009, 0x00030037,
      0x00000008, 0x0000000a, 0x000200f8, 0x0000000c, 0x00050041, 0x0000000f, 0x00000010, 0x0000000a, 0x0000000e,
      0x0004003d, 0x00000006, 0x00000011, 0x00000010, 0x000500be, 0x00000013, 0x00000014, 0x00000011, 0x00000012,
      0x000300f7, 0x00000016, 0x00000000, 0x000400fa, 0x00000014, 0x00000015, 0x00000016, 0x000200f8, 0x00000015,
      0x000100fc, 0x000200f8, 0x00000016, 0x000200fe, 0x00000018, 0x00010038,
  };
  std::string why;
  auto ps = decodeProgram(kWords, std::size(kWords), 16, &why);
  ASSERT_TRUE(ps) << why;
  ASSERT_GT(ps->functions.size(), 1u);
  drawDiscards(ps, [](uint32_t, uint32_t y) { return y >= 4 ? 0x12345678u : rgba(255, 0, 0, 255); });
}

// Long triangle lists are set up in chunks side by side on several threads:
// the triangles, their attributes (clipped ones carry more), their flat
// values and primitive ids, and their order, blended, stay those of one
// thread.
TEST(Determinism, LongTriangleListsGiveTheSamePixelsOnAnyThreadCount) {
  auto vs = compile(R"(
struct O { float4 pos : SV_Position; float4 c : COLOR0; nointerpolation float4 f : COLOR1; };
O main(float2 p : POSITION, float4 c : COLOR0, uint instance : SV_InstanceID) {
  O o; o.pos = float4(p.x + instance * 0.03, p.y, 0.5, 1); o.c = c; o.f = c.bgra; return o; }
)",
                    "vs_5_0");
  auto ps = compile(R"(
float4 main(float4 pos : SV_Position, float4 c : COLOR0, nointerpolation float4 f : COLOR1,
            uint id : SV_PrimitiveID) : SV_Target0 {
  return c * 0.5 + f * 0.25 + float4(id % 7, id % 5, id % 3, 1) * 0.03;
}
)",
                    "ps_5_0");
  ASSERT_TRUE(vs && ps);
  Mesh mesh;
  uint32_t seed = 777;
  auto rnd = [&] {
    seed = seed * 1103515245u + 12345u;
    return float((seed >> 8) & 0xFFFF) / 65535.0f;
  };
  // Small triangles, some reaching far past the target (clipped), some
  // facing away (culled).
  for (int k = 0; k < 2600; ++k) {
    const float c[4] = {rnd(), rnd(), rnd(), rnd()};
    const float x = rnd() * 180 - 10, y = rnd() * 140 - 10, far = k % 50 == 0 ? 4000.0f : 6.0f;
    const bool away = k % 9 == 0;
    mesh.add(x, y, 160, 120, c);
    mesh.add(x + (away ? 0 : far), y + (away ? far : 0), 160, 120, c);
    mesh.add(x + (away ? far : 0), y + (away ? 0 : far), 160, 120, c);
  }
  std::vector<uint8_t> first;
  uint64_t primitives = 0;
  for (uint32_t threads : {1u, 4u, 15u}) {
    Surface rt(DXGI_FORMAT_R8G8B8A8_UNORM, 160, 120);
    Scene s(rt);
    s.call.vs = vs, s.call.ps = ps;
    s.mesh = mesh;
    s.bindMesh();
    s.call.raster.cullMode = D3D11_CULL_BACK;
    s.call.instanceCount = 2;
    s.call.blend.targets[0] = kSourceOver;
    Gpu gpu(threads);
    const DrawStats stats = gpu.draw(s.call);
    if (first.empty()) {
      first = rt.bytes, primitives = stats.primitives;
      EXPECT_GT(primitives, 3000u);  // of 5200, more than 4096 set up in chunks
    } else {
      EXPECT_TRUE(first == rt.bytes) << "threads " << threads;
      EXPECT_EQ(stats.primitives, primitives) << "threads " << threads;
    }
  }
}

// A draw holds a program's 16-lane and wide machines at once: fetching the
// second, into a full cache, keeps the first, however old it is.
TEST(MachineCache, KeepsAProgramsMachinesTogether) {
  auto ps = compile(kColorPS, "ps_5_0");
  ASSERT_TRUE(ps);
  MachineCache cache(1);
  Machine& narrow = cache.get(0, ps);
  std::vector<std::shared_ptr<const Program>> others;
  for (int i = 0; i < 63; ++i) cache.get(0, others.emplace_back(std::make_shared<Program>(*ps)));
  Machine& wide = cache.get(0, ps, 64);
  EXPECT_EQ(&cache.get(0, ps), &narrow);
  EXPECT_EQ(&narrow.program(), ps.get());
  EXPECT_EQ(&cache.get(0, ps, 64), &wide);
}

}  // namespace
}  // namespace softgpu::test
