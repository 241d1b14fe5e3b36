// Draws and dispatches: vertex stage, clipping, setup, binning into tiles,
// rasterization in 4x4 blocks (four 2x2 quads per pixel wave), pixel stage,
// depth/stencil and blending.
#include "pipeline.h"

#include "exec.h"

#include <glslang/SPIRV/spirv.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <immintrin.h>

namespace softgpu {

namespace {

inline float asF(uint32_t u) { return std::bit_cast<float>(u); }
inline uint32_t asU(float f) { return std::bit_cast<uint32_t>(f); }

// ---- vertex stage -------------------------------------------------------------------

struct VertexLayout {
  int position = -1;  // output index of SV_Position
  uint32_t varyingRows = 0;
  uint32_t clipOffset = 0, clipCount = 0;  // SV_ClipDistance values within the varyings
  std::vector<uint32_t> outputOffset;      // per vs output: float offset within the varyings
  uint32_t stride() const { return 4 + varyingRows; }
};

VertexLayout vertexLayout(const Program& vs) {
  VertexLayout l;
  l.outputOffset.resize(vs.outputs.size(), 0);
  for (size_t i = 0; i < vs.outputs.size(); ++i) {
    if (vs.outputs[i].builtin == spv::BuiltInPosition) {
      l.position = int(i);
      continue;
    }
    l.outputOffset[i] = l.varyingRows;
    if (vs.outputs[i].builtin == spv::BuiltInClipDistance)
      l.clipOffset = l.varyingRows, l.clipCount = vs.outputs[i].rows;
    l.varyingRows += vs.outputs[i].rows;
  }
  return l;
}

// A vertex attribute's format, looked up once for a wave's lanes.
struct AttributeFormat {
  uint32_t bytes;
  uint32_t one;  // what a missing w reads: 1 or 1.0
  bool words;    // 32 bits a channel: the components are the bytes as they are
  explicit AttributeFormat(DXGI_FORMAT f) : bytes(formatBytes(f)), one(formatIsInteger(f) ? 1 : asU(1.0f)) {
    switch (f) {
      case DXGI_FORMAT_R32G32B32A32_FLOAT:
      case DXGI_FORMAT_R32G32B32A32_UINT:
      case DXGI_FORMAT_R32G32B32A32_SINT:
      case DXGI_FORMAT_R32G32B32_FLOAT:
      case DXGI_FORMAT_R32G32B32_UINT:
      case DXGI_FORMAT_R32G32B32_SINT:
      case DXGI_FORMAT_R32G32_FLOAT:
      case DXGI_FORMAT_R32G32_UINT:
      case DXGI_FORMAT_R32G32_SINT:
      case DXGI_FORMAT_R32_FLOAT:
      case DXGI_FORMAT_R32_UINT:
      case DXGI_FORMAT_R32_SINT:
        words = true;
        break;
      default:
        words = false;
    }
  }
};

void fetchAttribute(const DrawCall& call, const VertexFetch& f, const AttributeFormat& format, uint32_t vertex,
                    uint32_t instance, uint32_t out[4]) {
  const VertexBufferBinding& vb = call.vertexBuffers[f.slot < 32 ? f.slot : 0];
  uint32_t element = f.perInstance ? call.firstInstance + (f.stepRate ? instance / f.stepRate : 0) : vertex;
  uint64_t at = uint64_t(element) * vb.stride + f.offset;
  out[0] = out[1] = out[2] = 0;
  out[3] = format.one;
  if (!vb.data || format.bytes == 0 || at + format.bytes > vb.size) return;  // out of range reads zero
  if (format.words)
    memcpy(out, vb.data + at, format.bytes);
  else
    readTexel(f.format, vb.data + at, out);
}

// Runs the vertex shader for a list of (vertex id, instance) pairs.
// False when a wave ran out of its budget (the remaining waves are skipped).
bool runVertices(ThreadPool& pool, MachineCache& cache, const DrawCall& call, const VertexLayout& layout,
                 const std::vector<std::pair<uint32_t, uint32_t>>& ids, uint64_t budget, bool reference, bool avx2,
                 std::vector<float>& out) {
  const Program& vs = *call.vs;
  const uint32_t W = vs.lanes;
  const uint32_t stride = layout.stride();
  out.assign(ids.size() * stride, 0.0f);
  const uint32_t waves = uint32_t((ids.size() + W - 1) / W);
  const uint32_t chunk = 16;  // waves per job
  const uint32_t jobs = (waves + chunk - 1) / chunk;
  std::atomic<bool> hung{false};
  pool.parallelFor(jobs, [&](uint32_t job, uint32_t worker) {
    Machine& m = cache.get(worker, call.vs);
    m.setBudget(budget);
    m.setReference(reference, avx2);
    std::vector<uint8_t> active(W), writing(W, 1);
    for (uint32_t wave = job * chunk; wave < std::min(waves, (job + 1) * chunk); ++wave) {
      if (hung.load(std::memory_order_relaxed)) return;
      const size_t base = size_t(wave) * W;
      for (uint32_t l = 0; l < W; ++l) active[l] = base + l < ids.size();
      m.begin(active.data(), writing.data());
      for (size_t i = 0; i < vs.inputs.size(); ++i) {
        const InterfaceVar& in = vs.inputs[i];
        uint32_t* rows = m.row(in.row);
        if (in.builtin == spv::BuiltInVertexIndex || in.builtin == spv::BuiltInInstanceIndex) {
          for (uint32_t l = 0; l < W; ++l)
            rows[l] = base + l < ids.size()
                          ? (in.builtin == spv::BuiltInVertexIndex ? ids[base + l].first : ids[base + l].second)
                          : 0;
          continue;
        }
        const VertexFetch* f = nullptr;
        for (const auto& fe : call.fetches)
          if (fe.input == i) f = &fe;
        if (!f) continue;  // unmatched inputs read zero
        const AttributeFormat format(f->format);
        for (uint32_t l = 0; l < W && base + l < ids.size(); ++l) {
          uint32_t v[4];
          fetchAttribute(call, *f, format, ids[base + l].first, ids[base + l].second, v);
          for (uint32_t r = 0; r < in.rows && r < 4; ++r) rows[r * W + l] = v[r];
        }
      }
      if (!m.run(call.vsBindings)) {
        hung.store(true, std::memory_order_relaxed);
        return;
      }
      // Each output row to its place in every active lane's vertex.
      const uint32_t lanes = uint32_t(std::min<size_t>(W, ids.size() - base));
      float* const o = &out[base * stride];
      auto copyRow = [&](uint32_t row, uint32_t at) {
        const uint32_t* src = m.row(row);
        for (uint32_t l = 0; l < lanes; ++l) o[size_t(l) * stride + at] = asF(src[l]);
      };
      if (layout.position >= 0) {
        const InterfaceVar& p = vs.outputs[size_t(layout.position)];
        for (uint32_t r = 0; r < 4 && r < p.rows; ++r) copyRow(p.row + r, r);
      }
      for (size_t i = 0; i < vs.outputs.size(); ++i) {
        if (int(i) == layout.position) continue;
        const InterfaceVar& v = vs.outputs[i];
        for (uint32_t r = 0; r < v.rows; ++r) copyRow(v.row + r, 4 + layout.outputOffset[i] + r);
      }
    }
  });
  return !hung.load();
}

// ---- setup ---------------------------------------------------------------------------

constexpr int kSubBits = 8;
constexpr int64_t kSub = 1 << kSubBits;

struct ScreenVertex {
  int64_t x, y;  // fixed point, 8 fractional bits
  float fx, fy;  // exact screen position
  float z, invW, w;
  uint32_t attr;  // offset into the attribute store (pre-divided by w for perspective)
};

struct Triangle {
  ScreenVertex v[3];
  int64_t area;  // positive after orientation
  bool front;
  uint32_t primitive;
  uint32_t provoking;              // attribute offset of the provoking vertex (undivided)
  int32_t minX, minY, maxX, maxY;  // pixel bounds, inclusive-exclusive
  float zdx, zdy;                  // screen-space depth slopes
};

struct Clip {
  float p[4];
  std::vector<float> a;
};

Clip lerp(const Clip& a, const Clip& b, float t) {
  Clip c;
  for (int i = 0; i < 4; ++i) c.p[i] = a.p[i] + (b.p[i] - a.p[i]) * t;
  c.a.resize(a.a.size());
  for (size_t i = 0; i < a.a.size(); ++i) c.a[i] = a.a[i] + (b.a[i] - a.a[i]) * t;
  return c;
}

// Clips a polygon against plane dot(k, p) >= 0.
// Clips a polygon to where distance(vertex) >= 0 (distances are linear in clip space).
template <typename Distance>
void clipBy(std::vector<Clip>& poly, Distance distance) {
  std::vector<Clip> out;
  for (size_t i = 0; i < poly.size(); ++i) {
    const Clip& a = poly[i];
    const Clip& b = poly[(i + 1) % poly.size()];
    float da = distance(a), db = distance(b);
    if (da >= 0) out.push_back(a);
    if ((da >= 0) != (db >= 0)) out.push_back(lerp(a, b, da / (da - db)));
  }
  poly.swap(out);
}

void clipPlane(std::vector<Clip>& poly, const float k[4]) {
  clipBy(poly, [k](const Clip& c) { return k[0] * c.p[0] + k[1] * c.p[1] + k[2] * c.p[2] + k[3] * c.p[3]; });
}

// std::llround inline: to the nearest integer, halves away from zero. Below
// 2^52 the truncation and the remainder are exact.
inline int64_t roundHalfAway(double v) {
  if (!(std::fabs(v) < 4503599627370496.0)) return std::llround(v);
  const int64_t whole = int64_t(v);
  const double rest = v - double(whole);
  return whole + (rest >= 0.5) - (rest <= -0.5);
}

struct Setup {
  std::vector<Triangle> tris;
  std::vector<float> attrs;  // per screen vertex: varyings / w (perspective) and raw
  uint32_t attrStride = 0;   // 2 * varyingRows: divided then raw
};

// Screen bounds that every triangle is limited to.
struct Bounds {
  int32_t minX, minY, maxX, maxY;
};

// `solid`: a triangle (culled by facing); otherwise a piece of a point or line,
// which is never culled and always front-facing.
void setupTriangle(const DrawCall& call, const VertexLayout& layout, const Bounds& bounds, const float* v0,
                   const float* v1, const float* v2, uint32_t primitive, Setup& s, bool solid = true) {
  const uint32_t vr = layout.varyingRows;
  const float* in[3] = {v0, v1, v2};
  // Direct3D discards a primitive with a NaN in any vertex position.
  for (const float* v : in)
    if (std::isnan(v[0]) || std::isnan(v[1]) || std::isnan(v[2]) || std::isnan(v[3])) return;
  // The clipped polygon; a triangle inside the guard band is used as it comes,
  // without copies.
  std::vector<Clip> poly;
  bool needClip = false;
  for (int i = 0; i < 3; ++i) {
    const float* p = in[i];
    const float g = 4.0f * std::fabs(p[3]);  // guard band: four viewports each side
    needClip |= !(p[3] > 0) || p[2] < 0 || (call.raster.depthClipEnable && p[2] > p[3]) || std::fabs(p[0]) > g ||
                std::fabs(p[1]) > g;
    for (uint32_t k = 0; k < layout.clipCount; ++k) needClip |= !(p[4 + layout.clipOffset + k] >= 0);
  }
  if (needClip) {
    poly.resize(3);
    for (int i = 0; i < 3; ++i) {
      memcpy(poly[i].p, in[i], 16);
      poly[i].a.assign(in[i] + 4, in[i] + 4 + vr);
    }
    const float planes[][4] = {{0, 0, 0, 1}, {0, 0, 1, 0},  {1, 0, 0, 4}, {-1, 0, 0, 4},
                               {0, 1, 0, 4}, {0, -1, 0, 4}, {0, 0, -1, 1}};
    const int count = call.raster.depthClipEnable ? 7 : 6;
    for (int k = 0; k < count && poly.size() >= 3; ++k) {
      if (k == 0) {
        const float wEps[4] = {0, 0, 0, 1};
        clipPlane(poly, wEps);
        // w must be strictly positive: drop what sits on w == 0.
        poly.erase(std::remove_if(poly.begin(), poly.end(), [](const Clip& c) { return !(c.p[3] > 1e-7f); }),
                   poly.end());
        continue;
      }
      clipPlane(poly, planes[k]);
    }
    for (uint32_t k = 0; k < layout.clipCount && poly.size() >= 3; ++k)
      clipBy(poly, [&](const Clip& c) { return c.a[layout.clipOffset + k]; });
    if (poly.size() < 3) return;
  }
  const Viewport& vp = call.viewport;
  // p: the clip-space position, a: the varyings.
  auto toScreen = [&](const float* p, const float* a, ScreenVertex& o) {
    float iw = 1.0f / p[3];
    o.fx = vp.x + (p[0] * iw + 1.0f) * 0.5f * vp.width;
    o.fy = vp.y + (1.0f - p[1] * iw) * 0.5f * vp.height;
    o.x = roundHalfAway(double(o.fx) * kSub);
    o.y = roundHalfAway(double(o.fy) * kSub);
    float z = p[2] * iw;
    if (!call.raster.depthClipEnable) z = std::clamp(z, 0.0f, 1.0f);
    o.z = vp.minDepth + z * (vp.maxDepth - vp.minDepth);
    o.invW = iw;
    o.w = p[3];
    o.attr = uint32_t(s.attrs.size());
    for (uint32_t i = 0; i < vr; ++i) s.attrs.push_back(a[i] * iw);
    for (uint32_t i = 0; i < vr; ++i) s.attrs.push_back(a[i]);
  };
  const size_t corners = needClip ? poly.size() : 3;
  ScreenVertex triangleCorners[3];
  std::vector<ScreenVertex> polygonCorners(needClip ? corners : 0);
  ScreenVertex* sv = needClip ? polygonCorners.data() : triangleCorners;
  for (size_t i = 0; i < corners; ++i) {
    if (needClip)
      toScreen(poly[i].p, poly[i].a.data(), sv[i]);
    else
      toScreen(in[i], in[i] + 4, sv[i]);
  }
  // The provoking vertex is the primitive's first vertex, before clipping.
  uint32_t provoking = uint32_t(s.attrs.size());
  s.attrs.insert(s.attrs.end(), in[0] + 4, in[0] + 4 + vr);
  s.attrs.insert(s.attrs.end(), in[0] + 4, in[0] + 4 + vr);
  for (size_t i = 1; i + 1 < corners; ++i) {
    Triangle t;
    t.v[0] = sv[0], t.v[1] = sv[i], t.v[2] = sv[i + 1];
    int64_t area = (t.v[1].x - t.v[0].x) * (t.v[2].y - t.v[0].y) - (t.v[2].x - t.v[0].x) * (t.v[1].y - t.v[0].y);
    if (area == 0) continue;
    // Clockwise on screen (y down) has positive area here; it is the front unless
    // the rasterizer says counter-clockwise is.
    bool clockwise = area > 0;
    t.front = !solid || clockwise != call.raster.frontCounterClockwise;
    if (solid && ((call.raster.cullMode == 2 && t.front) || (call.raster.cullMode == 3 && !t.front))) continue;
    if (area < 0) {
      std::swap(t.v[1], t.v[2]);
      area = -area;
    }
    t.area = area;
    t.primitive = primitive;
    t.provoking = provoking;
    int64_t minx = std::min({t.v[0].x, t.v[1].x, t.v[2].x}), maxx = std::max({t.v[0].x, t.v[1].x, t.v[2].x});
    int64_t miny = std::min({t.v[0].y, t.v[1].y, t.v[2].y}), maxy = std::max({t.v[0].y, t.v[1].y, t.v[2].y});
    t.minX = std::max<int32_t>(bounds.minX, int32_t((minx >> kSubBits)));
    t.minY = std::max<int32_t>(bounds.minY, int32_t((miny >> kSubBits)));
    t.maxX = std::min<int32_t>(bounds.maxX, int32_t((maxx + kSub - 1) >> kSubBits) + 1);
    t.maxY = std::min<int32_t>(bounds.maxY, int32_t((maxy + kSub - 1) >> kSubBits) + 1);
    if (t.minX >= t.maxX || t.minY >= t.maxY) continue;
    // Depth plane in screen space.
    double x1 = t.v[1].fx - t.v[0].fx, y1 = t.v[1].fy - t.v[0].fy, x2 = t.v[2].fx - t.v[0].fx,
           y2 = t.v[2].fy - t.v[0].fy;
    double z1 = t.v[1].z - t.v[0].z, z2 = t.v[2].z - t.v[0].z;
    double det = x1 * y2 - x2 * y1;
    t.zdx = det != 0 ? float((z1 * y2 - z2 * y1) / det) : 0.0f;
    t.zdy = det != 0 ? float((x1 * z2 - x2 * z1) / det) : 0.0f;
    s.tris.push_back(t);
  }
}

// ---- pixel stage ------------------------------------------------------------------------

// Standard Direct3D sample positions, in 1/16 pixel from the pixel centre.
const int kSample4[4][2] = {{-2, -6}, {6, -2}, {-6, 2}, {2, 6}};

struct Linkage {
  // For each pixel-shader input: where its values come from.
  struct In {
    uint32_t psInput;
    int source;  // float offset in the varyings, -1 for none
    uint32_t rows;
  };
  std::vector<In> inputs;
  int fragCoord = -1, frontFacing = -1, sampleMaskIn = -1, primitiveId = -1, sampleId = -1;
  std::vector<int> outputForTarget;  // ps output index per render target, -1 none
  int depthOut = -1, sampleMaskOut = -1;
};

Linkage link(const Program* vs, const VertexLayout& layout, const Program& ps) {
  Linkage k;
  for (size_t i = 0; i < ps.inputs.size(); ++i) {
    const InterfaceVar& in = ps.inputs[i];
    switch (in.builtin) {
      case spv::BuiltInFragCoord:
        k.fragCoord = int(i);
        continue;
      case spv::BuiltInFrontFacing:
        k.frontFacing = int(i);
        continue;
      case spv::BuiltInSampleMask:
        k.sampleMaskIn = int(i);
        continue;
      case spv::BuiltInPrimitiveId:
        k.primitiveId = int(i);
        continue;
      case spv::BuiltInSampleId:
        k.sampleId = int(i);
        continue;
      case kNoBuiltin:
        break;
      default:
        continue;
    }
    Linkage::In li{uint32_t(i), -1, in.rows};
    if (vs) {
      for (size_t o = 0; o < vs->outputs.size(); ++o) {
        const InterfaceVar& out = vs->outputs[o];
        if (out.builtin != kNoBuiltin) continue;
        bool match = !in.semantic.empty() ? (out.semantic == in.semantic && out.semanticIndex == in.semanticIndex)
                                          : out.location == in.location;
        if (match) {
          li.source = int(layout.outputOffset[o]);
          li.rows = std::min(in.rows, out.rows);
          break;
        }
      }
    }
    k.inputs.push_back(li);
  }
  k.outputForTarget.assign(8, -1);
  for (size_t o = 0; o < ps.outputs.size(); ++o) {
    const InterfaceVar& out = ps.outputs[o];
    if (out.builtin == spv::BuiltInFragDepth)
      k.depthOut = int(o);
    else if (out.builtin == spv::BuiltInSampleMask)
      k.sampleMaskOut = int(o);
    else if (out.builtin == kNoBuiltin && out.location < 8)
      k.outputForTarget[out.location] = int(o);
  }
  return k;
}

bool compareDepth(uint8_t func, float a, float b) {
  switch (func) {
    case 1:
      return false;
    case 2:
      return a < b;
    case 3:
      return a == b;
    case 4:
      return a <= b;
    case 5:
      return a > b;
    case 6:
      return a != b;
    case 7:
      return a >= b;
    default:
      return true;
  }
}

uint8_t stencilOp(uint8_t op, uint8_t v, uint8_t ref) {
  switch (op) {
    case 2:
      return 0;
    case 3:
      return ref;
    case 4:
      return v == 255 ? 255 : uint8_t(v + 1);
    case 5:
      return v == 0 ? 0 : uint8_t(v - 1);
    case 6:
      return uint8_t(~v);
    case 7:
      return uint8_t(v + 1);
    case 8:
      return uint8_t(v - 1);
    default:
      return v;
  }
}

struct DepthAccess {
  const Target& t;
  uint8_t* at(uint32_t x, uint32_t y, uint32_t s) const {
    return t.sub.data + size_t(y) * t.sub.rowPitch + size_t(x * t.samples + s) * formatBytes(t.format);
  }
  bool hasStencil() const {
    return t.format == DXGI_FORMAT_D24_UNORM_S8_UINT || t.format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT;
  }
  // Quantises a depth value to the buffer's format, as the comparison sees it.
  float quantize(float z) const {
    if (t.format == DXGI_FORMAT_D24_UNORM_S8_UINT) return unormToFloat(floatToUnorm(z, 24), 24);
    if (t.format == DXGI_FORMAT_D16_UNORM) return unormToFloat(floatToUnorm(z, 16), 16);
    return std::clamp(z, 0.0f, 1.0f);
  }
  float depth(const uint8_t* p) const {
    uint32_t v;
    switch (t.format) {
      case DXGI_FORMAT_D24_UNORM_S8_UINT:
        memcpy(&v, p, 4);
        return unormToFloat(v & 0xFFFFFF, 24);
      case DXGI_FORMAT_D16_UNORM: {
        uint16_t h;
        memcpy(&h, p, 2);
        return unormToFloat(h, 16);
      }
      default:
        memcpy(&v, p, 4);
        return asF(v);
    }
  }
  void setDepth(uint8_t* p, float z) const {
    uint32_t v;
    switch (t.format) {
      case DXGI_FORMAT_D24_UNORM_S8_UINT:
        memcpy(&v, p, 4);
        v = (v & 0xFF000000u) | floatToUnorm(z, 24);
        memcpy(p, &v, 4);
        break;
      case DXGI_FORMAT_D16_UNORM: {
        uint16_t h = uint16_t(floatToUnorm(z, 16));
        memcpy(p, &h, 2);
        break;
      }
      default:
        v = asU(z);
        memcpy(p, &v, 4);
        break;
    }
  }
  uint8_t stencil(const uint8_t* p) const {
    if (t.format == DXGI_FORMAT_D24_UNORM_S8_UINT) return p[3];
    if (t.format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT) return p[4];
    return 0;
  }
  void setStencil(uint8_t* p, uint8_t s) const {
    if (t.format == DXGI_FORMAT_D24_UNORM_S8_UINT)
      p[3] = s;
    else if (t.format == DXGI_FORMAT_D32_FLOAT_S8X24_UINT)
      p[4] = s;
  }
};

// The stencil and depth tests of one pixel's four samples at once, where each
// sample is one 32-bit word (D24S8, D32_FLOAT): DepthAccess's conversions and
// compareDepth's comparisons and stencilOp's operations, lane by lane, with the
// same IEEE operations, so the same outcomes and the same bytes.
struct FourSampleTests {
  typedef float F __attribute__((vector_size(16)));
  typedef int32_t I __attribute__((vector_size(16)));
  typedef double D __attribute__((vector_size(32)));
  static constexpr float kD24 = float((1u << 24) - 1);

