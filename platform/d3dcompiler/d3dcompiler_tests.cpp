/*
 * Compiles small HLSL sources through D3DCompile and checks the HRESULT, the message text and the
 * reflection read back from the blob. Two helpers carry most cases: one gathers everything a
 * compile returns, the other unpacks the blob, so that registers, semantics and stages can be
 * compared without looking at SPIR-V. The remaining cases call the entry points directly with
 * missing arguments, or hand the blob reader altered bytes. No state is shared between cases
 * beyond one constant shader source.
 */
#include <d3dcompiler.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include "shader_blob.h"

#include <cstring>
#include <string>

using Microsoft::WRL::ComPtr;

namespace {

struct Compiled {
  HRESULT hr;
  ComPtr<ID3DBlob> code;
  std::string messages;
};

// Every source is compiled under the name "test.hlsl", which the error cases look for in the
// messages.
Compiled compile(const std::string& src, const char* target, const char* entry = "main", UINT flags = 0,
                 const D3D_SHADER_MACRO* defines = nullptr) {
  Compiled c;
  ComPtr<ID3DBlob> errors;
  c.hr = D3DCompile(src.data(), src.size(), "test.hlsl", defines, nullptr, entry, target, flags, 0, &c.code, &errors);
  // Reads the buffer as a C string, relying on the NUL that D3DCompile stores at its end. Without
  // an error blob `messages` stays empty.
  if (errors) c.messages = static_cast<const char*>(errors->GetBufferPointer());
  return c;
}

// Uses EXPECT because gtest's ASSERT macros need a function that returns void. After a failed read
// the test goes on with whatever `r` holds.
softgpu::Reflection reflect(ID3DBlob* blob) {
  softgpu::Reflection r;
  std::vector<uint32_t> spirv;
  std::string why;
  EXPECT_TRUE(softgpu::readShaderBlob(blob->GetBufferPointer(), blob->GetBufferSize(), r, spirv, &why)) << why;
  return r;
}

// Each resource sits on a nonzero register and is used by main, so it stays in the module and a
// lost register would show. The rasterizer-ordered texture also exercises the preamble's renaming.
const char* kPixelShader = R"(
cbuffer Params : register(b1) { float4 tint; };
Texture2D<float4> tex : register(t2);
SamplerState smp : register(s3);
RasterizerOrderedTexture2D<uint> ordered : register(u1);
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD3) : SV_Target0 {
  ordered[uint2(pos.xy)] = ordered[uint2(pos.xy)] + 1;
  return tex.Sample(smp, uv) * tint;
}
)";

TEST(D3DCompile, PixelShaderKeepsRegistersAndSemantics) {
  Compiled c = compile(kPixelShader, "ps_5_0", "main", D3DCOMPILE_ENABLE_STRICTNESS);
  ASSERT_EQ(c.hr, S_OK) << c.messages;
  // An empty text here also proves that this shader compiles without warnings.
  EXPECT_TRUE(c.messages.empty()) << c.messages;
  softgpu::Reflection r = reflect(c.code.Get());
  EXPECT_EQ(r.stage, softgpu::Stage::Pixel);
  struct Want {
    softgpu::RegisterClass cls;
    uint32_t reg;
    softgpu::ResourceKind kind;
  } wants[] = {{softgpu::RegisterClass::B, 1, softgpu::ResourceKind::ConstantBuffer},
               {softgpu::RegisterClass::T, 2, softgpu::ResourceKind::Texture},
               {softgpu::RegisterClass::S, 3, softgpu::ResourceKind::Sampler},
               {softgpu::RegisterClass::U, 1, softgpu::ResourceKind::StorageImage}};
  for (const Want& w : wants) {
    bool found = false;
    // Resources are searched for rather than indexed, so the test does not depend on the order
    // reflection lists them in.
    for (const auto& res : r.resources) found |= res.cls == w.cls && res.reg == w.reg && res.kind == w.kind;
    EXPECT_TRUE(found) << "register class " << int(w.cls) << " #" << w.reg;
  }
  bool uv = false;
  // TEXCOORD3 comes back split into the name "TEXCOORD" and the index 3; float2 gives the two
  // components.
  for (const auto& in : r.inputs) uv |= in.semantic == "TEXCOORD" && in.index == 3 && in.components == 2;
  EXPECT_TRUE(uv);
  ASSERT_EQ(r.outputs.size(), 1u);
  // The source spells it SV_Target0; reflection reports the name in upper case with the digit
  // moved into the index.
  EXPECT_EQ(r.outputs[0].semantic, "SV_TARGET");
  EXPECT_EQ(r.outputs[0].index, 0u);
}

