// The plain data of the GPU resource interface that scripts drive: its
// enumerations (the numbers are those of the command streams; the words are
// those that scripts write), the capability record, the pipeline descriptor and
// the descriptors of the make operations.
#pragma once

#include <cstdint>

namespace rive::ore {

class Buffer;
class Texture;
class TextureView;
class Sampler;
class ShaderModule;
class BindGroupLayout;

enum class BufferUsage : uint8_t { vertex = 0, index = 1, uniform = 2, storage = 4 };
enum class Filter : uint8_t { nearest = 0, linear = 1 };
enum class WrapMode : uint8_t { repeat = 0, mirrorRepeat = 1, clampToEdge = 2 };

enum class TextureFormat : uint8_t {
  r8unorm = 0,
  rg8unorm = 1,
  rgba8unorm = 2,
  rgba8snorm = 3,
  bgra8unorm = 4,
  rgba16float = 5,
  rg16float = 6,
  r16float = 7,
  rgba32float = 8,
  rg32float = 9,
  r32float = 10,
  rgb10a2unorm = 11,
  rg11b10ufloat = 12,
  depth16unorm = 13,
  depth24plusStencil8 = 14,
  depth32float = 15,
  depth32floatStencil8 = 16,
  bc1RgbaUnorm = 17,
  bc3RgbaUnorm = 18,
  bc7RgbaUnorm = 19,
  etc2Rgb8unorm = 20,
  etc2Rgba8unorm = 21,
  astc4x4Unorm = 22,
  astc6x6Unorm = 23,
  astc8x8Unorm = 24,
  rgba16unorm = 25,
};
// The script's word for a format ("rgba8unorm"), "?" past the table.
const char* textureFormatName(TextureFormat format);
// Bytes per texel of the uncompressed formats; 0 for the block formats.
uint32_t texelSize(TextureFormat format);
inline bool isDepthFormat(TextureFormat f) {
  return f >= TextureFormat::depth16unorm && f <= TextureFormat::depth32floatStencil8;
}
inline bool hasStencil(TextureFormat f) {
  return f == TextureFormat::depth24plusStencil8 || f == TextureFormat::depth32floatStencil8;
}

enum class TextureType : uint8_t { d2 = 0, cube = 1, d3 = 2, d2Array = 3 };
// Dimensions of views and layout entries (not of the binding table, which numbers them apart).
enum class ViewDimension : uint8_t { d2 = 0, cube = 1, d3 = 2, d2Array = 3, cubeArray = 4 };
enum class TextureAspect : uint8_t { all = 0, depthOnly = 1, stencilOnly = 2 };

enum class CompareFunction : uint8_t {
  none = 0,
  never = 1,
  less = 2,
  equal = 3,
  lessEqual = 4,
  greater = 5,
  notEqual = 6,
  greaterEqual = 7,
  always = 8,
};

enum class BlendFactor : uint8_t {
  zero = 0,
  one = 1,
  src = 2,
  oneMinusSrc = 3,
  srcAlpha = 4,
  oneMinusSrcAlpha = 5,
  dst = 6,
  oneMinusDst = 7,
  dstAlpha = 8,
  oneMinusDstAlpha = 9,
  srcAlphaSaturated = 10,
  constant = 11,
  oneMinusConstant = 12,
};
enum class BlendOp : uint8_t { add = 0, subtract = 1, reverseSubtract = 2, min = 3, max = 4 };
enum class StencilOp : uint8_t {
  keep = 0,
  zero = 1,
  replace = 2,
  incrementClamp = 3,
  decrementClamp = 4,
  invert = 5,
  incrementWrap = 6,
  decrementWrap = 7,
};
enum class VertexFormat : uint8_t {
  float32 = 0,
  float32x2 = 1,
  float32x3 = 2,
  float32x4 = 3,
  uint8x4 = 4,
  sint8x4 = 5,
  unorm8x4 = 6,
  snorm8x4 = 7,
  uint16x2 = 8,
  sint16x2 = 9,
  unorm16x2 = 10,
  snorm16x2 = 11,
  uint16x4 = 12,
  sint16x4 = 13,
  float16x2 = 14,
  float16x4 = 15,
  uint32 = 16,
};
enum class PrimitiveTopology : uint8_t {
  pointList = 0,
  lineList = 1,
  lineStrip = 2,
  triangleList = 3,
  triangleStrip = 4
};
enum class CullMode : uint8_t { none = 0, front = 1, back = 2 };
enum class FaceWinding : uint8_t { cw = 0, ccw = 1 };
enum class IndexFormat : uint8_t { uint16 = 1, uint32 = 2 };
enum class LoadOp : uint8_t { clear = 0, load = 1 };
enum class StoreOp : uint8_t { store = 0, discard = 1 };
// The stage of a shader module's code.
enum class ShaderStage : uint8_t { vertex = 1, fragment = 2, compute = 3 };

// Binding kinds, shared by binding tables and layout entries.
enum class BindingKind : uint8_t {
  uniformBuffer = 0,
  storageBufferRO = 1,
  storageBufferRW = 2,
  sampledTexture = 3,
  storageTexture = 4,
  sampler = 5,
  comparisonSampler = 6,
};
// Stage bits of binding tables (stage masks) and layout entries (visibility).
constexpr uint8_t kStageVertex = 1, kStageFragment = 2, kStageCompute = 4;
// The sample types of layout entries.
enum class SampleType : uint8_t { float_ = 0, unfilterableFloat = 1, depth = 2, sint = 3, uint = 4 };

constexpr uint32_t kMaxBindGroups = 4;
constexpr uint32_t kMaxColorAttachments = 4;
constexpr uint32_t kMaxVertexLayouts = 8;
constexpr uint32_t kMaxDynamicOffsets = 8;

// What a device offers scripts, and the allowances by which it accepts more
// than WebGPU (float32Filterable ... equivalentLayoutsAccepted).
struct Features {
  bool rayQueries = false;
  bool colorBufferFloat = false;
  bool colorBufferHalfFloat = false;
  bool hdrTarget = false;
  bool perTargetBlend = false;
  bool perTargetWriteMask = false;
  bool reservedCapability = false;
  bool drawBaseInstance = false;
  bool depthBiasClamp = false;
  bool anisotropicFiltering = false;
  bool texture3D = false;
  bool textureArrays = false;
  bool computeShaders = false;
  bool storageBuffers = false;
  bool bc = false;
  bool etc2 = false;
  bool astc = false;
  uint32_t maxColorAttachments = 4;
  uint32_t maxTextureSize2D = 4096;
  uint32_t maxTextureSizeCube = 4096;
  uint32_t maxTextureSize3D = 256;
  uint32_t maxUniformBufferSize = 16384;
  uint32_t minUniformBufferOffsetAlignment = 256;
  uint32_t maxVertexAttributes = 16;
  uint32_t maxSamplers = 16;
  uint32_t maxUniformBuffersPerStage = 12;
  uint32_t maxStorageBuffersPerStage = 8;
  uint32_t maxSampledTexturesPerStage = 16;
  uint32_t maxStorageTexturesPerStage = 4;
  uint32_t maxSamplersPerStage = 16;
  uint32_t maxReadOnlyResourcesPerStage = 0;  // 0: no limit
  uint32_t maxWritableResourcesPerStage = 0;  // 0: no limit
  uint32_t maxDynamicUniformBuffersPerPipeline = 8;
  bool sharedRegisterSpace = false;
  bool float32Filterable = false;
  bool depthSamplerFiltering = false;
  bool emptyEntriesAllowed = false;
  bool emptyStorageEntriesAllowed = false;
  bool undeclaredEntriesIgnored = false;
  bool shortUniformBindingsAllowed = false;
  bool equivalentLayoutsAccepted = false;
  uint32_t maxSamples = 4;
  bool colorBufferHalfFloatOffered = false;
  bool hdrTargetOffered = false;