  static bool takes(const Target& depth, uint32_t samples) {
    return samples == 4 && depth.bound() &&
           (depth.format == DXGI_FORMAT_D24_UNORM_S8_UINT || depth.format == DXGI_FORMAT_D32_FLOAT);
  }
  FourSampleTests(const DepthStencilState& ds, const StencilFace& face, uint8_t ref, bool depthTest, bool stencilTest,
                  bool d24)
      : ds(ds), face(face), ref(ref), depthTest(depthTest), stencilTest(stencilTest), d24(d24) {}

  static I compare(uint8_t func, F a, F b) {
    switch (func) {
      case 1:
        return I{};
      case 2:
        return a < b;
      case 3:
        return a == b;
      case 4:
        return a <= b;
      case 5:
        return a > b;
      case 6:
        return a != b;
      case 7:
        return a >= b;
      default:
        return I{} - 1;
    }
  }
  // stencilOp on stencil values 0..255, merged under the write mask.
  I stencilOps(uint8_t op, I v) const {
    I r;
    switch (op) {
      case 2:
        r = I{};
        break;
      case 3:
        r = I{} + ref;
        break;
      case 4:
        r = v == 255 ? v : v + 1;
        break;
      case 5:
        r = v == 0 ? v : v - 1;
        break;
      case 6:
        r = ~v & 0xFF;
        break;
      case 7:
        r = (v + 1) & 0xFF;
        break;
      case 8:
        r = (v - 1) & 0xFF;
        break;
      default:
        r = v;
        break;
    }
    return (v & ~int32_t(ds.writeMask) & 0xFF) | (r & ds.writeMask);
  }
  // floatToUnorm(z, 24): the double product for the lanes strictly inside (0, 1).
  static I unorm24(F z) {
    const I inside = (z > 0.0f) & (z < 1.0f);
    const F within = inside ? z : F{};
    const I q = __builtin_convertvector(__builtin_convertvector(within, D) * double(kD24) + 0.5, I);
    const I largest = I{} + int32_t(kD24);
    return z >= 1.0f ? largest : inside ? (q < largest ? q : largest) : I{};
  }

  // The samples of `cov` (bit s: sample s) at the pixel's words `p` that
  // pass, at depths z; updateFail / updatePass as testSample takes them.
  uint32_t run(uint8_t* p, uint32_t cov, F z, bool updateFail, bool updatePass) const {
    I word;
    memcpy(&word, p, sizeof word);
    const I covered = (I{1, 2, 4, 8} & int32_t(cov)) != 0;
    const I sv = (word >> 24) & 0xFF;
    I stencilPass = I{} - 1, depthPass = I{} - 1;
    if (stencilTest)
      stencilPass =
          compare(face.func, F{} + float(ref & ds.readMask), __builtin_convertvector(sv & int32_t(ds.readMask), F));
    I q = {};
    if (depthTest) {
      F quantized, stored;
      if (d24) {
        q = unorm24(z);
        quantized = __builtin_convertvector(q, F) / kD24;
        stored = __builtin_convertvector(word & 0xFFFFFF, F) / kD24;
      } else {
        quantized = z < 0.0f ? F{} : z > 1.0f ? F{} + 1.0f : z;
        q = I(z);
        memcpy(&stored, &word, sizeof stored);
      }
      depthPass = compare(ds.depthFunc, quantized, stored);
    }
    const I pass = covered & stencilPass & depthPass;
    const bool writesStencil = stencilTest && (updateFail || updatePass);
    const bool writesDepth = depthTest && ds.depthWrite && updatePass;
    if (writesStencil || writesDepth) {
      I s = sv;
      if (stencilTest && updateFail) {
        s = stencilPass ? s : stencilOps(face.failOp, sv);
        s = stencilPass & ~depthPass ? stencilOps(face.depthFailOp, sv) : s;
      }
      if (stencilTest && updatePass) s = stencilPass & depthPass ? stencilOps(face.passOp, sv) : s;
      I out = d24 ? (s << 24) | (word & 0xFFFFFF) : word;
      if (writesDepth) out = pass ? (d24 ? (s << 24) | q : q) : out;
      out = covered ? out : word;
      memcpy(p, &out, sizeof out);
    }
    return uint32_t(_mm_movemask_ps(__m128(pass)));
  }

