// The Direct3D 11 stand-in drawing through the soft GPU, end to end through the
// API: compile, create, bind, draw or dispatch, read back through staging.
#include <d3d11_4.h>
#include <d3dcompiler.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include "d3d11_softgpu.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// Compiles HLSL and reports the compiler's own message on failure. EXPECT is used because gtest's
// ASSERT macros cannot return from a function that yields a value; the same holds for the other
// helpers here that return objects.
ComPtr<ID3DBlob> compile(const std::string& src, const char* target, const char* entry = "main") {
  ComPtr<ID3DBlob> code, errors;
  HRESULT hr = D3DCompile(src.data(), src.size(), "t.hlsl", nullptr, nullptr, entry, target, 0, 0, &code, &errors);
  EXPECT_EQ(hr, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  return code;
}

// Shared set-up and read-back helpers. gtest builds a new fixture for each test, so a device
// removed by one of the hang tests does not carry over into the next test.
class D3D11SoftGpu : public ::testing::Test {
 protected:
  void SetUp() override {
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_11_1;
    // Only level 11_1 is offered, so creation cannot quietly settle for a lower level. A failed
    // ASSERT in SetUp keeps the test body from running with a null device.
    ASSERT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, &level, 1, D3D11_SDK_VERSION, &device,
                                nullptr, &context),
              S_OK);
  }

  // Makes a texture with one mip, one slice and no initial data. Asking for more than one sample
  // gives a texture that has to be resolved before readStaged can be used on it.
  ComPtr<ID3D11Texture2D> texture(UINT w, UINT h, DXGI_FORMAT f, UINT bind, UINT samples = 1) {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = w, d.Height = h, d.MipLevels = 1, d.ArraySize = 1, d.Format = f;
    d.SampleDesc.Count = samples;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = bind;
    ComPtr<ID3D11Texture2D> t;
    EXPECT_EQ(device->CreateTexture2D(&d, nullptr, &t), S_OK);
    return t;
  }

  // Compiled and created vertex and pixel shaders; the bytecode stays for input layouts.
  struct Shaders {
    // Member order matters: tests unpack this struct with structured bindings as vertex code,
    // pixel code, vertex shader, pixel shader.
    ComPtr<ID3DBlob> vsCode, psCode;
    ComPtr<ID3D11VertexShader> vs;
    ComPtr<ID3D11PixelShader> ps;
  };
  Shaders shaders(const char* vs, const char* ps) {
    Shaders s{compile(vs, "vs_5_0"), compile(ps, "ps_5_0"), {}, {}};
    EXPECT_EQ(device->CreateVertexShader(s.vsCode->GetBufferPointer(), s.vsCode->GetBufferSize(), nullptr, &s.vs),
              S_OK);
    EXPECT_EQ(device->CreatePixelShader(s.psCode->GetBufferPointer(), s.psCode->GetBufferSize(), nullptr, &s.ps), S_OK);
    return s;
  }
  // Defined further down, after the shader source it compiles.
  ComPtr<ID3D11Buffer> bindEndlessCompute(uint32_t step);
  ComPtr<ID3D11SamplerState> pointClampSampler() {
    D3D11_SAMPLER_DESC sd{};
    sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    // The zeroed description would cap the level of detail at 0. A large maximum leaves all mips
    // reachable.
    sd.MaxLOD = 1000;
    ComPtr<ID3D11SamplerState> sampler;
    EXPECT_EQ(device->CreateSamplerState(&sd, &sampler), S_OK);
    return sampler;
  }
  // Null data creates the buffer without initial contents. The stride only matters together with
  // the structured misc flag, and ByteWidth should then be a multiple of it.
  ComPtr<ID3D11Buffer> buffer(UINT bytes, UINT bind, const void* data, UINT misc = 0, UINT stride = 0) {
    D3D11_BUFFER_DESC d{};
    d.ByteWidth = bytes, d.Usage = D3D11_USAGE_DEFAULT, d.BindFlags = bind, d.MiscFlags = misc;
    d.StructureByteStride = stride;
    D3D11_SUBRESOURCE_DATA init{data, 0, 0};
    ComPtr<ID3D11Buffer> b;
    EXPECT_EQ(device->CreateBuffer(&d, data ? &init : nullptr, &b), S_OK);
    return b;
  }

  // Subresource 0 of a texture copied to a staging texture and mapped for `read`.
  template <class Read>
  void readStaged(ID3D11Texture2D* t, Read&& read) {
    D3D11_TEXTURE2D_DESC d;
    t->GetDesc(&d);
    // CopyResource needs matching size, format, mips and slices, so the source description is
    // reused. Only usage and flags change: a staging texture may have no bind flags and needs CPU
    // read access.
    d.Usage = D3D11_USAGE_STAGING, d.BindFlags = 0, d.CPUAccessFlags = D3D11_CPU_ACCESS_READ, d.MiscFlags = 0;
    ComPtr<ID3D11Texture2D> staging;
    EXPECT_EQ(device->CreateTexture2D(&d, nullptr, &staging), S_OK);
    context->CopyResource(staging.Get(), t);
    D3D11_MAPPED_SUBRESOURCE m;
    EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
    read(d, static_cast<const uint8_t*>(m.pData), m.RowPitch);
    context->Unmap(staging.Get(), 0);
  }

  // Copies subresource 0 of a texture to the CPU, rows back to back.
  std::vector<uint32_t> readTexture(ID3D11Texture2D* t) {
    // Assumes four-byte texels. Padding between rows is dropped, so texel (x, y) is at y * Width +
    // x: in an 8 by 4 texture, (2, 1) is element 10.
    std::vector<uint32_t> out;
    readStaged(t, [&](const D3D11_TEXTURE2D_DESC& d, const uint8_t* data, UINT rowPitch) {
      out.resize(size_t(d.Width) * d.Height);
      for (UINT y = 0; y < d.Height; ++y) memcpy(&out[size_t(y) * d.Width], data + y * rowPitch, d.Width * 4);
    });
    return out;
  }

  // The first `bytes` bytes of subresource 0 of a texture.
  std::vector<uint8_t> readFirstTexel(ID3D11Texture2D* t, size_t bytes) {
    std::vector<uint8_t> out;
    readStaged(t, [&](const D3D11_TEXTURE2D_DESC&, const uint8_t* data, UINT) { out.assign(data, data + bytes); });
    return out;
  }

  // `bytes` must be the full size of the source buffer, because CopyResource only copies between
  // buffers of equal size. It should also be a multiple of 4, as the result is made of whole
  // words.
  std::vector<uint32_t> readBuffer(ID3D11Buffer* b, UINT bytes) {
    D3D11_BUFFER_DESC d{};
    d.ByteWidth = bytes, d.Usage = D3D11_USAGE_STAGING, d.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ComPtr<ID3D11Buffer> staging;
    EXPECT_EQ(device->CreateBuffer(&d, nullptr, &staging), S_OK);
    context->CopyResource(staging.Get(), b);
    D3D11_MAPPED_SUBRESOURCE m;
    EXPECT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
    std::vector<uint32_t> out(bytes / 4);
    memcpy(out.data(), m.pData, bytes);
    context->Unmap(staging.Get(), 0);
    return out;
  }

  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;
};

// Each instance moves by its index times the shift: instance 0 stays in place and instance 1 moves
// by exactly one shift. This makes the value read from the constant buffer visible in the picture.
const char* kVS = R"(
cbuffer Offset : register(b0) { float2 shift; };
struct O { float4 pos : SV_Position; float4 c : COLOR; };
O main(float2 p : POSITION, float4 c : COLOR, uint id : SV_InstanceID) {
  O o; o.pos = float4(p + shift * id, 0.5, 1); o.c = c; return o; }
)";
const char* kPS = "float4 main(float4 p : SV_Position, float4 c : COLOR) : SV_Target { return c; }";

