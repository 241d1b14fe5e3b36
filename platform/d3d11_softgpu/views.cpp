// Views, clears and the soft GPU shared by the Direct3D stand-ins.
#include "views.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace ulvo::d3d11::soft {

namespace {

// ULVO_SOFTGPU_THREADS as a worker count of 1 to 1024; 0 (one per hardware
// thread) when it is unset or empty, and when it is anything else, which is
// said: read as a plain number, "-1" would ask for four thousand million
// threads.
uint32_t threadsWanted() {
  const char* env = std::getenv("ULVO_SOFTGPU_THREADS");
  if (!env || !*env) return 0;
  uint32_t n = 0;
  const char* p = env;
  for (; *p >= '0' && *p <= '9' && n <= 1024; ++p) n = n * 10 + uint32_t(*p - '0');
  if (p != env && *p == '\0' && n >= 1 && n <= 1024) return n;
  std::fprintf(stderr,
               "[d3d] ULVO_SOFTGPU_THREADS='%s' is not a thread count from 1 to 1024; the soft GPU uses every core\n",
               env);
  return 0;
}

}  // namespace

// One soft GPU for the process; draws of several devices take turns.
softgpu::Gpu& sharedGpu(std::unique_lock<std::mutex>& lock) {
  static std::mutex mutex;
  static softgpu::Gpu* gpu = new softgpu::Gpu(threadsWanted());
  lock = std::unique_lock<std::mutex>(mutex);
  return *gpu;
}

softgpu::Subresource subresource(d3dcore::Resource& r, uint32_t index) {
  const d3dcore::SubresourceLayout& l = r.layout(index);
  softgpu::Subresource s;
  s.data = reinterpret_cast<uint8_t*>(r.subresourceData(index));
  s.width = l.width, s.height = l.height, s.depth = l.depth;
  s.rowPitch = l.rowPitch, s.depthPitch = l.depthPitch;
  return s;
}

// A buffer view of elements [first, first + count) of elementBytes each.
HRESULT bufferView(d3dcore::Resource& r, uint64_t first, uint32_t count, uint32_t elementBytes, DXGI_FORMAT format,
                   ViewMemory& v) {
  if (elementBytes == 0) return E_INVALIDARG;
  uint64_t begin = first * elementBytes, end = begin + uint64_t(count) * elementBytes;
  if (count == 0 || end > r.desc().width) return E_INVALIDARG;
  v.buffer = true;
  v.elementBytes = elementBytes;
  v.bytes = {reinterpret_cast<uint8_t*>(r.data()) + begin, uint32_t(end - begin)};
  if (format != DXGI_FORMAT_UNKNOWN && softgpu::formatBytes(format)) {
    // Typed buffers are one-row images for the shaders.
    softgpu::Subresource s;
    s.data = v.bytes.data;
    s.width = count;
    s.rowPitch = uint32_t(end - begin);
    s.depthPitch = s.rowPitch;
    v.subs = {s};
    v.image.format = format;
    v.image.kind = softgpu::ImageKind::Buffer;
  }
  return S_OK;
}

HRESULT textureView(d3dcore::Resource& r, softgpu::ImageKind kind, DXGI_FORMAT format, uint32_t firstMip, uint32_t mips,
                    uint32_t firstSlice, uint32_t slices, ViewMemory& v) {
  const d3dcore::ResourceDesc& d = r.desc();
  if (mips == 0xFFFFFFFFu) mips = d.mipLevels > firstMip ? d.mipLevels - firstMip : 0;
  if (slices == 0xFFFFFFFFu) slices = d.arraySize > firstSlice ? d.arraySize - firstSlice : 0;
  if (mips == 0 || slices == 0 || uint64_t(firstMip) + mips > d.mipLevels ||
      uint64_t(firstSlice) + slices > d.arraySize)
    return E_INVALIDARG;
  if (!softgpu::formatBytes(format)) return E_INVALIDARG;
  v.subs.clear();
  for (uint32_t s = 0; s < slices; ++s)
    for (uint32_t m = 0; m < mips; ++m)
      v.subs.push_back(subresource(r, (firstMip + m) + (firstSlice + s) * d.mipLevels));
  v.image.format = format;
  v.image.kind = kind;
  v.image.mipCount = mips;
  v.image.layerCount = slices;
  v.image.samples = d.sampleCount;
  return S_OK;
}

HRESULT targetView(d3dcore::Resource& r, DXGI_FORMAT format, uint32_t mip, uint32_t slice, ViewMemory& v) {
  const d3dcore::ResourceDesc& d = r.desc();
  if (mip >= d.mipLevels || slice >= std::max(d.arraySize, d.depth) || !softgpu::formatBytes(format))
    return E_INVALIDARG;
  uint32_t index = mip + (d.dimension == d3dcore::Dimension::texture3D ? 0 : slice) * d.mipLevels;
  v.target.sub = subresource(r, index);
  // A volume's target is one depth slice of its mip: the slices after it are
  // not the view's, and past the mip's depth lies other memory.
  if (d.dimension == d3dcore::Dimension::texture3D) {
    if (slice >= v.target.sub.depth) return E_INVALIDARG;
    v.target.sub.data += size_t(slice) * v.target.sub.depthPitch;
    v.target.sub.depth = 1;
  }
  v.target.format = format;
  v.target.samples = d.sampleCount;
  return S_OK;
}

