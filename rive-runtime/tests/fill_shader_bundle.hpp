// A Direct3D shader bundle for tests: a vertex stage that covers the target
// with one triangle of three vertices, and a fragment stage in the colour of
// the uniform buffer at @group(0) @binding(0) (register b0).
#pragma once

#include <string>
#include <vector>

#include "../renderer/tests/ore/ore_test_support.hpp"
#include "shader_bundle_support.hpp"

namespace rivetest {

inline std::vector<uint8_t> fillShaderBundle() {
  const char* vs =
      "float4 vs_main(uint id : SV_VertexID) : SV_Position {"
      " float2 p = float2((id << 1) & 2, id & 2); return float4(p * 2 - 1, 0, 1); }";
  const char* fs =
      "cbuffer Fill : register(b0) { float4 color; };"
      " float4 fs_main(float4 p : SV_Position) : SV_Target { return color; }";
  const std::vector<uint8_t> table =
      EntryTable(2).entry(0, "vs", "vs_main").code(vs).entry(1, "fs", "fs_main").code(fs).bytes;
  using rive::ore::testing::TableEntry;
  const std::vector<uint8_t> bindings =
      rive::ore::testing::bindingTableBlob({TableEntry{0, 0, uint8_t(rive::ore::BindingKind::uniformBuffer),
                                                       rive::ore::kStageFragment, 0xFFFF, 0, 0xFFFF, 0, 0, 0, 16}});
  return Bundle(1, 1)
      .entry(3, 0, uint32_t(table.size()))
      .bindingTable(bindings)
      .data(std::string(table.begin(), table.end()))
      .bytes;
}

}  // namespace rivetest
