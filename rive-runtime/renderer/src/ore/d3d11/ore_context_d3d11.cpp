// The Direct3D 11 context and its resources: buffers, textures, views (also
// over the renderer's own textures and targets) and samplers.
#include "rive/renderer/ore/d3d11/ore_context_d3d11.hpp"

#include "rive/renderer/d3d/backend_counters.hpp"
#include "rive/renderer/d3d11/render_context_d3d_impl.hpp"
#include "rive/renderer/ore/ore_validation.hpp"
#include "rive/renderer/render_canvas.hpp"

#include <algorithm>
#include <cstring>

namespace rive::ore {

using gpu::BackendCounter;
using Microsoft::WRL::ComPtr;

namespace {

// {429B8C22-9188-4B0C-8742-ACB0BF85C200}, the documented debug-name key.
constexpr GUID kDebugObjectName = {0x429b8c22, 0x9188, 0x4b0c, {0x87, 0x42, 0xac, 0xb0, 0xbf, 0x85, 0xc2, 0x00}};

// Null objects and labels are ignored, so callers pass desc.label unchecked. The length leaves out
// the terminator, as the private data carries its own size.
void setDebugName(ID3D11DeviceChild* object, const char* label) {
  if (object && label) object->SetPrivateData(kDebugObjectName, UINT(strlen(label)), label);
}

// Gives the nearest ore format for a renderer texture. It describes the wrapper alone:
// wrapRiveTexture builds its shader view from the native format, so falling back to rgba8unorm
// does not alter how the texture is sampled.
TextureFormat formatOfImage(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
      return TextureFormat::rgba16float;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
      return TextureFormat::rgba16unorm;
    case DXGI_FORMAT_B8G8R8A8_UNORM:
      return TextureFormat::bgra8unorm;
    default:
      return TextureFormat::rgba8unorm;
  }
}

}  // namespace

// The context holds its own references to the device and the immediate context, which the
// resources made here share.
ContextD3D11::ContextD3D11(ID3D11Device* device, ID3D11DeviceContext* immediate)
    : Context(nullptr), m_device(device), m_immediate(immediate) {}

ContextD3D11::~ContextD3D11() {
  // A pass left open when the context goes still unbinds its targets and resolves.
  // Finishing leaves the list, so it is walked on a copy.
  const std::vector<OpenPass> open = openPasses();
  // finish() is called on the copied entries, so removals from the context's own list do not
  // disturb this loop.
  for (const OpenPass& entry : open) entry.pass->finish();
}

// Fills in the features by constant, apart from float filtering, which is asked of the device. The
// limits are what callers can check against before they create resources.
std::unique_ptr<ContextD3D11> ContextD3D11::makeOnDevice(ID3D11Device* device, ID3D11DeviceContext* immediate) {
  std::unique_ptr<ContextD3D11> context(new ContextD3D11(device, immediate));
  // The result is not tested: on a runtime without the 11.1 interface m_immediate1 stays null, so
  // its users must check it.
  immediate->QueryInterface(__uuidof(ID3D11DeviceContext1),
                            reinterpret_cast<void**>(context->m_immediate1.GetAddressOf()));
  Features& f = context->m_features;
  f.colorBufferFloat = f.perTargetBlend = f.perTargetWriteMask = f.reservedCapability = true;
  f.drawBaseInstance = f.depthBiasClamp = f.anisotropicFiltering = f.texture3D = f.textureArrays = true;
  f.bc = f.colorBufferHalfFloatOffered = true;
  f.depthSamplerFiltering = f.emptyEntriesAllowed = f.emptyStorageEntriesAllowed = true;
  f.undeclaredEntriesIgnored = f.shortUniformBindingsAllowed = f.equivalentLayoutsAccepted = true;
  // These match the refusals below: makeBuffer rejects storage buffers and makeTexture rejects the
  // etc2 and astc formats.
  f.rayQueries = f.computeShaders = f.storageBuffers = f.etc2 = f.astc = false;
  bool filterable = true;
  for (DXGI_FORMAT format : {DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32_FLOAT}) {
    UINT support = 0;
    // The three float formats must all be sampleable for the feature to be on. After the first
    // failure the short circuit skips the remaining queries.
    filterable = filterable && SUCCEEDED(device->CheckFormatSupport(format, &support)) &&
                 (support & D3D11_FORMAT_SUPPORT_SHADER_SAMPLE);
  }
  f.float32Filterable = filterable;
  f.maxColorAttachments = 8;
  f.maxTextureSize2D = f.maxTextureSizeCube = 16384;
  f.maxTextureSize3D = 2048;
  // Direct3D 11 limits a constant buffer to 4096 constants of 16 bytes, which gives 65536.
  f.maxUniformBufferSize = 65536;
  f.maxVertexAttributes = 16;
  f.maxSamplers = 16;
  // Direct3D 11 has 14 constant buffer slots for each shader stage.
  f.maxUniformBuffersPerStage = 14;
  f.maxStorageBuffersPerStage = 8;
  f.maxSampledTexturesPerStage = 128;
  f.maxStorageTexturesPerStage = 8;
  f.maxSamplersPerStage = 16;
  f.maxDynamicUniformBuffersPerPipeline = 14;
  return context;
}

