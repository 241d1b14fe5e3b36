// The checks that every context runs before it touches its device, so that all
// of them (and the recording context, which must refuse at record time what
// the device would refuse at replay) refuse the same calls in the same words.
// Each returns true when the call may go on, else false with one line in
// `error` (when given). They follow WebGPU's rules except where the context's
// allowances let it accept more; the texts then name "this device".
#pragma once

#include "rive/renderer/ore/ore_context.hpp"

#include <string>

namespace rive::ore {

bool validateSampleCount(const Context* context, uint32_t sampleCount, std::string* error);
bool validateSamplerDesc(const Context* context, const SamplerDesc& desc, std::string* error);
bool validateTextureFormat(const Context* context, TextureFormat format, std::string* error);
bool validateBindGroup(const Context* context, const BindGroupDesc& desc, std::string* error);
bool checkBindGroupAgainstShader(const BindGroupDesc& desc, const Features& allowances, std::string* error);
void sortBindGroupEntries(BindGroup* group, const BindGroupDesc& desc);
uint32_t uniformOffsetAlignmentOf(const Context* context);
bool validateSetBindGroup(uint32_t groupIndex, const BindGroup* group, const uint32_t* dynamicOffsets, uint32_t count,
                          uint32_t alignment, std::string* error);

// How the stages' registers are numbered, for checkSharedSlotNamespace.
enum class SlotNamespace : uint8_t {
  perStage = 0,  // each stage its own (Direct3D 11)
  perGroup = 1,  // one space per group
  perClass = 2,  // one space per resource class for the whole pipeline (Direct3D 12)
};

bool validatePipelineDesc(const PipelineDesc& desc, const BindingTable& table, SlotNamespace mode, std::string* error,
                          const StageLimits& limits);
bool compareStageBindings(const BindingTable& vertex, const BindingTable& fragment, std::string* error);
bool checkLayoutAgainstShader(const BindingTable& table, BindGroupLayout* const* layouts, uint32_t count,
                              std::string* error);
bool checkStageLimits(BindGroupLayout* const* layouts, uint32_t count, std::string* error, const StageLimits& limits);
bool checkUnfilterableSampling(const PipelineDesc& desc, std::string* error);
bool checkSharedSlotNamespace(bool modulesDiffer, BindGroupLayout* const* layouts, uint32_t count, SlotNamespace mode,
                              std::string* error);
bool validateVertexLayout(const Context* context, const PipelineDesc& desc, std::string* error);

}  // namespace rive::ore
