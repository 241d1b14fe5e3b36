// The frame of the Luau GPU library: how a script reaches its device, the
// argument-table readers and enumerations its bindings share, refusals, the
// VM's GPU budget, and the Context methods that report and request features.
#include "lua_gpu.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "../atoms.hpp"
#include "rive/factory.hpp"
#include "rive/renderer/render_context.hpp"
#include "rive/scripting/pass_bind_state.hpp"
#include "rive/scripting/scripting_context.hpp"

namespace rive::lua {
namespace {
// Bits of the scripting context's grantedFeatures. requestFeatures sets them and grantedHalfFloat
// and grantedHdrTarget read them, so each needs a bit of its own.
constexpr uint32_t kHalfFloatBit = 1, kHdrTargetBit = 2;

// One script word and the number it stands for. The check functions cast that number straight to
// the device enumeration with no further test, so a value in these tables has to equal the
// enumerator it names.
struct Word {
  const char* name;
  uint8_t value;
};

// The value of `name` in `words`, or the enumeration's message.
uint8_t checkWord(lua_State* L, const char* name, const Word* begin, const Word* end, const char* message) {
  // The comparison is exact, so "Linear" does not match "linear". The name must not be null, since
  // strcmp reads it at once.
  for (const Word* w = begin; w != end; ++w) {
    if (std::strcmp(w->name, name) == 0) return w->value;
  }
  // luaL_error does not return, which is why no value follows it. The message is used as the
  // format and takes the name through its single %s.
  luaL_error(L, message, name);
}

// The numbers have gaps (3, 9 and 10 have no word), so they cannot be replaced by positions in the
// array.
constexpr Word kTextureFormats[] = {
    {"r8unorm", 0},          {"rg8unorm", 1},
    {"rgba8unorm", 2},       {"bgra8unorm", 4},
    {"rgba16float", 5},      {"rg16float", 6},
    {"r16float", 7},         {"rgba32float", 8},
    {"rgb10a2unorm", 11},    {"rg11b10ufloat", 12},
    {"depth16unorm", 13},    {"depth24plus-stencil8", 14},
    {"depth32float", 15},    {"depth32float-stencil8", 16},
    {"bc1-rgba-unorm", 17},  {"bc3-rgba-unorm", 18},
    {"bc7-rgba-unorm", 19},  {"etc2-rgb8unorm", 20},
    {"etc2-rgba8unorm", 21}, {"astc-4x4-unorm", 22},
    {"astc-6x6-unorm", 23},  {"astc-8x8-unorm", 24},
    {"rgba16unorm", 25},
};
constexpr Word kTextureTypes[] = {{"2d", 0}, {"cube", 1}, {"3d", 2}, {"2d-array", 3}};
constexpr Word kFilters[] = {{"nearest", 0}, {"linear", 1}};
constexpr Word kWrapModes[] = {{"repeat", 0}, {"mirror-repeat", 1}, {"clamp-to-edge", 2}};
// Counting starts at 1 here, unlike the neighbouring tables, so no script word yields 0.
constexpr Word kCompareFunctions[] = {{"never", 1},   {"less", 2},      {"equal", 3},         {"less-equal", 4},
                                      {"greater", 5}, {"not-equal", 6}, {"greater-equal", 7}, {"always", 8}};

constexpr Word kBlendFactors[] = {
    {"zero", 0},
    {"one", 1},
    {"src", 2},
    {"one-minus-src", 3},
    {"src-alpha", 4},
    {"one-minus-src-alpha", 5},
    {"dst", 6},
    {"one-minus-dst", 7},
    {"dst-alpha", 8},
    {"one-minus-dst-alpha", 9},
    {"src-alpha-saturated", 10},
    {"constant", 11},
    {"one-minus-constant", 12},
};
constexpr Word kBlendOps[] = {{"add", 0}, {"subtract", 1}, {"reverse-subtract", 2}, {"min", 3}, {"max", 4}};
constexpr Word kStencilOps[] = {
    {"keep", 0},   {"zero", 1},           {"replace", 2},       {"increment-clamp", 3}, {"decrement-clamp", 4},
    {"invert", 5}, {"increment-wrap", 6}, {"decrement-wrap", 7}};
// The values jump from 4 to 6 and from 7 to 14; the numbers between have no script word, and
// naming one raises the enumeration's message.
constexpr Word kVertexFormats[] = {{"float32", 0},   {"float32x2", 1},  {"float32x3", 2},
                                   {"float32x4", 3}, {"uint8x4", 4},    {"unorm8x4", 6},
                                   {"snorm8x4", 7},  {"float16x2", 14}, {"float16x4", 15}};
constexpr Word kCullModes[] = {{"none", 0}, {"front", 1}, {"back", 2}};
constexpr Word kWindings[] = {{"cw", 0}, {"ccw", 1}};
constexpr Word kTopologies[] = {
    {"point-list", 0}, {"line-list", 1}, {"line-strip", 2}, {"triangle-list", 3}, {"triangle-strip", 4}};

void printLine(lua_State* L, ScriptingContext* context, const std::string& line) {
  context->beginPrint(L);
  context->printString(line.data(), line.size());
  context->endPrint();
}

// Expects the table on top of the stack. The pushed value moves it to -2, and lua_setfield pops
// the value again, so calls can follow one another without any stack bookkeeping.
void setBoolean(lua_State* L, const char* key, bool value) {
  lua_pushboolean(L, value);
  lua_setfield(L, -2, key);
}

// A double holds every 32-bit unsigned integer exactly, so no limit is rounded on its way to the
// script.
void setNumber(lua_State* L, const char* key, uint32_t value) {
  lua_pushnumber(L, double(value));
  lua_setfield(L, -2, key);
}

// Builds a new table on each call, so a script that keeps an old one does not see a feature
// granted later. There are three cases: a device whose features are unknown raises, no device at
// all gives fixed values, and a known device gives its own.
int features(lua_State* L) {
  ore::Context* gpu = scriptGpuContext(L);
  if (gpu != nullptr && !gpu->featuresKnown()) {
    luaL_error(L,
               "context.features is not available yet: this script is recording for a GPU device that has "
               "not been attached, so no capability can be reported without guessing at it. Read features "
               "from a method that runs after the first frame instead of at module scope");
  }
  // Sized for the 25 keys of the branch with a device, so that filling it does not have to grow
  // the table.
  lua_createtable(L, 0, 25);
  // Without a device the optional capabilities written here are all false and the limits are
  // constants, so a script can still branch on them.
  if (gpu == nullptr) {
    for (const char* key : {"bc", "etc2", "astc"}) setBoolean(L, key, false);
    setNumber(L, "maxTextureSize2D", 4096);
    setNumber(L, "maxTextureSizeCube", 4096);
    setNumber(L, "maxTextureSize3D", 256);
    for (const char* key :
         {"anisotropicFiltering", "texture3D", "textureArrays", "colorBufferFloat", "colorBufferHalfFloat", "hdrTarget",
          "hdrTargetOffered", "perTargetBlend", "perTargetWriteMask", "drawBaseInstance", "depthBiasClamp"}) {
      setBoolean(L, key, false);
    }
    setNumber(L, "maxColorAttachments", 4);
    setNumber(L, "maxUniformBufferSize", 16384);
    setNumber(L, "maxSamplers", 16);
    setNumber(L, "maxSamples", 4);
    setNumber(L, "minUniformBufferOffsetAlignment", 256);
  } else {
    const ore::Features& f = gpu->features();
    setBoolean(L, "bc", f.bc);
    setBoolean(L, "etc2", f.etc2);
    setBoolean(L, "astc", f.astc);
    setNumber(L, "maxTextureSize2D", f.maxTextureSize2D);
    setNumber(L, "maxTextureSizeCube", f.maxTextureSizeCube);
    setNumber(L, "maxTextureSize3D", f.maxTextureSize3D);
    setBoolean(L, "anisotropicFiltering", f.anisotropicFiltering);
    setBoolean(L, "texture3D", f.texture3D);
    setBoolean(L, "textureArrays", f.textureArrays);
    setBoolean(L, "rayQueries", f.rayQueries);
    setBoolean(L, "computeShaders", f.computeShaders);
    setBoolean(L, "storageBuffers", f.storageBuffers);
    setBoolean(L, "colorBufferFloat", f.colorBufferFloat);
    // This and hdrTarget go through the granted helpers instead of the raw field: a feature the
    // device merely offers reads false until requestFeatures has granted it.
    setBoolean(L, "colorBufferHalfFloat", grantedHalfFloat(L, f));
    setBoolean(L, "hdrTarget", grantedHdrTarget(L, f));
    // Copied raw, so a script can see that asking for hdrTarget is worthwhile while hdrTarget
    // itself still reads false.
    setBoolean(L, "hdrTargetOffered", f.hdrTargetOffered);
    setBoolean(L, "perTargetBlend", f.perTargetBlend);
    setBoolean(L, "perTargetWriteMask", f.perTargetWriteMask);
    setBoolean(L, "drawBaseInstance", f.drawBaseInstance);
    setBoolean(L, "depthBiasClamp", f.depthBiasClamp);
    setNumber(L, "maxColorAttachments", f.maxColorAttachments);
    setNumber(L, "maxUniformBufferSize", f.maxUniformBufferSize);
    setNumber(L, "maxSamplers", f.maxSamplers);
    setNumber(L, "maxSamples", f.maxSamples);
    setNumber(L, "minUniformBufferOffsetAlignment", f.minUniformBufferOffsetAlignment);
  }
  // Must come after the last field is set, because writing to a read-only table raises an error.
  lua_setreadonly(L, -1, true);
  return 1;
}

// Grants what the device can do, reports the rest once, and returns the list of grants in force.
// For example, if only half float is offered, asking for { "hdrTarget", "colorBufferHalfFloat" }
// prints one line about hdrTarget and returns { "colorBufferHalfFloat" }.
int requestFeatures(lua_State* L) {
  luaL_checktype(L, 2, LUA_TTABLE);
  ore::Context* gpu = scriptGpuContext(L);
  if (gpu != nullptr && !gpu->featuresKnown()) {
    luaL_error(L,
               "context:requestFeatures is not available yet: this script is recording for a GPU device "
               "that has not been attached. Ask where features are read, after the first frame");
  }
  ScriptingContext* context = ScriptingContext::of(L);
  const int n = lua_objlen(L, 2);
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, 2, i);
    // Tests the exact type because lua_tostring would also accept a number and convert it. Entries
    // that are not strings are skipped without a message.
    if (lua_type(L, -1) != LUA_TSTRING) {
      lua_pop(L, 1);
      continue;
    }
    // Copied before the pop, as the name is compared, stored and printed after the stack slot is
    // gone.
    const std::string name = lua_tostring(L, -1);
    lua_pop(L, 1);
    const char* reason = nullptr;
    if (name == "colorBufferHalfFloat" || name == "hdrTarget") {
      const bool halfFloat = name == "colorBufferHalfFloat";
      bool possible = false;
      if (gpu != nullptr) {
        const ore::Features& f = gpu->features();
        // Half float counts as possible when the device already has it or offers it, so asking for
        // something already enabled is not reported as refused.
        possible = halfFloat ? f.colorBufferHalfFloat || f.colorBufferHalfFloatOffered : f.hdrTargetOffered;
      }
      if (possible) {
        // Bits are only added here. A grant therefore lasts beyond this call and is shared by
        // whatever else runs on the same scripting context.
        context->grantedFeatures |= halfFloat ? kHalfFloatBit : kHdrTargetBit;
      } else {
        reason = "this GPU backend cannot do it, or the host has withheld it";
      }
    } else {
      reason = "not a feature this runtime knows";
    }
    if (reason == nullptr) continue;
    // The names already reported live on the context, so a script that asks again every frame
    // prints its refusal once and not once a frame.
    std::vector<std::string>& reported = context->reportedFeatureNames;
    if (std::find(reported.begin(), reported.end(), name) != reported.end()) continue;
    reported.push_back(name);
    printLine(L, context, "requestFeatures: '" + name + "' not granted - " + reason);
  }
  // The list is built from the stored bits, not from the names just passed: it includes earlier
  // grants, and an empty request returns what is already granted.
  lua_newtable(L);
  int count = 0;
  if (gpu != nullptr) {
    const ore::Features& f = gpu->features();
    // The bit alone is not enough. The present device is asked again, so a stored grant it cannot
    // honour is left out.
    if ((context->grantedFeatures & kHalfFloatBit) && (f.colorBufferHalfFloat || f.colorBufferHalfFloatOffered)) {
      lua_pushstring(L, "colorBufferHalfFloat");
      lua_rawseti(L, -2, ++count);
    }
    if ((context->grantedFeatures & kHdrTargetBit) && f.hdrTargetOffered) {
      lua_pushstring(L, "hdrTarget");
      lua_rawseti(L, -2, ++count);
    }
  }
  return 1;
}
}  // namespace