  const DepthStencilState& ds;
  const StencilFace& face;
  uint8_t ref;
  bool depthTest, stencilTest, d24;
};

float blendFactor(uint8_t f, int ch, const float* src, const float* src1, const float* dst, const float* k) {
  switch (f) {
    case 1:
      return 0.0f;
    case 2:
      return 1.0f;
    case 3:
      return src[ch];
    case 4:
      return 1.0f - src[ch];
    case 5:
      return src[3];
    case 6:
      return 1.0f - src[3];
    case 7:
      return dst[3];
    case 8:
      return 1.0f - dst[3];
    case 9:
      return dst[ch];
    case 10:
      return 1.0f - dst[ch];
    case 11:
      return ch == 3 ? 1.0f : std::min(src[3], 1.0f - dst[3]);
    case 14:
      return k[ch];
    case 15:
      return 1.0f - k[ch];
    case 16:
      return src1[ch];
    case 17:
      return 1.0f - src1[ch];
    case 18:
      return src1[3];
    case 19:
      return 1.0f - src1[3];
    default:
      return 1.0f;
  }
}

float blendOp(uint8_t op, float s, float d) {
  switch (op) {
    case 2:
      return s - d;
    case 3:
      return d - s;
    case 4:
      return std::min(s, d);
    case 5:
      return std::max(s, d);
    default:
      return s + d;
  }
}

bool isUnorm(DXGI_FORMAT f) {
  switch (f) {
    case DXGI_FORMAT_R8G8B8A8_UNORM:
    case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8A8_UNORM:
    case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
    case DXGI_FORMAT_B8G8R8X8_UNORM:
    case DXGI_FORMAT_R16G16B16A16_UNORM:
    case DXGI_FORMAT_R10G10B10A2_UNORM:
    case DXGI_FORMAT_R8_UNORM:
    case DXGI_FORMAT_R8G8_UNORM:
    case DXGI_FORMAT_R16_UNORM:
    case DXGI_FORMAT_R16G16_UNORM:
    case DXGI_FORMAT_A8_UNORM:
    case DXGI_FORMAT_B5G6R5_UNORM:
      return true;
    default:
      return false;
  }
}

void writeColor(const DrawCall& call, uint32_t rt, uint32_t x, uint32_t y, uint32_t sample, const uint32_t value[4]) {
  const Target& t = call.targets[rt];
  const BlendTarget& b = call.blend.targets[call.blend.independent ? rt : 0];
  if (b.writeMask == 0) return;
  uint32_t bpp = formatBytes(t.format);
  uint8_t* p = t.sub.data + size_t(y) * t.sub.rowPitch + size_t(x * t.samples + sample) * bpp;
  uint32_t dstBits[4];
  readTexel(t.format, p, dstBits);
  uint32_t out[4];
  if (formatIsInteger(t.format)) {
    for (int c = 0; c < 4; ++c) out[c] = (b.writeMask >> c) & 1 ? value[c] : dstBits[c];
  } else {
    float src[4], dst[4];
    const bool clampSrc = isUnorm(t.format);
    for (int c = 0; c < 4; ++c) {
      src[c] = asF(value[c]);
      if (clampSrc) src[c] = std::clamp(src[c], 0.0f, 1.0f);
      dst[c] = asF(dstBits[c]);
    }
    float res[4];
    if (b.enable) {
      for (int c = 0; c < 4; ++c) {
        bool alpha = c == 3;
        uint8_t sf = alpha ? b.srcAlpha : b.src, df = alpha ? b.dstAlpha : b.dst, op = alpha ? b.opAlpha : b.op;
        float s = src[c], d = dst[c];
        if (op == 4 || op == 5) {
          res[c] = blendOp(op, s, d);  // min and max ignore the factors
        } else {
          res[c] = blendOp(op, s * blendFactor(sf, c, src, src, dst, call.blendFactor),
                           d * blendFactor(df, c, src, src, dst, call.blendFactor));
        }
      }
    } else {
      memcpy(res, src, 16);
    }
    for (int c = 0; c < 4; ++c) out[c] = (b.writeMask >> c) & 1 ? asU(res[c]) : dstBits[c];
  }
  writeTexel(t.format, p, out);
}

// A render target the pixel shader writes, with its blend reduced to a mode
// that has a direct path for 8-bit targets.
struct ColorOut {
  uint32_t rt = 0;
  int output = -1;  // pixel-shader output index
  enum class Fast : uint8_t { None, Rgba8, Bgra8 } fast = Fast::None;
  enum class Mode : uint8_t { Generic, Replace, SrcOver, Plus, Max } mode = Mode::Generic;
};

ColorOut colorOut(const DrawCall& call, uint32_t rt, int output) {
  ColorOut c;
  c.rt = rt;
  c.output = output;
  const Target& t = call.targets[rt];
  const BlendTarget& b = call.blend.targets[call.blend.independent ? rt : 0];
  if (b.writeMask != 0xF) return c;
  if (t.format == DXGI_FORMAT_R8G8B8A8_UNORM || t.format == DXGI_FORMAT_R8G8B8A8_TYPELESS)
    c.fast = ColorOut::Fast::Rgba8;
  if (t.format == DXGI_FORMAT_B8G8R8A8_UNORM || t.format == DXGI_FORMAT_B8G8R8A8_TYPELESS)
    c.fast = ColorOut::Fast::Bgra8;
  const bool sameAlpha = b.src == b.srcAlpha && b.dst == b.dstAlpha && b.op == b.opAlpha;
  if (!b.enable)
    c.mode = ColorOut::Mode::Replace;
  else if (sameAlpha && b.op == 1 && b.src == 2 && b.dst == 6)
    c.mode = ColorOut::Mode::SrcOver;
  else if (sameAlpha && b.op == 1 && b.src == 2 && b.dst == 2)
    c.mode = ColorOut::Mode::Plus;
  else if (sameAlpha && b.op == 5)
    c.mode = ColorOut::Mode::Max;
  return c;
}

// Clamps to [0, 1] with NaN going to 0, as Direct3D converts to UNORM.
inline float saturate(float f) { return std::min(f > 0.0f ? f : 0.0f, 1.0f); }
inline uint8_t unorm8(float f) { return uint8_t(saturate(f) * 255.0f + 0.5f); }

// The direct path: 8-bit UNORM target, full write mask, a common blend.
inline void writeColor8(const ColorOut& c, uint8_t* p, const uint32_t v[4]) {
  static const float kInv255 = 1.0f / 255.0f;
  float src[4];
  for (int i = 0; i < 4; ++i) src[i] = saturate(std::bit_cast<float>(v[i]));
  if (c.fast == ColorOut::Fast::Bgra8) std::swap(src[0], src[2]);
  switch (c.mode) {
    case ColorOut::Mode::Replace:
      for (int i = 0; i < 4; ++i) p[i] = unorm8(src[i]);
      break;
    case ColorOut::Mode::SrcOver: {
      const float k = 1.0f - src[3];
      for (int i = 0; i < 4; ++i) p[i] = unorm8(src[i] + float(p[i]) * kInv255 * k);
      break;
    }
    case ColorOut::Mode::Plus:
      for (int i = 0; i < 4; ++i) p[i] = unorm8(src[i] + float(p[i]) * kInv255);
      break;
    case ColorOut::Mode::Max:
      for (int i = 0; i < 4; ++i) p[i] = unorm8(std::max(src[i], float(p[i]) * kInv255));
      break;
    default:
      break;
  }
}

// writeColor8 on the four channels at once: the same operations in the same
// order, one SSE2 lane per channel, and no branches on the data.
inline void writeColor8Simd(const ColorOut& c, uint8_t* p, __m128 value) {
  const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
  // saturate(): max(f, 0) yields 0 for NaN, then min(1, f) as std::min(f, 1) picks.
  auto sat = [&](__m128 f) { return _mm_min_ps(one, _mm_max_ps(f, zero)); };
  __m128 src = sat(value);
  if (c.fast == ColorOut::Fast::Bgra8) src = _mm_shuffle_ps(src, src, _MM_SHUFFLE(3, 0, 1, 2));
  uint32_t packed;
  memcpy(&packed, p, 4);
  const __m128i zeroI = _mm_setzero_si128();
  const __m128 dst =
      _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int(packed)), zeroI), zeroI)),
                 _mm_set1_ps(1.0f / 255.0f));
  __m128 res;
  switch (c.mode) {
    case ColorOut::Mode::Replace:
      res = src;
      break;
    case ColorOut::Mode::SrcOver:
      res = _mm_add_ps(src, _mm_mul_ps(dst, _mm_sub_ps(one, _mm_shuffle_ps(src, src, _MM_SHUFFLE(3, 3, 3, 3)))));
      break;
    case ColorOut::Mode::Plus:
      res = _mm_add_ps(src, dst);
      break;
    case ColorOut::Mode::Max:
      res = _mm_max_ps(dst, src);
      break;  // std::max(src, dst): dst if src < dst
    default:
      return;
  }
  const __m128i q = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(sat(res), _mm_set1_ps(255.0f)), _mm_set1_ps(0.5f)));
  packed = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(q, q), q)));
  memcpy(p, &packed, 4);
}

struct PixelContext {
  const DrawCall& call;
  const Setup& setup;
  const Linkage& linkage;
  const VertexLayout& layout;
  uint32_t samples;
  bool earlyTests;
  bool psWritesDepth;
  std::vector<ColorOut> colors;
  std::atomic<bool>* hung;  // set by the first wave that runs out of its budget
  // The fast path: edge functions stepped along the quads and kept for the
  // barycentrics, SIMD colour writes. The reference path computes every value
  // on its own; both give the same bits.
  bool fast = true;
  bool avx2 = false;  // the fast path's wave set-up and colour writes built for AVX2
  // Whether a wave's unused quads run, as helpers that write nothing: on the
  // fast path, for a pixel shader without side effects that does not read its
  // coverage, a copy of a quad computes what the quad does, takes the same
  // branches and loops and so the same back-edges.
  bool paddingRuns = false;
};

#define LANE [[gnu::always_inline]] inline

// The pixel shader's inputs for a wave of W lanes at pixels (lx, ly), from the
// barycentrics at their centres.
template <uint32_t W>
LANE void waveInputs(const PixelContext& pc, const Triangle& t, const float (&b)[3][W], const int32_t* lx,
                     const int32_t* ly, const uint32_t* coverage, Machine& m) {
  const Program& P = *pc.call.ps;
  const float* A = pc.setup.attrs.data();
  // 1 / w at each pixel: the perspective-correct weights' divisor, and SV_Position.w.
  float invW[W];
  for (uint32_t l = 0; l < W; ++l)
    invW[l] = 1.0f / (b[0][l] * t.v[0].invW + b[1][l] * t.v[1].invW + b[2][l] * t.v[2].invW);
  float pw[3][W];  // perspective-correct weights
  for (int i = 0; i < 3; ++i)
    for (uint32_t l = 0; l < W; ++l) pw[i][l] = b[i][l] * invW[l];
  const uint32_t vr = pc.layout.varyingRows;
  for (const Linkage::In& li : pc.linkage.inputs) {
    const InterfaceVar& iv = P.inputs[li.psInput];
    uint32_t* rows = m.row(iv.row);
    if (li.source < 0) {
      memset(rows, 0, size_t(iv.rows) * W * 4);
      continue;
    }
    for (uint32_t r = 0; r < li.rows; ++r) {
      uint32_t off = uint32_t(li.source) + r;
      uint32_t* dst = rows + r * W;
      if (iv.interp == Interp::Flat) {
        uint32_t v = asU(A[t.provoking + vr + off]);
        for (uint32_t l = 0; l < W; ++l) dst[l] = v;
      } else if (iv.interp == Interp::Linear) {
        float a0 = A[t.v[0].attr + vr + off], a1 = A[t.v[1].attr + vr + off], a2 = A[t.v[2].attr + vr + off];
        for (uint32_t l = 0; l < W; ++l) dst[l] = asU(b[0][l] * a0 + b[1][l] * a1 + b[2][l] * a2);
      } else {
        float a0 = A[t.v[0].attr + off], a1 = A[t.v[1].attr + off], a2 = A[t.v[2].attr + off];
        for (uint32_t l = 0; l < W; ++l) dst[l] = asU(pw[0][l] * a0 + pw[1][l] * a1 + pw[2][l] * a2);
      }
    }
    for (uint32_t r = li.rows; r < iv.rows; ++r) memset(rows + r * W, 0, W * 4);
  }
  if (pc.linkage.fragCoord >= 0) {
    uint32_t* rows = m.row(P.inputs[size_t(pc.linkage.fragCoord)].row);
    for (uint32_t l = 0; l < W; ++l) {
      rows[l] = asU(float(lx[l]) + 0.5f);
      rows[W + l] = asU(float(ly[l]) + 0.5f);
      rows[2 * W + l] = asU(b[0][l] * t.v[0].z + b[1][l] * t.v[1].z + b[2][l] * t.v[2].z);
      rows[3 * W + l] = asU(invW[l]);  // Direct3D: SV_Position.w is the clip-space w
    }
  }
  if (pc.linkage.frontFacing >= 0) {
    uint32_t* rows = m.row(P.inputs[size_t(pc.linkage.frontFacing)].row);
    for (uint32_t l = 0; l < W; ++l) rows[l] = t.front ? 1 : 0;
  }
  if (pc.linkage.sampleMaskIn >= 0) {
    uint32_t* rows = m.row(P.inputs[size_t(pc.linkage.sampleMaskIn)].row);
    for (uint32_t l = 0; l < W; ++l) rows[l] = coverage[l];
  }
  if (pc.linkage.primitiveId >= 0) {
    uint32_t* rows = m.row(P.inputs[size_t(pc.linkage.primitiveId)].row);
    for (uint32_t l = 0; l < W; ++l) rows[l] = t.primitive;
  }
  if (pc.linkage.sampleId >= 0) memset(m.row(P.inputs[size_t(pc.linkage.sampleId)].row), 0, W * 4);
}