// Covers instancing, a vertex layout with an appended element, and a constant buffer bound by
// offset, all in one picture whose every pixel has a known colour.
TEST_F(D3D11SoftGpu, ClearsAndDrawsInstancedTrianglesWithConstantBufferOffsets) {
  auto rt = texture(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ComPtr<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(device->CreateRenderTargetView(rt.Get(), nullptr, &rtv), S_OK);
  auto [vsCode, psCode, vs, ps] = shaders(kVS, kPS);
  // POSITION takes bytes 0 to 7, so the appended COLOR starts at byte 8 and a vertex is 12 bytes,
  // the same as sizeof(V) used for the stride.
  D3D11_INPUT_ELEMENT_DESC elements[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
      {"COLOR", 0, DXGI_FORMAT_R8G8B8A8_UNORM, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  ComPtr<ID3D11InputLayout> layout;
  ASSERT_EQ(device->CreateInputLayout(elements, 2, vsCode->GetBufferPointer(), vsCode->GetBufferSize(), &layout), S_OK);
  // A quad over the left pixel column pair (x 0..2 of 8): two triangles, green.
  struct V {
    float x, y;
    uint32_t c;
  } verts[] = {{-1, 1, 0xFF00FF00u},    {-0.5f, 1, 0xFF00FF00u},  {-1, -1, 0xFF00FF00u},
               {-0.5f, 1, 0xFF00FF00u}, {-0.5f, -1, 0xFF00FF00u}, {-1, -1, 0xFF00FF00u}};
  // The colour word 0xFF00FF00 is stored low byte first as R 0, G 255, B 0, A 255, which is opaque
  // green.
  auto vb = buffer(sizeof verts, D3D11_BIND_VERTEX_BUFFER, verts);
  // The shift lives at constant 16 (byte 256): bound through an offset.
  std::vector<float> cbData(128, 0.0f);
  // Float 64 is at byte 256, the first float of constant 16. One unit of clip space is half the
  // 8-pixel viewport, hence 4 pixels.
  cbData[64] = 1.0f;  // shift.x: one instance later, 4 pixels to the right
  auto cb = buffer(512, D3D11_BIND_CONSTANT_BUFFER, cbData.data());

  const float clear[4] = {0, 0, 1, 1};
  context->ClearRenderTargetView(rtv.Get(), clear);
  UINT stride = sizeof(V), offset = 0;
  context->IASetVertexBuffers(0, 1, vb.GetAddressOf(), &stride, &offset);
  context->IASetInputLayout(layout.Get());
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->VSSetShader(vs.Get(), nullptr, 0);
  ComPtr<ID3D11DeviceContext1> context1;
  ASSERT_EQ(context.As(&context1), S_OK);
  // Both numbers count 16-byte constants and must be multiples of 16. The window runs from byte
  // 256 to 512, the exact end of the buffer. If the offset were ignored, the shift would read as 0
  // and both instances would cover the same columns.
  UINT first = 16, num = 16;
  context1->VSSetConstantBuffers1(0, 1, cb.GetAddressOf(), &first, &num);
  context->PSSetShader(ps.Get(), nullptr, 0);
  context->OMSetRenderTargets(1, rtv.GetAddressOf(), nullptr);
  D3D11_VIEWPORT vp{0, 0, 8, 4, 0, 1};
  context->RSSetViewports(1, &vp);
  ComPtr<ID3D11RasterizerState> rs;
  // Culling is off, so the winding of the six vertices does not affect the result.
  D3D11_RASTERIZER_DESC rd{D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, FALSE, FALSE};
  ASSERT_EQ(device->CreateRasterizerState(&rd, &rs), S_OK);
  context->RSSetState(rs.Get());
  context->DrawInstanced(6, 2, 0, 0);
  auto pixels = readTexture(rt.Get());
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 8; ++x) {
      // Instance 0 covers columns 0 and 1, instance 1 columns 4 and 5. The rest keeps the clear
      // colour, blue, which reads as 0xFFFF0000 with red in the low byte.
      bool green = x < 2 || (x >= 4 && x < 6);
      EXPECT_EQ(pixels[y * 8 + x], green ? 0xFF00FF00u : 0xFFFF0000u) << x << "," << y;
    }
}

// Checks index buffer, texture, sampler, blend and stencil together. The texture and sampler sit
// in slots 3 and 2 rather than 0, so a mix-up of slots would show.
TEST_F(D3D11SoftGpu, IndexedTexturedDrawWithStateObjects) {
  // A 2x2 texture sampled with point filtering over a 4x4 target: each texel
  // covers a 2x2 pixel block. Blending adds to a cleared target; the stencil
  // test keeps only pixels whose stencil (cleared to 3) equals the reference.
  const char* vs = R"(
struct O { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
O main(float2 p : POSITION) { O o; o.pos = float4(p, 0.5, 1); o.uv = p * float2(0.5, -0.5) + 0.5; return o; }
)";
  const char* ps = R"(
Texture2D<float4> t : register(t3);
SamplerState s : register(s2);
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target { return t.Sample(s, uv); }
)";
  auto [vsCode, psCode, vsh, psh] = shaders(vs, ps);
  D3D11_INPUT_ELEMENT_DESC e{"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
  ComPtr<ID3D11InputLayout> layout;
  ASSERT_EQ(device->CreateInputLayout(&e, 1, vsCode->GetBufferPointer(), vsCode->GetBufferSize(), &layout), S_OK);
  // Corners in the order top left, top right, bottom left, bottom right. The vertex shader maps
  // (-1, 1) to uv (0, 0) and (1, -1) to uv (1, 1), so the texture appears upright.
  const float quad[] = {-1, 1, 1, 1, -1, -1, 1, -1};
  // Both triangles wind clockwise on screen, which is front-facing by default. No rasterizer state
  // is set here, so default back-face culling would drop a reversed one.
  const uint32_t indices[] = {0, 1, 2, 2, 1, 3};
  auto vb = buffer(sizeof quad, D3D11_BIND_VERTEX_BUFFER, quad);
  auto ib = buffer(sizeof indices, D3D11_BIND_INDEX_BUFFER, indices);
  // Texels: (0,0) red 64, (1,0) red 128, (0,1) red 192, (1,1) red 255.
  const uint32_t texels[] = {64u | 0xFF000000u, 128u | 0xFF000000u, 192u | 0xFF000000u, 255u | 0xFF000000u};
  D3D11_TEXTURE2D_DESC td{
      2, 2, 1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
  // The row pitch is 8 bytes: two texels of four bytes.
  D3D11_SUBRESOURCE_DATA init{texels, 8, 0};
  ComPtr<ID3D11Texture2D> tex;
  ASSERT_EQ(device->CreateTexture2D(&td, &init, &tex), S_OK);
  ComPtr<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(device->CreateShaderResourceView(tex.Get(), nullptr, &srv), S_OK);
  ComPtr<ID3D11SamplerState> sampler = pointClampSampler();
  D3D11_BLEND_DESC bd{};
  // Colour is source plus destination, so the red of the texture joins the blue of the clear.
  // Alpha takes the source alone, so it stays at 255 instead of adding up.
  bd.RenderTarget[0] = {TRUE,
                        D3D11_BLEND_ONE,
                        D3D11_BLEND_ONE,
                        D3D11_BLEND_OP_ADD,
                        D3D11_BLEND_ONE,
                        D3D11_BLEND_ZERO,
                        D3D11_BLEND_OP_ADD,
                        D3D11_COLOR_WRITE_ENABLE_ALL};
  ComPtr<ID3D11BlendState> blend;
  ASSERT_EQ(device->CreateBlendState(&bd, &blend), S_OK);
  D3D11_DEPTH_STENCIL_DESC dd{};
  dd.DepthEnable = FALSE;
  dd.StencilEnable = TRUE;
  dd.StencilReadMask = dd.StencilWriteMask = 0xFF;
  // The fields are the stencil-fail, depth-fail and pass operations, then the comparison. A pixel
  // that passes goes from 3 to 4, which makes the same reference fail the next time.
  dd.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_INCR, D3D11_COMPARISON_EQUAL};
  dd.BackFace = dd.FrontFace;
  ComPtr<ID3D11DepthStencilState> dss;
  ASSERT_EQ(device->CreateDepthStencilState(&dd, &dss), S_OK);
  auto rt = texture(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  auto ds = texture(4, 4, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
  ComPtr<ID3D11RenderTargetView> rtv;
  ComPtr<ID3D11DepthStencilView> dsv;
  ASSERT_EQ(device->CreateRenderTargetView(rt.Get(), nullptr, &rtv), S_OK);
  ASSERT_EQ(device->CreateDepthStencilView(ds.Get(), nullptr, &dsv), S_OK);
  // 16/255 converts back to exactly 16 in an 8-bit channel, and the texture has no blue, so blue
  // must still read 16 after blending.
  const float base[4] = {0, 0, 16 / 255.0f, 1};
  context->ClearRenderTargetView(rtv.Get(), base);
  // Only the stencil flag is given, so the depth argument has no effect.
  context->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_STENCIL, 1.0f, 3);
  UINT stride = 8, offset = 0;
  context->IASetVertexBuffers(0, 1, vb.GetAddressOf(), &stride, &offset);
  context->IASetIndexBuffer(ib.Get(), DXGI_FORMAT_R32_UINT, 0);
  context->IASetInputLayout(layout.Get());
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->VSSetShader(vsh.Get(), nullptr, 0);
  context->PSSetShader(psh.Get(), nullptr, 0);
  // The slots match the registers in the shader source: t3 for the texture, s2 for the sampler.
  context->PSSetShaderResources(3, 1, srv.GetAddressOf());
  context->PSSetSamplers(2, 1, sampler.GetAddressOf());
  context->OMSetRenderTargets(1, rtv.GetAddressOf(), dsv.Get());
  context->OMSetBlendState(blend.Get(), nullptr, 0xFFFFFFFF);
  // The reference 3 equals the cleared stencil, so the first draw passes everywhere.
  context->OMSetDepthStencilState(dss.Get(), 3);
  D3D11_VIEWPORT vp{0, 0, 4, 4, 0, 1};
  context->RSSetViewports(1, &vp);
  context->DrawIndexed(6, 0, 0);
  // The second draw fails the stencil test (now 4 everywhere) and changes nothing.
  context->DrawIndexed(6, 0, 0);
  auto pixels = readTexture(rt.Get());
  // Indexed by row, then column, at half the pixel position: pixel (2, 1) takes red[0][1], which
  // is 128. Had the second draw also passed, the additive blend would have doubled it.
  const uint32_t red[2][2] = {{64, 128}, {192, 255}};
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 4; ++x) {
      uint32_t p = pixels[y * 4 + x];  // BGRA: blue in the low byte
      EXPECT_EQ((p >> 16) & 0xFF, red[y / 2][x / 2]) << x << "," << y;
      EXPECT_EQ(p & 0xFF, 16u) << x << "," << y;
      EXPECT_EQ(p >> 24, 0xFFu);
    }
  // In this format the stencil is the top byte of the texel, byte 3 in memory.
  EXPECT_EQ(readFirstTexel(ds.Get(), 4)[3], 4);  // incremented once, by the first draw
}

// Decodes one valid and one reserved block side by side, each shown as four columns of the target.
TEST_F(D3D11SoftGpu, SamplesBc7Blocks) {
  // An 8x4 BC7 texture of two blocks drawn 1:1 with point sampling. Block 0 is
  // mode 6 with endpoint 0 = 7-bit (100, 50, 25, 127) and p-bit 1, so every
  // texel is (201, 101, 51, 255); block 1 is the reserved mode 8 (first byte
  // zero), which decodes to zero in every channel.
  uint8_t blocks[32] = {};
  uint32_t at = 0;
  // Appends the low `bits` bits of v, lowest first, at the running bit position, which is the
  // order BC7 fields are packed in.
  auto put = [&](uint32_t v, uint32_t bits) {
    for (uint32_t i = 0; i < bits; ++i, ++at)
      if ((v >> i) & 1) blocks[at / 8] |= uint8_t(1u << (at % 8));
  };
  // Six zero bits and then a one select mode 6.
  put(1u << 6, 7);
  // The endpoints come in pairs, red 0, red 1, green 0, green 1 and so on. The second of each pair
  // is 0, so a texel that used endpoint 1 would stand out.
  for (uint32_t v : {100u, 0u, 50u, 0u, 25u, 0u, 127u, 0u}) put(v, 7);
  // The p-bit becomes the lowest bit of each endpoint 0 channel: 100 * 2 + 1 = 201, 50 gives 101,
  // 25 gives 51 and 127 gives 255. The remaining bits stay zero, so all indices select endpoint 0.
  put(1, 1);
  // The reserved block is filled with ones after its zero first byte. A zero result must then come
  // from recognising the mode, not from the block being empty.
  memset(blocks + 16, 0xFF, 16);
  blocks[16] = 0;
  // Builds one oversized triangle from the vertex number alone: corners (-1, 1), (3, 1) and (-1,
  // -3) cover the whole viewport. No vertex buffer or input layout is needed.
  const char* vs = R"(
struct O { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
O main(uint id : SV_VertexID) {
  O o; o.uv = float2((id << 1) & 2, id & 2); o.pos = float4(o.uv * float2(2, -2) + float2(-1, 1), 0, 1); return o; }
)";
  const char* ps = R"(
Texture2D<float4> t : register(t0);
SamplerState s : register(s0);
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target { return t.Sample(s, uv); }
)";
  auto [vsCode, psCode, vsh, psh] = shaders(vs, ps);
  D3D11_TEXTURE2D_DESC td{8, 4, 1, 1, DXGI_FORMAT_BC7_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
                          0, 0};
  // The pitch of a compressed texture counts rows of blocks: two blocks of 16 bytes make 32.
  D3D11_SUBRESOURCE_DATA init{blocks, 32, 0};
  ComPtr<ID3D11Texture2D> tex;
  ASSERT_EQ(device->CreateTexture2D(&td, &init, &tex), S_OK);
  ComPtr<ID3D11ShaderResourceView> srv;
  ASSERT_EQ(device->CreateShaderResourceView(tex.Get(), nullptr, &srv), S_OK);
  ComPtr<ID3D11SamplerState> sampler = pointClampSampler();
  auto rt = texture(8, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ComPtr<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(device->CreateRenderTargetView(rt.Get(), nullptr, &rtv), S_OK);
  // Grey differs from both expected colours, so a pixel the draw missed cannot pass by accident.
  const float grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  context->ClearRenderTargetView(rtv.Get(), grey);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->VSSetShader(vsh.Get(), nullptr, 0);
  context->PSSetShader(psh.Get(), nullptr, 0);
  context->PSSetShaderResources(0, 1, srv.GetAddressOf());
  context->PSSetSamplers(0, 1, sampler.GetAddressOf());
  context->OMSetRenderTargets(1, rtv.GetAddressOf(), nullptr);
  D3D11_VIEWPORT vp{0, 0, 8, 4, 0, 1};
  context->RSSetViewports(1, &vp);
  context->Draw(3, 0);
  auto pixels = readTexture(rt.Get());
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 8; ++x) {
      // Columns 0 to 3 show block 0 and columns 4 to 7 block 1. The reserved block must be zero in
      // alpha too, not opaque black.
      const uint32_t want = x < 4 ? 201u | 101u << 8 | 51u << 16 | 255u << 24 : 0u;  // RGBA, red in the low byte
      EXPECT_EQ(pixels[y * 8 + x], want) << x << "," << y;
    }
}

// Checks that clears of unordered access views are seen by a later dispatch, and that both plain
// and atomic writes land.
TEST_F(D3D11SoftGpu, DispatchWritesUnorderedAccessBuffersAndClears) {
  // Each thread has its own element of the buffer, so a plain read and write is enough there. All
  // threads hit the same texel of the image, which is why that one needs InterlockedAdd.
  const char* cs = R"(
RWStructuredBuffer<uint> o : register(u1);
RWTexture2D<uint> img : register(u2);
[numthreads(16, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  o[id.x] = o[id.x] + id.x * id.x;
  InterlockedAdd(img[uint2(0, 0)], 1);
}
)";
  auto code = compile(cs, "cs_5_0");
  ComPtr<ID3D11ComputeShader> shader;
  ASSERT_EQ(device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &shader), S_OK);
  auto buf = buffer(64 * 4, D3D11_BIND_UNORDERED_ACCESS, nullptr, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 4);
  D3D11_UNORDERED_ACCESS_VIEW_DESC ud{};
  ud.Format = DXGI_FORMAT_UNKNOWN, ud.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
  // First element 0, 64 elements, no flags: the whole buffer at a stride of 4 bytes.
  ud.Buffer = {0, 64, 0};
  ComPtr<ID3D11UnorderedAccessView> uav;
  ASSERT_EQ(device->CreateUnorderedAccessView(buf.Get(), &ud, &uav), S_OK);
  auto img = texture(2, 2, DXGI_FORMAT_R32_UINT, D3D11_BIND_UNORDERED_ACCESS);
  ComPtr<ID3D11UnorderedAccessView> imgUav;
  ASSERT_EQ(device->CreateUnorderedAccessView(img.Get(), nullptr, &imgUav), S_OK);
  // The view of single uints takes only the first of the four clear values. The zeros after the 5
  // would show up if the others were used.
  const UINT five[4] = {5, 0, 0, 0}, seven[4] = {7, 7, 7, 7};
  context->ClearUnorderedAccessViewUint(uav.Get(), five);
  context->ClearUnorderedAccessViewUint(imgUav.Get(), seven);
  context->CSSetShader(shader.Get(), nullptr, 0);
  ID3D11UnorderedAccessView* uavs[2] = {uav.Get(), imgUav.Get()};
  // Starts at slot 1, so the two views land on u1 and u2 as the shader declares. Neither has a
  // hidden counter, so no initial counts are passed.
  context->CSSetUnorderedAccessViews(1, 2, uavs, nullptr);
  // Four groups of 16 threads give ids 0 to 63, one for each element.
  context->Dispatch(4, 1, 1);
  auto words = readBuffer(buf.Get(), 64 * 4);
  // The cleared 5 plus the square of the index: element 3 holds 14 and element 63 holds 3974.
  for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(words[i], 5 + i * i);
  auto texels = readTexture(img.Get());
  // All 64 threads added one to texel (0, 0), so 7 becomes 71. Texel (1, 1) keeps the clear value.
  EXPECT_EQ(texels[0], 7u + 64);
  EXPECT_EQ(texels[3], 7u);
}