ore::Context* scriptGpuContext(lua_State* L) {
  ScriptingContext* context = ScriptingContext::of(L);
  if (context == nullptr) return nullptr;
  if (Factory* factory = context->factory()) {
    // A factory with no device does not end the search; control falls through to the render
    // context below.
    if (ore::Context* gpu = factory->oreContext()) return gpu;
  }
  if (context->renderContext != nullptr) return context->renderContext->oreContext();
  return nullptr;
}

void releaseRef(lua_State* L, int& ref) {
  const ScriptingContext* context = ScriptingContext::of(L);
  // Zero means no reference, so a second call does nothing. When the state is closing or the
  // context is gone the registry is left alone, but the field is still cleared.
  if (ref > 0 && context != nullptr && !context->closing) lua_unref(L, ref);
  ref = 0;
}

RefusedPipelineLog* refusedPipelineLog(lua_State* L) {
  ScriptingContext* context = ScriptingContext::of(L);
  return frameRefusedPipelineLog(context != nullptr ? context->factory() : nullptr);
}

ore::Context* checkGpuContext(lua_State* L) {
  ore::Context* gpu = scriptGpuContext(L);
  if (gpu == nullptr) luaL_error(L, "GPU context not initialized");
  return gpu;
}

// The returned charge has to be moved into the record that owns the object. Dropping it runs its
// destructor, which returns the bytes at once and leaves the object uncounted.
GpuCharge chargeGpu(lua_State* L, const char* operation, uint64_t bytes) {
  ScriptingContext* context = ScriptingContext::of(L);
  // An empty charge has no budget pointer, so its destructor gives nothing back.
  if (context == nullptr) return {};
  ScriptGpuBudget& budget = context->gpuBudget;
  auto fits = [&] {
    // Written as a subtraction because adding a huge request to budget.bytes could wrap around and
    // seem to fit. It relies on budget.bytes never exceeding the maximum, which this test
    // maintains. With a maximum of 100 and 90 held, 10 fits and 11 does not.
    return budget.objects < ScriptGpuBudget::kMaxObjects && bytes <= ScriptGpuBudget::kMaxBytes - budget.bytes;
  };
  // Objects the script dropped still count until they are collected.
  if (!fits()) lua_gc(L, LUA_GCCOLLECT, 0);
  // Asked again because the collection can destroy records, whose charges lower this same budget
  // through their pointer.
  if (!fits()) {
    luaL_error(L, "%s: the scripts hold %u GPU objects of %llu bytes, and may hold at most %u objects of %llu bytes",
               operation, budget.objects, (unsigned long long)budget.bytes, ScriptGpuBudget::kMaxObjects,
               (unsigned long long)ScriptGpuBudget::kMaxBytes);
  }
  // Nothing is counted until the last point that can raise, so a refusal leaves the totals as they
  // were.
  budget.objects += 1;
  budget.bytes += bytes;
  return {&budget, bytes};
}

