// The Luau GPU library: the records behind its values and what its bindings
// share — reaching the script's GPU device, reading argument tables, the
// enumerations scripts name, reporting a device's refusal, and the budget that
// bounds what the scripts of one VM may hold on the device.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../lua_host.hpp"
#include "rive/renderer/ore/ore_context.hpp"
#include "rive/scripting/scripting_context.hpp"

namespace rive {
class CanvasHost;
class ShaderAsset;
struct RefusedPipelineLog;
struct ScriptResourceName;
}  // namespace rive

namespace rive::lua {
// What one GPU object counts against its VM's budget, given back when the
// record that holds it goes. The scripting context outlives the Luau state.
class GpuCharge {
 public:
  GpuCharge() = default;
  GpuCharge(ScriptGpuBudget* budget, uint64_t bytes) : m_budget(budget), m_bytes(bytes) {}
  GpuCharge(GpuCharge&& other) noexcept : m_budget(other.m_budget), m_bytes(other.m_bytes) { other.m_budget = nullptr; }
  GpuCharge& operator=(GpuCharge&& other) noexcept {
    std::swap(m_budget, other.m_budget);
    std::swap(m_bytes, other.m_bytes);
    return *this;
  }
  ~GpuCharge() {
    if (m_budget == nullptr) return;
    m_budget->objects -= 1;
    m_budget->bytes -= m_bytes;
  }