// Clears fill every texel of every row, for texels of 2, 8 and 16 bytes and
// rows of odd lengths, and leave the next slice of an array alone.
TEST_F(D3D11SoftGpu, ClearsFillEveryTexelOfTheirSubresource) {
  // The texel each clear writes: each channel's low bits.
  const std::vector<uint8_t> r16 = {0x34, 0x12}, rgba16 = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE},
                             rgba32 = {0x34, 0x12, 0, 0, 0x78, 0x56, 0, 0, 0xBC, 0x9A, 0, 0, 0xF0, 0xDE, 0, 0};
  struct Case {
    DXGI_FORMAT format;
    UINT width, height;
    // A reference, so the vectors above must outlive the table; they are locals of the same test.
    const std::vector<uint8_t>& texel;
  };
  // The rows take 14, 40, 48 and 16 bytes. A fill that assumed four-byte texels or a rounded row
  // length would leave gaps or overrun.
  const Case cases[] = {{DXGI_FORMAT_R16_UINT, 7, 3, r16},
                        {DXGI_FORMAT_R16G16B16A16_UINT, 5, 4, rgba16},
                        {DXGI_FORMAT_R32G32B32A32_UINT, 3, 5, rgba32},
                        {DXGI_FORMAT_R32G32B32A32_UINT, 1, 1, rgba32}};
  // Each value fits in 16 bits. The 16-bit formats store it whole, and the 32-bit format adds two
  // zero bytes above it.
  const UINT values[4] = {0x1234, 0x5678, 0x9ABC, 0xDEF0};
  for (const Case& c : cases) {
    const size_t bytes = c.texel.size();
    D3D11_TEXTURE2D_DESC d{};
    d.Width = c.width, d.Height = c.height, d.MipLevels = 1, d.ArraySize = 2, d.Format = c.format;
    d.SampleDesc.Count = 1, d.Usage = D3D11_USAGE_DEFAULT, d.BindFlags = D3D11_BIND_UNORDERED_ACCESS;
    ComPtr<ID3D11Texture2D> t;
    ASSERT_EQ(device->CreateTexture2D(&d, nullptr, &t), S_OK);
    D3D11_UNORDERED_ACCESS_VIEW_DESC ud{};
    ud.Format = c.format, ud.ViewDimension = D3D11_UAV_DIMENSION_TEXTURE2DARRAY;
    // Mip 0, first slice 0, one slice. The second slice of the texture is outside the view and
    // must not change.
    ud.Texture2DArray = {0, 0, 1};
    ComPtr<ID3D11UnorderedAccessView> uav;
    ASSERT_EQ(device->CreateUnorderedAccessView(t.Get(), &ud, &uav), S_OK);
    context->ClearUnorderedAccessViewUint(uav.Get(), values);
    for (UINT slice = 0; slice < 2; ++slice) {
      D3D11_TEXTURE2D_DESC sd = d;
      sd.ArraySize = 1, sd.Usage = D3D11_USAGE_STAGING, sd.BindFlags = 0, sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
      ComPtr<ID3D11Texture2D> staging;
      ASSERT_EQ(device->CreateTexture2D(&sd, nullptr, &staging), S_OK);
      // With a single mip, the subresource number equals the slice number, so `slice` can be
      // passed directly as the source.
      context->CopySubresourceRegion(staging.Get(), 0, 0, 0, 0, t.Get(), slice, nullptr);
      D3D11_MAPPED_SUBRESOURCE m;
      ASSERT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
      // Slice 1 was created without data and never written, so it is expected to read as zero.
      const std::vector<uint8_t> want = slice == 0 ? c.texel : std::vector<uint8_t>(bytes, 0);
      for (UINT y = 0; y < c.height; ++y)
        for (UINT x = 0; x < c.width; ++x) {
          // Steps by RowPitch between rows, not by width times texel size, since the mapping may
          // pad each row.
          const uint8_t* p = static_cast<const uint8_t*>(m.pData) + y * m.RowPitch + x * bytes;
          ASSERT_EQ(std::vector<uint8_t>(p, p + bytes), want) << c.format << " slice " << slice << " " << x << "," << y;
        }
      context->Unmap(staging.Get(), 0);
    }
  }
}