// The fast path's inputs: the barycentrics from the edge functions stepped to
// each pixel centre (integers held exactly in doubles). The same source built
// for the baseline and for AVX2: the same IEEE operations lane by lane.
template <uint32_t W>
LANE void waveInputsOfEdgesBody(const PixelContext& pc, const Triangle& t, const double (&edgeAt)[3][W], double invArea,
                                const int32_t* lx, const int32_t* ly, const uint32_t* coverage, Machine& m) {
  float b[3][W];
  for (int i = 0; i < 3; ++i)
    for (uint32_t l = 0; l < W; ++l) b[i][l] = float(edgeAt[i][l] * invArea);
  waveInputs<W>(pc, t, b, lx, ly, coverage, m);
}
template <uint32_t W>
void waveInputsOfEdges(const PixelContext& pc, const Triangle& t, const double (&edgeAt)[3][W], double invArea,
                       const int32_t* lx, const int32_t* ly, const uint32_t* coverage, Machine& m) {
  waveInputsOfEdgesBody<W>(pc, t, edgeAt, invArea, lx, ly, coverage, m);
}
template <uint32_t W>
__attribute__((target("avx2"))) void waveInputsOfEdgesAvx2(const PixelContext& pc, const Triangle& t,
                                                           const double (&edgeAt)[3][W], double invArea,
                                                           const int32_t* lx, const int32_t* ly,
                                                           const uint32_t* coverage, Machine& m) {
  waveInputsOfEdgesBody<W>(pc, t, edgeAt, invArea, lx, ly, coverage, m);
}

// The fast path's colour writes of one wave: 8-bit targets, whole quads.
struct WaveOut {
  // rows is left for the caller to fill: only the colours' entries are read.
  WaveOut(const PixelContext& pc, const int32_t* lx, const int32_t* ly, uint32_t quads, bool whole)
      : pc(pc), lx(lx), ly(ly), quads(quads), whole(whole) {}
  const PixelContext& pc;
  const uint32_t* rows[8][4];  // colour k's channels, lane by lane
  const int32_t *lx, *ly;
  uint64_t written = 0;  // bit l: lane l is alive, writes and is covered
  uint32_t quads;
  bool whole;           // every quad lies inside every target
  bool oneRow = false;  // the quads lie side by side in one quad row

  bool inside(uint32_t q) const {
    if (whole) return true;
    for (const ColorOut& co : pc.colors)
      if (uint32_t(lx[q * 4]) + 1 >= pc.call.targets[co.rt].sub.width ||
          uint32_t(ly[q * 4]) + 1 >= pc.call.targets[co.rt].sub.height)
        return false;
    return true;
  }
};
const uint32_t kZeroRow[64] = {};  // a wave's lanes of an output row the shader lacks

// N pixels in lane order (one 2x2 quad after another), N = 4 or 8.
template <int N>
struct Pixels;
template <>
struct Pixels<4> {
  typedef float F __attribute__((vector_size(16)));
  typedef int32_t I __attribute__((vector_size(16)));
  typedef long long Words __attribute__((vector_size(16)));  // a quad's rows of two pixels
};
template <>
struct Pixels<8> {
  typedef float F __attribute__((vector_size(32)));
  typedef int32_t I __attribute__((vector_size(32)));
  typedef long long Words __attribute__((vector_size(32)));
};

// Clamps to [0, 1] with NaN going to 0: max(f, 0), then min(1, f), as SSE's
// maxps and minps compute them (the second operand where unordered).
LANE void saturateLanes(const Pixels<4>::F& f, Pixels<4>::F& out) {
  out = Pixels<4>::F(_mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(__m128(f), _mm_setzero_ps())));
}
// Eight lanes are used only where the caller is built for AVX2, which then
// inlines this (always_inline would have to hold in callers built without it).
__attribute__((target("avx2"))) inline void saturateLanes(const Pixels<8>::F& f, Pixels<8>::F& out) {
  out = Pixels<8>::F(_mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(__m256(f), _mm256_setzero_ps())));
}

// Whether every lane of a comparison's mask is set.
LANE bool allLanes(const Pixels<4>::I& mask) { return _mm_movemask_ps(__m128(mask)) == 0xF; }
__attribute__((target("avx2"))) inline bool allLanes(const Pixels<8>::I& mask) {
  return _mm256_movemask_ps(__m256(mask)) == 0xFF;
}

// writeColor8 on N pixels at once, channel by channel: the same operations in
// the same order on each lane. `old` holds the pixels as they are in memory;
// `channel` the rows of the colour's channels in the target's order, read
// from lane l0 on.
template <ColorOut::Mode M, class F, class I>
LANE void blendPixels8(const I& old, const uint32_t* const (&channel)[4], uint32_t l0, I& result) {
  const F zero = {}, one = zero + 1.0f;
  F srcA;
  memcpy(&srcA, channel[3] + l0, sizeof srcA);
  saturateLanes(srcA, srcA);
  const F k = one - srcA;
  I packed = {};
  for (int i = 0; i < 4; ++i) {
    F src = srcA;
    if (i != 3) {
      memcpy(&src, channel[i] + l0, sizeof src);
      saturateLanes(src, src);
    }
    const F dst = __builtin_convertvector((old >> (8 * i)) & 0xFF, F) * (1.0f / 255.0f);
    F res;
    if constexpr (M == ColorOut::Mode::Replace)
      res = src;
    else if constexpr (M == ColorOut::Mode::SrcOver)
      res = src + dst * k;
    else if constexpr (M == ColorOut::Mode::Plus)
      res = src + dst;
    else  // Max: std::max(src, dst) is dst where src < dst
      res = dst > src ? dst : src;
    // A saturated source saturates to itself.
    F s = res;
    if constexpr (M != ColorOut::Mode::Replace) saturateLanes(res, s);
    packed |= __builtin_convertvector(s * 255.0f + 0.5f, I) << (8 * i);
  }
  result = packed;
}

// One colour target of a wave's writes, held by value: the pixels' byte
// stores may alias any memory, so what a reference would read again after
// each store is copied here once.
struct QuadTarget {
  uint8_t* data;
  size_t rowPitch;
  const int32_t *lx, *ly;
  uint64_t written;
  uint8_t* row;  // the first quad's top left pixel, if the quads lie side by side in one row
};

// Quads q to q + N / 4 of the wave, each inside the target; `channel`: the
// rows of the target's channels.
template <int N, ColorOut::Mode M>
LANE void writeQuads(const QuadTarget t, const uint32_t* const (&channel)[4], uint32_t q) {
  using F = typename Pixels<N>::F;
  using I = typename Pixels<N>::I;
  using Words = typename Pixels<N>::Words;
  const uint32_t l0 = q * 4;
  const int written = int(uint32_t(t.written >> l0) & ((1u << N) - 1));
  if (!written) return;
  if constexpr (M == ColorOut::Mode::SrcOver) {
    // An opaque source replaces the pixels, bit for bit: 1 - alpha is 0, the
    // pixel's value times 0 is +0, and the saturated source plus +0 is itself.
    F alpha;
    memcpy(&alpha, channel[3] + l0, sizeof alpha);
    saturateLanes(alpha, alpha);
    if (allLanes(alpha == F{} + 1.0f)) return writeQuads<N, ColorOut::Mode::Replace>(t, channel, q);
  }
  I lane;
  for (int i = 0; i < N; ++i) lane[i] = 1 << i;
  const I keep = (lane & written) == 0;
  uint8_t* p[N / 4];
  for (int j = 0; j < N / 4; ++j)
    p[j] = t.row ? t.row + size_t(q + j) * 8
                 : t.data + size_t(t.ly[l0 + 4 * j]) * t.rowPitch + size_t(t.lx[l0 + 4 * j]) * 4;
  // Two quads side by side: each row's four pixels are one run in memory.
  bool run = false;
  if constexpr (N == 8) run = p[1] == p[0] + 8;
  // words: each quad's top row, then its bottom row; a run's rows are words
  // 0 and 2, and 1 and 3.
  const typename Pixels<8>::Words rowsOfRuns = {0, 2, 1, 3};
  // A replacing write of every pixel reads none.
  Words words = {};
  if (M != ColorOut::Mode::Replace || written != (1 << N) - 1) {
    if constexpr (N == 8) {
      if (run) {
        memcpy(&words[0], p[0], 16);
        memcpy(&words[2], p[0] + t.rowPitch, 16);
        words = __builtin_shuffle(words, rowsOfRuns);
      }
    }
    if (!run)
      for (int j = 0; j < N / 4; ++j) {
        memcpy(&words[2 * j], p[j], 8);
        memcpy(&words[2 * j + 1], p[j] + t.rowPitch, 8);
      }
  }
  const I old = I(words);
  I out;
  blendPixels8<M, F>(old, channel, l0, out);
  words = written == (1 << N) - 1 ? Words(out) : Words(keep ? old : out);
  if constexpr (N == 8) {
    if (run) {
      words = __builtin_shuffle(words, rowsOfRuns);
      memcpy(p[0], &words[0], 16);
      memcpy(p[0] + t.rowPitch, &words[2], 16);
      return;
    }
  }
  for (int j = 0; j < N / 4; ++j) {
    memcpy(p[j], &words[2 * j], 8);
    memcpy(p[j] + t.rowPitch, &words[2 * j + 1], 8);
  }
}

// Colour k of the wave in quad order; quads that reach past a target's edge
// pixel by pixel. Wide: two quads at a time, in AVX2.
template <bool Wide, ColorOut::Mode M>
LANE void writeColour(const WaveOut& o, size_t k) {
  const ColorOut& co = o.pc.colors[k];
  const uint32_t* const(&rgba)[4] = o.rows[k];
  const bool bgra = co.fast == ColorOut::Fast::Bgra8;
  const uint32_t* const channel[4] = {rgba[bgra ? 2 : 0], rgba[1], rgba[bgra ? 0 : 2], rgba[3]};
  const Subresource& sub = o.pc.call.targets[co.rt].sub;
  const QuadTarget t{sub.data,  sub.rowPitch,
                     o.lx,      o.ly,
                     o.written, o.oneRow ? sub.data + size_t(o.ly[0]) * sub.rowPitch + size_t(o.lx[0]) * 4 : nullptr};
  const uint32_t quads = o.quads;
  const bool whole = o.whole;
  for (uint32_t q = 0; q < quads;) {
    if (!whole && !o.inside(q)) {
      for (uint32_t l = q * 4; l < q * 4 + 4; ++l)
        if ((t.written >> l) & 1)
          writeColor8Simd(co, t.data + size_t(t.ly[l]) * t.rowPitch + size_t(t.lx[l]) * 4,
                          _mm_setr_ps(asF(rgba[0][l]), asF(rgba[1][l]), asF(rgba[2][l]), asF(rgba[3][l])));
      ++q;
    } else if (Wide && q + 1 < quads && (whole || o.inside(q + 1))) {
      if constexpr (Wide) writeQuads<8, M>(t, channel, q);
      q += 2;
    } else {
      writeQuads<4, M>(t, channel, q);
      ++q;
    }
  }
}

// The colours one after another: they are different memory.
template <bool Wide>
LANE void writeWaveBody(const WaveOut& o) {
  for (size_t k = 0; k < o.pc.colors.size(); ++k) {
    switch (o.pc.colors[k].mode) {
      case ColorOut::Mode::Replace:
        writeColour<Wide, ColorOut::Mode::Replace>(o, k);
        break;
      case ColorOut::Mode::SrcOver:
        writeColour<Wide, ColorOut::Mode::SrcOver>(o, k);
        break;
      case ColorOut::Mode::Plus:
        writeColour<Wide, ColorOut::Mode::Plus>(o, k);
        break;
      case ColorOut::Mode::Max:
        writeColour<Wide, ColorOut::Mode::Max>(o, k);
        break;
      default:
        break;
    }
  }
}
void writeWave(const WaveOut& o) { writeWaveBody<false>(o); }
__attribute__((target("avx2"))) void writeWaveAvx2(const WaveOut& o) { writeWaveBody<true>(o); }

// The direct colour write of one pixel's four samples, those of `cov`, at
// once: writeColor8 on each, through blendPixels8 with the colour in every lane.
LANE void writeSamples8(const ColorOut& co, uint8_t* p, const uint32_t v[4], uint32_t cov) {
  using F = Pixels<4>::F;
  using I = Pixels<4>::I;
  uint32_t lanes[4][4];
  for (int c = 0; c < 4; ++c)
    for (int i = 0; i < 4; ++i) lanes[c][i] = v[c];
  const bool bgra = co.fast == ColorOut::Fast::Bgra8;
  const uint32_t* const channel[4] = {lanes[bgra ? 2 : 0], lanes[1], lanes[bgra ? 0 : 2], lanes[3]};
  I old, out;
  memcpy(&old, p, sizeof old);
  switch (co.mode) {
    case ColorOut::Mode::Replace:
      blendPixels8<ColorOut::Mode::Replace, F>(old, channel, 0, out);
      break;
    case ColorOut::Mode::SrcOver:
      // An opaque source replaces, bit for bit (see writeQuads).
      if (saturate(asF(v[3])) == 1.0f)
        blendPixels8<ColorOut::Mode::Replace, F>(old, channel, 0, out);
      else
        blendPixels8<ColorOut::Mode::SrcOver, F>(old, channel, 0, out);
      break;
    case ColorOut::Mode::Plus:
      blendPixels8<ColorOut::Mode::Plus, F>(old, channel, 0, out);
      break;
    case ColorOut::Mode::Max:
      blendPixels8<ColorOut::Mode::Max, F>(old, channel, 0, out);
      break;
    default:
      return;
  }
  out = (I{1, 2, 4, 8} & int32_t(cov)) != 0 ? out : old;
  memcpy(p, &out, sizeof out);
}

