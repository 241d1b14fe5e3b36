// The fast path, with AVX2 and on the baseline, against the reference path:
// the same draws from the same memory, byte for byte, over the states where the fast path takes shortcuts
// (8-bit blend modes, odd target edges, multisampling, depth and discard,
// textures with one and several levels) and the values that test its
// arithmetic (colours below 0, above 1 and NaN).
#include "support.h"

#include <d3d11.h>
#include <limits>
#include <random>

namespace softgpu::test {
namespace {

// The reference first, then the fast path on the baseline and with AVX2 (the
// CPU's choice: the baseline again where it has none).
const Gpu::Path kPaths[] = {Gpu::Path::Reference, Gpu::Path::Baseline, Gpu::Path::Fast};
const char* nameOf(Gpu::Path path) {
  return path == Gpu::Path::Reference ? "reference" : path == Gpu::Path::Baseline ? "baseline" : "fast";
}

const char* kVS = R"(
struct O { float4 pos : SV_Position; float4 color : COLOR0; float2 uv : TEXCOORD0; };
O main(float3 p : POSITION, float4 c : COLOR0) {
  O o; o.pos = float4(p.xy, p.z, 1); o.color = c; o.uv = p.xy * 1.7 + 0.3; return o;
}
)";
const char* kColorPS = R"(
float4 main(float4 pos : SV_Position, float4 c : COLOR0, float2 uv : TEXCOORD0) : SV_Target0 { return c; }
)";
// Alpha mostly at or past one, so that whole quads are opaque beside ones
// that are not (and NaN colours in both).
const char* kMostlyOpaquePS = R"(
float4 main(float4 pos : SV_Position, float4 c : COLOR0, float2 uv : TEXCOORD0) : SV_Target0 {
  return float4(c.rgb, c.a + 0.7);
}
)";
const char* kTwoTargetsPS = R"(
struct T { float4 a : SV_Target0; float4 b : SV_Target1; };
T main(float4 pos : SV_Position, float4 c : COLOR0, float2 uv : TEXCOORD0) { T t; t.a = c; t.b = c.wzyx * 0.7; return t; }
)";
const char* kDiscardPS = R"(
float4 main(float4 pos : SV_Position, float4 c : COLOR0, float2 uv : TEXCOORD0) : SV_Target0 {
  if (c.g < 0.3) discard;
  return c * pos.z;
}
)";
const char* kDepthOutPS = R"(
struct O { float4 c : SV_Target0; float d : SV_Depth; };
O main(float4 pos : SV_Position, float4 c : COLOR0, float2 uv : TEXCOORD0) { O o; o.c = c; o.d = c.b * 1.2 - 0.1; return o; }
)";
const char* kTexturedPS = R"(
Texture2D<float4> t : register(t0);
SamplerState s : register(s0);
float4 main(float4 pos : SV_Position, float4 c : COLOR0, float2 uv : TEXCOORD0) : SV_Target0 {
  return t.Sample(s, uv) * c.a + t.SampleLevel(s, uv.yx, 0.5) * 0.25;
}
)";

struct Case {
  const char* name;
  const char* ps;
  DXGI_FORMAT format;
  uint32_t width, height, samples;
  BlendTarget blend;
  DXGI_FORMAT depth;  // UNKNOWN: none; with stencil, the stencil test too
};

BlendTarget blendOf(bool enable, D3D11_BLEND src, D3D11_BLEND dst, D3D11_BLEND_OP op) {
  return {enable, uint8_t(src), uint8_t(dst), uint8_t(op), uint8_t(src), uint8_t(dst), uint8_t(op), 0xF};
}

const BlendTarget kReplace = blendOf(false, D3D11_BLEND_ONE, D3D11_BLEND_ZERO, D3D11_BLEND_OP_ADD);
const BlendTarget kSrcOver = blendOf(true, D3D11_BLEND_ONE, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD);
const BlendTarget kPlus = blendOf(true, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD);
const BlendTarget kMax = blendOf(true, D3D11_BLEND_ONE, D3D11_BLEND_ONE, D3D11_BLEND_OP_MAX);
const BlendTarget kAlpha = blendOf(true, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD);