// A render target view of one depth slice of a volume texture clears that
// slice alone: not the slices after it, nor memory past the texture's end.
// A slice past its mip's depth is refused.
TEST_F(D3D11SoftGpu, ClearOfAVolumeSliceWritesThatSliceAlone) {
  // Mip 0 is 4 by 2 by 4. Mip 1 halves each side to 2 by 1 by 2, and that depth of two is what the
  // refused view runs past.
  D3D11_TEXTURE3D_DESC d{};
  d.Width = 4, d.Height = 2, d.Depth = 4, d.MipLevels = 2, d.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  d.Usage = D3D11_USAGE_DEFAULT, d.BindFlags = D3D11_BIND_RENDER_TARGET;
  ComPtr<ID3D11Texture3D> t;
  ASSERT_EQ(device->CreateTexture3D(&d, nullptr, &t), S_OK);
  D3D11_RENDER_TARGET_VIEW_DESC rd{};
  rd.Format = d.Format, rd.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE3D;
  // Mip 0, first depth slice 2, one slice. Picking a middle slice leaves neighbours on both sides
  // to check.
  rd.Texture3D = {0, 2, 1};
  ComPtr<ID3D11RenderTargetView> rtv, past;
  D3D11_RENDER_TARGET_VIEW_DESC pastDesc = rd;
  pastDesc.Texture3D = {1, 2, 1};  // mip 1 is two slices deep
  // Slice 2 exists in mip 0 but not in mip 1, so the range has to be checked against the depth of
  // the chosen mip. The output pointer must also stay null.
  EXPECT_EQ(device->CreateRenderTargetView(t.Get(), &pastDesc, &past), E_INVALIDARG);
  EXPECT_EQ(past, nullptr);
  ASSERT_EQ(device->CreateRenderTargetView(t.Get(), &rd, &rtv), S_OK);
  const FLOAT white[4] = {1, 1, 1, 1};
  context->ClearRenderTargetView(rtv.Get(), white);
  D3D11_TEXTURE3D_DESC sd = d;
  sd.Usage = D3D11_USAGE_STAGING, sd.BindFlags = 0, sd.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
  ComPtr<ID3D11Texture3D> staging;
  ASSERT_EQ(device->CreateTexture3D(&sd, nullptr, &staging), S_OK);
  // Copies both mips; mapping subresource 0 then gives the whole of mip 0 with all four depth
  // slices.
  context->CopyResource(staging.Get(), t.Get());
  D3D11_MAPPED_SUBRESOURCE m;
  ASSERT_EQ(context->Map(staging.Get(), 0, D3D11_MAP_READ, 0, &m), S_OK);
  for (UINT z = 0; z < d.Depth; ++z)
    for (UINT y = 0; y < d.Height; ++y)
      for (UINT x = 0; x < d.Width; ++x) {
        uint32_t texel;
        // A texel of a volume is found by depth slice, then row, then column, using the two
        // pitches the mapping reports.
        memcpy(&texel, static_cast<const uint8_t*>(m.pData) + z * m.DepthPitch + y * m.RowPitch + x * 4, 4);
        // Slice 2 is white in every byte, and slices 0, 1 and 3 are still zero.
        EXPECT_EQ(texel, z == 2 ? 0xFFFFFFFFu : 0u) << x << "," << y << "," << z;
      }
  context->Unmap(staging.Get(), 0);
}

// A small budget keeps these tests short; the default is far larger.
struct SmallShaderBudget {
  // The budget is set without naming a device, so it outlasts the test's own device. Restoring it
  // in the destructor also covers a test that leaves early through a failed ASSERT.
  SmallShaderBudget() { ulvo::d3d11::soft::setShaderBudget(20000); }
  ~SmallShaderBudget() { ulvo::d3d11::soft::setShaderBudget(0); }
};

// Loops step by a constant-buffer value that is 0: they never end.
const char* kEndlessCompute = R"(
RWStructuredBuffer<uint> o : register(u0);
cbuffer C : register(b0) { uint step; };
[numthreads(8, 1, 1)] void main(uint3 id : SV_DispatchThreadID) {
  uint n = 0;
  for (uint i = 0; i < 10; i += step) n += 1;
  o[id.x] = n;
}
)";
// The pixel shader counterpart. The step comes from a constant buffer, so the compiler cannot tell
// that the loop has no end, and the result depends on the loop, so it cannot be dropped.
const char* kEndlessPixel = R"(
cbuffer C : register(b0) { uint step; };
float4 main(float4 p : SV_Position) : SV_Target {
  float v = 0;
  for (uint i = 0; i < 10; i += step) v += 0.5;
  return v;
}
)";

// Binds kEndlessCompute with `step` in its constant buffer (0: it never ends)
// and a 64-word structured output buffer, which it returns.
ComPtr<ID3D11Buffer> D3D11SoftGpu::bindEndlessCompute(uint32_t step) {
  // The shader, view and constant buffer are local, but the context keeps references to what is
  // bound, so they stay alive for the caller's Dispatch.
  auto code = compile(kEndlessCompute, "cs_5_0");
  ComPtr<ID3D11ComputeShader> shader;
  EXPECT_EQ(device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &shader), S_OK);
  auto out = buffer(64 * 4, D3D11_BIND_UNORDERED_ACCESS, nullptr, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 4);
  ComPtr<ID3D11UnorderedAccessView> uav;
  D3D11_UNORDERED_ACCESS_VIEW_DESC ud{};
  ud.Format = DXGI_FORMAT_UNKNOWN, ud.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
  ud.Buffer = {0, 64, 0};
  EXPECT_EQ(device->CreateUnorderedAccessView(out.Get(), &ud, &uav), S_OK);
  // Only the first word is used. The other three bring the buffer to 16 bytes, the unit in which
  // constant buffers are sized.
  const uint32_t constants[4] = {step, 0, 0, 0};
  auto cb = buffer(16, D3D11_BIND_CONSTANT_BUFFER, constants);
  context->CSSetShader(shader.Get(), nullptr, 0);
  context->CSSetUnorderedAccessViews(0, 1, uav.GetAddressOf(), nullptr);
  context->CSSetConstantBuffers(0, 1, cb.GetAddressOf());
  return out;
}