void raiseRefusal(lua_State* L, ore::Context* gpu, const char* operation, const char* fallback) {
  // The fallback is raised without the operation in front, so it has to read as a whole message.
  // Passing it through %s keeps a percent sign in it from acting as a format.
  if (gpu->lastError().empty()) luaL_error(L, "%s", fallback);
  const std::string reason = gpu->lastError();
  luaL_error(L, "%s: %s", operation, reason.c_str());
}

void raiseText(lua_State* L, const std::string& text) {
  char message[256];
  std::snprintf(message, sizeof(message), "%s", text.c_str());
  luaL_error(L, "%s", message);
}

double numberField(lua_State* L, int index, const char* key, double fallback) {
  lua_getfield(L, index, key);
  // The type is tested exactly, so the string "4" gives the fallback instead of being converted.
  const double value = lua_type(L, -1) == LUA_TNUMBER ? lua_tonumber(L, -1) : fallback;
  lua_pop(L, 1);
  return value;
}

namespace {
// Truncation, then the low 32 bits.
uint32_t lowBits(double value) {
  const double t = std::trunc(value);
  // NaN, infinities and magnitudes near 2^63 (about 9.22e18) become 0, since converting a double
  // outside the range of int64_t is undefined.
  if (!std::isfinite(t) || std::fabs(t) >= 9.2e18) return 0;
  // Goes through the signed type because converting a negative double directly to unsigned is
  // undefined. So 3.9 gives 3, -1 gives 4294967295, and 4294967297 gives 1.
  return uint32_t(uint64_t(int64_t(t)));
}
}  // namespace