  // The device accepts something that WebGPU refuses.
  bool hasAllowances() const {
    return float32Filterable || depthSamplerFiltering || emptyEntriesAllowed || emptyStorageEntriesAllowed ||
           undeclaredEntriesIgnored || shortUniformBindingsAllowed || equivalentLayoutsAccepted;
  }
};

// The per-stage limits that pipeline checks count against: the Features
// fields from maxUniformBuffersPerStage to sharedRegisterSpace.
struct StageLimits {
  uint32_t maxUniformBuffersPerStage = 12;
  uint32_t maxStorageBuffersPerStage = 8;
  uint32_t maxSampledTexturesPerStage = 16;
  uint32_t maxStorageTexturesPerStage = 4;
  uint32_t maxSamplersPerStage = 16;
  uint32_t maxReadOnlyResourcesPerStage = 0;
  uint32_t maxWritableResourcesPerStage = 0;
  uint32_t maxDynamicUniformBuffersPerPipeline = 8;
  bool sharedRegisterSpace = false;

  static StageLimits of(const Features& f) {
    return {f.maxUniformBuffersPerStage,    f.maxStorageBuffersPerStage,
            f.maxSampledTexturesPerStage,   f.maxStorageTexturesPerStage,
            f.maxSamplersPerStage,          f.maxReadOnlyResourcesPerStage,
            f.maxWritableResourcesPerStage, f.maxDynamicUniformBuffersPerPipeline,
            f.sharedRegisterSpace};
  }
  // The limits are WebGPU's own (the refusals then name "WebGPU").
  bool isWebGPU() const {
    return maxUniformBuffersPerStage == 12 && maxStorageBuffersPerStage == 8 && maxSampledTexturesPerStage == 16 &&
           maxStorageTexturesPerStage == 4 && maxSamplersPerStage == maxSampledTexturesPerStage &&
           maxReadOnlyResourcesPerStage == 0 && maxWritableResourcesPerStage == 0 &&
           maxDynamicUniformBuffersPerPipeline == maxStorageBuffersPerStage && !sharedRegisterSpace;
  }
};

struct VertexAttribute {
  uint32_t offset = 0;
  uint32_t shaderSlot = 0;
  VertexFormat format = VertexFormat::float32x4;
};

struct VertexLayout {
  uint32_t stride = 0;
  uint8_t stepMode = 0;  // 0 per vertex, 1 per instance
  const VertexAttribute* attributes = nullptr;
  uint32_t attributeCount = 0;
};

// Nine bytes, as the command streams carry them.
struct ColorTarget {
  TextureFormat format = TextureFormat::bgra8unorm;
  uint8_t blendEnabled = 0;
  BlendFactor srcColor = BlendFactor::one;
  BlendFactor dstColor = BlendFactor::zero;
  BlendOp colorOp = BlendOp::add;
  BlendFactor srcAlpha = BlendFactor::one;
  BlendFactor dstAlpha = BlendFactor::zero;
  BlendOp alphaOp = BlendOp::add;
  uint8_t writeMask = 15;  // 1 r, 2 g, 4 b, 8 a
};
static_assert(sizeof(ColorTarget) == 9);

struct StencilFace {
  CompareFunction compare = CompareFunction::always;
  StencilOp failOp = StencilOp::keep;
  StencilOp depthFailOp = StencilOp::keep;
  StencilOp passOp = StencilOp::keep;