// A hang has to end as a removed device, not as a test that never returns. The budget must be in
// place before the Dispatch.
TEST_F(D3D11SoftGpu, ComputeShaderThatNeverEndsHangsTheDevice) {
  SmallShaderBudget budget;
  auto out = bindEndlessCompute(0);
  // Shows the device was healthy before the dispatch, so the hang below can only come from running
  // the shader.
  EXPECT_EQ(device->GetDeviceRemovedReason(), S_OK);
  context->Dispatch(8, 1, 1);
  EXPECT_EQ(device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_HUNG);
  ComPtr<ID3D11Buffer> later;
  D3D11_BUFFER_DESC bd{16, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
  // Calls made after the hang report that the device was removed, while GetDeviceRemovedReason
  // goes on giving the cause, that it hung.
  EXPECT_EQ(device->CreateBuffer(&bd, nullptr, &later), DXGI_ERROR_DEVICE_REMOVED);
  context->Dispatch(8, 1, 1);  // dropped: the device is gone
  EXPECT_EQ(device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_HUNG);
}

// The same rule for a draw: the vertex shader finishes, and the pixel shader loops forever on the
// 64 by 64 target.
TEST_F(D3D11SoftGpu, PixelShaderThatNeverEndsHangsTheDevice) {
  SmallShaderBudget budget;
  const char* vs = R"(
float4 main(uint id : SV_VertexID) : SV_Position {
  float2 uv = float2((id << 1) & 2, id & 2); return float4(uv * float2(2, -2) + float2(-1, 1), 0, 1); }
)";
  auto [vsCode, psCode, vsh, psh] = shaders(vs, kEndlessPixel);
  auto rt = texture(64, 64, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ComPtr<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(device->CreateRenderTargetView(rt.Get(), nullptr, &rtv), S_OK);
  // A zero step makes the loop counter stay at 0, below its limit of 10.
  const uint32_t zero[4] = {};
  auto cb = buffer(16, D3D11_BIND_CONSTANT_BUFFER, zero);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  context->VSSetShader(vsh.Get(), nullptr, 0);
  context->PSSetShader(psh.Get(), nullptr, 0);
  context->PSSetConstantBuffers(0, 1, cb.GetAddressOf());
  context->OMSetRenderTargets(1, rtv.GetAddressOf(), nullptr);
  D3D11_VIEWPORT vp{0, 0, 64, 64, 0, 1};
  context->RSSetViewports(1, &vp);
  context->Draw(3, 0);
  EXPECT_EQ(device->GetDeviceRemovedReason(), DXGI_ERROR_DEVICE_HUNG);
  ComPtr<ID3D11PixelShader> later;
  // The bytecode is the same that was accepted at the start of the test, so this refusal is due to
  // the removed device and not to the shader.
  EXPECT_EQ(device->CreatePixelShader(psCode->GetBufferPointer(), psCode->GetBufferSize(), nullptr, &later),
            DXGI_ERROR_DEVICE_REMOVED);
}

// The counterpart of the hang tests: the same shader with a step of 1 must run to its end, so the
// small budget does not remove a device for ordinary loops.
TEST_F(D3D11SoftGpu, ShadersThatEndWithinTheBudgetLeaveTheDeviceHealthy) {
  SmallShaderBudget budget;
  auto out = bindEndlessCompute(1);
  // Eight groups of eight threads fill all 64 words. Each thread loops 10 times, far below the
  // 20000 allowed.
  context->Dispatch(8, 1, 1);
  EXPECT_EQ(device->GetDeviceRemovedReason(), S_OK);
  auto words = readBuffer(out.Get(), 64 * 4);
  for (uint32_t w : words) EXPECT_EQ(w, 10u);  // step 1: ten iterations
}

// A structured buffer of `count` uints with a UAV carrying `flags` (append or counter).
struct CountedBuffer {
  ComPtr<ID3D11Buffer> buffer;
  ComPtr<ID3D11UnorderedAccessView> uav;
};

// Follows the hidden counter through append, consume, increment and decrement. The order of
// threads is not fixed, so results are sorted before they are compared.
TEST_F(D3D11SoftGpu, AppendConsumeAndCountersUseTheViewsHiddenCounter) {
  // Makes one element per initial value. The flags decide whether the view gets a hidden counter
  // and of which kind; 0 gives a plain view without one.
  auto counted = [&](UINT flags, const std::vector<uint32_t>& init) {
    CountedBuffer c;
    c.buffer = buffer(UINT(init.size() * 4), D3D11_BIND_UNORDERED_ACCESS, init.data(),
                      D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 4);
    D3D11_UNORDERED_ACCESS_VIEW_DESC ud{};
    ud.Format = DXGI_FORMAT_UNKNOWN, ud.ViewDimension = D3D11_UAV_DIMENSION_BUFFER;
    ud.Buffer = {0, UINT(init.size()), flags};
    EXPECT_EQ(device->CreateUnorderedAccessView(c.buffer.Get(), &ud, &c.uav), S_OK);
    return c;
  };
  auto shader = [&](const char* src) {
    auto code = compile(src, "cs_5_0");
    ComPtr<ID3D11ComputeShader> cs;
    EXPECT_EQ(device->CreateComputeShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, &cs), S_OK);
    return cs;
  };
  auto counts = buffer(16, D3D11_BIND_UNORDERED_ACCESS, nullptr, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 4);
  // Copies the counter to byte `offset` of `counts` and reads back the word there: offset 4 is
  // word 1. Callers use different offsets so that the offset itself is tested as well.
  auto countOf = [&](ID3D11UnorderedAccessView* uav, UINT offset) {
    context->CopyStructureCount(counts.Get(), offset, uav);
    return readBuffer(counts.Get(), 16)[offset / 4];
  };

  // Even threads of eight append ten times their id, after an initial count of 5:
  // elements 5..8 hold 0, 20, 40, 60 in the order the appends happened.
  auto appended = counted(D3D11_BUFFER_UAV_FLAG_APPEND, std::vector<uint32_t>(16, 0xAAu));
  auto append = shader(R"(
AppendStructuredBuffer<uint> a : register(u2);
[numthreads(8, 1, 1)] void main(uint3 id : SV_DispatchThreadID) { if (id.x % 2 == 0) a.Append(id.x * 10); }
)");
  const UINT five = 5;
  context->CSSetShader(append.Get(), nullptr, 0);
  // The 5 becomes the hidden count at binding time, so the first append goes to element 5.
  context->CSSetUnorderedAccessViews(2, 1, appended.uav.GetAddressOf(), &five);
  context->Dispatch(1, 1, 1);
  // Ids 0, 2, 4 and 6 append, so the count goes from 5 to 9.
  EXPECT_EQ(countOf(appended.uav.Get(), 4), 9u);
  auto words = readBuffer(appended.buffer.Get(), 64);
  // The element just before the first append still has its fill value, so nothing was written too
  // low.
  EXPECT_EQ(words[4], 0xAAu);
  std::vector<uint32_t> got(words.begin() + 5, words.begin() + 9);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<uint32_t>{0, 20, 40, 60}));
  // Binding again with -1 keeps the count: a second dispatch appends at 9..12.
  const UINT keep = UINT(-1);
  context->CSSetUnorderedAccessViews(2, 1, appended.uav.GetAddressOf(), &keep);
  context->Dispatch(1, 1, 1);
  // Four more appends after 9 give 13, still within the 16 elements. Had -1 been taken as a count,
  // or the count been reset, this number would differ.
  EXPECT_EQ(countOf(appended.uav.Get(), 0), 13u);

  // Three threads consume the top three of five elements (count 5): 3, 4 and 5
  // in some order, leaving the count at 2.
  auto source = counted(D3D11_BUFFER_UAV_FLAG_APPEND, {1, 2, 3, 4, 5, 0, 0, 0});
  auto sink = counted(0, std::vector<uint32_t>(8, 0));
  auto consume = shader(R"(
ConsumeStructuredBuffer<uint> c : register(u0);
RWStructuredBuffer<uint> o : register(u1);
[numthreads(3, 1, 1)] void main(uint3 id : SV_DispatchThreadID) { o[id.x] = c.Consume(); }
)");
  ID3D11UnorderedAccessView* views[2] = {source.uav.Get(), sink.uav.Get()};
  // One initial count per view: 5 for the consumed buffer, and -1 for the plain output, which has
  // no counter to set.
  const UINT initial[2] = {5, UINT(-1)};
  context->CSSetShader(consume.Get(), nullptr, 0);
  context->CSSetUnorderedAccessViews(0, 2, views, initial);
  context->Dispatch(1, 1, 1);
  // Consuming lowers the count first and then reads, so three threads take elements 4, 3 and 2,
  // whose values are 5, 4 and 3.
  EXPECT_EQ(countOf(source.uav.Get(), 8), 2u);
  words = readBuffer(sink.buffer.Get(), 32);
  got.assign(words.begin(), words.begin() + 3);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<uint32_t>{3, 4, 5}));

  // IncrementCounter answers the count before, DecrementCounter the count after:
  // eight increments from 0 take slots 0..7 once each, then three decrements
  // leave 5.
  auto slots = counted(D3D11_BUFFER_UAV_FLAG_COUNTER, std::vector<uint32_t>(8, 0));
  // Each thread stores its id plus 100 in the slot it was given. The offset of 100 sets a written
  // slot apart from the zero fill.
  auto increment = shader(R"(
RWStructuredBuffer<uint> s : register(u0);
[numthreads(8, 1, 1)] void main(uint3 id : SV_DispatchThreadID) { s[s.IncrementCounter()] = id.x + 100; }
)");
  auto decrement = shader(R"(
RWStructuredBuffer<uint> s : register(u0);
[numthreads(3, 1, 1)] void main() { s.DecrementCounter(); }
)");
  const UINT zero = 0;
  context->CSSetShader(increment.Get(), nullptr, 0);
  context->CSSetUnorderedAccessViews(0, 1, slots.uav.GetAddressOf(), &zero);
  context->Dispatch(1, 1, 1);
  EXPECT_EQ(countOf(slots.uav.Get(), 0), 8u);
  words = readBuffer(slots.buffer.Get(), 32);
  std::sort(words.begin(), words.end());
  // Eight different values in eight slots prove that no two threads received the same slot; a
  // repeat would leave a zero behind.
  EXPECT_EQ(words, (std::vector<uint32_t>{100, 101, 102, 103, 104, 105, 106, 107}));
  context->CSSetShader(decrement.Get(), nullptr, 0);
  // The view is not bound again, so the count of 8 carries over from the dispatch before, and
  // three decrements bring it to 5.
  context->Dispatch(1, 1, 1);
  EXPECT_EQ(countOf(slots.uav.Get(), 0), 5u);
  // CopyStructureCount to an unaligned or outside offset writes nothing.
  context->CopyStructureCount(counts.Get(), 2, slots.uav.Get());
  context->CopyStructureCount(counts.Get(), 16, slots.uav.Get());
  EXPECT_EQ(readBuffer(counts.Get(), 16)[0], 5u);
}