// Creates an immutable buffer, or a dynamic one that update() can map. Failures return null with
// the last error set, and the counters move only on success.
rcp<Buffer> ContextD3D11::makeBuffer(const BufferDesc& desc) {
  if (desc.usage == BufferUsage::storage) {
    setLastError("makeBuffer: storage buffers are not supported on Direct3D 11 (Direct3D 12 only)");
    return nullptr;
  }
  // Direct3D demands initial data for an immutable resource, and it cannot be written afterwards.
  if (desc.immutable && !desc.data) {
    setLastError("makeBuffer: immutable=true requires `data` (the buffer is GPU-only after creation)");
    return nullptr;
  }
  D3D11_BUFFER_DESC native{};
  // Constant buffer widths must be multiples of 16, so a uniform size of 20 becomes 32. Vertex and
  // index buffers keep their exact size.
  native.ByteWidth = desc.usage == BufferUsage::uniform ? (desc.size + 15) & ~15u : desc.size;
  native.Usage = desc.immutable ? D3D11_USAGE_IMMUTABLE : D3D11_USAGE_DYNAMIC;
  native.CPUAccessFlags = desc.immutable ? 0 : D3D11_CPU_ACCESS_WRITE;
  native.BindFlags = desc.usage == BufferUsage::vertex  ? D3D11_BIND_VERTEX_BUFFER
                     : desc.usage == BufferUsage::index ? D3D11_BIND_INDEX_BUFFER
                                                        : D3D11_BIND_CONSTANT_BUFFER;
  // Uniform data is copied into a zeroed block of the rounded width.
  std::vector<uint8_t> padded;
  D3D11_SUBRESOURCE_DATA initial{};
  if (desc.data) {
    initial.pSysMem = desc.data;
    // CreateBuffer reads ByteWidth bytes from the source. With size 20 and width 32 it would read
    // 12 bytes past the caller's data, hence the padded copy.
    if (native.ByteWidth != desc.size) {
      padded.assign(native.ByteWidth, 0);
      memcpy(padded.data(), desc.data, desc.size);
      initial.pSysMem = padded.data();
    }
  }
  ComPtr<ID3D11Buffer> buffer;
  // A 32-bit size rounded past 2^32 wraps to a small width; refuse it as the device would a huge one.
  const HRESULT hr = native.ByteWidth < desc.size
                         ? E_INVALIDARG
                         : m_device->CreateBuffer(&native, desc.data ? &initial : nullptr, &buffer);
  if (FAILED(hr)) {
    setLastError("makeBuffer: CreateBuffer failed (hr=0x%08x, size=%u)", unsigned(hr), desc.size);
    return nullptr;
  }
  setDebugName(buffer.Get(), desc.label);
  gpu::addBackendCounter(BackendCounter::oreBuffersMade);
  // Counts the size asked for, not the rounded width.
  gpu::addBackendCounter(BackendCounter::oreBufferBytes, desc.size);
  return make_rcp<BufferD3D11>(desc, std::move(buffer), m_immediate);
}

BufferD3D11::BufferD3D11(const BufferDesc& desc, ComPtr<ID3D11Buffer> buffer, ComPtr<ID3D11DeviceContext> immediate)
    : Buffer(nullptr, desc.size, desc.usage),
      m_buffer(std::move(buffer)),
      m_immediate(std::move(immediate)),
      m_immutable(desc.immutable) {
  setKindTag(kind::bufferD3D11);
  // The shadow starts as a copy of the initial data, so a later partial update keeps the bytes it
  // does not touch. Without data it stays empty until the first update() fills it with zeros.
  if (!desc.immutable && desc.data)
    m_shadow.assign(static_cast<const uint8_t*>(desc.data), static_cast<const uint8_t*>(desc.data) + desc.size);
}

