// Test support: HLSL through our D3DCompile into decoded programs, and small
// surfaces in memory.
#pragma once

#include <d3dcompiler.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include "pipeline.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace softgpu::test {

// Each of the three stages (HLSL to blob, blob to SPIR-V, SPIR-V to program) reports its own error
// text as a non-fatal gtest failure and yields null, so the test carries on and must check the
// result before using it.
inline std::shared_ptr<const Program> compile(const std::string& hlsl, const char* target, const char* entry = "main",
                                              uint32_t lanes = 16) {
  Microsoft::WRL::ComPtr<ID3DBlob> code, errors;
  HRESULT hr = D3DCompile(hlsl.data(), hlsl.size(), "test.hlsl", nullptr, nullptr, entry, target, 0, 0, &code, &errors);
  if (FAILED(hr)) {
    ADD_FAILURE() << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "compile failed");
    return nullptr;
  }
  Reflection r;
  std::vector<uint32_t> spirv;
  std::string why;
  if (!readShaderBlob(code->GetBufferPointer(), code->GetBufferSize(), r, spirv, &why)) {
    ADD_FAILURE() << why;
    return nullptr;
  }
  auto p = decodeProgram(spirv.data(), spirv.size(), lanes, &why);
  if (!p) ADD_FAILURE() << why;
  return p;
}

// A 2D surface in one format, optionally multisampled.
struct Surface {
  DXGI_FORMAT format;
  uint32_t width, height, samples;
  std::vector<uint8_t> bytes;
  Subresource sub;

  Surface(DXGI_FORMAT f, uint32_t w, uint32_t h, uint32_t s = 1)
      : format(f), width(w), height(h), samples(s), bytes(size_t(w) * h * s * formatBytes(f), 0) {
    sub.data = bytes.data();
    sub.width = w;
    sub.height = h;
    // Rows are packed, with the samples of a pixel side by side: 4 x 2 at 4 samples of a 4-byte
    // format gives a row pitch of 64 and a depth pitch of 128.
    sub.rowPitch = w * s * formatBytes(f);
    sub.depthPitch = sub.rowPitch * h;
  }
  Target target() const {
    Target t;
    t.sub = sub;
    t.format = format;
    t.samples = samples;
    return t;
  }
  ImageView view(ImageKind kind = ImageKind::Tex2D) const {
    ImageView v;
    v.format = format;
    v.kind = kind;
    v.samples = samples;
    // The view borrows this surface's sub, so the surface must outlive it.
    v.subs = &sub;
    return v;
  }
  uint8_t* at(uint32_t x, uint32_t y, uint32_t s = 0) {
    // In that same surface, at(1, 1, 2) is 64 + (1 * 4 + 2) * 4 = byte 88.
    return bytes.data() + size_t(y) * sub.rowPitch + size_t(x * samples + s) * formatBytes(format);
  }
  uint32_t u32(uint32_t x, uint32_t y, uint32_t s = 0) {
    uint32_t v;
    memcpy(&v, at(x, y, s), 4);
    return v;
  }
  void fill32(uint32_t v) {
    // A tail shorter than four bytes keeps its old value.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) memcpy(&bytes[i], &v, 4);
  }
};

inline uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  // Red lands in the lowest byte: rgba(255, 0, 0, 255) is 0xFF0000FF.
  return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24;
}

// Vertex buffer of float4 positions (clip space) for tests.
struct Floats {
  std::vector<float> v;
  VertexBufferBinding binding(uint32_t stride) const {
    VertexBufferBinding b;
    // Points into v, so growing v afterwards can leave the binding dangling.
    b.data = reinterpret_cast<const uint8_t*>(v.data());
    b.size = uint32_t(v.size() * 4);
    b.stride = stride;
    return b;
  }
};

// Pixel (x, y) of a width x height target as clip-space coordinates.
inline float clipX(float x, float width) { return x / width * 2.0f - 1.0f; }
// Y flips, as clip space points up: with height 4, row 1 gives 0.5.
inline float clipY(float y, float height) { return 1.0f - y / height * 2.0f; }

}  // namespace softgpu::test