TEST(D3DCompile, VertexAndComputeStages) {
  Compiled vs = compile(
      "float4 main(float3 p : POSITION, uint i : SV_InstanceID) : SV_Position { return float4(p, i); }", "vs_5_0");
  ASSERT_EQ(vs.hr, S_OK) << vs.messages;
  softgpu::Reflection rv = reflect(vs.code.Get());
  EXPECT_EQ(rv.stage, softgpu::Stage::Vertex);
  bool position = false;
  for (const auto& in : rv.inputs) position |= in.semantic == "POSITION" && in.components == 3;
  EXPECT_TRUE(position);

  // The entry point is called "go" to show that a name other than the default reaches the
  // compiler.
  Compiled cs = compile(
      "RWByteAddressBuffer b : register(u0); [numthreads(8, 4, 2)] void go(uint3 id : "
      "SV_DispatchThreadID) { b.Store(id.x * 4, id.y); }",
      "cs_5_0", "go");
  ASSERT_EQ(cs.hr, S_OK) << cs.messages;
  softgpu::Reflection rc = reflect(cs.code.Get());
  EXPECT_EQ(rc.stage, softgpu::Stage::Compute);
  EXPECT_EQ(rc.localSize[0], 8u);
  EXPECT_EQ(rc.localSize[1], 4u);
  EXPECT_EQ(rc.localSize[2], 2u);
  // ASSERT stops the test here, since the next lines index element 0.
  ASSERT_EQ(rc.resources.size(), 1u);
  EXPECT_EQ(rc.resources[0].cls, softgpu::RegisterClass::U);
  EXPECT_EQ(rc.resources[0].kind, softgpu::ResourceKind::StorageBuffer);
}

TEST(D3DCompile, HiddenCountersTakeTheirBuffersRegister) {
  // glslang would put each counter at the next free binding (here u0 and u3);
  // they must sit on the counter binding of their own buffer's register.
  struct Case {
    const char* source;
    uint32_t counterRegister;
  } cases[] = {
      {"AppendStructuredBuffer<uint> a : register(u1);\n"
       "RWStructuredBuffer<uint> b : register(u2);\n"
       "[numthreads(1, 1, 1)] void main() { a.Append(b[0]); }",
       1},
      // Only the counter is used: the buffer is gone from the module.
      {"RWStructuredBuffer<uint> s : register(u5);\n"
       "[numthreads(1, 1, 1)] void main() { s.DecrementCounter(); }",
       5},
  };
  for (const Case& k : cases) {
    Compiled c = compile(k.source, "cs_5_0");
    ASSERT_EQ(c.hr, S_OK) << c.messages;
    softgpu::Reflection r = reflect(c.code.Get());
    uint32_t counters = 0;
    for (const auto& res : r.resources) {
      if (res.cls != softgpu::RegisterClass::UCounter) {
        // The declared buffers use registers 1, 2 and 5, so register 0 outside the counter class
        // can only be a misplaced counter.
        EXPECT_NE(res.reg, 0u) << "a counter was left on another register";
        continue;
      }
      ++counters;
      // In the first case `a` is on u1, so its counter must report register 1 in the UCounter
      // class.
      EXPECT_EQ(res.reg, k.counterRegister) << k.source;
      EXPECT_EQ(res.kind, softgpu::ResourceKind::StorageBuffer);
    }
    // `b` in the first case never touches a counter and so must not bring in a second one.
    EXPECT_EQ(counters, 1u) << k.source;
  }
}

TEST(D3DCompile, MacrosAreDefined) {
  // The entry with a null name ends the list. FLAG has no definition and must still count as
  // defined, or the source hits its #error; SCALE has to expand, or the return statement names
  // something undeclared.
  D3D_SHADER_MACRO defines[] = {{"SCALE", "2.0"}, {"FLAG", nullptr}, {nullptr, nullptr}};
  Compiled c = compile("#ifndef FLAG\n#error no flag\n#endif\nfloat4 main() : SV_Target { return SCALE; }", "ps_5_0",
                       "main", 0, defines);
  EXPECT_EQ(c.hr, S_OK) << c.messages;
}

TEST(D3DCompile, ErrorsComeBackAsText) {
  struct Case {
    const char* source;
    const char* target;
    HRESULT hr;
    const char* text;
  } cases[] = {
      {"float4 main() : SV_Target {\n  return undefinedThing;\n}", "ps_5_0", E_FAIL, "test.hlsl(2): error"},
      {"float4 main() : SV_Target { return 1; }", "ps_4_0_level_9_1", E_INVALIDARG, "invalid or unsupported target"},
      {"float4 other() : SV_Target { return 1; }", "ps_5_0", E_FAIL, "error"},
      {"#include \"missing.hlsl\"\nfloat4 main() : SV_Target { return 1; }", "ps_5_0", E_FAIL, "error"},
  };
  for (const Case& k : cases) {
    Compiled c = compile(k.source, k.target);
    EXPECT_EQ(c.hr, k.hr) << k.source;
    // A failed compile must hand back no code blob.
    EXPECT_EQ(c.code, nullptr);
    EXPECT_NE(c.messages.find(k.text), std::string::npos) << c.messages;
  }
}