// Rasterizes one triangle over one tile in waves of W lanes (m runs W lanes).
template <uint32_t W>
LANE void rasterizeTileBody(const PixelContext& pc, const Triangle& t, int32_t tx0, int32_t ty0, int32_t tx1,
                            int32_t ty1, Machine* m, DrawStats& stats) {
  static_assert(W % 16 == 0, "lane masks are set sixteen lanes at a time");
  const DrawCall& call = pc.call;
  const int32_t x0 = std::max(t.minX, tx0) & ~1, y0 = std::max(t.minY, ty0) & ~1;
  const int32_t x1 = std::min(t.maxX, tx1), y1 = std::min(t.maxY, ty1);
  if (x0 >= x1 || y0 >= y1) return;
  const int32_t bx0 = std::max(t.minX, tx0), by0 = std::max(t.minY, ty0);  // pixel limits
  struct EdgeF {
    int64_t ax, ay, dx, dy;
    int64_t bias;
    int64_t at(int64_t px, int64_t py) const { return dx * (py - ay) - dy * (px - ax) + bias; }
  } e[3];
  // Edge i is opposite vertex i: from v[(i+1)%3] to v[(i+2)%3].
  for (int i = 0; i < 3; ++i) {
    const ScreenVertex& a = t.v[(i + 1) % 3];
    const ScreenVertex& b = t.v[(i + 2) % 3];
    e[i].ax = a.x, e[i].ay = a.y, e[i].dx = b.x - a.x, e[i].dy = b.y - a.y;
    bool topLeft = (e[i].dy == 0 && e[i].dx > 0) || e[i].dy < 0;
    e[i].bias = topLeft ? 0 : -1;
  }
  const Program* ps = pc.call.ps.get();
  const uint32_t S = pc.samples;
  const double invArea = 1.0 / double(t.area);
  const Target& depth = call.depth;
  DepthAccess da{depth};
  const DepthStencilState& ds = call.depthStencil;
  const bool depthTest = depth.bound() && ds.depthEnable;
  const bool stencilTest = depth.bound() && ds.stencilEnable && da.hasStencil();
  const StencilFace& face = t.front ? ds.front : ds.back;
  const uint8_t ref = uint8_t(call.stencilRef);
  float bias = 0.0f;
  if (call.raster.depthBias || call.raster.slopeScaledDepthBias != 0.0f) {
    float r = depth.format == DXGI_FORMAT_D16_UNORM ? 1.0f / 65536.0f : 1.0f / 16777216.0f;
    bias = float(call.raster.depthBias) * r +
           call.raster.slopeScaledDepthBias * std::max(std::fabs(t.zdx), std::fabs(t.zdy));
    if (call.raster.depthBiasClamp > 0)
      bias = std::min(bias, call.raster.depthBiasClamp);
    else if (call.raster.depthBiasClamp < 0)
      bias = std::max(bias, call.raster.depthBiasClamp);
  }
  uint8_t active[W], writing[W];
  uint32_t coverage[W];
  int32_t lx[W], ly[W];
  // Fast path, single-sampled: each lane's edge functions at its pixel centre,
  // without the fill-rule bias (what the barycentrics divide by the area). They
  // are integers, held in doubles and stepped in SSE2; below 2^52 over the
  // whole region every sum is exact and equals the integer's conversion, so a
  // triangle that could reach past that takes the reference loop instead.
  auto edgesFitDoubles = [&] {
    // With every coordinate below 2^24 each edge function stays below
    // 2 * 2^25 * 2^25 = 2^51: no corner needs its test.
    constexpr int64_t kNear = int64_t(1) << 24;
    bool near = x0 >= 0 && y0 >= 0 && int64_t(x1 + 2) * kSub <= kNear && int64_t(y1 + 2) * kSub <= kNear;
    for (const ScreenVertex& v : t.v) near &= v.x < kNear && v.x > -kNear && v.y < kNear && v.y > -kNear;
    if (near) return true;
    const int64_t xs[2] = {int64_t(x0) * kSub + kSub / 2, int64_t(x1 + 1) * kSub + kSub / 2};
    const int64_t ys[2] = {int64_t(y0) * kSub + kSub / 2, int64_t(y1 + 1) * kSub + kSub / 2};
    for (int i = 0; i < 3; ++i)
      for (int64_t px : xs)
        for (int64_t py : ys) {
          const int64_t v = e[i].at(px, py) - e[i].bias;
          if (v >= (int64_t(1) << 52) || v <= -(int64_t(1) << 52)) return false;
        }
    return true;
  };
  const bool stepEdges = pc.fast && S == 1 && edgesFitDoubles();
  alignas(32) double edgeAt[3][W];
  // Fast path: every colour goes through the 8-bit direct writes and no test
  // or mask comes after the shader.
  bool directOut = stepEdges && pc.linkage.sampleMaskOut < 0 && !call.blend.alphaToCoverage &&
                   (!(depthTest || stencilTest) || (pc.earlyTests && !(ps && ps->usesDiscard)));
  for (const ColorOut& co : pc.colors)
    directOut &=
        co.fast != ColorOut::Fast::None && co.mode != ColorOut::Mode::Generic && call.targets[co.rt].samples == 1;
  // Whether every quad of the region lies inside every colour target: the
  // last quad column and row end at x1 and y1 rounded up to even.
  bool wholeQuads = true;
  for (const ColorOut& co : pc.colors)
    wholeQuads &= uint32_t((x1 + 1) & ~1) <= call.targets[co.rt].sub.width &&
                  uint32_t((y1 + 1) & ~1) <= call.targets[co.rt].sub.height;

  // Applies the stencil and depth tests to one sample; updateFail / updatePass
  // say whether the buffer takes the outcome's operations now.
  auto testSample = [&](uint32_t x, uint32_t y, uint32_t s, float z, bool updateFail, bool updatePass) -> bool {
    uint8_t* p = da.at(x, y, s);
    bool pass = true;
    uint8_t sv = stencilTest ? da.stencil(p) : 0;
    if (stencilTest) {
      pass = compareDepth(face.func, float(ref & ds.readMask), float(sv & ds.readMask));
      if (!pass) {
        if (updateFail)
          da.setStencil(p, uint8_t((sv & ~ds.writeMask) | (stencilOp(face.failOp, sv, ref) & ds.writeMask)));
        return false;
      }
    }
    if (depthTest && !compareDepth(ds.depthFunc, da.quantize(z), da.depth(p))) {
      if (updateFail && stencilTest)
        da.setStencil(p, uint8_t((sv & ~ds.writeMask) | (stencilOp(face.depthFailOp, sv, ref) & ds.writeMask)));
      return false;
    }
    if (updatePass) {
      if (stencilTest)
        da.setStencil(p, uint8_t((sv & ~ds.writeMask) | (stencilOp(face.passOp, sv, ref) & ds.writeMask)));
      if (depthTest && ds.depthWrite) da.setDepth(p, z);
    }
    return true;
  };

  // Depth at each sample.
  auto sampleZ = [&](uint32_t l, uint32_t s) {
    float sx = float(lx[l]) + 0.5f, sy = float(ly[l]) + 0.5f;
    if (S == 4) sx += kSample4[s][0] / 16.0f, sy += kSample4[s][1] / 16.0f;
    float z = t.v[0].z + t.zdx * (sx - t.v[0].fx) + t.zdy * (sy - t.v[0].fy) + bias;
    return std::clamp(z, std::min(call.viewport.minDepth, call.viewport.maxDepth),
                      std::max(call.viewport.minDepth, call.viewport.maxDepth));
  };
  // Fast path, four samples a pixel: the tests of a pixel's samples at once.
  const bool fourTests = pc.fast && (depthTest || stencilTest) && FourSampleTests::takes(depth, S);
  const FourSampleTests four(ds, face, ref, depthTest, stencilTest, depth.format == DXGI_FORMAT_D24_UNORM_S8_UINT);
  const float zLow = std::min(call.viewport.minDepth, call.viewport.maxDepth);
  const float zHigh = std::max(call.viewport.minDepth, call.viewport.maxDepth);
  // sampleZ at a pixel's four samples.
  auto sampleZ4 = [&](uint32_t l) {
    using F = FourSampleTests::F;
    const F sx = (F{} + (float(lx[l]) + 0.5f)) +
                 F{kSample4[0][0] / 16.0f, kSample4[1][0] / 16.0f, kSample4[2][0] / 16.0f, kSample4[3][0] / 16.0f};
    const F sy = (F{} + (float(ly[l]) + 0.5f)) +
                 F{kSample4[0][1] / 16.0f, kSample4[1][1] / 16.0f, kSample4[2][1] / 16.0f, kSample4[3][1] / 16.0f};
    const F z = t.v[0].z + t.zdx * (sx - t.v[0].fx) + t.zdy * (sy - t.v[0].fy) + bias;
    return z < zLow ? F{} + zLow : zHigh < z ? F{} + zHigh : z;
  };
  // The samples of `cov` at a lane's pixel that pass the tests, at the depth
  // *z for all of them (the shader's), or at each sample's own where z is null.
  auto testPixel = [&](uint32_t l, uint32_t cov, const float* z, bool updateFail, bool updatePass) {
    if (fourTests)
      return four.run(da.at(uint32_t(lx[l]), uint32_t(ly[l]), 0), cov, z ? FourSampleTests::F{} + *z : sampleZ4(l),
                      updateFail, updatePass);
    for (uint32_t s = 0; s < S; ++s)
      if ((cov >> s) & 1)
        if (!testSample(uint32_t(lx[l]), uint32_t(ly[l]), s, z ? *z : sampleZ(l, s), updateFail, updatePass))
          cov &= ~(1u << s);
    return cov;
  };

  // Pixel waves gather W / 4 covered 2x2 quads of the triangle (in row-major
  // quad order), so small and thin triangles fill whole waves.
  uint32_t quads = 0;
  auto runWave = [&]() {
    // The lane arrays through local pointers: a byte store may alias the
    // closure's references, which would be reloaded on every lane otherwise.
    uint8_t* const act = active;
    uint8_t* const wrt = writing;
    const uint32_t* const cov = coverage;
    // The quads past the last used one: copies of the first quad, inactive,
    // or where nothing can tell them from it, running as helpers run (which
    // keeps the wave whole for the interpreter's unmasked paths).
    memset(act, 1, quads * 4);
    memset(act + quads * 4, pc.paddingRuns ? 1 : 0, W - quads * 4);
    for (uint32_t l = quads * 4; l < W; ++l) {
      const uint32_t k = l % 4;
      coverage[l] = 0, lx[l] = lx[k], ly[l] = ly[k];
      if (stepEdges)
        for (int i = 0; i < 3; ++i) edgeAt[i][l] = edgeAt[i][k];
    }
    if (pc.earlyTests && (depthTest || stencilTest)) {
      // A pixel that may still discard takes its passing operations after the shader.
      const bool updatePass = ps == nullptr || !ps->usesDiscard;
      for (uint32_t l = 0; l < W; ++l)
        if (coverage[l]) coverage[l] = testPixel(l, coverage[l], nullptr, true, updatePass);
    }
    // A lane writes where it has coverage: sixteen lanes at a time (W is a multiple of 16).
    for (uint32_t l = 0; l < W; l += 16) {
      const __m128i zero = _mm_setzero_si128();
      __m128i c[4];
      for (int i = 0; i < 4; ++i)
        c[i] = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cov + l + 4 * i)), zero);
      const __m128i uncovered = _mm_packs_epi16(_mm_packs_epi32(c[0], c[1]), _mm_packs_epi32(c[2], c[3]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(wrt + l), _mm_andnot_si128(uncovered, _mm_set1_epi8(1)));
    }
    if (!ps || pc.hung->load(std::memory_order_relaxed)) return;
    // Counted as the reference path's 16-lane waves: every full wide wave is
    // four of them.
    stats.pixelWaves += (quads + 3) / 4;
    m->begin(active, writing);
    // Barycentrics at pixel centres (helpers extrapolate).
    if (stepEdges) {
      if (pc.avx2)
        waveInputsOfEdgesAvx2<W>(pc, t, edgeAt, invArea, lx, ly, coverage, *m);
      else
        waveInputsOfEdges<W>(pc, t, edgeAt, invArea, lx, ly, coverage, *m);
    } else {
      float b[3][W];
      for (uint32_t l = 0; l < W; ++l) {
        int64_t px = int64_t(lx[l]) * kSub + kSub / 2, py = int64_t(ly[l]) * kSub + kSub / 2;
        for (int i = 0; i < 3; ++i) b[i][l] = float(double(e[i].at(px, py) - e[i].bias) * invArea);
      }
      waveInputs<W>(pc, t, b, lx, ly, coverage, *m);
    }
    if (!m->run(call.psBindings)) {
      pc.hung->store(true, std::memory_order_relaxed);
      return;
    }
    const Program& P = *ps;
    const uint8_t* alive = m->alive();
    // Each colour's four channel rows; rows the output lacks read as zero.
    WaveOut out(pc, lx, ly, quads, wholeQuads);
    const uint32_t* const R = m->row(0);  // row r is R + r * W
    for (size_t k = 0; k < pc.colors.size() && k < 8; ++k) {
      const InterfaceVar& ov = P.outputs[size_t(pc.colors[k].output)];
      for (uint32_t r = 0; r < 4; ++r) out.rows[k][r] = r < ov.rows ? R + size_t(ov.row + r) * W : kZeroRow;
    }
    const uint32_t* const(&outRows)[8][4] = out.rows;
    if (directOut) {
      // Quads come in row order, left to right: the first and the last in
      // one row, as far apart as their count, have none between them missing.
      const uint32_t last = 4 * (quads - 1);
      out.oneRow = ly[last] == ly[0] && lx[last] == lx[0] + 2 * int32_t(quads - 1);
      // Bit l: lane l is alive and writes (a writing lane is covered); sixteen lanes at a time.
      for (uint32_t l = 0; l < W; l += 16) {
        const __m128i both = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(alive + l)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i*>(wrt + l)));
        const __m128i off = _mm_cmpeq_epi8(both, _mm_setzero_si128());
        out.written |= uint64_t(~_mm_movemask_epi8(off) & 0xFFFF) << l;
      }
      if (pc.avx2)
        writeWaveAvx2(out);
      else
        writeWave(out);
      return;
    }
    for (uint32_t l = 0; l < W; ++l) {
      if (!alive[l] || !writing[l]) continue;
      uint32_t cov = coverage[l];
      if (pc.linkage.sampleMaskOut >= 0) cov &= m->row(P.outputs[size_t(pc.linkage.sampleMaskOut)].row)[l];
      if (call.blend.alphaToCoverage && pc.linkage.outputForTarget[0] >= 0) {
        float a = asF(m->row(P.outputs[size_t(pc.linkage.outputForTarget[0])].row + 3)[l]);
        uint32_t n = S == 1 ? (a >= 0.5f ? 1u : 0u) : uint32_t(std::clamp(int(std::ceil(a * S - 0.5f)), 0, int(S)));
        cov &= n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1u;
      }
      // The samples' tests, then their colours: the depth buffer and the
      // targets are different memory, and each sample's outcome its own.
      if (!cov) continue;
      if (!pc.earlyTests && (depthTest || stencilTest)) {
        const float shaderZ = pc.psWritesDepth ? asF(m->row(P.outputs[size_t(pc.linkage.depthOut)].row)[l]) : 0.0f;
        cov = testPixel(l, cov, pc.psWritesDepth ? &shaderZ : nullptr, true, true);
      } else if (pc.earlyTests && ps->usesDiscard && (depthTest || stencilTest)) {
        testPixel(l, cov, nullptr, false, true);
      }
      for (size_t k = 0; k < pc.colors.size(); ++k) {
        const ColorOut& co = pc.colors[k];
        const Target& target = call.targets[co.rt];
        uint32_t v[4] = {0, 0, 0, 0};
        for (uint32_t r = 0; r < 4; ++r) v[r] = outRows[k][r][l];
        const bool direct = co.fast != ColorOut::Fast::None && co.mode != ColorOut::Mode::Generic;
        uint8_t* const pixel =  // the direct writes' 32-bit samples
            target.sub.data + size_t(ly[l]) * target.sub.rowPitch + size_t(uint32_t(lx[l]) * target.samples) * 4;
        if (pc.fast && direct && target.samples == 4 && S == 4) {
          writeSamples8(co, pixel, v, cov);
          continue;
        }
        for (uint32_t s = 0; s < S; ++s) {
          if (!((cov >> s) & 1) || (target.samples != S && s != 0)) continue;
          const uint32_t ts = target.samples == S ? s : 0;
          if (direct)
            writeColor8(co, pixel + ts * 4, v);
          else
            writeColor(call, co.rt, uint32_t(lx[l]), uint32_t(ly[l]), ts, v);
        }
      }
    }
  };
  if (stepEdges) {
    // The edge functions at the centres of the first quad's pixels of each
    // quad row, then stepped exactly two pixels at a time; a quad's four
    // values (lanes in quad order) are tested against the fill-rule bias.
    typedef double Quad __attribute__((vector_size(32)));
    typedef int64_t QuadMask __attribute__((vector_size(32)));
    typedef int32_t QuadLanes __attribute__((vector_size(16)));
    const int32_t qx0 = x0 & ~1;
    Quad rowAt[3], quadStep[3], rowStep[3], bias[3];
    const Quad zero = {};
    for (int i = 0; i < 3; ++i) {
      const double sx = double(-e[i].dy * kSub), sy = double(e[i].dx * kSub);
      const double first =
          double(e[i].at(int64_t(qx0) * kSub + kSub / 2, int64_t(y0 & ~1) * kSub + kSub / 2) - e[i].bias);
      rowAt[i] = Quad{first, first + sx, first + sy, first + sx + sy};
      quadStep[i] = zero + 2 * sx;
      rowStep[i] = zero + 2 * sy;
      bias[i] = zero + double(e[i].bias);
    }
    const uint32_t mask = call.sampleMask & 1u;
    // The 32-bit colour targets and 2D storage images whose rows are fetched
    // ahead, where a row spans a few cache lines: the pixel shader reads and
    // writes a storage image at its own pixel as a rule (pixel-local storage).
    const Subresource* aheadOf[8];
    uint32_t ahead = 0;
    if (x1 - qx0 >= 16) {
      for (const ColorOut& co : pc.colors) {
        const Target& target = call.targets[co.rt];
        if (formatBytes(target.format) == 4 && target.samples == 1 && ahead < 8) aheadOf[ahead++] = &target.sub;
      }
      if (ps && call.psBindings.images)
        for (const ResourceUse& use : ps->resources) {
          if (use.kind != ResourceKind::StorageImage || use.slotKind != SlotKind::Image) continue;
          const ImageView* view = call.psBindings.images[use.firstSlot];
          if (view && view->kind == ImageKind::Tex2D && view->samples == 1 && formatBytes(view->format) == 4 &&
              view->subs && view->subs[0].data && view->subs[0].width >= uint32_t(x1) &&
              view->subs[0].height >= uint32_t(y1) && ahead < 8)
            aheadOf[ahead++] = &view->subs[0];
        }
    }
    for (int32_t qy = y0 & ~1; qy < y1; qy += 2) {
      // The next quad row's pixels, while this one is drawn.
      for (uint32_t k = 0; k < ahead; ++k)
        for (int32_t y = qy + 2; y < std::min(qy + 4, y1); ++y)
          for (int32_t x = qx0; x < x1; x += 16)
            _mm_prefetch(
                reinterpret_cast<const char*>(aheadOf[k]->data + size_t(y) * aheadOf[k]->rowPitch + size_t(x) * 4),
                _MM_HINT_T0);
      Quad at0 = rowAt[0], at1 = rowAt[1], at2 = rowAt[2];
      // Lanes of the quad inside the region's rows and columns.
      const int64_t top = qy >= by0 && qy < y1 ? -1 : 0, bottom = qy + 1 >= by0 && qy + 1 < y1 ? -1 : 0;
      // A row whose quads all lie inside the region and inside every edge at
      // both its ends covers every pixel between (edge functions are linear
      // along it): its quads are stored without their tests. The last quad's
      // values are the stepped ones: sums of integers below 2^52 are exact.
      if (top && bottom && qx0 == bx0 && (x1 & 1) == 0) {
        const double lastSteps = double((x1 - 2 - qx0) / 2);
        const QuadMask inside = (at0 + bias[0] >= zero) & (at1 + bias[1] >= zero) & (at2 + bias[2] >= zero) &
                                (at0 + quadStep[0] * lastSteps + bias[0] >= zero) &
                                (at1 + quadStep[1] * lastSteps + bias[1] >= zero) &
                                (at2 + quadStep[2] * lastSteps + bias[2] >= zero);
        if ((inside[0] & inside[1] & inside[2] & inside[3]) == -1) {
          // A sample mask without the sample covers nothing.
          const __m128i cover = _mm_set1_epi32(int(mask)), two = _mm_set1_epi32(2);
          const __m128i ys = _mm_add_epi32(_mm_set1_epi32(qy), _mm_setr_epi32(0, 0, 1, 1));
          __m128i xs = _mm_add_epi32(_mm_set1_epi32(qx0), _mm_setr_epi32(0, 1, 0, 1));
          for (uint32_t left = mask ? uint32_t(x1 - qx0) / 2 : 0; left > 0;) {
            // As many quads as the wave has room for, in one run.
            const uint32_t n = std::min(left, W / 4 - quads), l = quads * 4;
            double *e0 = &edgeAt[0][l], *e1 = &edgeAt[1][l], *e2 = &edgeAt[2][l];
            int32_t *px = lx + l, *py = ly + l;
            uint32_t* cv = coverage + l;
            for (uint32_t k = 0; k < 4 * n; k += 4) {
              memcpy(e0 + k, &at0, sizeof at0);
              memcpy(e1 + k, &at1, sizeof at1);
              memcpy(e2 + k, &at2, sizeof at2);
              at0 += quadStep[0], at1 += quadStep[1], at2 += quadStep[2];
              _mm_storeu_si128(reinterpret_cast<__m128i*>(px + k), xs);
              _mm_storeu_si128(reinterpret_cast<__m128i*>(py + k), ys);
              _mm_storeu_si128(reinterpret_cast<__m128i*>(cv + k), cover);
              xs = _mm_add_epi32(xs, two);
            }
            left -= n;
            if ((quads += n) == W / 4) {
              runWave();
              quads = 0;
            }
          }
          for (int i = 0; i < 3; ++i) rowAt[i] += rowStep[i];
          continue;
        }
      }
      const QuadMask rows = {top, top, bottom, bottom}, left = QuadMask{} + bx0, right = QuadMask{} + x1;
      // Along the row each lane's edge values are linear in the quad's index,
      // so the quads where one lane lies inside all three edges are one run;
      // no quad outside the runs' hull can be covered. The hull, a quad wider
      // each side than its rounded bounds, spares the test of the others; the
      // quads in it are tested exactly as before.
      const int32_t rowQuads = (x1 - qx0 + 1) / 2;
      double lo = rowQuads, hi = -1;
      for (int j = 0; j < 4; ++j) {
        if (!rows[j]) continue;
        double first = 0, last = rowQuads - 1;
        const double at[3] = {at0[j], at1[j], at2[j]};
        for (int i = 0; i < 3; ++i) {
          const double v = at[i] + bias[i][j], q = quadStep[i][j];
          if (q > 0)
            first = std::max(first, std::ceil(-v / q));
          else if (q < 0)
            last = std::min(last, std::floor(v / -q));
          else if (v < 0)
            last = -1;
        }
        if (first <= last) lo = std::min(lo, first), hi = std::max(hi, last);
      }
      const int32_t kBegin = hi < lo ? rowQuads : int32_t(std::max(0.0, lo - 1));
      const int32_t kEnd = hi < lo ? rowQuads : int32_t(std::min(double(rowQuads), hi + 2));
      // Stepped to the first quad: integer sums, exact, so the same values.
      at0 += quadStep[0] * double(kBegin), at1 += quadStep[1] * double(kBegin), at2 += quadStep[2] * double(kBegin);
      QuadMask px = {qx0, qx0 + 1, qx0, qx0 + 1};
      px += 2 * kBegin;
      const int32_t qxEnd = qx0 + 2 * kEnd;
      for (int32_t qx = qx0 + 2 * kBegin; qx < qxEnd; qx += 2) {
        const uint32_t l = quads * 4;
        memcpy(&edgeAt[0][l], &at0, sizeof at0);
        memcpy(&edgeAt[1][l], &at1, sizeof at1);
        memcpy(&edgeAt[2][l], &at2, sizeof at2);
        const QuadMask in = rows & (px >= left) & (px < right) & (at0 + bias[0] >= zero) & (at1 + bias[1] >= zero) &
                            (at2 + bias[2] >= zero);
        at0 += quadStep[0], at1 += quadStep[1], at2 += quadStep[2], px += 2;
        const __m128i inside = __m128i(__builtin_convertvector(in, QuadLanes));  // -1 or 0 a lane
        _mm_storeu_si128(reinterpret_cast<__m128i*>(lx + l),
                         _mm_add_epi32(_mm_set1_epi32(qx), _mm_setr_epi32(0, 1, 0, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ly + l),
                         _mm_add_epi32(_mm_set1_epi32(qy), _mm_setr_epi32(0, 0, 1, 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(coverage + l), _mm_and_si128(inside, _mm_set1_epi32(int(mask))));
        if (mask && _mm_movemask_epi8(inside) && ++quads == W / 4) {
          runWave();
          quads = 0;
        }
      }
      for (int i = 0; i < 3; ++i) rowAt[i] += rowStep[i];
    }
    if (quads) runWave();
    return;
  }
  for (int32_t qy = y0 & ~1; qy < y1; qy += 2) {
    for (int32_t qx = x0 & ~1; qx < x1; qx += 2) {
      bool any = false;
      for (uint32_t k = 0; k < 4; ++k) {
        const uint32_t l = quads * 4 + k;
        const int32_t px = qx + int32_t(k & 1), py = qy + int32_t(k >> 1);
        lx[l] = px, ly[l] = py;
        uint32_t cov = 0;
        if (px >= bx0 && px < x1 && py >= by0 && py < y1) {
          for (uint32_t s = 0; s < S; ++s) {
            int64_t sx = int64_t(px) * kSub + kSub / 2, sy = int64_t(py) * kSub + kSub / 2;
            if (S == 4) sx += kSample4[s][0] * (kSub / 16), sy += kSample4[s][1] * (kSub / 16);
            if (e[0].at(sx, sy) >= 0 && e[1].at(sx, sy) >= 0 && e[2].at(sx, sy) >= 0) cov |= 1u << s;
          }
        }
        cov &= call.sampleMask;
        coverage[l] = cov;
        any |= cov != 0;
      }
      if (any && ++quads == W / 4) {
        runWave();
        quads = 0;
      }
    }
  }
  if (quads) runWave();
}

// The body built for the baseline and, for the fast path, for AVX2: the same
// IEEE operations lane by lane, so the same bits.
template <uint32_t W>
void rasterizeTile(const PixelContext& pc, const Triangle& t, int32_t tx0, int32_t ty0, int32_t tx1, int32_t ty1,
                   Machine* m, DrawStats& stats) {
  rasterizeTileBody<W>(pc, t, tx0, ty0, tx1, ty1, m, stats);
}
template <uint32_t W>
__attribute__((target("avx2"))) void rasterizeTileAvx2(const PixelContext& pc, const Triangle& t, int32_t tx0,
                                                       int32_t ty0, int32_t tx1, int32_t ty1, Machine* m,
                                                       DrawStats& stats) {
  rasterizeTileBody<W>(pc, t, tx0, ty0, tx1, ty1, m, stats);
}

// The wide wave, for triangles that cover a tile's region widely: 16 quads.
constexpr uint32_t kWideLanes = 64;

// Whether a triangle is large enough over a tile's region for its waves to
// fill kWideLanes lanes; small triangles fill 16-lane waves better.
bool coversWideWaves(const Triangle& t, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const int64_t w = std::min(t.maxX, x1) - std::max(t.minX, x0), h = std::min(t.maxY, y1) - std::max(t.minY, y0);
  // Triangle::area is twice the area in 1/256-pixel units.
  return w * h >= 512 && t.area >= int64_t(2) * 512 * kSub * kSub;
}

// The pixel-shader inputs that waveInputs writes in full for every lane of
// every wave (the varyings whether linked or not, and the system values it
// gives): the machine need not zero them.
void fillsPixelInputs(Machine& m, const Program& ps) {
  const Linkage k = link(nullptr, VertexLayout{}, ps);
  for (const Linkage::In& li : k.inputs) m.fills(ps.inputs[li.psInput].row, ps.inputs[li.psInput].rows);
  auto given = [&](int i, uint32_t rows) {
    if (i >= 0) m.fills(ps.inputs[size_t(i)].row, std::min(ps.inputs[size_t(i)].rows, rows));
  };
  given(k.fragCoord, 4);
  given(k.frontFacing, 1);
  given(k.sampleMaskIn, 1);
  given(k.primitiveId, 1);
  given(k.sampleId, 1);
}

bool psHasSideEffects(const Program& ps) {
  for (const ResourceUse& r : ps.resources)
    if (r.cls == RegisterClass::U || r.cls == RegisterClass::UCounter) return true;
  return false;
}

}  // namespace

Machine& MachineCache::get(uint32_t worker, const std::shared_ptr<const Program>& program, uint32_t lanes) {
  std::vector<Entry>& list = perWorker_[worker];
  for (Entry& e : list)
    if (e.program == program && e.lanes == lanes) return *e.machine;
  // A small cache: programs come and go with pipelines; the oldest half goes,
  // but for the program's other machines, which a draw holds together (its
  // 16-lane and its wide waves).
  if (list.size() >= 64) {
    const auto old = list.begin() + 32;
    list.erase(std::stable_partition(list.begin(), old, [&](const Entry& e) { return e.program == program; }), old);
  }
  list.push_back({program, lanes, std::make_unique<Machine>(program, lanes)});
  if (program->stage == Stage::Pixel) fillsPixelInputs(*list.back().machine, *program);
  return *list.back().machine;
}

Gpu::Gpu(uint32_t threads) : pool_(threads), machines_(pool_.size()) {
  const char* path = std::getenv("ULVO_SOFTGPU_PATH");
  if (path && std::strcmp(path, "reference") == 0) path_ = Path::Reference;
  if (path && std::strcmp(path, "verify") == 0) path_ = Path::Verify;
  if (path && std::strcmp(path, "baseline") == 0) path_ = Path::Baseline;
}

Gpu::Run Gpu::runOf(Path path) const {
  return {path == Path::Reference, path != Path::Reference && path != Path::Baseline && cpuHasAvx2()};
}

namespace {

// The memory a draw or dispatch may write, saved so that it can run twice from
// the same state and the two results be compared.
class WrittenMemory {
 public:
  void addTarget(const Target& t) {
    if (t.bound()) add(t.sub, formatBytes(t.format) * t.samples);
  }
  // The unordered-access resources of a program's bindings.
  void addUnordered(const Program* p, const Bindings& b) {
    if (!p) return;
    for (const ResourceUse& r : p->resources) {
      if (r.cls != RegisterClass::U && r.cls != RegisterClass::UCounter) continue;
      for (uint32_t i = 0; i < r.count; ++i) {
        const uint32_t slot = r.firstSlot + i;
        if (r.slotKind == SlotKind::Buffer && b.buffers && b.buffers[slot].data) {
          ranges_.push_back({b.buffers[slot].data, b.buffers[slot].size, {}, {}});
        } else if (r.slotKind == SlotKind::Image && b.images && b.images[slot] && b.images[slot]->subs) {
          const ImageView& v = *b.images[slot];
          for (uint32_t k = 0; k < v.layerCount * v.mipCount; ++k) add(v.subs[k], formatBytes(v.format) * v.samples);
        }
      }
    }
  }
  void save() {
    for (Range& r : ranges_) r.before.assign(r.data, r.data + r.size);
  }
  // Keeps the bytes as they are and puts the saved ones back.
  void keepAndRestore() {
    for (Range& r : ranges_) {
      r.kept.assign(r.data, r.data + r.size);
      memcpy(r.data, r.before.data(), r.size);
    }
  }
  void restore() {
    for (Range& r : ranges_) memcpy(r.data, r.before.data(), r.size);
  }
  // The first range whose bytes differ from the kept ones, or -1.
  int differing() const {
    for (size_t i = 0; i < ranges_.size(); ++i)
      if (memcmp(ranges_[i].data, ranges_[i].kept.data(), ranges_[i].size) != 0) return int(i);
    return -1;
  }

 private:
  void add(const Subresource& s, uint32_t texelBytes) {
    if (!s.data || !s.width || !s.height || !s.depth) return;
    const size_t size =
        size_t(s.depth - 1) * s.depthPitch + size_t(s.height - 1) * s.rowPitch + size_t(s.width) * texelBytes;
    ranges_.push_back({s.data, size, {}, {}});
  }
  struct Range {
    uint8_t* data;
    size_t size;
    std::vector<uint8_t> before, kept;
  };
  std::vector<Range> ranges_;
};

[[noreturn]] void reportDifference(const char* what, bool avx2, int range) {
  std::fprintf(stderr, "soft GPU: the %s and reference paths of a %s differ (written range %d)\n",
               avx2 ? "fast" : "baseline", what, range);
  std::abort();
}

}  // namespace

DrawStats Gpu::draw(const DrawCall& call) {
  if (path_ != Path::Verify) return drawOn(call, runOf(path_));
  WrittenMemory memory;
  for (const Target& t : call.targets) memory.addTarget(t);
  memory.addTarget(call.depth);
  memory.addUnordered(call.vs.get(), call.vsBindings);
  memory.addUnordered(call.ps.get(), call.psBindings);
  memory.save();
  const DrawStats reference = drawOn(call, runOf(Path::Reference));
  memory.keepAndRestore();  // the reference's results kept, the state before the draw back
  DrawStats fast;
  // The baseline, then AVX2 where the CPU has it.
  for (const bool avx2 : {false, true}) {
    if (avx2 && !cpuHasAvx2()) break;
    if (avx2) memory.restore();
    fast = drawOn(call, {false, avx2});
    const int range = memory.differing();
    // A hung draw stopped part-way, where its waves were: only whole draws count the same waves.
    if (range >= 0 || reference.hung != fast.hung || (!fast.hung && reference.pixelWaves != fast.pixelWaves))
      reportDifference("draw", avx2, range);
  }
  return fast;
}

bool Gpu::dispatch(const std::shared_ptr<const Program>& cs, const Bindings& bindings, uint32_t gx, uint32_t gy,
                   uint32_t gz) {
  if (path_ != Path::Verify) return dispatchOn(cs, bindings, gx, gy, gz, runOf(path_));
  WrittenMemory memory;
  memory.addUnordered(cs.get(), bindings);
  memory.save();
  const bool reference = dispatchOn(cs, bindings, gx, gy, gz, runOf(Path::Reference));
  memory.keepAndRestore();
  bool fast = false;
  for (const bool avx2 : {false, true}) {
    if (avx2 && !cpuHasAvx2()) break;
    if (avx2) memory.restore();
    fast = dispatchOn(cs, bindings, gx, gy, gz, {false, avx2});
    const int range = memory.differing();
    if (range >= 0 || reference != fast) reportDifference("dispatch", avx2, range);
  }
  return fast;
}
Gpu::~Gpu() = default;

DrawStats Gpu::drawOn(const DrawCall& call, Run run) {
  const bool reference = run.reference;
  DrawStats stats;
  if (!call.vs || call.count == 0 || call.instanceCount == 0 || call.topology == Topology::Unsupported) return stats;
  const Program& vs = *call.vs;
  const VertexLayout layout = vertexLayout(vs);

  // Vertex ids per instance; indexed draws run each distinct index once.
  std::vector<std::pair<uint32_t, uint32_t>> ids;
  std::vector<uint32_t> slotOf;  // per (instance, position): vertex slot, or ~0 for a strip cut
  const uint32_t count = call.count;
  slotOf.resize(size_t(count) * call.instanceCount);
  const uint32_t cut = call.indexBytes == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  if (call.indexBytes) {
    std::vector<uint32_t> indices(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
      uint64_t at = (uint64_t(call.first) + i) * call.indexBytes;
      uint32_t v = 0;
      if (call.indexData && at + call.indexBytes <= call.indexSize) memcpy(&v, call.indexData + at, call.indexBytes);
      indices[i] = v;  // out-of-range indices read 0, as Direct3D reads
    }
    std::vector<uint32_t> unique = indices;
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    for (uint32_t inst = 0; inst < call.instanceCount; ++inst) {
      for (uint32_t u : unique) ids.push_back({uint32_t(int64_t(u) + call.baseVertex), inst});
      const uint32_t base = inst * uint32_t(unique.size());
      for (uint32_t i = 0; i < count; ++i) {
        bool isCut =
            (call.topology == Topology::TriangleStrip || call.topology == Topology::LineStrip) && indices[i] == cut;
        slotOf[size_t(inst) * count + i] =
            isCut ? ~0u : base + uint32_t(std::lower_bound(unique.begin(), unique.end(), indices[i]) - unique.begin());
      }
    }
  } else {
    for (uint32_t inst = 0; inst < call.instanceCount; ++inst)
      for (uint32_t i = 0; i < count; ++i) {
        slotOf[size_t(inst) * count + i] = uint32_t(ids.size());
        ids.push_back({call.first + i, inst});
      }
  }
  stats.vertices = ids.size();
  std::vector<float> verts;
  if (!runVertices(pool_, machines_, call, layout, ids, budget_, reference, run.avx2, verts)) {
    stats.hung = true;
    return stats;
  }

  // Bounds: viewport, scissor and the targets.
  Bounds bounds{int32_t(std::max(0.0f, std::floor(call.viewport.x))),
                int32_t(std::max(0.0f, std::floor(call.viewport.y))),
                int32_t(std::ceil(call.viewport.x + call.viewport.width)),
                int32_t(std::ceil(call.viewport.y + call.viewport.height))};
  uint32_t samples = 1;
  bool anyTarget = false;
  auto limit = [&](const Target& t) {
    if (!t.bound()) return;
    anyTarget = true;
    samples = std::max(samples, t.samples);
    bounds.maxX = std::min(bounds.maxX, int32_t(t.sub.width));
    bounds.maxY = std::min(bounds.maxY, int32_t(t.sub.height));
  };
  for (const Target& t : call.targets) limit(t);
  limit(call.depth);
  if (!anyTarget) {
    // Unordered-access-only draws still rasterize over the viewport.
    bounds.maxX = std::min(bounds.maxX, 16384);
    bounds.maxY = std::min(bounds.maxY, 16384);
  }
  if (call.raster.scissorEnable) {
    bounds.minX = std::max(bounds.minX, call.scissor.left);
    bounds.minY = std::max(bounds.minY, call.scissor.top);
    bounds.maxX = std::min(bounds.maxX, call.scissor.right);
    bounds.maxY = std::min(bounds.maxY, call.scissor.bottom);
  }
  if (samples != 1 && samples != 4) samples = 1;
  if (bounds.minX >= bounds.maxX || bounds.minY >= bounds.maxY) return stats;

  // Primitive assembly and setup.
  Setup setup;
  const uint32_t stride = layout.stride();
  // A long triangle list is set up in chunks side by side, joined in order:
  // the triangles and attributes come out as one pass in order makes them.
  const uint64_t listTriangles = call.topology == Topology::TriangleList ? uint64_t(count / 3) * call.instanceCount : 0;
  constexpr uint32_t kSetupChunk = 2048;
  const bool chunked = pool_.size() > 1 && listTriangles >= 2 * kSetupChunk && listTriangles <= 0xFFFFFFFFu;
  // Room for the triangles unclipped (three corners and the provoking vertex
  // each), up to a bound: culled ones of a huge draw need none.
  if (!chunked && (call.topology == Topology::TriangleList || call.topology == Topology::TriangleStrip)) {
    const size_t perInstance = call.topology == Topology::TriangleList ? count / 3 : count;
    const size_t triangles = std::min<size_t>(perInstance * call.instanceCount, 65536);
    setup.tris.reserve(triangles);
    setup.attrs.reserve(triangles * 8 * layout.varyingRows);
  }
  if (chunked) {
    const uint32_t perInstance = count / 3;
    const uint32_t chunks = uint32_t((listTriangles + kSetupChunk - 1) / kSetupChunk);
    std::vector<Setup> parts(chunks);
    pool_.parallelFor(chunks, [&](uint32_t c, uint32_t) {
      Setup& part = parts[c];
      const uint32_t first = c * kSetupChunk, last = uint32_t(std::min<uint64_t>(listTriangles, first + kSetupChunk));
      part.tris.reserve(last - first);
      part.attrs.reserve(size_t(last - first) * 8 * layout.varyingRows);
      for (uint32_t k = first; k < last; ++k) {
        // Triangle k is instance k / perInstance's triangle k % perInstance.
        const uint32_t* v = &slotOf[size_t(k / perInstance) * count + size_t(k % perInstance) * 3];
        setupTriangle(call, layout, bounds, &verts[size_t(v[0]) * stride], &verts[size_t(v[1]) * stride],
                      &verts[size_t(v[2]) * stride], k, part);
      }
    });
    size_t tris = 0, attrs = 0;
    for (const Setup& part : parts) tris += part.tris.size(), attrs += part.attrs.size();
    setup.tris.reserve(tris);
    setup.attrs.reserve(attrs);
    for (const Setup& part : parts) {
      const uint32_t base = uint32_t(setup.attrs.size());
      setup.attrs.insert(setup.attrs.end(), part.attrs.begin(), part.attrs.end());
      for (Triangle t : part.tris) {
        for (ScreenVertex& corner : t.v) corner.attr += base;
        t.provoking += base;
        setup.tris.push_back(t);
      }
    }
  }
  uint32_t primitive = 0;
  for (uint32_t inst = 0; inst < call.instanceCount && !chunked; ++inst) {
    const uint32_t* slots = &slotOf[size_t(inst) * count];
    auto emit = [&](uint32_t a, uint32_t b, uint32_t c) {
      setupTriangle(call, layout, bounds, &verts[size_t(a) * stride], &verts[size_t(b) * stride],
                    &verts[size_t(c) * stride], primitive++, setup);
    };
    // Points and lines become quads: a point covers the pixel square around it; a
    // line is one pixel wide across its major axis and half-open at its end,
    // which gives one pixel per column (or row) as aliased lines do.
    std::vector<float> quad(size_t(4) * stride);
    auto emitQuad = [&](const float* a, const float* b, float ex, float ey, float ax, float ay) {
      // Corners a - e, a + e, b - e, b + e; (ax, ay) moves a and b apart (points).
      const float* ends[2] = {a, b};
      for (int k = 0; k < 4; ++k) {
        const float* v = ends[k / 2];
        float* o = &quad[size_t(k) * stride];
        memcpy(o, v, size_t(stride) * 4);
        const float sign = (k % 2) ? 1.0f : -1.0f, along = (k / 2) ? 1.0f : -1.0f;
        const float px = sign * ex + along * ax, py = sign * ey + along * ay;
        o[0] += px * 2.0f / call.viewport.width * v[3];
        o[1] -= py * 2.0f / call.viewport.height * v[3];
      }
      setupTriangle(call, layout, bounds, &quad[0], &quad[size_t(2) * stride], &quad[size_t(1) * stride], primitive,
                    setup, false);
      setupTriangle(call, layout, bounds, &quad[size_t(2) * stride], &quad[size_t(3) * stride],
                    &quad[size_t(1) * stride], primitive, setup, false);
      ++primitive;
    };
    auto emitLine = [&](uint32_t i0, uint32_t i1) {
      const float* a = &verts[size_t(i0) * stride];
      const float* b = &verts[size_t(i1) * stride];
      if (!(a[3] > 0) || !(b[3] > 0)) return;  // lines behind the eye are not drawn
      float dx = (b[0] / b[3] - a[0] / a[3]) * call.viewport.width,
            dy = (b[1] / b[3] - a[1] / a[3]) * call.viewport.height;
      if (std::fabs(dx) >= std::fabs(dy))
        emitQuad(a, b, 0.0f, 0.5f, 0.0f, 0.0f);
      else
        emitQuad(a, b, 0.5f, 0.0f, 0.0f, 0.0f);
    };
    if (call.topology == Topology::PointList) {
      for (uint32_t i = 0; i < count; ++i) {
        const float* v = &verts[size_t(slots[i]) * stride];
        if (v[3] > 0) emitQuad(v, v, 0.5f, 0.0f, 0.0f, 0.5f);
      }
    } else if (call.topology == Topology::LineList) {
      for (uint32_t i = 0; i + 1 < count; i += 2) emitLine(slots[i], slots[i + 1]);
    } else if (call.topology == Topology::LineStrip) {
      for (uint32_t i = 1; i < count; ++i)
        if (slots[i] != ~0u && slots[i - 1] != ~0u) emitLine(slots[i - 1], slots[i]);
    } else if (call.topology == Topology::TriangleList) {
      for (uint32_t i = 0; i + 2 < count; i += 3) emit(slots[i], slots[i + 1], slots[i + 2]);
    } else {
      uint32_t run = 0;  // vertices since the last cut
      for (uint32_t i = 0; i < count; ++i) {
        if (slots[i] == ~0u) {
          run = 0;
          continue;
        }
        ++run;
        if (run >= 3) {
          // Odd triangles of a strip swap their first two vertices to keep the winding.
          if (run % 2 == 1)
            emit(slots[i - 2], slots[i - 1], slots[i]);
          else
            emit(slots[i - 1], slots[i - 2], slots[i]);
        }
      }
    }
  }
  stats.primitives = setup.tris.size();
  if (setup.tris.empty()) return stats;

  // Binning.
  const int32_t tilesX = (bounds.maxX + int32_t(kTileSize) - 1) / int32_t(kTileSize);
  const int32_t tilesY = (bounds.maxY + int32_t(kTileSize) - 1) / int32_t(kTileSize);
  // The bins and the list of tiles to draw keep their capacity from draw to
  // draw on the thread that submits them: steady frames allocate none. Bound
  // by reference, so that the workers read the submitting thread's.
  static thread_local std::vector<std::vector<uint32_t>> binsKept;
  static thread_local std::vector<uint32_t> workKept;
  std::vector<std::vector<uint32_t>>& bins = binsKept;
  std::vector<uint32_t>& work = workKept;
  const size_t binCount = size_t(tilesX) * size_t(tilesY);
  if (bins.size() < binCount) bins.resize(binCount);
  for (size_t i = 0; i < binCount; ++i) bins[i].clear();
  work.clear();
  for (uint32_t i = 0; i < setup.tris.size(); ++i) {
    const Triangle& t = setup.tris[i];
    for (int32_t ty = t.minY / int32_t(kTileSize); ty <= (t.maxY - 1) / int32_t(kTileSize); ++ty)
      for (int32_t tx = t.minX / int32_t(kTileSize); tx <= (t.maxX - 1) / int32_t(kTileSize); ++tx)
        bins[size_t(ty) * size_t(tilesX) + size_t(tx)].push_back(i);
  }
  for (uint32_t i = 0; i < binCount; ++i)
    if (!bins[i].empty()) work.push_back(i);

  Linkage linkage;
  if (call.ps) linkage = link(call.vs.get(), layout, *call.ps);
  const bool writesDepth = call.ps && call.ps->writesDepth && linkage.depthOut >= 0;
  const bool early = !writesDepth && (!call.ps || !psHasSideEffects(*call.ps) || call.ps->earlyFragmentTests);
  std::atomic<bool> hung{false};
  PixelContext pc{call, setup, linkage, layout, samples, early, writesDepth, {}, &hung, !reference, run.avx2};
  pc.paddingRuns = !reference && call.ps && !psHasSideEffects(*call.ps) && linkage.sampleMaskIn < 0;
  if (call.ps)
    for (uint32_t rt = 0; rt < 8; ++rt)
      if (call.targets[rt].bound() && linkage.outputForTarget[rt] >= 0 &&
          call.blend.targets[call.blend.independent ? rt : 0].writeMask != 0)
        pc.colors.push_back(colorOut(call, rt, linkage.outputForTarget[rt]));
  // Wide waves on the fast path, for pixel shaders whose results cannot tell
  // how their quads are grouped into waves: without unordered-access writes or
  // atomics, each pixel's values depend on its own quad alone.
  const bool wideWaves = !reference && call.ps && !psHasSideEffects(*call.ps) && samples == 1;
  std::vector<DrawStats> perWorker(pool_.size());
  pool_.parallelFor(uint32_t(work.size()), [&](uint32_t item, uint32_t worker) {
    Machine* m = call.ps ? &machines_.get(worker, call.ps) : nullptr;
    if (m) m->setBudget(budget_), m->setReference(reference, run.avx2);
    Machine* wide = wideWaves ? &machines_.get(worker, call.ps, kWideLanes) : nullptr;
    if (wide) wide->setBudget(budget_), wide->setReference(false, run.avx2);
    const uint32_t tile = work[item];
    const int32_t tx = int32_t(tile % uint32_t(tilesX)), ty = int32_t(tile / uint32_t(tilesX));
    const int32_t x0 = std::max(bounds.minX, tx * int32_t(kTileSize)),
                  y0 = std::max(bounds.minY, ty * int32_t(kTileSize));
    const int32_t x1 = std::min(bounds.maxX, (tx + 1) * int32_t(kTileSize));
    const int32_t y1 = std::min(bounds.maxY, (ty + 1) * int32_t(kTileSize));
    for (uint32_t i : bins[tile]) {
      if (hung.load(std::memory_order_relaxed)) return;
      const Triangle& t = setup.tris[i];
      const bool wideWave = wide && coversWideWaves(t, x0, y0, x1, y1);
      if (pc.avx2 && wideWave)
        rasterizeTileAvx2<kWideLanes>(pc, t, x0, y0, x1, y1, wide, perWorker[worker]);
      else if (pc.avx2)
        rasterizeTileAvx2<16>(pc, t, x0, y0, x1, y1, m, perWorker[worker]);
      else if (wideWave)
        rasterizeTile<kWideLanes>(pc, t, x0, y0, x1, y1, wide, perWorker[worker]);
      else
        rasterizeTile<16>(pc, t, x0, y0, x1, y1, m, perWorker[worker]);
    }
  });
  for (const DrawStats& s : perWorker) stats.pixelWaves += s.pixelWaves;
  stats.hung = hung.load();
  return stats;
}

bool Gpu::dispatchOn(const std::shared_ptr<const Program>& cs, const Bindings& bindings, uint32_t gx, uint32_t gy,
                     uint32_t gz, Run run) {
  if (!cs || cs->stage != Stage::Compute) return true;
  const uint64_t groups = uint64_t(gx) * gy * gz;
  if (groups == 0 || groups > 0xFFFFFFFFull) return true;
  const Program& p = *cs;
  const uint32_t W = p.lanes;
  std::vector<std::vector<uint32_t>> shared(pool_.size());
  std::atomic<bool> hung{false};
  // Each lane's id within its group, the same for every group: counted once
  // here, not divided out per lane and group.
  std::vector<uint32_t> local(size_t(W) * 3);
  for (uint32_t l = 0, x = 0, y = 0, z = 0; l < W; ++l) {
    local[l] = x, local[W + l] = y, local[2 * W + l] = z;
    if (++x < p.localSize[0]) continue;
    x = 0;
    if (++y < p.localSize[1]) continue;
    y = 0, ++z;
  }
  const std::vector<uint8_t> lanes(W, 1);
  pool_.parallelFor(uint32_t(groups), [&](uint32_t g, uint32_t worker) {
    if (hung.load(std::memory_order_relaxed)) return;
    if (shared[worker].empty()) shared[worker].resize(std::max(p.sharedWords, 1u));
    Machine& m = machines_.get(worker, cs);
    m.setBudget(budget_);
    m.setReference(run.reference, run.avx2);
    // Group-shared memory starts at zero in every group.
    std::fill(shared[worker].begin(), shared[worker].end(), 0u);
    m.setShared(shared[worker].data());
    m.begin(lanes.data(), lanes.data());
    const uint32_t id[3] = {g % gx, (g / gx) % gy, g / (gx * gy)};
    for (const InterfaceVar& in : p.inputs) {
      uint32_t* r = m.row(in.row);
      for (uint32_t c = 0; c < in.rows && c < 3; ++c) {
        const uint32_t* own = local.data() + size_t(c) * W;
        uint32_t* row = r + size_t(c) * W;
        switch (in.builtin) {
          case spv::BuiltInGlobalInvocationId:
            for (uint32_t l = 0; l < W; ++l) row[l] = id[c] * p.localSize[c] + own[l];
            break;
          case spv::BuiltInLocalInvocationId:
            std::copy(own, own + W, row);
            break;
          case spv::BuiltInWorkgroupId:
            std::fill(row, row + W, id[c]);
            break;
          case spv::BuiltInNumWorkgroups:
            std::fill(row, row + W, c == 0 ? gx : c == 1 ? gy : gz);
            break;
          case spv::BuiltInLocalInvocationIndex:
            for (uint32_t l = 0; l < W; ++l) row[l] = l;
            break;
          default:
            std::fill(row, row + W, 0u);
            break;
        }
      }
    }
    if (!m.run(bindings)) hung.store(true, std::memory_order_relaxed);
  });
  return !hung.load();
}

bool resolveTarget(const Target& src, const Target& dst, DXGI_FORMAT format) {
  if (!src.bound() || !dst.bound() || src.sub.width != dst.sub.width || src.sub.height != dst.sub.height) return false;
  const uint32_t bpp = formatBytes(format);
  if (!bpp || formatIsBlockCompressed(format)) return false;
  const bool integer = formatIsInteger(format);
  if (format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_R8G8B8A8_TYPELESS ||
      format == DXGI_FORMAT_B8G8R8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_TYPELESS) {
    // readTexel, the mean and writeTexel below on a pixel's four channels at
    // once, in channel lanes: each channel is converted and summed on its own
    // in the same order, and the two orders of B and R cancel.
    using F = Pixels<4>::F;
    using I = Pixels<4>::I;
    for (uint32_t y = 0; y < src.sub.height; ++y) {
      const uint8_t* in = src.sub.data + size_t(y) * src.sub.rowPitch;
      uint8_t* out = dst.sub.data + size_t(y) * dst.sub.rowPitch;
      for (uint32_t x = 0; x < src.sub.width; ++x, out += 4) {
        F acc = {};
        for (uint32_t s = 0; s < src.samples; ++s, in += 4)
          acc += __builtin_convertvector((I{in[0], in[1], in[2], in[3]}), F) / 255.0f;
        const F f = acc / float(src.samples);
        // floatToUnorm(f, 8): 0 unless above 0, 255 from 1 on.
        const I q = __builtin_convertvector((f > 0.0f) & (f < 1.0f) ? f * 255.0f + 0.5f : F{}, I);
        const I v = f >= 1.0f ? I{} + 255 : q < 255 ? q : I{} + 255;
        for (int c = 0; c < 4; ++c) out[c] = uint8_t(v[c]);
      }
    }
    return true;
  }
  for (uint32_t y = 0; y < src.sub.height; ++y)
    for (uint32_t x = 0; x < src.sub.width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      uint32_t first[4] = {0, 0, 0, 0};
      for (uint32_t s = 0; s < src.samples; ++s) {
        uint32_t v[4];
        readTexel(format, src.sub.data + size_t(y) * src.sub.rowPitch + size_t(x * src.samples + s) * bpp, v);
        if (s == 0) memcpy(first, v, 16);
        for (int c = 0; c < 4; ++c) acc[c] += asF(v[c]);
      }
      uint32_t out[4];
      for (int c = 0; c < 4; ++c) out[c] = integer ? first[c] : asU(acc[c] / float(src.samples));
      writeTexel(format, dst.sub.data + size_t(y) * dst.sub.rowPitch + size_t(x) * bpp, out);
    }
  return true;
}

}  // namespace softgpu
