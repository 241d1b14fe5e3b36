/*
 * Creates the Direct3D 11 shader objects and input layouts that draws are made with. The
 * constructor builds the fixed gradient, tessellation and feather atlas stages at once from
 * embedded bytecode. The stages for draws are made on request from compiled blobs, where the draw
 * type alone decides the input layout, and a vertex and a pixel stage are then joined into a
 * pipeline that shares ownership of both. The buffer slots named in the layouts must match those
 * that the render context binds.
 */
#include "rive/renderer/d3d11/d3d11_pipeline_manager.hpp"

#include "fixed_shaders.hpp"
#include "rive/renderer/d3d/d3d_check.hpp"

#include <iterator>

namespace rive::gpu {

namespace {

struct InstanceAttribute {
  uint8_t formatKind;
  uint32_t location;
  uint32_t offset;
  const char* semantic;
};

// Indices into the format table of instanceAttributeFormat: entry 3 is R32G32B32A32_FLOAT and
// entry 16 is R32_UINT.
constexpr uint8_t kFloat4 = 3, kUint = 16;

// The per-instance records of image rectangles (128 bytes) and image meshes (80 bytes).
constexpr InstanceAttribute kImageRectInstance[] = {
    {kFloat4, 2, 0, "AC"},   {kFloat4, 3, 16, "UB"},  {kFloat4, 4, 32, "PB"},   {kUint, 5, 48, "BC"},
    {kUint, 6, 52, "CC"},    {kUint, 7, 56, "DC"},    {kUint, 8, 60, "MC"},     {kFloat4, 9, 64, "TD"},
    {kFloat4, 10, 80, "UD"}, {kFloat4, 11, 96, "HD"}, {kFloat4, 12, 112, "WC"},
};
// The fields are packed without gaps, so appending them in this order gives the listed offsets:
// three times 16 bytes, then four times 4, puts the last field at 64, and 64 + 16 = 80 bytes in
// all.
constexpr InstanceAttribute kImageMeshInstance[] = {
    {kFloat4, 2, 0, "AC"}, {kFloat4, 3, 16, "UB"}, {kFloat4, 4, 32, "PB"}, {kUint, 5, 48, "BC"},
    {kUint, 6, 52, "CC"},  {kUint, 7, 56, "DC"},   {kUint, 8, 60, "MC"},   {kFloat4, 9, 64, "IC"},
};
// Image rectangles and image meshes share this slot, so the render context binds the matching
// buffer when the draw type changes between them.
constexpr UINT kInstanceSlot = 5;

D3D11_INPUT_ELEMENT_DESC perVertex(const char* semantic, DXGI_FORMAT format, UINT slot, UINT offset) {
  return {semantic, 0, format, slot, offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
}

template <size_t N>
void appendInstanceAttributes(std::vector<D3D11_INPUT_ELEMENT_DESC>& out, const InstanceAttribute (&attributes)[N]) {
  // The step rate of 1 moves to the next record after each instance. The order of the table
  // matters, because D3D11_APPEND_ALIGNED_ELEMENT places an element directly after the previous
  // one in the same slot.
  for (const InstanceAttribute& a : attributes)
    out.push_back({a.semantic, 0, instanceAttributeFormat(a.formatKind), kInstanceSlot, D3D11_APPEND_ALIGNED_ELEMENT,
                   D3D11_INPUT_PER_INSTANCE_DATA, 1});
}

}  // namespace

DXGI_FORMAT instanceAttributeFormat(uint8_t formatKind) {
  // The position in this table is the format's number, so an entry may be added at the end but not
  // inserted or moved without changing the constants that index it.
  static constexpr DXGI_FORMAT kFormats[] = {
      DXGI_FORMAT_R32_FLOAT,          DXGI_FORMAT_R32G32_FLOAT,      DXGI_FORMAT_R32G32B32_FLOAT,
      DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R8G8B8A8_UINT,     DXGI_FORMAT_R8G8B8A8_SINT,
      DXGI_FORMAT_R8G8B8A8_UNORM,     DXGI_FORMAT_R8G8B8A8_SNORM,    DXGI_FORMAT_R16G16_UINT,
      DXGI_FORMAT_R16G16_SINT,        DXGI_FORMAT_R16G16_UNORM,      DXGI_FORMAT_R16G16_SNORM,
      DXGI_FORMAT_R16G16B16A16_UINT,  DXGI_FORMAT_R16G16B16A16_SINT, DXGI_FORMAT_R16G16_FLOAT,
      DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R32_UINT,
  };
  if (formatKind < std::size(kFormats)) return kFormats[formatKind];
  unreachable("render_context_d3d_impl", __LINE__);
  return DXGI_FORMAT_UNKNOWN;
}

std::vector<D3D11_INPUT_ELEMENT_DESC> drawInputLayout(uint8_t drawType) {
  // Slots 0 to 2 are the patch, triangle and image rectangle vertices that the flush binds
  // together; slots 3 and 4 are an image mesh's own two buffers. Types that reach the default case
  // get an empty list, and makeVertexShader then creates no layout.
  std::vector<D3D11_INPUT_ELEMENT_DESC> layout;
  switch (drawType) {
    case 0:
    case 1:
    case 2:
      layout.push_back(perVertex("YB", DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT));
      layout.push_back(perVertex("ZB", DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT));
      break;
    case 3:
    case 4:
    case 22:
      // Type 22 draws from the same triangle vertex buffer as types 3 and 4, hence the shared
      // layout.
      layout.push_back(perVertex("LB", DXGI_FORMAT_R32G32B32_FLOAT, 1, 0));
      break;
    case 5:
      layout.push_back(perVertex("HC", DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 0));
      appendInstanceAttributes(layout, kImageRectInstance);
      break;
    case 6:
      // The two elements lie in different slots, so appending gives each of them offset 0.
      layout.push_back(perVertex("PC", DXGI_FORMAT_R32G32_FLOAT, 3, D3D11_APPEND_ALIGNED_ELEMENT));
      layout.push_back(perVertex("QC", DXGI_FORMAT_R32G32_FLOAT, 4, D3D11_APPEND_ALIGNED_ELEMENT));
      appendInstanceAttributes(layout, kImageMeshInstance);
      break;
    case 23:
      // drawBatch returns for type 23 before it asks for a pipeline, so that path does not lead
      // here.
      unreachable("render_context_d3d_impl", __LINE__);
      break;
    default:
      break;  // the msaa patch draws read no vertex buffer
  }
  return layout;
}

D3D11PipelineManager::D3D11PipelineManager(Microsoft::WRL::ComPtr<ID3D11DeviceContext> context,
                                           Microsoft::WRL::ComPtr<ID3D11Device> device,
                                           const D3DBackendCapabilities& capabilities, uint32_t shaderCompilationMode)
    : D3DPipelineManager(ShaderCompilationMode(shaderCompilationMode), std::move(device), capabilities, "vs_5_0",
                         "ps_5_0"),
      m_context(std::move(context)) {
  // One gradient span is one instance of a four-vertex strip, so its 16 bytes advance per
  // instance. The accessor is written this->device() because the parameter of the same name hides
  // it and has already been moved from.
  D3D11_INPUT_ELEMENT_DESC spanDesc = {"KC", 0, DXGI_FORMAT_R32G32B32A32_UINT, 0, 0, D3D11_INPUT_PER_INSTANCE_DATA, 1};
  checkD3D(this->device()->CreateInputLayout(&spanDesc, 1, shader::grad::vert::g_main,
                                             std::size(shader::grad::vert::g_main), &m_colorRampLayout));
  checkD3D(this->device()->CreateVertexShader(shader::grad::vert::g_main, std::size(shader::grad::vert::g_main),
                                              nullptr, &m_colorRampVertexShader));
  checkD3D(this->device()->CreatePixelShader(shader::grad::frag::g_main, std::size(shader::grad::frag::g_main), nullptr,
                                             &m_colorRampPixelShader));

  // Four elements of 16 bytes make a 64-byte record for each tessellation span, again read once
  // per instance.
  D3D11_INPUT_ELEMENT_DESC attribsDesc[] = {
      {"QD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_INSTANCE_DATA, 1},
      {"RD", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_INSTANCE_DATA, 1},
      {"UC", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_INSTANCE_DATA, 1},
      {"XB", 0, DXGI_FORMAT_R32G32B32A32_UINT, 0, D3D11_APPEND_ALIGNED_ELEMENT, D3D11_INPUT_PER_INSTANCE_DATA, 1},
  };
  checkD3D(this->device()->CreateInputLayout(attribsDesc, std::size(attribsDesc), shader::tess::vert::g_main,
                                             std::size(shader::tess::vert::g_main), &m_tessellateLayout));
  checkD3D(this->device()->CreateVertexShader(shader::tess::vert::g_main, std::size(shader::tess::vert::g_main),
                                              nullptr, &m_tessellateVertexShader));
  checkD3D(this->device()->CreatePixelShader(shader::tess::frag::g_main, std::size(shader::tess::frag::g_main), nullptr,
                                             &m_tessellatePixelShader));

  // The same two elements as draw types 0 to 2, since the atlas draws the same patch vertices from
  // slot 0.
  D3D11_INPUT_ELEMENT_DESC layoutDesc[2] = {
      perVertex("YB", DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT),
      perVertex("ZB", DXGI_FORMAT_R32G32B32A32_FLOAT, 0, D3D11_APPEND_ALIGNED_ELEMENT),
  };
  checkD3D(this->device()->CreateInputLayout(layoutDesc, 2, shader::atlas::vert::g_main,
                                             std::size(shader::atlas::vert::g_main), &m_featherAtlasLayout));
  checkD3D(this->device()->CreateVertexShader(shader::atlas::vert::g_main, std::size(shader::atlas::vert::g_main),
                                              nullptr, &m_featherAtlasVertexShader));
  checkD3D(this->device()->CreatePixelShader(shader::atlas::fill::g_main, std::size(shader::atlas::fill::g_main),
                                             nullptr, &m_featherAtlasFillPixelShader));
  checkD3D(this->device()->CreatePixelShader(shader::atlas::stroke::g_main, std::size(shader::atlas::stroke::g_main),
                                             nullptr, &m_featherAtlasStrokePixelShader));
}

// The worker is stopped here, while this class's members still exist; by the time a base
// destructor runs they are already gone.
D3D11PipelineManager::~D3D11PipelineManager() { stopWorker(); }

std::unique_ptr<D3D11PixelShader> D3D11PipelineManager::makePixelShader(ID3DBlob* blob) {
  auto result = std::make_unique<D3D11PixelShader>();
  checkD3D(device()->CreatePixelShader(blob->GetBufferPointer(), blob->GetBufferSize(), nullptr, &result->shader));
  return result;
}

std::unique_ptr<D3D11VertexShader> D3D11PipelineManager::makeVertexShader(uint8_t drawType, ID3DBlob* blob) {
  auto result = std::make_unique<D3D11VertexShader>();
  std::vector<D3D11_INPUT_ELEMENT_DESC> layoutDesc = drawInputLayout(drawType);
  if (!layoutDesc.empty()) {
    // Direct3D checks the layout against the input signature in the shader's bytecode, so the
    // layout has to be made from the same blob as the shader. With no vertex inputs the layout
    // stays null, which the input assembler accepts.
    checkD3D(device()->CreateInputLayout(layoutDesc.data(), layoutDesc.size(), blob->GetBufferPointer(),
                                         blob->GetBufferSize(), &result->layout));
  }
  checkD3D(device()->CreateVertexShader(blob->GetBufferPointer(), blob->GetBufferSize(), nullptr, &result->shader));
  return result;
}

std::unique_ptr<D3D11DrawPipeline> D3D11PipelineManager::linkPipeline(const PipelineRequest&,
                                                                      const D3D11VertexShader& vertexShader,
                                                                      const D3D11PixelShader& pixelShader,
                                                                      const PlatformFeatures*) {
  auto pipeline = std::make_unique<D3D11DrawPipeline>();
  // Copying the pointers adds references, so the pipeline stays valid even if the two stage
  // objects are destroyed first.
  pipeline->layout = vertexShader.layout;
  pipeline->vertexShader = vertexShader.shader;
  pipeline->pixelShader = pixelShader.shader;
  return pipeline;
}

}  // namespace rive::gpu
