// How a pipeline's binding table is built from its shader modules and entry
// points, how one group's bind-group layout is derived from a binding table
// (the way WebGPU derives automatic layouts, cached by a 64-bit hash), and the
// register-clash searches of devices that number registers once per pipeline.
#pragma once

#include "rive/renderer/ore/ore_resources.hpp"

namespace rive::ore {

class Context;

// Both tables carry the same non-empty, all-nonzero group hashes.
bool sameBindingTables(const BindingTable& a, const BindingTable& b);
// The module's table filtered to the named entry point; empty without a module.
BindingTable collectStageBindings(const ShaderModule* module, const char* entry);
BindingTable collectPipelineBindings(const ShaderModule* vertexModule, const char* vertexEntry,
                                     const ShaderModule* fragmentModule, const char* fragmentEntry);
BindingTable mergeModuleBindings(const ShaderModule* vertexModule, const ShaderModule* fragmentModule);
// Merges b into a for stage s (0 vertex, 1 fragment, 2 compute).
void mergeStageBindings(BindingTable& a, const BindingTable& b, uint32_t stage);

// The layout of group `group`; null when the context refuses it (the reason
// is in its last error). Cached by hash unless dynamic offsets are given.
rcp<BindGroupLayout> makeLayoutFromShader(Context* context, const BindingTable& table, uint32_t group,
                                          const uint32_t* dynamicOffsetBindings, uint32_t dynamicCount,
                                          const ShaderModule* vertexModule, const ShaderModule* fragmentModule,
                                          const char* vertexEntry, const char* fragmentEntry);
rcp<BindGroupLayout> makeLayoutFromShaderModule(Context* context, const ShaderModule* module, uint32_t group,
                                                const uint32_t* dynamicOffsetBindings, uint32_t dynamicCount);

struct CrossGroupClash {
  uint32_t group = 0, binding = 0, otherGroup = 0, otherBinding = 0, reg = 0;
};
bool findCrossGroupRegisterClash(BindGroupLayout* const* layouts, uint32_t count, CrossGroupClash* clash);
std::string describeCrossGroupRegisterClash(const CrossGroupClash& clash);

// "@group(g) @binding(b)"
std::string bindingName(uint32_t group, uint32_t binding);

}  // namespace rive::ore