namespace {

// The first row is built from its first texel by doubling copies, the other
// rows are copies of it: a few large copies in place of one call per texel.
void fillTexels(const softgpu::Subresource& s, uint32_t samples, uint32_t bytes, const uint8_t* texel) {
  const size_t rowBytes = size_t(s.width) * samples * bytes;
  if (!rowBytes || !s.height || !s.depth) return;
  uint8_t* const first = s.data;
  memcpy(first, texel, bytes);
  for (size_t done = bytes; done < rowBytes; done *= 2) memcpy(first + done, first, std::min(done, rowBytes - done));
  for (uint32_t z = 0; z < s.depth; ++z)
    for (uint32_t y = 0; y < s.height; ++y) {
      uint8_t* row = s.data + size_t(z) * s.depthPitch + size_t(y) * s.rowPitch;
      if (row != first) memcpy(row, first, rowBytes);
    }
}

// Integer clears write each value's low bits into its channel.
void rawChannels(DXGI_FORMAT f, const UINT v[4], uint8_t* texel) {
  const uint32_t bytes = softgpu::formatBytes(f);
  switch (f) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UINT:
    case DXGI_FORMAT_R8G8B8A8_SNORM:
    case DXGI_FORMAT_R8G8B8A8_SINT:
    case DXGI_FORMAT_R8G8B8A8_TYPELESS:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_TYPELESS:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
      for (int i = 0; i < 4; ++i) texel[i] = uint8_t(v[i]);
      return;
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R16G16B16A16_UINT:
    case DXGI_FORMAT_R16G16B16A16_FLOAT:
    case DXGI_FORMAT_R16G16B16A16_SINT:
    case DXGI_FORMAT_R16G16B16A16_SNORM:
      for (int i = 0; i < 4; ++i) {
        uint16_t h = uint16_t(v[i]);
        memcpy(texel + 2 * i, &h, 2);
      }
      return;
    default:
      for (uint32_t i = 0; i * 4 < bytes && i < 4; ++i) memcpy(texel + 4 * i, &v[i], 4);
      if (bytes < 4) memcpy(texel, &v[0], bytes);
  }
}

}  // namespace

void clearTarget(const softgpu::Target& t, const FLOAT color[4]) {
  uint8_t texel[16] = {};
  uint32_t words[4];
  for (int i = 0; i < 4; ++i)
    words[i] = softgpu::formatIsInteger(t.format) ? uint32_t(color[i]) : std::bit_cast<uint32_t>(color[i]);
  softgpu::writeTexel(t.format, texel, words);
  fillTexels(t.sub, t.samples, softgpu::formatBytes(t.format), texel);
}

void clearDepthStencil(const softgpu::Target& t, bool clearDepth, bool clearStencil, FLOAT depth, UINT8 stencil) {
  const uint32_t bytes = softgpu::formatBytes(t.format);
  const softgpu::Subresource& s = t.sub;
  const uint32_t d24 = softgpu::floatToUnorm(depth, 24);
  for (uint32_t y = 0; y < s.height; ++y)
    for (uint32_t x = 0; x < s.width * t.samples; ++x) {
      uint8_t* p = s.data + size_t(y) * s.rowPitch + size_t(x) * bytes;
      switch (t.format) {
        case DXGI_FORMAT_D24_UNORM_S8_UINT: {
          uint32_t w;
          memcpy(&w, p, 4);
          if (clearDepth) w = (w & 0xFF000000u) | d24;
          if (clearStencil) w = (w & 0x00FFFFFFu) | uint32_t(stencil) << 24;
          memcpy(p, &w, 4);
          break;
        }
        case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
          if (clearDepth) memcpy(p, &depth, 4);
          if (clearStencil) p[4] = stencil;
          break;
        case DXGI_FORMAT_D16_UNORM:
          if (clearDepth) {
            uint16_t h = uint16_t(softgpu::floatToUnorm(depth, 16));
            memcpy(p, &h, 2);
          }
          break;
        default:
          if (clearDepth) memcpy(p, &depth, 4);
          break;
      }
    }
}

void clearUavUint(const ViewMemory& v, const UINT values[4]) {
  if (v.buffer && v.subs.empty()) {
    // Raw and structured buffers: the first value fills every 32-bit word.
    for (uint32_t at = 0; at + 4 <= v.bytes.size; at += 4) memcpy(v.bytes.data + at, &values[0], 4);
    return;
  }
  uint8_t texel[16] = {};
  rawChannels(v.image.format, values, texel);
  for (const softgpu::Subresource& s : v.subs) fillTexels(s, 1, softgpu::formatBytes(v.image.format), texel);
}

void clearUavFloat(const ViewMemory& v, const FLOAT values[4]) {
  if (v.buffer && v.subs.empty()) {
    for (uint32_t at = 0; at + 4 <= v.bytes.size; at += 4) memcpy(v.bytes.data + at, &values[0], 4);
    return;
  }
  uint8_t texel[16] = {};
  uint32_t words[4];
  for (int i = 0; i < 4; ++i)
    words[i] = softgpu::formatIsInteger(v.image.format) ? uint32_t(values[i]) : std::bit_cast<uint32_t>(values[i]);
  softgpu::writeTexel(v.image.format, texel, words);
  for (const softgpu::Subresource& s : v.subs) fillTexels(s, 1, softgpu::formatBytes(v.image.format), texel);
}

}  // namespace ulvo::d3d11::soft