 private:
  ScriptGpuBudget* m_budget = nullptr;
  uint64_t m_bytes = 0;
};

struct ScriptedGPUBuffer {
  rcp<ore::Buffer> buffer;
  bool immutable = false;
  GpuCharge charge;
};

struct ScriptedGPUTexture {
  rcp<ore::Texture> texture;
  GpuCharge charge;
};

struct ScriptedGPUSampler {
  rcp<ore::Sampler> sampler;
  GpuCharge charge;
};

struct ScriptedGPUTextureView {
  rcp<ore::TextureView> view;
  rcp<RenderImage> owner;  // the image whose texture the view shows, when made by `Image:view()`
  GpuCharge charge;
};

// One entry point of a `Shader`: the stage (0 vertex, 1 fragment, 2
// compute), the name scripts pick it by, the function the device binds, and
// the module that holds it (shared by the entries of one shared-code module).
struct ShaderEntryPoint {
  uint8_t stage = 0;
  std::string name;
  std::string entryPoint;
  rcp<ore::ShaderModule> module;
};

// A `Shader` value: its entries in the bundle's order; empty counts as a
// shader without a module.
struct ScriptedShader {
  std::vector<ShaderEntryPoint> entries;
};

// Looks an entry up by stage and name (entry names, not entry points); no
// name, or an empty one, takes the stage's first entry.
const ShaderEntryPoint* findShaderEntry(const ScriptedShader& shader, uint8_t stage, const char* name);
// The entry a pipeline stage ("vertex" or "fragment") takes, or the message
// naming what the shader offers for that stage.
const ShaderEntryPoint& resolveShaderEntry(lua_State* L, const ScriptedShader& shader, uint8_t stage,
                                           const char* wanted, const char* label);
// The pipeline stage option `key` of the table at `table`: a `Shader`, or
// { module = Shader, entryPoint = string? }, resolved at `stage`; a null
// entry when the option is absent.
struct ShaderStageChoice {
  const ScriptedShader* shader = nullptr;
  const ShaderEntryPoint* entry = nullptr;
};
ShaderStageChoice readShaderStageOption(lua_State* L, int table, const char* key, uint8_t stage);

// A render or compute pipeline: its sample count (1 for compute), the vertex
// layouts its description points at, and the layouts derived from its shaders
// by group (empty when the script gave its own layouts).
struct ScriptedPipeline {
  rcp<ore::Pipeline> pipeline;
  uint32_t sampleCount = 1;
  std::vector<ore::VertexLayout> vertexLayouts;
  std::vector<ore::VertexAttribute> attributes;
  std::vector<rcp<ore::BindGroupLayout>> derivedLayouts;
  GpuCharge charge;
};

struct ScriptedBindGroupLayout {
  rcp<ore::BindGroupLayout> layout;
  GpuCharge charge;
};

// A ray scene and the meshes it was made with, which its instances name by position.
struct ScriptedRayScene {
  rcp<ore::RayScene> scene;
  std::vector<rcp<ore::RayMesh>> meshes;
  GpuCharge charge;
};

struct ScriptedBindGroup {
  rcp<ore::BindGroup> group;
  GpuCharge charge;
};

ScriptedGPUTextureView* pushTextureView(lua_State* L, rcp<ore::TextureView> view, GpuCharge charge);
// `Image:view()`: a `GPUTextureView` of the image's texture, whose view the image keeps.
int imageView(lua_State* L);

// The script's GPU device: the factory's, else the render context's; null when none.
ore::Context* scriptGpuContext(lua_State* L);
// The device, or "GPU context not initialized".
ore::Context* checkGpuContext(lua_State* L);
// The refused pipelines already reported in the frame being recorded; null when no frame is recorded.
RefusedPipelineLog* refusedPipelineLog(lua_State* L);

// Takes `bytes` of one new object from the VM's budget, collecting garbage once
// when it is spent; a refusal raises "<operation>: <reason>".
GpuCharge chargeGpu(lua_State* L, const char* operation, uint64_t bytes);

// Raises "<operation>: <last error>", or `fallback` when the device gave no reason.
[[noreturn]] void raiseRefusal(lua_State* L, ore::Context* gpu, const char* operation, const char* fallback);
// Raises a validator's text, cut to 255 bytes.
[[noreturn]] void raiseText(lua_State* L, const std::string& text);

// Fields of the argument table at `index`: absent or of another type gives the default.
double numberField(lua_State* L, int index, const char* key, double fallback);
uint32_t u32Field(lua_State* L, int index, const char* key, uint32_t fallback);
// A number argument truncated to u32 (its low 32 bits), else the fallback.
uint32_t u32Argument(lua_State* L, int index, uint32_t fallback);
// The string field, or null when it is absent or not a string.
const char* stringField(lua_State* L, int index, const char* key);
bool trueField(lua_State* L, int index, const char* key);

// Script words of the enumerations; an unknown word raises the enumeration's message.
ore::TextureFormat checkTextureFormat(lua_State* L, const char* name);
ore::TextureType checkTextureType(lua_State* L, const char* name);
ore::Filter checkFilter(lua_State* L, const char* name);
ore::WrapMode checkWrapMode(lua_State* L, const char* name);
ore::CompareFunction checkCompareFunction(lua_State* L, const char* name);
ore::BlendFactor checkBlendFactor(lua_State* L, const char* name);
ore::BlendOp checkBlendOp(lua_State* L, const char* name);
ore::StencilOp checkStencilOp(lua_State* L, const char* name);
ore::VertexFormat checkVertexFormat(lua_State* L, const char* name);
ore::CullMode checkCullMode(lua_State* L, const char* name);
ore::FaceWinding checkFaceWinding(lua_State* L, const char* name);
ore::PrimitiveTopology checkTopology(lua_State* L, const char* name);
// "all"/"rgba" 15, ""/"none" 0, else letters r, g, b, a in either case.
uint8_t checkColorWriteMask(lua_State* L, const char* text);
// The word a `format` field gives back: formats without one of their own read "rgba8unorm".
const char* reportedFormatName(ore::TextureFormat format);

// The features a script sees: the device's, with the granted half-float and
// HDR target features counted where the device offers them.
bool grantedHalfFloat(lua_State* L, const ore::Features& features);
bool grantedHdrTarget(lua_State* L, const ore::Features& features);

// Render passes (Part of `GPUCanvas` and `GPUTarget`): `receiver` names the type
// in messages; without a default view a colour attachment must name one, or,
// when `tolerateMissing`, the pass is inert.
int beginRenderPass(lua_State* L, const char* receiver, ore::TextureView* defaultView, bool tolerateMissing);
// "<receiver>:beginRenderPass() requires ..." unless the device records.
void checkRecordingDevice(lua_State* L, const char* receiver);

// The render context of a context call: the scripting context's, else the factory's.
gpu::RenderContext* callRenderContext(lua_State* L);
// The factory's canvas host, when the factory records canvases.
CanvasHost* canvasHostOf(lua_State* L);
// A canvas value's `width` or `height`: its canvas's, else the size still pending.
uint32_t canvasSide(const gpu::RenderCanvas* canvas, bool width, uint32_t pendingWidth, uint32_t pendingHeight);
// The image through which 2D drawing samples a canvas: the host's, else the canvas's own.
rcp<RenderImage> canvasImageOf(lua_State* L, gpu::RenderCanvas* canvas);

// A canvas for scripts: the canvas host's when there is one, else a backed
// canvas on the scripting context's render context, else one backed at replay.
rcp<gpu::RenderCanvas> makeScriptRenderCanvas(gpu::RenderContext* renderContext, ScriptingContext* context,
                                              uint32_t width, uint32_t height, uint8_t formatKind);
int contextGpuCanvas(lua_State* L);
int contextCanvas(lua_State* L);
// Ends the frames of the `Canvas` values begun from serial `first` on, in the
// order they began; true when there was one.
bool endCanvasFramesFrom(lua_State* L, ScriptingContext* context, uint64_t first);
int contextGpuTarget(lua_State* L);

// The file's shader asset whose path ("folder/name", or the name) matches the
// name best (the first of equal scores), or null.
ShaderAsset* findShaderAsset(File* file, const ScriptResourceName& name);
// Fills `list` with the asset's entries, their modules made on the script's
// device for its backend kind; false (and an empty list) when there is no
// device or asset, the asset has no usable section, or a module is refused.
bool buildShaderEntryPoints(lua_State* L, const ShaderAsset* asset, std::vector<ShaderEntryPoint>* list);
// Releases a registry reference a record holds (not while the state closes) and zeroes it.
void releaseRef(lua_State* L, int& ref);
// The global table `name` with its one function `new`.
void registerGlobal(lua_State* L, const char* name, lua_CFunction make);
int openGpuLibrary(lua_State* L);
int openGpuShaderType(lua_State* L);
int openGpuResources(lua_State* L);
int openGpuPipelineTypes(lua_State* L);
int openGpuRayTypes(lua_State* L);
int openGpuCanvasTypes(lua_State* L);
int open2DCanvasType(lua_State* L);
int openGpuPassTypes(lua_State* L);
}  // namespace rive::lua