  // A face that compares or writes anything.
  bool active() const {
    return compare != CompareFunction::always || failOp != StencilOp::keep || depthFailOp != StencilOp::keep ||
           passOp != StencilOp::keep;
  }
};

struct PipelineDesc {
  ShaderModule* vertexModule = nullptr;
  const char* vertexEntry = "vs_main";
  ShaderModule* fragmentModule = nullptr;
  const char* fragmentEntry = "fs_main";
  const VertexLayout* vertexLayouts = nullptr;
  uint32_t vertexLayoutCount = 0;
  PrimitiveTopology topology = PrimitiveTopology::triangleList;
  uint8_t reserved0 = 0;
  CullMode cullMode = CullMode::none;
  FaceWinding winding = FaceWinding::ccw;
  ColorTarget colorTargets[kMaxColorAttachments];
  uint32_t colorTargetCount = 1;
  // rgba8unorm (the default) stands for "no depth-stencil state".
  TextureFormat depthStencilFormat = TextureFormat::rgba8unorm;
  CompareFunction depthCompare = CompareFunction::always;
  uint8_t depthWrite = 0;
  uint8_t reserved1 = 0;
  int32_t depthBias = 0;
  float depthBiasSlopeScale = 0;
  float depthBiasClamp = 0;
  StencilFace stencilFront;
  StencilFace stencilBack;
  uint8_t stencilReadMask = 255;
  uint8_t stencilWriteMask = 255;
  uint32_t sampleCount = 1;
  BindGroupLayout* const* bindGroupLayouts = nullptr;
  uint32_t bindGroupLayoutCount = 0;  // at most 4 are used
  const char* label = nullptr;