TEST(D3DCompile, RefusesMissingArguments) {
  ComPtr<ID3DBlob> code;
  // Each call leaves out one required argument: the source, then the code output, then the target.
  // The null source name and null message output are allowed and are not what gets refused.
  EXPECT_EQ(D3DCompile(nullptr, 4, nullptr, nullptr, nullptr, "main", "ps_5_0", 0, 0, &code, nullptr), E_INVALIDARG);
  EXPECT_EQ(D3DCompile("x", 1, nullptr, nullptr, nullptr, "main", "ps_5_0", 0, 0, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(D3DCompile("x", 1, nullptr, nullptr, nullptr, "main", nullptr, 0, 0, &code, nullptr), E_INVALIDARG);
}

TEST(D3DCreateBlob, MakesZeroFilledBlobs) {
  ComPtr<ID3DBlob> blob;
  ASSERT_EQ(D3DCreateBlob(64, &blob), S_OK);
  ASSERT_EQ(blob->GetBufferSize(), 64u);
  const uint8_t* p = static_cast<const uint8_t*>(blob->GetBufferPointer());
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  ComPtr<IUnknown> unknown;
  // As goes through QueryInterface with the IUnknown id, and the reference it gains is released by
  // the second ComPtr.
  EXPECT_EQ(blob.As(&unknown), S_OK);
  EXPECT_EQ(D3DCreateBlob(4, nullptr), E_INVALIDARG);
}

TEST(ShaderBlob, LooksLikeDxbcToTheCacheButRefusesForeignContainers) {
  Compiled c = compile(kPixelShader, "ps_5_0");
  ASSERT_EQ(c.hr, S_OK) << c.messages;
  const uint8_t* p = static_cast<const uint8_t*>(c.code->GetBufferPointer());
  size_t n = c.code->GetBufferSize();
  // The checks below read up to byte 28, and the foreign container copies the first 32 bytes, so a
  // shorter blob has to stop the test.
  ASSERT_GE(n, 32u);
  EXPECT_EQ(memcmp(p, "DXBC", 4), 0);
  uint32_t total;
  // memcpy reads the total size at byte 24 without assuming that the pointer is aligned.
  memcpy(&total, p + 24, 4);
  EXPECT_EQ(total, n);

  std::vector<uint8_t> bytes(p, p + n);
  softgpu::Reflection r;
  std::vector<uint32_t> spirv;
  std::string why;
  // A container of the right shape without our chunks (as a real DXBC is).
  std::vector<uint8_t> foreign(bytes.begin(), bytes.begin() + 32);
  // The copied header keeps its "DXBC" mark but now gives its true size of 32 and a chunk count of
  // zero, so the refusal comes from the absent chunks and not from a wrong length.
  uint32_t size = 32, zero = 0;
  memcpy(foreign.data() + 24, &size, 4);
  memcpy(foreign.data() + 28, &zero, 4);
  EXPECT_FALSE(softgpu::readShaderBlob(foreign.data(), foreign.size(), r, spirv, &why));
  // Truncated, lengthened and damaged copies.
  EXPECT_FALSE(softgpu::readShaderBlob(bytes.data(), bytes.size() - 4, r, spirv, &why));
  EXPECT_FALSE(softgpu::readShaderBlob(bytes.data(), 16, r, spirv, &why));
  EXPECT_FALSE(softgpu::readShaderBlob(nullptr, 0, r, spirv, &why));
  // Starts at the chunk count at byte 28 and spoils one word per round, in a fresh copy each time.
  // Flipping bits in the first and last byte changes both ends of the word. The result is ignored
  // because some damage may still leave a readable blob.
  for (size_t at = 28; at < 64 && at < bytes.size(); at += 4) {
    std::vector<uint8_t> damaged = bytes;
    damaged[at] ^= 0xFF;
    damaged[at + 3] ^= 0x7F;
    softgpu::readShaderBlob(damaged.data(), damaged.size(), r, spirv, &why);  // must not crash
  }
  // The untouched bytes must still read back, into the same output variables that the refused
  // calls were given.
  EXPECT_TRUE(softgpu::readShaderBlob(bytes.data(), bytes.size(), r, spirv, &why)) << why;
}

}  // namespace

#include <dxcapi.h>

namespace {

// dxcompiler.dll is not part of this system: loading it fails, which is what
// callers test before they use the declarations above.
TEST(DxcApi, CompilerLibraryIsAbsent) {
  EXPECT_EQ(LoadLibraryW(L"dxcompiler.dll"), nullptr);
  // Compares the interface ids as declared: an id equals itself and differs from that of another
  // interface.
  EXPECT_TRUE(uuidof<IDxcCompiler3>() == uuidof<IDxcCompiler3>());
  EXPECT_FALSE(uuidof<IDxcResult>() == uuidof<IDxcCompiler3>());
}

}  // namespace
