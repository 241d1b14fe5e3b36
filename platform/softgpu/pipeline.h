// The soft GPU's fixed-function pipeline with Direct3D 11 rules: input
// assembler, vertex stage, clipping, viewport, rasterizer (8-bit sub-pixel
// precision, top-left fill rule, pixel centres at +0.5, 4x MSAA at the standard
// sample positions), pixel stage in 2x2 quads, depth/stencil and blending; and
// compute dispatch. All enumerations carry Direct3D 11's numbers.
//
// Threading: the screen is cut into tiles; each tile is drawn by one worker,
// primitives in submission order, so results are the same for any thread count
// (and unordered-access writes of overlapping primitives happen in primitive
// order, as rasterizer-ordered views require).
#pragma once

#include "program.h"
#include "thread_pool.h"

#include <functional>
#include <memory>

namespace softgpu {

struct VertexBufferBinding {
  const uint8_t* data = nullptr;
  uint32_t size = 0;  // bytes from data
  uint32_t stride = 0;
};

// One vertex-shader input fed from a buffer (already matched by semantic).
struct VertexFetch {
  uint32_t input = 0;  // index into the vertex program's inputs
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  uint32_t slot = 0, offset = 0;
  bool perInstance = false;
  uint32_t stepRate = 0;
};

struct Viewport {
  float x = 0, y = 0, width = 0, height = 0, minDepth = 0, maxDepth = 1;
};

struct ScissorRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct RasterizerState {
  uint8_t fillMode = 3;  // 3 solid (wireframe draws solid here)
  uint8_t cullMode = 3;  // 1 none, 2 front, 3 back
  bool frontCounterClockwise = false;
  int32_t depthBias = 0;
  float depthBiasClamp = 0.0f, slopeScaledDepthBias = 0.0f;
  bool depthClipEnable = true;
  bool scissorEnable = false;
};

struct StencilFace {
  uint8_t failOp = 1, depthFailOp = 1, passOp = 1, func = 8;
};

struct DepthStencilState {
  bool depthEnable = true;
  bool depthWrite = true;
  uint8_t depthFunc = 2;  // LESS
  bool stencilEnable = false;
  uint8_t readMask = 0xFF, writeMask = 0xFF;
  StencilFace front, back;
};

struct BlendTarget {
  bool enable = false;
  uint8_t src = 2, dst = 1, op = 1;
  uint8_t srcAlpha = 2, dstAlpha = 1, opAlpha = 1;
  uint8_t writeMask = 0xF;
};

struct BlendState {
  bool alphaToCoverage = false;
  bool independent = false;
  BlendTarget targets[8];
};

// A render or depth target: one subresource in a format; samples side by side.
struct Target {
  Subresource sub;
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  uint32_t samples = 1;
  bool bound() const { return sub.data != nullptr; }
};

enum class Topology : uint8_t { TriangleList, TriangleStrip, PointList, LineList, LineStrip, Unsupported };

struct DrawCall {
  std::shared_ptr<const Program> vs, ps;  // ps may be null (depth-only)
  Bindings vsBindings, psBindings;
  std::vector<VertexFetch> fetches;
  VertexBufferBinding vertexBuffers[32];
  const uint8_t* indexData = nullptr;
  uint32_t indexSize = 0;   // bytes from indexData
  uint32_t indexBytes = 0;  // 2 or 4; 0 for a non-indexed draw
  Topology topology = Topology::TriangleList;
  uint32_t count = 0;  // vertices or indices per instance
  uint32_t instanceCount = 1;
  uint32_t first = 0;  // first vertex or first index
  int32_t baseVertex = 0;
  uint32_t firstInstance = 0;
  Viewport viewport;
  ScissorRect scissor;
  RasterizerState raster;
  DepthStencilState depthStencil;
  uint32_t stencilRef = 0;
  BlendState blend;
  float blendFactor[4] = {1, 1, 1, 1};
  uint32_t sampleMask = 0xFFFFFFFFu;
  Target targets[8];
  Target depth;
};

struct DrawStats {
  uint64_t vertices = 0, primitives = 0, pixelWaves = 0;
  bool hung = false;  // a wave ran out of its budget; the draw stopped part-way
};

// Machines kept per worker thread and program, so that steady draws allocate
// no register files.
class MachineCache {
 public:
  explicit MachineCache(uint32_t workers) : perWorker_(workers) {}
  // `lanes`: the wave width, the program's own when 0.
  Machine& get(uint32_t worker, const std::shared_ptr<const Program>& program, uint32_t lanes = 0);

 private:
  struct Entry {
    std::shared_ptr<const Program> program;
    uint32_t lanes;
    std::unique_ptr<Machine> machine;
  };
  std::vector<std::vector<Entry>> perWorker_;
};

class Gpu {
 public:
  explicit Gpu(uint32_t threads = 0);
  ~Gpu();
  uint32_t threads() const { return pool_.size(); }
  DrawStats draw(const DrawCall& call);
  // False when a wave ran out of its budget and the dispatch stopped part-way.
  bool dispatch(const std::shared_ptr<const Program>& cs, const Bindings& bindings, uint32_t groupsX, uint32_t groupsY,
                uint32_t groupsZ);
  // Back-edges each wave of a draw or dispatch may take (see
  // kDefaultBackEdgeBudget). A wave that runs out stops its whole draw or
  // dispatch, which then reports itself hung, as a GPU timeout would.
  void setBackEdgeBudget(uint64_t backEdges) { budget_ = backEdges; }
  // The reference path computes every value the plain way, as the soft GPU
  // first did; the default fast path (stepped edge functions, SIMD colour
  // writes, specialised handlers) must give the same bits. The baseline path
  // is the fast one without AVX2, as a CPU without it runs. In verifying mode
  // each draw and dispatch runs on every path from the same memory, and a
  // difference ends the process with a message naming it. ULVO_SOFTGPU_PATH
  // ("fast", "baseline", "reference" or "verify") in the environment sets the start.
  enum class Path : uint8_t { Fast, Reference, Verify, Baseline };
  void setPath(Path path) { path_ = path; }
  Path path() const { return path_; }

 private:
  // One run: the reference path, or the fast one with or without AVX2.
  struct Run {
    bool reference, avx2;
  };
  Run runOf(Path path) const;
  DrawStats drawOn(const DrawCall& call, Run run);
  bool dispatchOn(const std::shared_ptr<const Program>& cs, const Bindings& bindings, uint32_t groupsX,
                  uint32_t groupsY, uint32_t groupsZ, Run run);

  ThreadPool pool_;
  MachineCache machines_;
  uint64_t budget_ = kDefaultBackEdgeBudget;
  Path path_ = Path::Fast;
};

// Averages the samples of a multisampled target into a single-sampled one of the
// same size (float formats average in float, others as the shader sees them).
bool resolveTarget(const Target& source, const Target& destination, DXGI_FORMAT format);

// Tile edge in pixels.
constexpr uint32_t kTileSize = 64;

}  // namespace softgpu