BufferD3D11::~BufferD3D11() { gpu::addBackendCounter(BackendCounter::oreBuffersDestroyed); }

// Writes a range by way of a shadow copy of the whole buffer. Mapping with discard leaves the old
// contents undefined, so all m_size bytes are written again even for a small change.
void BufferD3D11::update(const void* data, uint32_t length, uint32_t offset) {
  // Bytes past the end are not written: the copy and the map both hold `size` bytes.
  if (!data || offset >= m_size) return;
  // The offset is known to be below m_size, so the subtraction cannot wrap: size 64, offset 48 and
  // length 32 leave 16 bytes.
  length = std::min(length, m_size - offset);
  gpu::addBackendCounter(BackendCounter::oreBufferUpdates);
  gpu::addBackendCounter(BackendCounter::oreBufferUpdateBytes, length);
  if (m_shadow.empty()) m_shadow.assign(m_size, 0);
  // Done before the map, so if mapping fails the bytes are kept and go out with the next partial
  // update that succeeds.
  memcpy(m_shadow.data() + offset, data, length);
  // An immutable buffer cannot be mapped.
  if (m_immutable) return;
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(m_immediate->Map(m_buffer.Get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return;
  const bool whole = offset == 0 && length == m_size;
  // A full update copies straight from the caller, whose bytes equal the shadow by now.
  memcpy(mapped.pData, whole ? data : m_shadow.data(), m_size);
  m_immediate->Unmap(m_buffer.Get(), 0);
}

// Creates a 2D or 3D texture without initial data; contents arrive through TextureD3D11::upload.
// Cubes and arrays are 2D textures with several slices.
rcp<Texture> ContextD3D11::makeTexture(const TextureDesc& desc) {
  const uint32_t f = uint32_t(desc.format);
  // Compares the raw enum values, so this range must move if formats are renumbered. It is refused
  // here because there is no DXGI format to hand to the device.
  if (f >= 20 && f <= 24) {
    setLastError(
        "makeTexture: format %u (etc2*/astc*) has no native D3D11 mapping; software-decode to rgba8unorm before "
        "upload, or feature-gate via Features::etc2 / ::astc",
        f);
    return nullptr;
  }
  const DXGIFormats formats = dxgiFormatsOf(desc.format);
  // Depth textures can also be sampled, so they get both flags whatever desc.renderable says.
  // Color textures become targets on request.
  const UINT bind = isDepthFormat(desc.format)
                        ? D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE
                        : D3D11_BIND_SHADER_RESOURCE | (desc.renderable ? D3D11_BIND_RENDER_TARGET : 0);
  ComPtr<ID3D11Resource> resource;
  HRESULT hr;
  if (desc.type == TextureType::d3) {
    D3D11_TEXTURE3D_DESC d{};
    d.Width = desc.width;
    d.Height = desc.height;
    d.Depth = desc.depthOrArrayLayers;
    d.MipLevels = desc.mipLevelCount;
    // The resource format is kept apart from the view formats, because a depth texture that is
    // also sampled needs a typeless resource with a typed format for each view.
    d.Format = formats.resource;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = bind;
    ComPtr<ID3D11Texture3D> texture;
    hr = m_device->CreateTexture3D(&d, nullptr, &texture);
    resource = texture;
  } else {
    D3D11_TEXTURE2D_DESC d{};
    d.Width = desc.width;
    d.Height = desc.height;
    d.MipLevels = desc.mipLevelCount;
    // A cube is always six slices, so its depthOrArrayLayers is not consulted; a plain 2D texture
    // is one slice.
    d.ArraySize = desc.type == TextureType::cube ? 6 : desc.type == TextureType::d2Array ? desc.depthOrArrayLayers : 1;
    d.Format = formats.resource;
    d.SampleDesc.Count = desc.sampleCount;
    d.Usage = D3D11_USAGE_DEFAULT;
    d.BindFlags = bind;
    // Without this flag the device refuses to make cube views of the texture.
    d.MiscFlags = desc.type == TextureType::cube ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;
    ComPtr<ID3D11Texture2D> texture;
    hr = m_device->CreateTexture2D(&d, nullptr, &texture);
    resource = texture;
  }
  if (FAILED(hr) || !resource) return nullptr;
  if (desc.label) {
    ComPtr<ID3D11DeviceChild> child;
    if (SUCCEEDED(resource.As(&child))) setDebugName(child.Get(), desc.label);
  }
  gpu::addBackendCounter(BackendCounter::oreTexturesMade);
  // Passing true makes the destructor count this texture as destroyed, which pairs with the count
  // made above.
  return make_rcp<TextureD3D11>(desc, std::move(resource), m_immediate, true);
}

// Also used for textures the renderer owns; those pass counted as false, so the made and destroyed
// counters stay in balance.
TextureD3D11::TextureD3D11(const TextureDesc& desc, ComPtr<ID3D11Resource> texture,
                           ComPtr<ID3D11DeviceContext> immediate, bool counted)
    : Texture(nullptr, desc),
      m_texture(std::move(texture)),
      m_immediate(std::move(immediate)),
      m_renderable(desc.renderable),
      m_counted(counted) {
  // The tag is what makeTextureViewBackend asks for before it treats a texture as this type.
  setKindTag(kind::textureD3D11);
}

TextureD3D11::~TextureD3D11() {
  if (m_counted) gpu::addBackendCounter(BackendCounter::oreTexturesDestroyed);
}

// Copies one box of one mip level and layer through the immediate context. Row and slice pitch
// describe the caller's memory, not the texture's.
void TextureD3D11::upload(const TextureUploadDesc& d) {
  uint32_t width = d.width, height = d.height;
  const uint32_t f = uint32_t(m_format);
  // For block formats the box must cover whole blocks, so sizes are rounded up: 5 becomes 8 with
  // blocks of 4, and 7 becomes 12 with blocks of 6. This also lets a mip smaller than a block be
  // uploaded.
  if (f >= 17 && f <= 24) {
    const uint32_t block = m_format == TextureFormat::astc6x6Unorm   ? 6
                           : m_format == TextureFormat::astc8x8Unorm ? 8
                                                                     : 4;
    width = (width + block - 1) / block * block;
    height = (height + block - 1) / block * block;
  }
  D3D11_BOX box{d.x, d.y, d.z, d.x + width, d.y + height, d.z + d.depth};
  // Subresources run through all mips of a layer before the next layer: mip 1 of layer 2 with 4
  // mips is 1 + 2 * 4 = 9.
  const UINT subresource = D3D11CalcSubresource(d.mipLevel, d.layer, m_mipLevelCount);
  m_immediate->UpdateSubresource(m_texture.Get(), subresource, &box, d.data, d.bytesPerRow,
                                 d.bytesPerRow * d.rowsPerImage);
}

TextureViewD3D11::TextureViewD3D11(const TextureViewDesc& desc) : TextureView(nullptr, desc) {
  setKindTag(kind::textureViewD3D11);
}

// Makes the native views that the texture's format and flags permit: a shader view, and either a
// depth view or a render target view. A texture of another kind gives null.
rcp<TextureView> ContextD3D11::makeTextureViewBackend(const TextureViewDesc& desc) {
  auto* texture = ownResource<TextureD3D11>(desc.texture, kind::textureD3D11);
  if (!texture) return nullptr;
  auto view = make_rcp<TextureViewD3D11>(desc);
  const DXGIFormats formats = dxgiFormatsOf(texture->format());
  const bool multisampled = texture->sampleCount() >= 2;
  // A plain 2D view cannot name a slice. A view of layer 3 alone, for instance, must be an array
  // view with a first slice of 3 and a count of 1.
  const bool oneLayerAtZero = desc.arrayLayerCount == 1 && desc.baseArrayLayer == 0;
  ID3D11Resource* resource = texture->native();

  if (formats.shaderView != DXGI_FORMAT_UNKNOWN) {
    D3D11_SHADER_RESOURCE_VIEW_DESC s{};
    s.Format = formats.shaderView;
    auto array2D = [&] {
      s.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DARRAY;
      s.Texture2DArray = {desc.baseMipLevel, desc.mipLevelCount, desc.baseArrayLayer, desc.arrayLayerCount};
    };
    switch (desc.dimension) {
      case ViewDimension::d2:
        if (multisampled) {
          // Multisampled views have no mip or layer fields to fill, as such textures have a single
          // level.
          s.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2DMS;
        } else if (oneLayerAtZero) {
          s.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
          s.Texture2D = {desc.baseMipLevel, desc.mipLevelCount};
        } else {
          array2D();
        }
        break;
      case ViewDimension::cube:
        s.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
        s.TextureCube = {desc.baseMipLevel, desc.mipLevelCount};
        break;
      case ViewDimension::d3:
        s.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
        s.Texture3D = {desc.baseMipLevel, desc.mipLevelCount};
        break;
      case ViewDimension::d2Array:
        array2D();
        break;
      case ViewDimension::cubeArray:
        s.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBEARRAY;
        // Direct3D counts whole cubes here, not faces: 12 layers become 2 cubes. The first layer
        // is still given as a face.
        s.TextureCubeArray = {desc.baseMipLevel, desc.mipLevelCount, desc.baseArrayLayer, desc.arrayLayerCount / 6};
        break;
    }
    m_device->CreateShaderResourceView(resource, &s, &view->m_srv);
  }

  // A depth format gets no render target view, even when the texture was made renderable.
  if (isDepthFormat(texture->format())) {
    D3D11_DEPTH_STENCIL_VIEW_DESC d{};
    d.Format = formats.depth;
    if (multisampled) {
      d.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
    } else if (desc.dimension == ViewDimension::d2Array ||
               (desc.dimension == ViewDimension::d2 && (desc.arrayLayerCount > 1 || desc.baseArrayLayer != 0))) {
      d.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DARRAY;
      d.Texture2DArray = {desc.baseMipLevel, desc.baseArrayLayer, desc.arrayLayerCount};
    } else {
      d.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
      // A target view covers one mip, so only the base level is used and mipLevelCount plays no
      // part.
      d.Texture2D = {desc.baseMipLevel};
    }
    m_device->CreateDepthStencilView(resource, &d, &view->m_dsv);
  } else if (texture->renderable() && formats.renderTarget != DXGI_FORMAT_UNKNOWN) {
    D3D11_RENDER_TARGET_VIEW_DESC r{};
    r.Format = formats.renderTarget;
    auto array2D = [&] {
      r.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
      r.Texture2DArray = {desc.baseMipLevel, desc.baseArrayLayer, desc.arrayLayerCount};
    };
    if (desc.dimension == ViewDimension::d2) {
      if (multisampled) {
        r.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
      } else if (oneLayerAtZero) {
        r.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        r.Texture2D = {desc.baseMipLevel};
      } else {
        array2D();
      }
    } else if (desc.dimension == ViewDimension::d3) {
      r.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE3D;
      // For a 3D texture the layer range selects depth slices: base 4 and count 2 render to slices
      // 4 and 5.
      r.Texture3D = {desc.baseMipLevel, desc.baseArrayLayer, desc.arrayLayerCount};
    } else {
      // Cube faces are rendered to as slices of a 2D array.
      array2D();
    }
    m_device->CreateRenderTargetView(resource, &r, &view->m_rtv);
  }
  return view;
}

// Puts ore objects around a render target the renderer owns, without copying it. Returns null for
// a target that is not a Direct3D one, has no texture, or cannot be given the shader view that was
// asked for.
rcp<TextureView> ContextD3D11::wrapRenderTarget(gpu::RenderTarget* renderTarget, bool sampled) {
  auto* target = dynamic_cast<gpu::RenderTargetD3D*>(renderTarget);
  if (!target || !target->targetTexture()) return nullptr;
  ID3D11Texture2D* native = target->targetTexture();
  D3D11_TEXTURE2D_DESC nd;
  native->GetDesc(&nd);
  TextureDesc td;
  td.width = target->width();
  td.height = target->height();
  // Size comes from the target but format from the native texture, as the target may have been
  // made with any format it supports.
  td.format = textureFormatOfTarget(nd.Format);
  td.renderable = true;
  // The ComPtr adds a reference, so the native texture outlives the wrapper. It is not counted,
  // since this context did not create it.
  auto texture = make_rcp<TextureD3D11>(td, ComPtr<ID3D11Resource>(native), m_immediate, false);
  TextureViewDesc vd;
  vd.texture = texture.get();
  vd.mipLevelCount = vd.arrayLayerCount = 1;
  auto view = make_rcp<TextureViewD3D11>(vd);
  // Reuses the target's own render target view instead of making one.
  view->m_rtv = target->targetRTV();
  if (sampled) {
    // A typeless target is sampled through the typed format its views take.
    D3D11_SHADER_RESOURCE_VIEW_DESC s{};
    s.Format = target->targetViewFormat();
    s.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    // Mip 0 and one level.
    s.Texture2D = {0, 1};
    if (FAILED(m_device->CreateShaderResourceView(native, &s, &view->m_srv))) return nullptr;
  }
  return view;
}

rcp<TextureView> ContextD3D11::wrapCanvasTexture(gpu::RenderCanvas* canvas) {
  // A canvas is drawn to and later sampled, so it asks for the shader view as well.
  return canvas ? wrapRenderTarget(canvas->backing(), true) : nullptr;
}

// No shader view is requested, so the target's texture need not have been created for sampling.
rcp<TextureView> ContextD3D11::wrapTarget(gpu::RenderTarget* target) { return wrapRenderTarget(target, false); }

// Wraps a renderer texture for sampling and sets no render target view. The caller supplies the
// size; the format is read from the native texture.
rcp<TextureView> ContextD3D11::wrapRiveTexture(const gpu::Texture* rendererTexture, uint32_t width, uint32_t height) {
  auto* impl = dynamic_cast<const gpu::TextureD3DImpl*>(rendererTexture);
  if (!impl || !impl->texture()) return nullptr;
  ID3D11Texture2D* native = impl->texture();
  D3D11_TEXTURE2D_DESC nd;
  native->GetDesc(&nd);
  TextureDesc td;
  td.width = width;
  td.height = height;
  td.format = formatOfImage(nd.Format);
  auto texture = make_rcp<TextureD3D11>(td, ComPtr<ID3D11Resource>(native), m_immediate, false);
  TextureViewDesc vd;
  vd.texture = texture.get();
  vd.mipLevelCount = vd.arrayLayerCount = 1;
  auto view = make_rcp<TextureViewD3D11>(vd);
  D3D11_SHADER_RESOURCE_VIEW_DESC s{};
  s.Format = nd.Format;
  s.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
  // Exposes mip 0 alone, in line with the single level in the view description.
  s.Texture2D = {0, 1};
  if (FAILED(m_device->CreateShaderResourceView(native, &s, &view->m_srv))) return nullptr;
  return view;
}

rcp<Sampler> ContextD3D11::makeSampler(const SamplerDesc& desc) {
  // A level of detail that is not a number reaches no device.
  std::string error;
  if (!validateSamplerDesc(this, desc, &error)) {
    setLastError("%s", error.c_str());
    return nullptr;
  }
  D3D11_SAMPLER_DESC s{};
  s.Filter = D3D11_FILTER(d3dSamplerFilter(desc));
  s.AddressU = D3D11_TEXTURE_ADDRESS_MODE(d3dAddressMode(desc.wrapU));
  s.AddressV = D3D11_TEXTURE_ADDRESS_MODE(d3dAddressMode(desc.wrapV));
  s.AddressW = D3D11_TEXTURE_ADDRESS_MODE(d3dAddressMode(desc.wrapW));
  s.MipLODBias = 0;
  // Passed through as given, so the range check rests with validateSamplerDesc and the device.
  s.MaxAnisotropy = desc.maxAnisotropy;
  const uint8_t compare = uint8_t(desc.compare);
  // Direct3D numbers its comparison functions 1 to 8. A value outside that, such as 0 for no
  // comparison, becomes NEVER, because 0 is not a valid member.
  s.ComparisonFunc = compare >= 1 && compare <= 8 ? D3D11_COMPARISON_FUNC(compare) : D3D11_COMPARISON_NEVER;
  s.MinLOD = desc.minLod;
  s.MaxLOD = desc.maxLod;
  ComPtr<ID3D11SamplerState> state;
  if (FAILED(m_device->CreateSamplerState(&s, &state))) return nullptr;
  setDebugName(state.Get(), desc.label);
  return make_rcp<SamplerD3D11>(desc, std::move(state));
}

SamplerD3D11::SamplerD3D11(const SamplerDesc& desc, ComPtr<ID3D11SamplerState> state)
    : Sampler(nullptr), m_state(std::move(state)) {
  setKindTag(kind::samplerD3D11);
  // Keeps the description on the base object too, beside the native state.
  setState(desc);
}

}  // namespace rive::ore