// Clears all four samples to white, so their average must be white as well. A multisampled texture
// cannot be staged, which is why the pixels are read from the resolved copy.
TEST_F(D3D11SoftGpu, ResolvesFourSamples) {
  auto ms = texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET, 4);
  auto single = texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
  ComPtr<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(device->CreateRenderTargetView(ms.Get(), nullptr, &rtv), S_OK);
  const float white[4] = {1, 1, 1, 1};
  context->ClearRenderTargetView(rtv.Get(), white);
  context->ResolveSubresource(single.Get(), 0, ms.Get(), 0, DXGI_FORMAT_R8G8B8A8_UNORM);
  auto pixels = readTexture(single.Get());
  EXPECT_EQ(pixels[5], 0xFFFFFFFFu);
  UINT levels = 0;
  EXPECT_EQ(device->CheckMultisampleQualityLevels(DXGI_FORMAT_R8G8B8A8_UNORM, 4, &levels), S_OK);
  // One level means that quality 0 is the only valid choice for four samples.
  EXPECT_EQ(levels, 1u);
}

// Every depth format at 0, 1 and the floats next to them, written by a clear and
// by a draw: 1.0 is the format's largest value and never carries into the D24
// stencil byte, which keeps what was cleared into it.
TEST_F(D3D11SoftGpu, DepthFormatsStoreZeroOneAndTheirNeighbours) {
  // The closest floats on the inner side of each end: above0 is the smallest positive float, and
  // below1 is 1 - 2^-24.
  const float above0 = std::nextafter(0.0f, 1.0f), below1 = std::nextafter(1.0f, 0.0f);
  const uint32_t belowOneBits = std::bit_cast<uint32_t>(below1);
  // Fixed-point formats store the depth times their largest value, rounded to nearest. For below1,
  // D16 gives about 65534.996 and so 0xFFFF, while D24 gives about 16777214.00000006 and so
  // 0xFFFFFE. The float formats store the bits of the float itself.
  struct Case {
    DXGI_FORMAT format;
    float depth;
    uint32_t stored;  // the depth bits of a texel, stencil masked off
  } cases[] = {
      {DXGI_FORMAT_D16_UNORM, 0.0f, 0},
      {DXGI_FORMAT_D16_UNORM, above0, 0},
      {DXGI_FORMAT_D16_UNORM, below1, 0xFFFF},
      {DXGI_FORMAT_D16_UNORM, 1.0f, 0xFFFF},
      {DXGI_FORMAT_D24_UNORM_S8_UINT, 0.0f, 0},
      {DXGI_FORMAT_D24_UNORM_S8_UINT, above0, 0},
      {DXGI_FORMAT_D24_UNORM_S8_UINT, below1, 0xFFFFFE},
      {DXGI_FORMAT_D24_UNORM_S8_UINT, 1.0f, 0xFFFFFF},
      {DXGI_FORMAT_D32_FLOAT, 0.0f, 0},
      {DXGI_FORMAT_D32_FLOAT, below1, belowOneBits},
      {DXGI_FORMAT_D32_FLOAT, 1.0f, 0x3F800000},
      {DXGI_FORMAT_D32_FLOAT_S8X24_UINT, 0.0f, 0},
      {DXGI_FORMAT_D32_FLOAT_S8X24_UINT, below1, belowOneBits},
      {DXGI_FORMAT_D32_FLOAT_S8X24_UINT, 1.0f, 0x3F800000},
  };
  const char* vs = R"(
cbuffer Depth : register(b0) { float z; };
float4 main(float2 p : POSITION) : SV_Position { return float4(p, z, 1); }
)";
  const char* ps = "float4 main(float4 p : SV_Position) : SV_Target { return float4(1, 1, 1, 1); }";
  auto [vsCode, psCode, vsh, psh] = shaders(vs, ps);
  D3D11_INPUT_ELEMENT_DESC e{"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
  ComPtr<ID3D11InputLayout> layout;
  ASSERT_EQ(device->CreateInputLayout(&e, 1, vsCode->GetBufferPointer(), vsCode->GetBufferSize(), &layout), S_OK);
  // Four corners in strip order, so Draw(4, 0) covers the target with two triangles and no index
  // buffer.
  const float quad[] = {-1, 1, 1, 1, -1, -1, 1, -1};
  auto vb = buffer(sizeof quad, D3D11_BIND_VERTEX_BUFFER, quad);
  D3D11_DEPTH_STENCIL_DESC dd{};
  dd.DepthEnable = TRUE;
  dd.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  // ALWAYS takes the old depth out of the question, so the stored value shows the conversion
  // alone. Stencil stays disabled in both states, so draws must leave that byte as it was.
  dd.DepthFunc = D3D11_COMPARISON_ALWAYS;
  ComPtr<ID3D11DepthStencilState> always;
  ASSERT_EQ(device->CreateDepthStencilState(&dd, &always), S_OK);
  dd.DepthFunc = D3D11_COMPARISON_LESS;
  ComPtr<ID3D11DepthStencilState> less;
  ASSERT_EQ(device->CreateDepthStencilState(&dd, &less), S_OK);
  auto rt = texture(2, 2, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
  ComPtr<ID3D11RenderTargetView> rtv;
  ASSERT_EQ(device->CreateRenderTargetView(rt.Get(), nullptr, &rtv), S_OK);
  UINT stride = 8, offset = 0;
  context->IASetVertexBuffers(0, 1, vb.GetAddressOf(), &stride, &offset);
  context->IASetInputLayout(layout.Get());
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  context->VSSetShader(vsh.Get(), nullptr, 0);
  context->PSSetShader(psh.Get(), nullptr, 0);
  D3D11_VIEWPORT vp{0, 0, 2, 2, 0, 1};
  context->RSSetViewports(1, &vp);

  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " depth " << c.depth);
    // Formats without stencil ignore stencil clears, and for them the helper below reports a
    // stencil of 0.
    const bool stencil = c.format == DXGI_FORMAT_D24_UNORM_S8_UINT || c.format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
    auto ds = texture(2, 2, c.format, D3D11_BIND_DEPTH_STENCIL);
    ComPtr<ID3D11DepthStencilView> dsv;
    ASSERT_EQ(device->CreateDepthStencilView(ds.Get(), nullptr, &dsv), S_OK);
    // Texel (0, 0): its depth bits and its stencil byte.
    auto texel = [&]() -> std::pair<uint32_t, uint32_t> {
      std::vector<uint8_t> bytes = readFirstTexel(ds.Get(), 8);  // D16 reads the next texel too; it is masked off
      if (c.format == DXGI_FORMAT_D16_UNORM) bytes[2] = bytes[3] = 0;
      uint32_t word;
      memcpy(&word, bytes.data(), 4);
      // D24 packs depth in the low 24 bits and stencil above it. The 64-bit format has a whole
      // float first and the stencil in the byte after it.
      if (c.format == DXGI_FORMAT_D24_UNORM_S8_UINT) return {word & 0xFFFFFF, word >> 24};
      if (c.format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT) return {word, bytes[4]};
      return {word, 0};
    };

    context->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, c.depth, 0);
    EXPECT_EQ(texel(), std::make_pair(c.stored, 0u)) << "depth and stencil cleared together";
    // Sets the stencil to a pattern first and then clears depth alone. If 1.0 were scaled to
    // 0x1000000, one more than 24 bits hold, the carry would change 0xA5.
    context->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_STENCIL, 0.0f, 0xA5);
    context->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_DEPTH, c.depth, 0);
    EXPECT_EQ(texel(), std::make_pair(c.stored, stencil ? 0xA5u : 0u)) << "depth cleared alone";

    // Moves the depth away from the expected value, so the check after the draw cannot pass on
    // what the earlier clear left there.
    context->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_DEPTH, 0.5f, 0);
    // The temporary array lives until the end of this statement, long enough for buffer() to read
    // it as initial data.
    auto depth = buffer(16, D3D11_BIND_CONSTANT_BUFFER, std::array<float, 4>{c.depth, 0, 0, 0}.data());
    context->VSSetConstantBuffers(0, 1, depth.GetAddressOf());
    context->OMSetRenderTargets(1, rtv.GetAddressOf(), dsv.Get());
    context->OMSetDepthStencilState(always.Get(), 0);
    context->Draw(4, 0);
    EXPECT_EQ(texel(), std::make_pair(c.stored, stencil ? 0xA5u : 0u)) << "depth drawn";

    // The usual set-up: clear to 1, then draw nearer with LESS.
    const float black[4] = {0, 0, 0, 0};
    context->ClearRenderTargetView(rtv.Get(), black);
    context->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
    auto half = buffer(16, D3D11_BIND_CONSTANT_BUFFER, std::array<float, 4>{0.5f, 0, 0, 0}.data());
    context->VSSetConstantBuffers(0, 1, half.GetAddressOf());
    context->OMSetDepthStencilState(less.Get(), 0);
    // 0.5 is less than the cleared 1, so each format must let this draw through. White appears
    // only if it passed, since the target was just cleared to black.
    context->Draw(4, 0);
    EXPECT_EQ(readTexture(rt.Get())[0], 0xFFFFFFFFu) << "a draw at 0.5 passes LESS against a clear to 1";
    // Unbinds the views so the context does not hold on to this case's depth texture when the next
    // one begins.
    context->OMSetRenderTargets(0, nullptr, nullptr);
  }
}

