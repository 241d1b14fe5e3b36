// The pipeline side of the Luau GPU library: `GPUPipeline.new`,
// `GPUComputePipeline.new`, `GPUBindGroupLayout.new` and `GPUBindGroup.new`.
// A pipeline made without layouts derives them from its shaders' bindings and
// keeps them, so that the bind groups a script builds from
// `getBindGroupLayout` serve that very pipeline.
#include <algorithm>
#include <cstring>

#include "lua_gpu.hpp"
#include "rive/renderer/ore/ore_layouts.hpp"
#include "rive/renderer/ore/ore_validation.hpp"

namespace rive::lua {
namespace {
// The limits that raise when passed are those on vertex layouts, attributes, colour targets and
// groups. Attributes are counted over all the vertex layouts of a pipeline together, not for each
// one.
constexpr uint32_t kMaxVertexLayouts = 8, kMaxAttributes = 32, kMaxColorTargets = 4, kMaxGroups = 4;
// `kMaxBindSlot` is the highest slot allowed, so it is compared with `>`. The other two are
// counts, and lists longer than they allow are cut short without an error.
constexpr uint32_t kMaxBindSlot = 7, kMaxBindEntries = 8, kMaxDynamicUniforms = 16;

// The table field `key` pushed at an absolute index (the caller pops it).
int pushField(lua_State* L, int table, const char* key) {
  // The absolute index stays right while later fields are pushed above it, which a relative index
  // such as -1 would not. Every caller has to pop exactly one value when it is done, also on its
  // early returns.
  lua_getfield(L, table, key);
  return lua_gettop(L);
}

// The pointer is borrowed. It holds after the pop only as long as the field still refers to the
// same value, so whatever must outlast the call has to take its own reference.
template <typename T>
T* checkFieldRecord(lua_State* L, int table, const char* key, int tag, const char* typeName) {
  const int at = pushField(L, table, key);
  T* record = checkRecord<T>(L, at, tag, typeName);
  lua_pop(L, 1);
  return record;  // the table keeps the value alive
}

// The layouts of every group below 4 that the bindings use; groups between
// them without bindings keep an empty place.
std::vector<rcp<ore::BindGroupLayout>> deriveLayouts(ore::Context* gpu, const ore::BindingTable& table,
                                                     const ore::ShaderModule* vertexModule,
                                                     const ore::ShaderModule* fragmentModule, const char* vertexEntry,
                                                     const char* fragmentEntry) {
  // First pass: mark the groups in use and find the highest one. Bindings in groups 0 and 2 give
  // `count` 3 with `used[1]` false, so the result has three places and the middle one is null.
  bool used[kMaxGroups] = {};
  uint32_t count = 0;
  for (const ore::BindingEntry& e : table.entries) {
    // Guards the write to `used`, which has room for `kMaxGroups` flags; a binding in a higher
    // group gets no layout here.
    if (e.group >= kMaxGroups) continue;
    used[e.group] = true;
    count = std::max<uint32_t>(count, e.group + 1u);
  }
  std::vector<rcp<ore::BindGroupLayout>> layouts(count);
  for (uint32_t group = 0; group < count; ++group) {
    // The null place keeps the index in the vector equal to the group number, on which
    // `getBindGroupLayout` and the pipeline descriptors rely.
    if (!used[group]) continue;
    layouts[group] = ore::makeLayoutFromShader(gpu, table, group, nullptr, 0, vertexModule, fragmentModule, vertexEntry,
                                               fragmentEntry);
  }
  return layouts;
}

// `bindGroupLayouts` of a pipeline table, at most four `GPUBindGroupLayout`s;
// false when the field is not a table.
bool readGivenLayouts(lua_State* L, std::vector<ore::BindGroupLayout*>* layouts, const char* tooMany) {
  // The caller's options table is at stack index 1. The pointers collected are not owning: the
  // script's layout records hold the references while the pipeline is being made.
  const int at = pushField(L, 1, "bindGroupLayouts");
  // An empty table still counts as given: the function returns true with no layouts, and the
  // caller derives none.
  if (!lua_istable(L, at)) {
    lua_pop(L, 1);
    return false;
  }
  const int count = lua_objlen(L, at);
  // `tooMany` is a format string that may use the count and the limit, in that order; a message
  // without placeholders simply ignores them.
  if (count > int(kMaxGroups)) luaL_error(L, tooMany, count, kMaxGroups);
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, at, i);
    layouts->push_back(checkRecord<ScriptedBindGroupLayout>(L, lua_gettop(L), kGPUBindGroupLayout, "GPUBindGroupLayout")
                           ->layout.get());
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return true;
}

// Flattens the attributes of all layouts into one vector and notes in `firsts` where each layout's
// share begins. No pointers are set here, because a growing vector may move its elements. Two
// layouts with 2 and 3 attributes give `firsts` {0, 2} and five attributes in a row.
void readVertexLayouts(lua_State* L, std::vector<ore::VertexLayout>* layouts,
                       std::vector<ore::VertexAttribute>* attributes, std::vector<uint32_t>* firsts) {
  const int at = pushField(L, 1, "vertexLayout");
  // Unlike the other lists of a pipeline, this one is required: a missing `vertexLayout` raises,
  // while an empty table is accepted and gives no layouts.
  luaL_checktype(L, at, LUA_TTABLE);
  const uint32_t count = lua_objlen(L, at);
  if (count > kMaxVertexLayouts)
    luaL_error(L, "GPUPipeline.new: vertexLayout count %u exceeds maximum of %u", count, kMaxVertexLayouts);
  for (uint32_t i = 1; i <= count; ++i) {
    lua_rawgeti(L, at, int(i));
    const int entry = lua_gettop(L);
    ore::VertexLayout layout;
    firsts->push_back(uint32_t(attributes->size()));
    // An element that is not a table still adds a layout with no attributes, so the layouts after
    // it keep their positions.
    if (lua_istable(L, entry)) {
      layout.stride = u32Field(L, entry, "stride", 0);
      const char* step = stringField(L, entry, "stepMode");
      // Only the exact word "instance" gives 1; a missing or different word falls back to 0.
      layout.stepMode = step != nullptr && std::strcmp(step, "instance") == 0 ? 1 : 0;
      const int list = pushField(L, entry, "attributes");
      if (lua_istable(L, list)) {
        const uint32_t n = lua_objlen(L, list);
        // Checked before the list is read, against what earlier layouts have already added: with
        // 20 attributes stored, a list of 12 passes and one of 13 raises.
        if (attributes->size() + n > kMaxAttributes)
          luaL_error(L, "GPUPipeline.new: more than %d vertex attributes", int(kMaxAttributes));
        for (uint32_t a = 1; a <= n; ++a) {
          lua_rawgeti(L, list, int(a));
          const int attribute = lua_gettop(L);
          ore::VertexAttribute value;
          if (lua_istable(L, attribute)) {
            if (const char* format = stringField(L, attribute, "format")) value.format = checkVertexFormat(L, format);
            value.shaderSlot = u32Field(L, attribute, "slot", 0);
            value.offset = u32Field(L, attribute, "offset", 0);
          }
          attributes->push_back(value);
          layout.attributeCount += 1;
          lua_pop(L, 1);
        }
      }
      lua_pop(L, 1);
    }
    layouts->push_back(layout);
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
}

// Fills the caller's array in place and returns the number of targets. Fields that the script
// leaves out keep the defaults the array came with, and a missing list counts as zero targets.
uint32_t readColorTargets(lua_State* L, ore::ColorTarget* targets) {
  const int at = pushField(L, 1, "colorTargets");
  if (!lua_istable(L, at)) {
    lua_pop(L, 1);
    return 0;
  }
  const int count = lua_objlen(L, at);
  // This check has to come before the loop, since `targets` is a fixed array and the loop writes
  // to `targets[i - 1]` without a further test.
  if (count > int(kMaxColorTargets))
    luaL_error(L, "GPUPipeline.new: colorTargets count %d exceeds maximum of %d", count, int(kMaxColorTargets));
  for (int i = 1; i <= count; ++i) {
    lua_rawgeti(L, at, i);
    const int target = lua_gettop(L);
    ore::ColorTarget& t = targets[i - 1];
    if (lua_istable(L, target)) {
      if (const char* format = stringField(L, target, "format")) t.format = checkTextureFormat(L, format);
      if (const char* mask = stringField(L, target, "writeMask")) t.writeMask = checkColorWriteMask(L, mask);
      const int blend = pushField(L, target, "blend");
      // The presence of a `blend` table is what turns blending on, even when it is empty; factors
      // and operations it does not name keep their defaults.
      if (lua_istable(L, blend)) {
        t.blendEnabled = 1;
        if (const char* s = stringField(L, blend, "srcColor")) t.srcColor = checkBlendFactor(L, s);
        if (const char* s = stringField(L, blend, "dstColor")) t.dstColor = checkBlendFactor(L, s);
        if (const char* s = stringField(L, blend, "colorOp")) t.colorOp = checkBlendOp(L, s);
        if (const char* s = stringField(L, blend, "srcAlpha")) t.srcAlpha = checkBlendFactor(L, s);
        if (const char* s = stringField(L, blend, "dstAlpha")) t.dstAlpha = checkBlendFactor(L, s);
        if (const char* s = stringField(L, blend, "alphaOp")) t.alphaOp = checkBlendOp(L, s);
      }
      lua_pop(L, 1);
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return uint32_t(count);
}

// Reads one face from the pipeline table itself, not from inside `depthStencil`. A missing face or
// operation leaves the descriptor's default in place.
void readStencilFace(lua_State* L, const char* key, ore::StencilFace* face) {
  const int at = pushField(L, 1, key);
  if (lua_istable(L, at)) {
    if (const char* s = stringField(L, at, "compare")) face->compare = checkCompareFunction(L, s);
    if (const char* s = stringField(L, at, "failOp")) face->failOp = checkStencilOp(L, s);
    if (const char* s = stringField(L, at, "depthFailOp")) face->depthFailOp = checkStencilOp(L, s);
    if (const char* s = stringField(L, at, "passOp")) face->passOp = checkStencilOp(L, s);
  }
  lua_pop(L, 1);
}

void readDepthStencil(lua_State* L, ore::PipelineDesc* desc) {
  const int at = pushField(L, 1, "depthStencil");
  if (lua_istable(L, at)) {
    if (const char* s = stringField(L, at, "format")) desc->depthStencilFormat = checkTextureFormat(L, s);
    if (const char* s = stringField(L, at, "compare")) desc->depthCompare = checkCompareFunction(L, s);
    // Once a `depthStencil` table is present, depth writes must be asked for: `write` has to be
    // true, or `depthWrite` is set to 0.
    desc->depthWrite = trueField(L, at, "write") ? 1 : 0;
    desc->depthBias = int32_t(u32Field(L, at, "depthBias", 0));
    desc->depthBiasSlopeScale = float(numberField(L, at, "depthBiasSlopeScale", 0));
    desc->depthBiasClamp = float(numberField(L, at, "depthBiasClamp", 0));
  }
  lua_pop(L, 1);
  readStencilFace(L, "stencilFront", &desc->stencilFront);
  readStencilFace(L, "stencilBack", &desc->stencilBack);
  // The masks are read whether or not `depthStencil` is given. The default 255 sets all eight
  // bits, and the cast keeps only the low eight bits of a larger value.
  desc->stencilReadMask = uint8_t(u32Field(L, 1, "stencilReadMask", 255));
  desc->stencilWriteMask = uint8_t(u32Field(L, 1, "stencilWriteMask", 255));
}

// Reads the options into a descriptor made largely of borrowed pointers, then creates the record
// and last the pipeline. Module and entry name pointers lead into the shader records, layout
// pointers into `derived` or the script's records, so these must all live until `makePipeline` has
// returned.
int pipelineNew(lua_State* L) {
  ore::Context* gpu = checkGpuContext(L);
  luaL_checktype(L, 1, LUA_TTABLE);
  // Tested separately so that a script that forgets the vertex stage gets a message naming the
  // missing option.
  lua_getfield(L, 1, "vertex");
  if (lua_isnil(L, -1)) luaL_error(L, "GPUPipeline.new: 'vertex' is required");
  lua_pop(L, 1);
  const ShaderStageChoice vertex = readShaderStageOption(L, 1, "vertex", 0);
  ShaderStageChoice fragment = readShaderStageOption(L, 1, "fragment", 1);
  std::vector<ore::VertexLayout> layouts;
  std::vector<ore::VertexAttribute> attributes;
  std::vector<uint32_t> firsts;
  readVertexLayouts(L, &layouts, &attributes, &firsts);

  ore::PipelineDesc desc;
  desc.vertexModule = vertex.entry->module.get();
  desc.vertexEntry = vertex.entry->entryPoint.c_str();
  // The colour targets have to be read before the fragment stage is settled, because their count
  // decides whether a missing `fragment` is looked up in the vertex shader.
  desc.colorTargetCount = readColorTargets(L, desc.colorTargets);
  // A shader that holds both stages needs no `fragment` option.
  if (fragment.entry == nullptr && desc.colorTargetCount > 0)
    fragment = {vertex.shader, &resolveShaderEntry(L, *vertex.shader, 1, nullptr, "fragment")};
  // With no `fragment` option and no colour targets, the pipeline has a vertex stage only and the
  // fragment fields keep their defaults.
  if (fragment.entry != nullptr) {
    desc.fragmentModule = fragment.entry->module.get();
    desc.fragmentEntry = fragment.entry->entryPoint.c_str();
  }
  readDepthStencil(L, &desc);

  std::vector<ore::BindGroupLayout*> given;
  std::vector<rcp<ore::BindGroupLayout>> derived;
  // `derived` stays empty when the script supplies layouts, and `getBindGroupLayout` later reads
  // that emptiness as the sign of explicit layouts.
  if (!readGivenLayouts(L, &given, "GPUPipeline.new: bindGroupLayouts count %d exceeds maximum of %u")) {
    const ore::BindingTable table =
        ore::collectPipelineBindings(desc.vertexModule, desc.vertexEntry, desc.fragmentModule, desc.fragmentEntry);
    derived = deriveLayouts(gpu, table, desc.vertexModule, desc.fragmentModule, desc.vertexEntry,
                            desc.fragmentModule != nullptr ? desc.fragmentEntry : nullptr);
    // Null places are copied too, so that index and group number still agree in the descriptor.
    // `derived` keeps the ownership and must not be changed while `given` is in use.
    for (const auto& layout : derived) given.push_back(layout.get());
  }
  desc.bindGroupLayouts = given.empty() ? nullptr : given.data();
  desc.bindGroupLayoutCount = uint32_t(given.size());
  if (const char* s = stringField(L, 1, "cullMode")) desc.cullMode = checkCullMode(L, s);
  if (const char* s = stringField(L, 1, "winding")) desc.winding = checkFaceWinding(L, s);
  if (const char* s = stringField(L, 1, "topology")) desc.topology = checkTopology(L, s);
  desc.sampleCount = u32Field(L, 1, "sampleCount", 1);

  // The value is made now and abandoned when a later step raises.
  GpuCharge charge = chargeGpu(L, "GPUPipeline.new", 0);
  // Made before the pipeline because the record is to own the vertex arrays that the descriptor
  // points to. If a later step raises, the record is left without a pipeline and is never returned
  // to the script.
  auto* record = newRecord<ScriptedPipeline>(L, kGPUPipeline);
  record->vertexLayouts = std::move(layouts);
  record->attributes = std::move(attributes);
  // Attribute pointers can be set only now that the array has its final home. With `firsts` {0,
  // 2}, the second layout points to `data() + 2`. Layouts without attributes are skipped and keep
  // their default pointer.
  for (size_t i = 0; i < record->vertexLayouts.size(); ++i)
    if (record->vertexLayouts[i].attributeCount > 0)
      record->vertexLayouts[i].attributes = record->attributes.data() + firsts[i];
  desc.vertexLayouts = record->vertexLayouts.empty() ? nullptr : record->vertexLayouts.data();
  desc.vertexLayoutCount = uint32_t(record->vertexLayouts.size());
  std::string error;
  // The descriptor must already hold the finished vertex layouts here, and a mismatch raises with
  // the validator's own text before the device is asked for a pipeline.
  if (!ore::validateVertexLayout(gpu, desc, &error)) raiseText(L, error);
  error.clear();
  rcp<ore::Pipeline> pipeline = gpu->makePipeline(desc, &error);
  if (pipeline == nullptr) {
    if (error.empty()) luaL_error(L, "GPUPipeline.new: failed to create pipeline");
    luaL_error(L, "GPUPipeline.new: %s", error.c_str());
  }
  record->pipeline = std::move(pipeline);
  record->sampleCount = desc.sampleCount;
  // Moved only after `makePipeline`, and kept so that `getBindGroupLayout` can hand out the same
  // layout objects the pipeline was built with.
  record->derivedLayouts = std::move(derived);
  record->charge = std::move(charge);
  return 1;
}

// Shared by `GPUBindGroupLayout.new` and `getBindGroupLayout`. The record takes over the reference
// and the charge and is left on top of the stack as the one result.
int pushLayout(lua_State* L, rcp<ore::BindGroupLayout> layout, GpuCharge charge) {
  auto* record = newRecord<ScriptedBindGroupLayout>(L, kGPUBindGroupLayout);
  record->layout = std::move(layout);
  record->charge = std::move(charge);
  return 1;
}

// Serves method calls on render and compute pipelines alike, as both are `ScriptedPipeline`
// records with the same tag. `getBindGroupLayout` is the only method accepted.
int pipelineNamecall(lua_State* L) {
  const char* method = nullptr;
  namecallAtom(L, &method);
  auto* self = checkRecord<ScriptedPipeline>(L, 1, kGPUPipeline, "GPUPipeline");
  if (method == nullptr) luaL_error(L, "GPUPipeline: no method specified");
  if (std::strcmp(method, "getBindGroupLayout") != 0) luaL_error(L, "GPUPipeline: unknown method '%s'", method);
  // Group numbers start at 0 here, as in the shader, unlike Luau list positions.
  const uint32_t group = uint32_t(luaL_checkunsigned(L, 2));
  if (self->derivedLayouts.empty()) {
    luaL_error(L,
               "getBindGroupLayout: pipeline was built with explicit bindGroupLayouts; reuse the layout you "
               "supplied");
  }
  // Covers both a group past the last one in use and a gap: with bindings in groups 0 and 2,
  // asking for 1 finds a null place and asking for 3 is out of range.
  if (group >= self->derivedLayouts.size() || self->derivedLayouts[group] == nullptr)
    luaL_error(L, "getBindGroupLayout: group %u is not bound by the pipeline's entry points", group);
  // Each call makes a new Luau value, but all values for one group share the same underlying
  // layout through counted references.
  return pushLayout(L, self->derivedLayouts[group], chargeGpu(L, "getBindGroupLayout", 0));
}

// Follows the same course as `pipelineNew` with a single stage. No vertex arrays have to be kept,
// so the record is made only after the pipeline exists.
int computePipelineNew(lua_State* L) {
  ore::Context* gpu = checkGpuContext(L);
  // Features that are not known yet count as missing, so the call raises until the context has
  // learned them.
  if (!gpu->featuresKnown() || !gpu->features().computeShaders) {
    luaL_error(L,
               "GPUComputePipeline.new: compute is not available here (ask context:features().computeShaders "
               "first)");
  }
  luaL_checktype(L, 1, LUA_TTABLE);
  const int option = pushField(L, 1, "compute");
  const ScriptedShader* shader = nullptr;
  const char* wanted = nullptr;
  // `compute` may be a table with `module` and an optional `entryPoint`, or the Shader itself, in
  // which case no entry name is asked for.
  if (lua_istable(L, option)) {
    shader = checkFieldRecord<ScriptedShader>(L, option, "module", kShader, "Shader");
    wanted = stringField(L, option, "entryPoint");
  } else {
    shader = checkRecord<ScriptedShader>(L, option, kShader, "Shader");
  }
  const ShaderEntryPoint* entry = findShaderEntry(*shader, 2, wanted);
  if (entry == nullptr) {
    // An empty name is reported as if none had been given, so that the message does not end in "
    // named " with nothing after it.
    const bool named = wanted != nullptr && *wanted != '\0';
    luaL_error(L, "GPUComputePipeline.new: the shader has no compute entry%s%s", named ? " named " : "",
               named ? wanted : "");
  }
  // The option is popped only after `wanted` has had its last use. `shader` and `entry` are still
  // reachable through the table at index 1.
  lua_pop(L, 1);
  std::vector<ore::BindGroupLayout*> given;
  std::vector<rcp<ore::BindGroupLayout>> derived;
  if (!readGivenLayouts(L, &given, "GPUComputePipeline.new: too many bindGroupLayouts")) {
    const char* point = entry->entryPoint.c_str();
    derived = deriveLayouts(gpu, ore::collectStageBindings(entry->module.get(), point), entry->module.get(), nullptr,
                            point, nullptr);
    for (const auto& layout : derived) given.push_back(layout.get());
  }
  ore::ComputePipelineDesc desc;
  desc.module = entry->module.get();
  desc.entryPoint = entry->entryPoint.c_str();
  desc.bindGroupLayouts = given.empty() ? nullptr : given.data();
  desc.bindGroupLayoutCount = uint32_t(given.size());
  desc.label = stringField(L, 1, "label");
  GpuCharge charge = chargeGpu(L, "GPUComputePipeline.new", 0);
  // Clears what an earlier call may have left, since `lastError` is used below as the message when
  // `makeComputePipeline` gives no text of its own.
  gpu->clearLastError();
  std::string error;
  rcp<ore::Pipeline> pipeline = gpu->makeComputePipeline(desc, &error);
  if (pipeline == nullptr) {
    if (error.empty()) error = gpu->lastError();
    luaL_error(L, "GPUComputePipeline.new: %s", error.empty() ? "failed" : error.c_str());
  }
  // The type is that of a render pipeline, tag included, which gives compute pipelines
  // `getBindGroupLayout` without a type of their own.
  auto* record = newRecord<ScriptedPipeline>(L, kGPUPipeline);
  record->pipeline = std::move(pipeline);
  record->derivedLayouts = std::move(derived);
  record->charge = std::move(charge);
  return 1;
}

// Builds the layout of one group from the bindings of a shader, or of a vertex and a fragment
// shader merged, without a pipeline. A refusal by the device is raised with its last error as the
// reason.
int bindGroupLayoutNew(lua_State* L) {
  ore::Context* gpu = checkGpuContext(L);
  luaL_checktype(L, 1, LUA_TTABLE);
  const uint32_t group = u32Field(L, 1, "groupIndex", 0);
  if (group >= kMaxGroups) luaL_error(L, "GPUBindGroupLayout.new: groupIndex must be in [0, %u)", kMaxGroups);
  const auto* shader = checkFieldRecord<ScriptedShader>(L, 1, "shader", kShader, "Shader");
  if (shader->entries.empty()) luaL_error(L, "GPUBindGroupLayout.new: 'shader' must be a Shader with a loaded module");
  uint32_t dynamic[kMaxDynamicUniforms];
  uint32_t dynamicCount = 0;
  const int list = pushField(L, 1, "dynamicUBOs");
  if (lua_istable(L, list)) {
    const int n = lua_objlen(L, list);
    // Elements that are not numbers are skipped without taking a place: {0, "x", 2} gives
    // `dynamic` {0, 2} and a count of 2. Reading stops once 16 numbers are stored, which keeps the
    // writes inside the array.
    for (int i = 1; i <= n && dynamicCount < kMaxDynamicUniforms; ++i) {
      lua_rawgeti(L, list, i);
      if (lua_type(L, -1) == LUA_TNUMBER) dynamic[dynamicCount++] = uint32_t(lua_tonumber(L, -1));
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
  const ShaderEntryPoint* vertex = findShaderEntry(*shader, 0, nullptr);
  const ShaderEntryPoint* fragment = findShaderEntry(*shader, 1, nullptr);
  // A shader without a fragment entry stands in with its vertex entry for both stages, unless the
  // `fragment` option below replaces it. Both stay null when the shader has neither stage.
  if (fragment == nullptr) fragment = vertex;
  const int other = pushField(L, 1, "fragment");
  if (!lua_isnil(L, other)) {
    const auto* fragmentShader = checkRecord<ScriptedShader>(L, other, kShader, "Shader");
    // An explicit `fragment` shader replaces the choice made above and has no fallback: without a
    // fragment entry it raises.
    fragment = findShaderEntry(*fragmentShader, 1, nullptr);
    if (fragment == nullptr)
      luaL_error(L, "GPUBindGroupLayout.new: 'fragment' must be a Shader with a @fragment entry point");
  }
  lua_pop(L, 1);
  const ore::ShaderModule* vertexModule = vertex != nullptr ? vertex->module.get() : nullptr;
  const ore::ShaderModule* fragmentModule = fragment != nullptr ? fragment->module.get() : nullptr;
  const ore::BindingTable table = ore::mergeModuleBindings(vertexModule, fragmentModule);
  GpuCharge charge = chargeGpu(L, "GPUBindGroupLayout.new", 0);
  rcp<ore::BindGroupLayout> layout =
      ore::makeLayoutFromShader(gpu, table, group, dynamicCount > 0 ? dynamic : nullptr, dynamicCount, vertexModule,
                                fragmentModule, vertex != nullptr ? vertex->entryPoint.c_str() : nullptr,
                                fragment != nullptr ? fragment->entryPoint.c_str() : nullptr);
  if (layout == nullptr) {
    // The text is copied before the context's error is cleared, and cleared so that a later call
    // does not report it again.
    const std::string reason = gpu->lastError();
    gpu->clearLastError();
    luaL_error(L, "GPUBindGroupLayout.new: %s", reason.empty() ? "failed" : reason.c_str());
  }
  return pushLayout(L, std::move(layout), std::move(charge));
}

// Elements 1 to min(length, 8) of the list field `key`, each a table handed to
// `read` at its stack index.
template <typename Read>
void forEachBindEntry(lua_State* L, const char* key, Read read) {
  // `read` may push values but must pop them again, because the pop after it removes whatever is
  // on top and expects that to be the element. A field that is not a table counts as an empty
  // list.
  const int list = pushField(L, 1, key);
  if (lua_istable(L, list)) {
    // Elements past the eighth are ignored: a list of 10 is read as 8.
    const int n = std::min<int>(lua_objlen(L, list), int(kMaxBindEntries));
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, list, i);
      const int element = lua_gettop(L);
      luaL_checktype(L, element, LUA_TTABLE);
      read(element);
      lua_pop(L, 1);
    }
  }
  lua_pop(L, 1);
}

// A missing slot is taken as 0. `message` needs one `%u` for the slot; null turns the range check
// off, as for storage buffers. With a message, slot 7 passes and slot 8 raises.
uint32_t checkSlot(lua_State* L, int element, const char* message) {
  const uint32_t slot = u32Field(L, element, "slot", 0);
  if (message != nullptr && slot > kMaxBindSlot) luaL_error(L, message, slot);
  return slot;
}

// Shared by uniform and storage buffers. The buffer pointer is borrowed from the record in the
// element table, and a missing offset or size is passed on as 0.
ore::BufferBinding readBufferBinding(lua_State* L, int element, const char* slotMessage) {
  ore::BufferBinding binding;
  binding.binding = checkSlot(L, element, slotMessage);
  binding.buffer = checkFieldRecord<ScriptedGPUBuffer>(L, element, "buffer", kGPUBuffer, "GPUBuffer")->buffer.get();
  binding.offset = u32Field(L, element, "offset", 0);
  binding.size = u32Field(L, element, "size", 0);
  return binding;
}

// Gathers four lists of bindings into local vectors and points the descriptor at them. The
// vectors, and the script's table with the records behind the raw pointers, must last until
// `makeBindGroup` has returned.
int bindGroupNew(lua_State* L) {
  ore::Context* gpu = checkGpuContext(L);
  luaL_checktype(L, 1, LUA_TTABLE);
  ore::BindGroupDesc desc;
  desc.layout = checkFieldRecord<ScriptedBindGroupLayout>(L, 1, "layout", kGPUBindGroupLayout, "GPUBindGroupLayout")
                    ->layout.get();
  std::vector<ore::BufferBinding> uniforms, storages;
  std::vector<ore::TextureBinding> textures;
  std::vector<ore::SamplerBinding> samplers;
  forEachBindEntry(L, "ubos", [&](int e) {
    uniforms.push_back(readBufferBinding(L, e, "GPUBindGroup.new: UBO slot must be 0-7 (got %u)"));
  });
  forEachBindEntry(L, "textures", [&](int e) {
    const uint32_t slot = checkSlot(L, e, "GPUBindGroup.new: texture slot must be 0-7 (got %u)");
    textures.push_back(
        {slot, checkFieldRecord<ScriptedGPUTextureView>(L, e, "view", kGPUTextureView, "GPUTextureView")->view.get()});
  });
  forEachBindEntry(L, "samplers", [&](int e) {
    const uint32_t slot = checkSlot(L, e, "GPUBindGroup.new: sampler slot must be 0-7 (got %u)");
    samplers.push_back(
        {slot, checkFieldRecord<ScriptedGPUSampler>(L, e, "sampler", kGPUSampler, "GPUSampler")->sampler.get()});
  });
  // Storage slots are the device's to check.
  forEachBindEntry(L, "storages", [&](int e) { storages.push_back(readBufferBinding(L, e, nullptr)); });
  // The addresses are taken only after all lists are read, since a vector may move its elements as
  // it grows. An empty list gives a count of 0, whatever its pointer is.
  desc.uniformBuffers = uniforms.data();
  desc.uniformBufferCount = uint32_t(uniforms.size());
  desc.textures = textures.data();
  desc.textureCount = uint32_t(textures.size());
  desc.samplers = samplers.data();
  desc.samplerCount = uint32_t(samplers.size());
  desc.storageBuffers = storages.data();
  desc.storageBufferCount = uint32_t(storages.size());
  GpuCharge charge = chargeGpu(L, "GPUBindGroup.new", 0);
  // Drops an older error first, so that a refusal of this bind group is not explained by the
  // failure of an earlier call.
  gpu->clearLastError();
  rcp<ore::BindGroup> group = gpu->makeBindGroup(desc);
  if (group == nullptr) raiseRefusal(L, gpu, "GPUBindGroup.new", "GPUBindGroup.new: failed to create bind group");
  auto* record = newRecord<ScriptedBindGroup>(L, kGPUBindGroup);
  record->group = std::move(group);
  record->charge = std::move(charge);
  return 1;
}
}  // namespace

// Registers four constructors but only three types: `GPUComputePipeline.new` returns values of the
// type `GPUPipeline`. Each type is given the `destroyRecord` of its own record, so type, tag and
// record have to match what the constructors pass to `newRecord`.
int openGpuPipelineTypes(lua_State* L) {
  registerGlobal(L, "GPUComputePipeline", computePipelineNew);
  registerGlobal(L, "GPUPipeline", pipelineNew);
  registerType(L, "GPUPipeline", kGPUPipeline, destroyRecord<ScriptedPipeline>, {{"__namecall", pipelineNamecall}});
  registerGlobal(L, "GPUBindGroup", bindGroupNew);
  registerType(L, "GPUBindGroup", kGPUBindGroup, destroyRecord<ScriptedBindGroup>, {});
  registerGlobal(L, "GPUBindGroupLayout", bindGroupLayoutNew);
  registerType(L, "GPUBindGroupLayout", kGPUBindGroupLayout, destroyRecord<ScriptedBindGroupLayout>, {});
  return 0;
}
}  // namespace rive::lua