uint32_t u32Field(lua_State* L, int index, const char* key, uint32_t fallback) {
  return lowBits(numberField(L, index, key, double(fallback)));
}

uint32_t u32Argument(lua_State* L, int index, uint32_t fallback) {
  return lua_type(L, index) == LUA_TNUMBER ? lowBits(lua_tonumber(L, index)) : fallback;
}

const char* stringField(lua_State* L, int index, const char* key) {
  lua_getfield(L, index, key);
  // The table keeps the string alive once it is popped.
  const char* value = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : nullptr;
  lua_pop(L, 1);
  return value;
}

// Only the boolean true counts; 1 or "true" reads as false, although Luau would treat both as true
// in a condition.
bool trueField(lua_State* L, int index, const char* key) {
  lua_getfield(L, index, key);
  const bool value = lua_type(L, -1) == LUA_TBOOLEAN && lua_toboolean(L, -1);
  lua_pop(L, 1);
  return value;
}

// Like the other word checks below, this needs a non-null name. stringField returns null for an
// absent option, so the default has to be chosen before calling.
ore::TextureFormat checkTextureFormat(lua_State* L, const char* name) {
  return ore::TextureFormat(
      checkWord(L, name, std::begin(kTextureFormats), std::end(kTextureFormats), "invalid TextureFormat: %s"));
}
ore::TextureType checkTextureType(lua_State* L, const char* name) {
  return ore::TextureType(
      checkWord(L, name, std::begin(kTextureTypes), std::end(kTextureTypes), "invalid TextureType: %s"));
}
ore::Filter checkFilter(lua_State* L, const char* name) {
  return ore::Filter(checkWord(L, name, std::begin(kFilters), std::end(kFilters), "invalid Filter: %s"));
}
ore::WrapMode checkWrapMode(lua_State* L, const char* name) {
  return ore::WrapMode(checkWord(L, name, std::begin(kWrapModes), std::end(kWrapModes), "invalid WrapMode: %s"));
}
ore::CompareFunction checkCompareFunction(lua_State* L, const char* name) {
  return ore::CompareFunction(
      checkWord(L, name, std::begin(kCompareFunctions), std::end(kCompareFunctions), "invalid CompareFunction: %s"));
}