// A pixel shader's depth replaces the rasterizer's at the samples its
// triangle covers, and only there, and is tested at the format's precision:
// in D24, 2^-23 apart is nearer. The draws add a quarter to the colour each
// time they pass GREATER.
TEST_F(D3D11SoftGpu, PixelShaderDepthIsTestedAndStoredAtTheCoveredSamples) {
  // Two separate depths from one constant buffer: z goes to the rasterizer through the vertex
  // shader, and `written` is what the pixel shader outputs. Keeping them far apart shows which of
  // the two was tested and stored.
  const char* vs = R"(
cbuffer Depth : register(b0) { float z; float written; };
float4 main(float2 p : POSITION) : SV_Position { return float4(p, z, 1); }
)";
  const char* ps = R"(
cbuffer Depth : register(b0) { float z; float written; };
void main(float4 p : SV_Position, out float4 c : SV_Target, out float d : SV_Depth) {
  c = float4(0.25, 0.25, 0.25, 0.25); d = written; }
)";
  const char* plainPS = "float4 main(float4 p : SV_Position) : SV_Target { return float4(1, 1, 1, 1); }";
  auto [vsCode, psCode, vsh, psh] = shaders(vs, ps);
  // Same vertex shader source with a pixel shader that writes no depth, so its draws use the
  // rasterizer's z.
  auto plain = shaders(vs, plainPS);
  D3D11_INPUT_ELEMENT_DESC e{"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0};
  ComPtr<ID3D11InputLayout> layout;
  ASSERT_EQ(device->CreateInputLayout(&e, 1, vsCode->GetBufferPointer(), vsCode->GetBufferSize(), &layout), S_OK);
  // The whole pixel, and its left half (samples 0 and 2 of the standard four).
  const float quads[] = {-1, 1, 1, 1, -1, -1, 1, -1, -1, 1, 0, 1, -1, -1, 0, -1};
  auto vb = buffer(sizeof quads, D3D11_BIND_VERTEX_BUFFER, quads);
  D3D11_BLEND_DESC bd{};
  bd.RenderTarget[0] = {TRUE,
                        D3D11_BLEND_ONE,
                        D3D11_BLEND_ONE,
                        D3D11_BLEND_OP_ADD,
                        D3D11_BLEND_ONE,
                        D3D11_BLEND_ONE,
                        D3D11_BLEND_OP_ADD,
                        D3D11_COLOR_WRITE_ENABLE_ALL};
  ComPtr<ID3D11BlendState> add;
  ASSERT_EQ(device->CreateBlendState(&bd, &add), S_OK);
  D3D11_DEPTH_STENCIL_DESC dd{};
  dd.DepthEnable = TRUE;
  dd.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ALL;
  // With GREATER and a clear to 0, a larger depth counts as nearer in this test.
  dd.DepthFunc = D3D11_COMPARISON_GREATER;
  ComPtr<ID3D11DepthStencilState> greater;
  ASSERT_EQ(device->CreateDepthStencilState(&dd, &greater), S_OK);
  UINT stride = 8, offset = 0;
  context->IASetVertexBuffers(0, 1, vb.GetAddressOf(), &stride, &offset);
  context->IASetInputLayout(layout.Get());
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  context->VSSetShader(vsh.Get(), nullptr, 0);
  D3D11_VIEWPORT vp{0, 0, 1, 1, 0, 1};
  context->RSSetViewports(1, &vp);
  context->OMSetDepthStencilState(greater.Get(), 0);
  const float black[4] = {0, 0, 0, 0};
  // Both stages declare the same layout at b0, so one buffer serves both. `first` is the starting
  // vertex: 0 for the whole pixel, 4 for the left half.
  auto draw = [&](ID3D11PixelShader* shader, float z, float written, UINT first) {
    auto depth = buffer(16, D3D11_BIND_CONSTANT_BUFFER, std::array<float, 4>{z, written, 0, 0}.data());
    context->VSSetConstantBuffers(0, 1, depth.GetAddressOf());
    context->PSSetConstantBuffers(0, 1, depth.GetAddressOf());
    context->PSSetShader(shader, nullptr, 0);
    context->Draw(4, first);
  };

  {
    SCOPED_TRACE("one sample");
    auto rt = texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    auto ds = texture(1, 1, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
    ComPtr<ID3D11RenderTargetView> rtv;
    ComPtr<ID3D11DepthStencilView> dsv;
    ASSERT_EQ(device->CreateRenderTargetView(rt.Get(), nullptr, &rtv), S_OK);
    ASSERT_EQ(device->CreateDepthStencilView(ds.Get(), nullptr, &dsv), S_OK);
    context->ClearRenderTargetView(rtv.Get(), black);
    context->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_DEPTH, 0.0f, 0);
    context->OMSetRenderTargets(1, rtv.GetAddressOf(), dsv.Get());
    context->OMSetBlendState(add.Get(), nullptr, 0xFFFFFFFF);
    // In 24 bits one step of 2^-23 is about two stored units, so base is 2000 and base + step is
    // 2002. The two must stay distinct for the second draw to pass.
    const float step = std::ldexp(1.0f, -23), base = 1000 * step;
    draw(psh.Get(), 0.9f, base, 0);         // passes: the written depth, not 0.9, is stored
    draw(psh.Get(), 0.9f, base + step, 0);  // nearer by one step: passes
    draw(psh.Get(), 0.9f, base + step, 0);  // equal: fails
    draw(psh.Get(), 0.9f, base, 0);         // farther: fails
    // A quarter is 64 of 255, so two passes give 128. If the rasterizer's 0.9 were stored instead,
    // all later draws would be equal and fail, leaving 64.
    EXPECT_EQ(readTexture(rt.Get())[0] & 0xFF, 128u) << "two of four draws passed";
    uint32_t word;
    memcpy(&word, readFirstTexel(ds.Get(), 4).data(), 4);
    // The two failed draws must not have written, so the depth of the second draw remains.
    EXPECT_EQ(word & 0xFFFFFF, 2002u) << "(1001 * 2^-23) in 24 bits";
  }
  {
    SCOPED_TRACE("four samples");
    auto rt = texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET, 4);
    auto ds = texture(1, 1, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL, 4);
    auto single = texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
    ComPtr<ID3D11RenderTargetView> rtv;
    ComPtr<ID3D11DepthStencilView> dsv;
    ASSERT_EQ(device->CreateRenderTargetView(rt.Get(), nullptr, &rtv), S_OK);
    ASSERT_EQ(device->CreateDepthStencilView(ds.Get(), nullptr, &dsv), S_OK);
    context->ClearRenderTargetView(rtv.Get(), black);
    context->ClearDepthStencilView(dsv.Get(), D3D11_CLEAR_DEPTH, 0.0f, 0);
    context->OMSetRenderTargets(1, rtv.GetAddressOf(), dsv.Get());
    // Blending is off, so the second draw replaces the colour at the samples where it passes
    // instead of adding to it.
    context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
    // Samples 0 and 2 now hold depth 0.5 and a quarter of white. Samples 1 and 3 are not covered
    // and keep depth 0 and black.
    draw(psh.Get(), 0.1f, 0.5f, 4);  // the left half's samples take 0.5
    // Over the whole pixel at 0.3: only the right half's samples (still 0) pass.
    draw(plain.ps.Get(), 0.3f, 0.0f, 0);
    context->ResolveSubresource(single.Get(), 0, rt.Get(), 0, DXGI_FORMAT_R8G8B8A8_UNORM);
    const uint32_t pixel = readTexture(single.Get())[0];
    // The average is (2 * 255 + 2 * 64) / 4, about 159. Storing 0.5 at all four samples would give
    // about 32, and keeping the rasterizer's 0.1 would give 255, so both mistakes fall outside the
    // tolerance of 1.
    EXPECT_NEAR(int(pixel & 0xFF), (2 * 255 + 64 * 2) / 4, 1) << "white at two samples, a quarter at two";
  }
  context->OMSetRenderTargets(0, nullptr, nullptr);
}