  bool hasDepthStencil() const { return depthStencilFormat != TextureFormat::rgba8unorm; }
  // The native depth and stencil enables.
  bool depthEnabled() const { return depthCompare != CompareFunction::always || depthWrite; }
  bool stencilEnabled() const { return stencilFront.active() || stencilBack.active(); }
};

struct ComputePipelineDesc {
  ShaderModule* module = nullptr;
  const char* entryPoint = nullptr;  // null: "cs_main"
  BindGroupLayout* const* bindGroupLayouts = nullptr;
  uint32_t bindGroupLayoutCount = 0;
  const char* label = nullptr;
};

struct BufferDesc {
  BufferUsage usage = BufferUsage::vertex;
  uint32_t size = 0;
  const void* data = nullptr;
  bool immutable = false;
  const char* label = nullptr;
};

struct TextureDesc {
  uint32_t width = 1;
  uint32_t height = 1;
  uint32_t depthOrArrayLayers = 1;
  TextureFormat format = TextureFormat::rgba8unorm;
  TextureType type = TextureType::d2;
  bool renderable = false;
  uint32_t mipLevelCount = 1;
  uint32_t sampleCount = 1;
  const char* label = nullptr;
};

struct TextureViewDesc {
  Texture* texture = nullptr;
  ViewDimension dimension = ViewDimension::d2;
  TextureAspect aspect = TextureAspect::all;
  uint32_t baseMipLevel = 0;
  uint32_t mipLevelCount = 0;  // 0: the rest
  uint32_t baseArrayLayer = 0;
  uint32_t arrayLayerCount = 0;  // 0: the rest
};

struct SamplerDesc {
  Filter minFilter = Filter::nearest;
  Filter magFilter = Filter::nearest;
  Filter mipmapFilter = Filter::nearest;
  WrapMode wrapU = WrapMode::clampToEdge;
  WrapMode wrapV = WrapMode::clampToEdge;
  WrapMode wrapW = WrapMode::clampToEdge;
  CompareFunction compare = CompareFunction::none;
  float minLod = 0;
  float maxLod = 32;
  uint32_t maxAnisotropy = 1;
  const char* label = nullptr;
};

// Compiled code (or source) and the blobs that describe its bindings.
struct ShaderModuleDesc {
  ShaderStage stage = ShaderStage::vertex;
  const char* source = nullptr;  // HLSL on the Direct3D contexts
  uint32_t sourceSize = 0;       // 0: up to the terminator
  const uint8_t* code = nullptr;
  uint32_t codeSize = 0;
  const char* entryPoint = nullptr;
  const uint8_t* bindingTable = nullptr;
  uint32_t bindingTableSize = 0;
  const uint8_t* pairs = nullptr;  // texture-sampler pairs, 4 bytes each
  uint32_t pairsSize = 0;
  const uint8_t* reflection = nullptr;
  uint32_t reflectionSize = 0;
  const uint8_t* bindingNames = nullptr;
  uint32_t bindingNamesSize = 0;
  const char* label = nullptr;
};

struct BufferBinding {
  uint32_t binding = 0;
  Buffer* buffer = nullptr;
  uint32_t offset = 0;
  uint32_t size = 0;  // 0: to the end of the buffer
};
struct TextureBinding {
  uint32_t binding = 0;
  TextureView* view = nullptr;
};
struct SamplerBinding {
  uint32_t binding = 0;
  Sampler* sampler = nullptr;
};

struct BindGroupDesc {
  BindGroupLayout* layout = nullptr;
  const BufferBinding* uniformBuffers = nullptr;
  uint32_t uniformBufferCount = 0;
  const TextureBinding* textures = nullptr;
  uint32_t textureCount = 0;
  const SamplerBinding* samplers = nullptr;
  uint32_t samplerCount = 0;
  const BufferBinding* storageBuffers = nullptr;
  uint32_t storageBufferCount = 0;
  const char* label = nullptr;
};

struct ColorAttachment {
  TextureView* view = nullptr;
  TextureView* resolveView = nullptr;
  LoadOp loadOp = LoadOp::clear;
  StoreOp storeOp = StoreOp::store;
  float clearColor[4] = {0, 0, 0, 0};
};

struct DepthAttachment {
  TextureView* view = nullptr;
  LoadOp depthLoadOp = LoadOp::clear;
  StoreOp depthStoreOp = StoreOp::store;
  float depthClearValue = 1;
  LoadOp stencilLoadOp = LoadOp::clear;
  StoreOp stencilStoreOp = StoreOp::discard;  // stencil is rarely read after its pass
  uint32_t stencilClearValue = 0;
};

struct RenderPassDesc {
  ColorAttachment colorAttachments[kMaxColorAttachments];
  uint32_t colorAttachmentCount = 0;
  const DepthAttachment* depthAttachment = nullptr;
  const char* label = nullptr;
};

class RayMesh;

// A mesh in buffers of the interface, turned into a bottom-level acceleration structure.
struct RayMeshDesc {
  Buffer* vertexBuffer = nullptr;  // required
  uint32_t vertexStride = 12;      // at least 12
  uint32_t vertexCount = 0;
  uint32_t positionOffset = 0;  // of the three-float position in a vertex
  int32_t normalOffset = -1;    // of a three-float normal; -1 none
  int32_t uvOffset = -1;        // of a two-float uv; -1 none
  Buffer* indexBuffer = nullptr;
  uint8_t indexFormat = 0;  // 0 none, 1 16-bit, any other 32-bit
  uint32_t indexCount = 0;
  bool deforming = false;        // refit after the vertices change
  Buffer* restBuffer = nullptr;  // a CPU-written copy of vertices that the GPU writes
};

struct RaySceneDesc {
  uint32_t maxInstances = 0;
};

// One instance of a scene: the row-major 3 x 4 object-to-world transform of a
// Direct3D 12 instance; an element without a mesh is skipped.
struct RayInstance {
  float transform[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  RayMesh* mesh = nullptr;
  uint32_t instanceId = 0;  // the hit's instance in shaders
  uint32_t mask = 0xFF;     // the low 8 bits are the instance mask
};

// How the Direct3D 12 context learns of the engine's frame: the open command
// list, the fence value the GPU has completed and the one this frame signals.
struct ExternalFrame {
  void* commandList = nullptr;  // ID3D12GraphicsCommandList*
  uint64_t completedFenceValue = 0;
  uint64_t frameFenceValue = 0;
};

}  // namespace rive::ore