ore::BlendFactor checkBlendFactor(lua_State* L, const char* name) {
  return ore::BlendFactor(
      checkWord(L, name, std::begin(kBlendFactors), std::end(kBlendFactors), "invalid BlendFactor: %s"));
}
ore::BlendOp checkBlendOp(lua_State* L, const char* name) {
  return ore::BlendOp(checkWord(L, name, std::begin(kBlendOps), std::end(kBlendOps), "invalid BlendOp: %s"));
}
ore::StencilOp checkStencilOp(lua_State* L, const char* name) {
  return ore::StencilOp(checkWord(L, name, std::begin(kStencilOps), std::end(kStencilOps), "invalid StencilOp: %s"));
}
ore::VertexFormat checkVertexFormat(lua_State* L, const char* name) {
  return ore::VertexFormat(
      checkWord(L, name, std::begin(kVertexFormats), std::end(kVertexFormats), "invalid VertexFormat: %s"));
}
ore::CullMode checkCullMode(lua_State* L, const char* name) {
  return ore::CullMode(checkWord(L, name, std::begin(kCullModes), std::end(kCullModes), "invalid CullMode: %s"));
}
ore::FaceWinding checkFaceWinding(lua_State* L, const char* name) {
  return ore::FaceWinding(checkWord(L, name, std::begin(kWindings), std::end(kWindings), "invalid FaceWinding: %s"));
}
ore::PrimitiveTopology checkTopology(lua_State* L, const char* name) {
  return ore::PrimitiveTopology(
      checkWord(L, name, std::begin(kTopologies), std::end(kTopologies), "invalid PrimitiveTopology: %s"));
}