// Pins the capability answers, so a change in what the device reports shows up here rather than in
// code that chooses its path by them.
TEST_F(D3D11SoftGpu, ReportsTheFeaturesTheRendererProbes) {
  EXPECT_EQ(device->GetFeatureLevel(), D3D_FEATURE_LEVEL_11_1);
  D3D11_FEATURE_DATA_D3D11_OPTIONS2 o2{};
  ASSERT_EQ(device->CheckFeatureSupport(D3D11_FEATURE_D3D11_OPTIONS2, &o2, sizeof o2), S_OK);
  EXPECT_TRUE(o2.ROVsSupported);
  EXPECT_TRUE(o2.TypedUAVLoadAdditionalFormats);
  for (DXGI_FORMAT f : {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM,
                        DXGI_FORMAT_R16G16B16A16_FLOAT}) {
    // The first field is the format being asked about; the second is filled in by the call. Load
    // and store are separate bits, so each is checked.
    D3D11_FEATURE_DATA_FORMAT_SUPPORT2 s{f, 0};
    ASSERT_EQ(device->CheckFeatureSupport(D3D11_FEATURE_FORMAT_SUPPORT2, &s, sizeof s), S_OK);
    EXPECT_TRUE(s.OutFormatSupport2 & D3D11_FORMAT_SUPPORT2_UAV_TYPED_LOAD);
    EXPECT_TRUE(s.OutFormatSupport2 & D3D11_FORMAT_SUPPORT2_UAV_TYPED_STORE);
  }
  // Starts at 1 so that the expected 0 proves the call wrote the field. Zero means the pixel
  // shader stage offers no reduced precision.
  D3D11_FEATURE_DATA_SHADER_MIN_PRECISION_SUPPORT mp{1, 1};
  ASSERT_EQ(device->CheckFeatureSupport(D3D11_FEATURE_SHADER_MIN_PRECISION_SUPPORT, &mp, sizeof mp), S_OK);
  EXPECT_EQ(mp.PixelShaderMinPrecision, 0u);
  UINT support = 0;
  ASSERT_EQ(device->CheckFormatSupport(DXGI_FORMAT_R32G32B32A32_FLOAT, &support), S_OK);
  EXPECT_TRUE(support & D3D11_FORMAT_SUPPORT_SHADER_SAMPLE);
  EXPECT_TRUE(support & D3D11_FORMAT_SUPPORT_RENDER_TARGET);
}

// Goes through refused creations first and then calls that must have no effect. The latter have no
// result to compare, so for them the test only requires that they return normally.
TEST_F(D3D11SoftGpu, BadInputGivesDocumentedResults) {
  auto vsCode = compile(kVS, "vs_5_0");
  ComPtr<ID3D11VertexShader> vs;
  ComPtr<ID3D11PixelShader> ps;
  // Not our blob, a blob of another stage, truncated.
  std::vector<uint8_t> junk(64, 0xAB);
  // Three different faults: bytes that are no shader at all, valid vertex bytecode given to the
  // pixel stage, and a blob with its last 8 bytes cut off.
  EXPECT_EQ(device->CreateVertexShader(junk.data(), junk.size(), nullptr, &vs), E_INVALIDARG);
  EXPECT_EQ(device->CreatePixelShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, &ps), E_INVALIDARG);
  EXPECT_EQ(device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize() - 8, nullptr, &vs),
            E_INVALIDARG);
  // An input layout that lacks a shader input.
  D3D11_INPUT_ELEMENT_DESC onlyPosition[] = {
      {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0}};
  ComPtr<ID3D11InputLayout> layout;
  // kVS also reads COLOR, which this layout leaves out. SV_InstanceID is generated by the pipeline
  // and needs no element.
  EXPECT_EQ(device->CreateInputLayout(onlyPosition, 1, vsCode->GetBufferPointer(), vsCode->GetBufferSize(), &layout),
            E_INVALIDARG);
  // Views outside their resource.
  auto tex = texture(4, 4, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS);
  D3D11_SHADER_RESOURCE_VIEW_DESC sd{};
  sd.Format = DXGI_FORMAT_R8G8B8A8_UNORM, sd.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  // Asks for one mip starting at mip 3, but the texture has only mip 0.
  sd.Texture2D = {3, 1};
  ComPtr<ID3D11ShaderResourceView> srv;
  EXPECT_EQ(device->CreateShaderResourceView(tex.Get(), &sd, &srv), E_INVALIDARG);
  auto buf = buffer(64, D3D11_BIND_SHADER_RESOURCE, nullptr, D3D11_RESOURCE_MISC_BUFFER_STRUCTURED, 16);
  sd.Format = DXGI_FORMAT_UNKNOWN, sd.ViewDimension = D3D11_SRV_DIMENSION_BUFFER;
  // The buffer has 64 / 16 = 4 elements. Elements 2 to 4 run one past the end and are refused;
  // with a count of 2 the view ends exactly at the end and is accepted.
  sd.Buffer.FirstElement = 2, sd.Buffer.NumElements = 3;
  EXPECT_EQ(device->CreateShaderResourceView(buf.Get(), &sd, &srv), E_INVALIDARG);
  sd.Buffer.NumElements = 2;
  EXPECT_EQ(device->CreateShaderResourceView(buf.Get(), &sd, &srv), S_OK);
  // Draws and dispatches with nothing bound, and UAV slots out of range, do nothing.
  context->Draw(3, 0);
  context->DrawIndexed(3, 0, 0);
  context->Dispatch(1, 1, 1);
  ComPtr<ID3D11UnorderedAccessView> uav;
  ASSERT_EQ(device->CreateUnorderedAccessView(tex.Get(), nullptr, &uav), S_OK);
  // The first call starts just past the last slot. The second starts at the last slot but asks for
  // four, and its array holds a single pointer, so the test depends on the range being refused
  // before the array is read.
  context->CSSetUnorderedAccessViews(D3D11_1_UAV_SLOT_COUNT, 1, uav.GetAddressOf(), nullptr);
  context->CSSetUnorderedAccessViews(D3D11_1_UAV_SLOT_COUNT - 1, 4, uav.GetAddressOf(), nullptr);
  context->Dispatch(1, 1, 1);
  // A vertex shader bound with an empty vertex buffer slot still runs (reads zero).
  ASSERT_EQ(device->CreateVertexShader(vsCode->GetBufferPointer(), vsCode->GetBufferSize(), nullptr, &vs), S_OK);
  // No input layout, render target or pixel shader is bound at this point either, so the draw runs
  // with only the vertex stage set.
  context->VSSetShader(vs.Get(), nullptr, 0);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  D3D11_VIEWPORT vp{0, 0, 4, 4, 0, 1};
  context->RSSetViewports(1, &vp);
  context->Draw(3, 0);
  // No index buffer is bound, so this covers the indexed path with nothing to fetch indices from.
  context->DrawIndexed(6, 0, 0);
}

}  // namespace