constexpr DXGI_FORMAT kNoDepth = DXGI_FORMAT_UNKNOWN, kDepthStencil = DXGI_FORMAT_D24_UNORM_S8_UINT;
const Case kCases[] = {
    {"replace_rgba8", kColorPS, DXGI_FORMAT_R8G8B8A8_UNORM, 67, 45, 1, kReplace, kNoDepth},
    {"srcover_rgba8", kColorPS, DXGI_FORMAT_R8G8B8A8_UNORM, 67, 45, 1, kSrcOver, kNoDepth},
    {"srcover_bgra8", kColorPS, DXGI_FORMAT_B8G8R8A8_UNORM, 130, 71, 1, kSrcOver, kNoDepth},
    {"srcover_opaque_rgba8", kMostlyOpaquePS, DXGI_FORMAT_R8G8B8A8_UNORM, 130, 71, 1, kSrcOver, kNoDepth},
    {"srcover_opaque_bgra8", kMostlyOpaquePS, DXGI_FORMAT_B8G8R8A8_UNORM, 67, 45, 1, kSrcOver, kNoDepth},
    {"plus_bgra8", kColorPS, DXGI_FORMAT_B8G8R8A8_UNORM, 67, 45, 1, kPlus, kNoDepth},
    {"max_rgba8", kColorPS, DXGI_FORMAT_R8G8B8A8_UNORM, 67, 45, 1, kMax, kNoDepth},
    {"alpha_rgba8", kColorPS, DXGI_FORMAT_R8G8B8A8_UNORM, 67, 45, 1, kAlpha, kNoDepth},
    {"srcover_rgba16f", kColorPS, DXGI_FORMAT_R16G16B16A16_FLOAT, 67, 45, 1, kSrcOver, kNoDepth},
    {"srcover_rgba8_msaa", kColorPS, DXGI_FORMAT_R8G8B8A8_UNORM, 33, 29, 4, kSrcOver, kNoDepth},
    {"two_targets", kTwoTargetsPS, DXGI_FORMAT_R8G8B8A8_UNORM, 67, 45, 1, kSrcOver, kNoDepth},
    {"depth_rgba8", kColorPS, DXGI_FORMAT_R8G8B8A8_UNORM, 67, 45, 1, kSrcOver, DXGI_FORMAT_D32_FLOAT},
    {"discard_depth", kDiscardPS, DXGI_FORMAT_B8G8R8A8_UNORM, 67, 45, 1, kSrcOver, DXGI_FORMAT_D32_FLOAT},
    {"discard", kDiscardPS, DXGI_FORMAT_R8G8B8A8_UNORM, 67, 45, 1, kPlus, kNoDepth},
    {"textured", kTexturedPS, DXGI_FORMAT_R8G8B8A8_UNORM, 130, 71, 1, kSrcOver, kNoDepth},
    {"depth_msaa", kColorPS, DXGI_FORMAT_R8G8B8A8_UNORM, 33, 29, 4, kSrcOver, DXGI_FORMAT_D32_FLOAT},
    {"stencil_depth_msaa", kColorPS, DXGI_FORMAT_B8G8R8A8_UNORM, 33, 29, 4, kSrcOver, kDepthStencil},
    {"stencil_opaque_msaa", kMostlyOpaquePS, DXGI_FORMAT_R8G8B8A8_UNORM, 33, 29, 4, kSrcOver, kDepthStencil},
    {"stencil_discard_msaa", kDiscardPS, DXGI_FORMAT_R8G8B8A8_UNORM, 33, 29, 4, kPlus, kDepthStencil},
    {"stencil_depth_out_msaa", kDepthOutPS, DXGI_FORMAT_B8G8R8A8_UNORM, 33, 29, 4, kMax, kDepthStencil},
    {"max_bgra8_msaa", kMostlyOpaquePS, DXGI_FORMAT_B8G8R8A8_UNORM, 33, 29, 4, kMax, kNoDepth},
    {"alpha_rgba8_msaa", kColorPS, DXGI_FORMAT_R8G8B8A8_UNORM, 33, 29, 4, kAlpha, kDepthStencil},
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class BothPaths : public ::testing::TestWithParam<Case> {};

// Triangles of every size, from slivers to ones larger than the target, with
// colours that leave [0, 1] and some NaN.
std::vector<float> triangles(uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> pos(-1.3f, 1.3f), color(-0.4f, 1.4f), depth(0.0f, 1.0f);
  std::vector<float> v;
  for (int t = 0; t < 60; ++t) {
    const float cx = pos(rng), cy = pos(rng), size = t % 3 == 0 ? 1.5f : t % 3 == 1 ? 0.3f : 0.05f;
    for (int k = 0; k < 3; ++k) {
      v.insert(v.end(), {cx + pos(rng) * size, cy + pos(rng) * size, depth(rng)});
      for (int c = 0; c < 4; ++c)
        v.push_back(t % 11 == 5 && k == 1 && c == 2 ? std::numeric_limits<float>::quiet_NaN() : color(rng));
    }
  }
  return v;
}

// Vertices of seven floats (position, colour) as the vertex shader's inputs.
void feedVertices(DrawCall& call, const Program& vs, const std::vector<float>& verts) {
  call.vertexBuffers[0] = {reinterpret_cast<const uint8_t*>(verts.data()), uint32_t(verts.size() * 4), 28};
  for (uint32_t i = 0; i < vs.inputs.size(); ++i) {
    const InterfaceVar& in = vs.inputs[i];
    if (in.semantic == "POSITION") call.fetches.push_back({i, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, false, 0});
    if (in.semantic == "COLOR") call.fetches.push_back({i, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 12, false, 0});
  }
  call.count = uint32_t(verts.size() / 7);
}

TEST_P(BothPaths, GiveTheSameBytes) {
  const Case& c = GetParam();
  auto vs = compile(kVS, "vs_5_0"), ps = compile(c.ps, "ps_5_0");
  ASSERT_TRUE(vs && ps);
  std::mt19937 rng(7);
  Surface targets[2] = {Surface(c.format, c.width, c.height, c.samples),
                        Surface(c.format, c.width, c.height, c.samples)};
  const bool depthTest = c.depth != kNoDepth, stencil = c.depth == kDepthStencil;
  Surface depth(depthTest ? c.depth : DXGI_FORMAT_D32_FLOAT, c.width, c.height, c.samples);
  Surface texture(DXGI_FORMAT_R8G8B8A8_UNORM, 19, 13);
  for (Surface* s : {&targets[0], &targets[1], &texture})
    for (uint8_t& b : s->bytes) b = uint8_t(rng());
  for (uint32_t i = 0; i < c.width * c.height * c.samples; ++i) {
    const float z = float(i % 97) / 96.0f;
    if (stencil)  // any depth and stencil value
      for (int b = 0; b < 4; ++b) depth.bytes[i * 4 + b] = uint8_t(rng());
    else
      memcpy(depth.bytes.data() + i * 4, &z, 4);
  }
  ImageView view = texture.view();
  SamplerState samplers[2];
  samplers[0].magLinear = samplers[0].minLinear = true;
  samplers[0].address[0] = samplers[0].address[1] = 1;  // wrap
  samplers[1].magLinear = true;                         // the level of detail picks the filter
  const ImageView* images[1] = {&view};

  const std::vector<float> verts = triangles(11);
  DrawCall call;
  call.vs = vs, call.ps = ps;
  feedVertices(call, *vs, verts);
  call.viewport = {0, 0, float(c.width), float(c.height), 0, 1};
  call.raster.cullMode = D3D11_CULL_NONE;
  call.depthStencil.depthEnable = depthTest;
  call.depthStencil.depthFunc = D3D11_COMPARISON_LESS;
  if (depthTest) call.depth = depth.target();
  if (stencil) {
    // Every operation on one face or the other, under masks that keep some bits.
    DepthStencilState& ds = call.depthStencil;
    ds.stencilEnable = true;
    ds.readMask = 0xF3, ds.writeMask = 0x7E;
    ds.front = {uint8_t(D3D11_STENCIL_OP_INCR), uint8_t(D3D11_STENCIL_OP_INVERT), uint8_t(D3D11_STENCIL_OP_INCR_SAT),
                uint8_t(D3D11_COMPARISON_LESS_EQUAL)};
    ds.back = {uint8_t(D3D11_STENCIL_OP_DECR_SAT), uint8_t(D3D11_STENCIL_OP_REPLACE), uint8_t(D3D11_STENCIL_OP_DECR),
               uint8_t(D3D11_COMPARISON_GREATER)};
    call.stencilRef = 0x35;
  }
  call.targets[0] = targets[0].target();
  if (ps->outputs.size() > 1) call.targets[1] = targets[1].target();
  call.blend.targets[0] = c.blend;

  for (const SamplerState& sampler : samplers) {
    const bool first = &sampler == &samplers[0];
    const SamplerState* bound[1] = {&sampler};
    call.psBindings = {nullptr, images, bound};
    std::vector<uint8_t> start[3] = {targets[0].bytes, targets[1].bytes, depth.bytes};
    std::vector<uint8_t> reference[3];
    for (Gpu::Path path : kPaths) {
      SCOPED_TRACE(nameOf(path));
      targets[0].bytes = start[0], targets[1].bytes = start[1], depth.bytes = start[2];
      Gpu gpu(3);
      gpu.setPath(path);
      const DrawStats stats = gpu.draw(call);
      EXPECT_GT(stats.pixelWaves, 0u);
      if (path == Gpu::Path::Reference) {
        reference[0] = targets[0].bytes, reference[1] = targets[1].bytes, reference[2] = depth.bytes;
        if (first) {
          EXPECT_NE(reference[0], start[0]) << "the draw changed nothing";
        }
      } else {
        EXPECT_EQ(targets[0].bytes, reference[0]);
        EXPECT_EQ(targets[1].bytes, reference[1]);
        EXPECT_EQ(depth.bytes, reference[2]);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(States, BothPaths, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Whole-target draws whose waves sample one texture with one sampler, the
// wave-wide form of the 8-bit sampling: power-of-two and other sizes, RGBA
// and BGRA, wrap, clamp and mirror, point and linear, lanes that discard
// before they sample, and coordinates that are NaN or past the range of int.
TEST(BothPathsSampling, WholeWavesGiveTheSameBytes) {
  auto vs = compile(kVS, "vs_5_0");
  auto ps = compile(R"(
Texture2D<float4> t : register(t0);
SamplerState s : register(s0);
float4 main(float4 pos : SV_Position, float4 c : COLOR0, float2 uv : TEXCOORD0) : SV_Target0 {
  if (uv.x > 1.6 && uv.y < 0.2) discard;
  if (uv.x < -1.0 && uv.y < 0.0) uv.x = sqrt(uv.y);
  if (uv.y > 1.8 && uv.x > 0.0) uv *= 3e9;
  return t.Sample(s, uv);
}
)",
                    "ps_5_0");
  ASSERT_TRUE(vs && ps);
  struct Texture {
    DXGI_FORMAT format;
    uint32_t width, height;
  };
  const Texture textures[] = {
      {DXGI_FORMAT_R8G8B8A8_UNORM, 32, 16}, {DXGI_FORMAT_B8G8R8A8_UNORM, 64, 8}, {DXGI_FORMAT_R8G8B8A8_UNORM, 19, 13}};
  const uint8_t addressModes[] = {1, 2, 3};  // wrap, mirror, clamp
  const std::vector<float> verts = {-1, 1, 0.5f, 1, 1, 1, 1, 1, 1,  0.5f, 1, 1, 1, 1, -1, -1, 0.5f, 1, 1, 1, 1,
                                    1,  1, 0.5f, 1, 1, 1, 1, 1, -1, 0.5f, 1, 1, 1, 1, -1, -1, 0.5f, 1, 1, 1, 1};
  std::mt19937 rng(3);
  for (const Texture& tex : textures)
    for (uint8_t mode : addressModes)
      for (bool linear : {false, true}) {
        SCOPED_TRACE(testing::Message() << tex.width << "x" << tex.height << " format " << tex.format << " mode "
                                        << int(mode) << (linear ? " linear" : " point"));
        Surface texture(tex.format, tex.width, tex.height);
        for (uint8_t& b : texture.bytes) b = uint8_t(rng());
        const ImageView view = texture.view();
        SamplerState sampler;
        sampler.magLinear = sampler.minLinear = linear;
        sampler.address[0] = sampler.address[1] = mode;
        const ImageView* images[1] = {&view};
        const SamplerState* samplers[1] = {&sampler};
        Surface target(DXGI_FORMAT_R8G8B8A8_UNORM, 160, 96);
        DrawCall call;
        call.vs = vs, call.ps = ps;
        feedVertices(call, *vs, verts);
        call.viewport = {0, 0, 160, 96, 0, 1};
        call.raster.cullMode = D3D11_CULL_NONE;
        call.depthStencil.depthEnable = false;
        call.targets[0] = target.target();
        call.psBindings = {nullptr, images, samplers};
        std::vector<uint8_t> reference;
        for (Gpu::Path path : kPaths) {
          target.fill32(0x12345678);
          Gpu gpu(2);
          gpu.setPath(path);
          gpu.draw(call);
          if (path == Gpu::Path::Reference)
            reference = target.bytes;
          else
            EXPECT_EQ(target.bytes, reference) << nameOf(path);
        }
        // The discarded corner kept the fill; the rest took texels.
        EXPECT_EQ(target.u32(159, 95), 0x12345678u);
        EXPECT_NE(target.u32(0, 0), 0x12345678u);
      }
}

// The images' slots as one register each: u1.. to `uavs`, t0 to `texture`.
std::vector<const ImageView*> imageSlots(const Program& p, const std::vector<const ImageView*>& uavs,
                                         const ImageView* texture) {
  std::vector<const ImageView*> slots(p.slots[int(SlotKind::Image)], nullptr);
  for (const ResourceUse& r : p.resources) {
    if (r.slotKind != SlotKind::Image) continue;
    if (r.cls == RegisterClass::U && r.reg >= 1 && r.reg <= uavs.size()) slots[r.firstSlot] = uavs[r.reg - 1];
    if (r.cls == RegisterClass::T && r.reg == 0) slots[r.firstSlot] = texture;
  }
  return slots;
}

// Storage images read and written by every pixel at its own place (whole
// quads), at a transposed place and one shifted past the left edge (lanes
// one by one, some outside), by lanes that discard or branch apart, with
// values below 0, above 1 and NaN; texel loads at scattered places, past the
// edges and at a level that lanes do not share.
TEST(BothPathsStorageImages, GiveTheSameBytes) {
  auto vs = compile(kVS, "vs_5_0");
  auto ps = compile(R"(
RWTexture2D<uint> words : register(u1);
RWTexture2D<unorm float4> rgba : register(u2);
RWTexture2D<unorm float4> bgra : register(u3);
Texture2D<float4> t : register(t0);
float4 main(float4 pos : SV_Position, float4 c : COLOR0, float2 uv : TEXCOORD0) : SV_Target0 {
  int2 px = int2(pos.xy);
  if (c.g < 0.0) discard;
  float4 s = t.Load(int3(px.x * 3 - 5, px.y / 2, c.b > 1.2 ? 1 : 0));
  uint w = words[px];
  words[px] = w * 5 + uint(c.r * 100.0);
  if (c.r > 0.4) {
    int2 at = px.yx + int2(-2, 1);
    rgba[at] = rgba[at] * 1.3 - c + s;
  }
  int2 left = px - int2(3, 0);
  bgra[left] = bgra[left] * c.a + c.bgra * 0.5;
  return s + float(w & 255u) / 255.0;
}
)",
                    "ps_5_0");
  ASSERT_TRUE(vs && ps);
  std::mt19937 rng(5);
  Surface target(DXGI_FORMAT_R8G8B8A8_UNORM, 67, 45);
  Surface words(DXGI_FORMAT_R32_UINT, 67, 45), rgba(DXGI_FORMAT_R8G8B8A8_UNORM, 50, 70);
  Surface bgra(DXGI_FORMAT_B8G8R8A8_UNORM, 67, 45), texture(DXGI_FORMAT_R8G8B8A8_UNORM, 61, 17);
  Surface* surfaces[] = {&target, &words, &rgba, &bgra};
  for (Surface* s : {&target, &words, &rgba, &bgra, &texture})
    for (uint8_t& b : s->bytes) b = uint8_t(rng());
  const ImageView views[] = {words.view(), rgba.view(), bgra.view(), texture.view()};
  const std::vector<const ImageView*> images = imageSlots(*ps, {&views[0], &views[1], &views[2]}, &views[3]);
  const std::vector<float> verts = triangles(13);
  DrawCall call;
  call.vs = vs, call.ps = ps;
  feedVertices(call, *vs, verts);
  call.viewport = {0, 0, 67, 45, 0, 1};
  call.raster.cullMode = D3D11_CULL_NONE;
  call.depthStencil.depthEnable = false;
  call.targets[0] = target.target();
  call.psBindings = {nullptr, images.data(), nullptr};
  std::vector<uint8_t> start[4], reference[4];
  for (int i = 0; i < 4; ++i) start[i] = surfaces[i]->bytes;
  for (Gpu::Path path : kPaths) {
    SCOPED_TRACE(nameOf(path));
    for (int i = 0; i < 4; ++i) surfaces[i]->bytes = start[i];
    Gpu gpu(3);
    gpu.setPath(path);
    gpu.draw(call);
    for (int i = 0; i < 4; ++i) {
      if (path == Gpu::Path::Reference) {
        reference[i] = surfaces[i]->bytes;
        EXPECT_NE(reference[i], start[i]) << "the draw left surface " << i << " as it was";
      } else {
        EXPECT_EQ(surfaces[i]->bytes, reference[i]) << "surface " << i;
      }
    }
  }
}

// Storage images in groups whose lanes run along rows (four at a time, and
// rows that end inside a quad of lanes), partly outside the images, with a
// group size that leaves lanes past the last whole quad.
TEST(BothPathsStorageImages, ComputeGroupsGiveTheSameBytes) {
  auto cs = compile(R"(
RWTexture2D<uint> words : register(u1);
RWTexture2D<unorm float4> rgba : register(u2);
RWTexture2D<float4> floats : register(u3);
[numthreads(6, 3, 1)] void main(uint3 id : SV_DispatchThreadID) {
  int2 p = int2(id.xy) - int2(2, 1);
  uint w = words[p];
  words[p] = w ^ (id.x * 77u + id.y);
  float4 v = rgba[p], f = floats[p];
  rgba[p] = v.wzyx * 1.7 - 0.2 + float(w & 7u) * 0.1 + f.w * 0.3;
  floats[p] = f + v;
}
)",
                    "cs_5_0");
  ASSERT_TRUE(cs);
  std::mt19937 rng(9);
  Surface words(DXGI_FORMAT_R32_UINT, 20, 10), rgba(DXGI_FORMAT_R8G8B8A8_UNORM, 20, 10);
  Surface floats(DXGI_FORMAT_R32_FLOAT, 20, 10);
  for (Surface* s : {&words, &rgba}) {
    for (uint8_t& b : s->bytes) b = uint8_t(rng());
  }
  for (uint32_t i = 0; i < 200; ++i) {
    const float f = float(i % 17) * 0.25f - 1.0f;
    memcpy(floats.bytes.data() + 4 * i, &f, 4);
  }
  Surface* surfaces[] = {&words, &rgba, &floats};
  const ImageView views[] = {words.view(), rgba.view(), floats.view()};
  const std::vector<const ImageView*> images = imageSlots(*cs, {&views[0], &views[1], &views[2]}, nullptr);
  std::vector<uint8_t> start[3], reference[3];
  for (int i = 0; i < 3; ++i) start[i] = surfaces[i]->bytes;
  for (Gpu::Path path : kPaths) {
    SCOPED_TRACE(nameOf(path));
    for (int i = 0; i < 3; ++i) surfaces[i]->bytes = start[i];
    Gpu gpu(3);
    gpu.setPath(path);
    EXPECT_TRUE(gpu.dispatch(cs, {nullptr, images.data(), nullptr}, 4, 4, 1));
    for (int i = 0; i < 3; ++i) {
      if (path == Gpu::Path::Reference) {
        reference[i] = surfaces[i]->bytes;
        EXPECT_NE(reference[i], start[i]) << "the dispatch left surface " << i << " as it was";
      } else {
        EXPECT_EQ(surfaces[i]->bytes, reference[i]) << "surface " << i;
      }
    }
  }
  // A place inside: its word was changed once, by its own lane.
  EXPECT_EQ(words.u32(3, 2), [&] {
    uint32_t w;
    memcpy(&w, start[0].data() + (2 * 20 + 3) * 4, 4);
    return w ^ (5u * 77u + 3u);
  }());
}

// A compute kernel with private arrays, loops and group-shared memory.
TEST(BothPathsCompute, GiveTheSameBytes) {
  auto cs = compile(R"(
RWStructuredBuffer<float4> o : register(u0);
groupshared float g[64];
[numthreads(64, 1, 1)] void main(uint3 id : SV_DispatchThreadID, uint li : SV_GroupIndex) {
  float a[5] = {1, 2, 3, 4, 5};
  float4 v = float4(id.x, id.x * 0.5, 1, 2);
  for (int i = 0; i < 7; ++i) { v = v * 0.99 + sin(v) * 0.01; a[i % 5] += v.x; }
  g[li] = a[id.x % 5];
  GroupMemoryBarrierWithGroupSync();
  o[id.x] = v + g[63 - li];
}
)",
                    "cs_5_0");
  ASSERT_TRUE(cs);
  std::vector<uint8_t> out[3];
  for (int i = 0; i < 3; ++i) {
    out[i].assign(size_t(8) * 64 * 16, 0xA5);
    BufferBinding buffer{out[i].data(), uint32_t(out[i].size())};
    Gpu gpu(3);
    gpu.setPath(kPaths[i]);
    EXPECT_TRUE(gpu.dispatch(cs, {&buffer, nullptr, nullptr}, 8, 1, 1));
    EXPECT_EQ(out[i], out[0]) << nameOf(kPaths[i]);
  }
}

}  // namespace
}  // namespace softgpu::test