uint8_t checkColorWriteMask(lua_State* L, const char* text) {
  // Whole words are tested before letters, because "all" would otherwise fail at its l and "none"
  // at its n. They match in lower case only: "ALL" reaches the loop and raises at its L.
  if (std::strcmp(text, "all") == 0 || std::strcmp(text, "rgba") == 0) return 15;
  if (text[0] == '\0' || std::strcmp(text, "none") == 0) return 0;
  static constexpr char kLetters[] = "rgba";
  uint8_t mask = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    // The cast matters because tolower is undefined for negative values, which a plain char can
    // hold for non-ASCII bytes.
    const char* at = std::strchr(kLetters, std::tolower(static_cast<unsigned char>(*c)));
    if (at == nullptr || *at == '\0')
      luaL_error(L, "invalid ColorWriteMask: '%s' (expected r/g/b/a chars or 'all'/'none')", text);
    // The position in "rgba" is the bit: r is 1, g 2, b 4 and a 8. "RB" gives 1 | 4 = 5, and a
    // repeated letter changes nothing.
    mask |= uint8_t(1u << (at - kLetters));
  }
  return mask;
}

const char* reportedFormatName(ore::TextureFormat format) {
  // A range test, so it depends on the block-compressed formats being contiguous in the
  // enumeration; kTextureFormats gives them 17 to 24. A texture made as "bc7-rgba-unorm" therefore
  // reports "rgba8unorm".
  const bool block = format >= ore::TextureFormat::bc1RgbaUnorm && format <= ore::TextureFormat::astc8x8Unorm;
  if (block || format == ore::TextureFormat::rgba8snorm || format > ore::TextureFormat::rgba16unorm)
    return "rgba8unorm";
  return ore::textureFormatName(format);
}

bool grantedHalfFloat(lua_State* L, const ore::Features& f) {
  const ScriptingContext* context = ScriptingContext::of(L);
  const bool granted = context != nullptr && (context->grantedFeatures & kHalfFloatBit);
  // A grant adds to what the device has and never removes from it: a feature already enabled is
  // true without a request, and a granted one still needs the device's offer.
  return f.colorBufferHalfFloat || (granted && f.colorBufferHalfFloatOffered);
}

bool grantedHdrTarget(lua_State* L, const ore::Features& f) {
  const ScriptingContext* context = ScriptingContext::of(L);
  const bool granted = context != nullptr && (context->grantedFeatures & kHdrTargetBit);
  return f.hdrTarget || (granted && f.hdrTargetOffered);
}

// Routes a method by its atom. On true, results holds the number of values the handler left on the
// stack; on false, the method is not one of these and results is untouched. The atoms are case
// labels, so two names with the same atom would not compile.
bool contextGpuMethod(lua_State* L, int16_t method, int* results) {
  switch (method) {
    case atom("features"):
      *results = features(L);
      return true;
    case atom("requestFeatures"):
      *results = requestFeatures(L);
      return true;
    case atom("gpuCanvas"):
      *results = contextGpuCanvas(L);
      return true;
    case atom("canvas"):
      *results = contextCanvas(L);
      return true;
    case atom("gpuTarget"):
      *results = contextGpuTarget(L);
      return true;
    default:
      return false;
  }
}

int openGpuLibrary(lua_State* L) {
  // Adds up the openers' result counts. C++ does not fix the order in which the operands of + are
  // evaluated, so no opener may depend on another having run first.
  return openGpuResources(L) + openGpuPipelineTypes(L) + openGpuRayTypes(L) + openGpuPassTypes(L) +
         openGpuCanvasTypes(L) + open2DCanvasType(L) + openGpuShaderType(L);
}
}  // namespace rive::lua
