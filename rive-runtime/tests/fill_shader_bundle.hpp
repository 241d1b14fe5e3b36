// A Direct3D shader bundle for tests: a vertex stage that covers the target
// with one triangle of three vertices, and a fragment stage in the colour of
// the uniform buffer at @group(0) @binding(0) (register b0), or of another
// fragment stage `fs_main` over that buffer of `uniformSize` bytes.
#pragma once

#include <string>
#include <vector>

#include "../renderer/tests/ore/ore_test_support.hpp"
#include "shader_bundle_support.hpp"

namespace rivetest {

// A bundle of one code section holding `entries`, with `bindings`.
inline std::vector<uint8_t> shaderBundle(const EntryTable& entries,
                                         std::initializer_list<rive::ore::testing::TableEntry> bindings) {
  return Bundle(1, 1)
      .entry(3, 0, uint32_t(entries.bytes.size()))
      .bindingTable(rive::ore::testing::bindingTableBlob(bindings))
      .data(std::string(entries.bytes.begin(), entries.bytes.end()))
      .bytes;
}

// The covering vertex stage `vs_main` and the fragment stage `fs_main` of
// `fs`, with one binding of the fragment stage.
inline std::vector<uint8_t> coveringShaderBundle(const std::string& fs, const rive::ore::testing::TableEntry& binding) {
  const char* vs =
      "float4 vs_main(uint id : SV_VertexID) : SV_Position {"
      " float2 p = float2((id << 1) & 2, id & 2); return float4(p * 2 - 1, 0, 1); }";
  return shaderBundle(EntryTable(2).entry(0, "vs", "vs_main").code(vs).entry(1, "fs", "fs_main").code(fs), {binding});
}

inline std::vector<uint8_t> fillShaderBundle(const char* fs = nullptr, uint32_t uniformSize = 16) {
  if (fs == nullptr)
    fs = "cbuffer Fill : register(b0) { float4 color; };"
         " float4 fs_main(float4 p : SV_Position) : SV_Target { return color; }";
  return coveringShaderBundle(fs, {0, 0, uint8_t(rive::ore::BindingKind::uniformBuffer), rive::ore::kStageFragment,
                                   0xFFFF, 0, 0xFFFF, 0, 0, 0, uniformSize});
}

}  // namespace rivetest
