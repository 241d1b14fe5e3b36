// The render context's frame: mode choice at beginFrame, draws collected
// into logical flushes, and at flush the layout, sizing, mapping, writing
// and the backend's flushes, after which the frame's memory is reused.
#include "rive/renderer/render_context.hpp"
#include "logical_flush.hpp"
#include "rive/renderer/intersection_board.hpp"
#include "rive/renderer/ore/ore_context.hpp"
#include "rive/renderer/render_context_impl.hpp"
#include "rive/renderer/rive_renderer.hpp"
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace rive::gpu {

// Carries a frame from collected draws to filled GPU buffers. Each logical flush adds its needs to
// shared totals, which become required counts; those size the resources and the mapped ranges, and
// push() then hands out records from these ranges, so the layout must count everything that is
// written later. Draws go to the last logical flush until another is started. Frame memory comes
// from arenas that release it all at once, after the logical flushes have been rewound.
void DrawDeleter::operator()(Draw* draw) const { draw->~Draw(); }

// Two sizes are tracked: the first block size, which shrink() returns to, and the kept size, which
// reset() raises after a frame that needed more.
TrivialArena::TrivialArena(size_t firstBlockSize) : m_firstBlockSize(firstBlockSize), m_keptBlockSize(firstBlockSize) {
  m_blocks.reserve(16);
  m_blocks.emplace_back(new uint8_t[firstBlockSize]);
  m_capacity = m_totalCapacity = firstBlockSize;
}

// Bump allocation: pointers stay valid until reset() or shrink(), since a full block is left in
// place and a new one added. No destructor is ever run for what is stored here.
void* TrivialArena::alloc(size_t n) {
  // Rounds up to a multiple of 8, so 13 bytes used puts the next allocation at 16.
  size_t aligned = (m_used + 7) & ~size_t(7);
  if (aligned + n > m_capacity) {
    // Block sizes grow as Fibonacci multiples of the kept size: 1, 2, 3, 5 and so on from the
    // state reset() leaves.
    const uint64_t sum = m_growth0 + m_growth1;
    m_growth0 = m_growth1;
    m_growth1 = sum;
    // A single request larger than the planned block still gets one that holds it.
    const size_t size = std::max<size_t>(m_growth1 * m_keptBlockSize, n + 7);
    m_blocks.emplace_back(new uint8_t[size]);
    m_capacity = size;
    m_totalCapacity += size;
    aligned = 0;
  }
  m_used = aligned + n;
  return m_blocks.back().get() + aligned;
}

void TrivialArena::reset() {
  if (m_blocks.size() > 1) {
    // The frame outgrew the kept block: keep one that holds all of it.
    m_blocks.clear();
    // The total spans all blocks, so a 1 MiB block that grew by 1 and 2 MiB becomes one of 4 MiB,
    // and an equal frame next time needs no new block.
    m_keptBlockSize = m_totalCapacity;
    m_blocks.emplace_back(new uint8_t[m_keptBlockSize]);
  }
  m_capacity = m_totalCapacity = m_keptBlockSize;
  m_used = 0;
  m_growth0 = 0;
  m_growth1 = 1;
}

// Going back to the first size leaves a single block, so the reset() below only rewinds. If the
// kept size was never raised, reset() alone decides, and may still merge blocks.
void TrivialArena::shrink() {
  if (m_keptBlockSize != m_firstBlockSize) {
    m_blocks.clear();
    m_keptBlockSize = m_firstBlockSize;
    m_blocks.emplace_back(new uint8_t[m_firstBlockSize]);
  }
  reset();
}

namespace {
constexpr size_t kArenaFirstBlockSizes[6] = {1 << 20, 32 << 10, 256 << 10, 256 << 10, 128 << 10, 128 << 10};

uint32_t shaderFeaturesMaskFor(InterlockMode mode) {
  switch (mode) {
    case InterlockMode::rasterOrdering:
      return 0x3FF;
    case InterlockMode::atomics:
      return 0x3AF;
    case InterlockMode::clockwise:
      return 0x3DF;
    case InterlockMode::clockwiseAtomic:
      return 0x39F;
    case InterlockMode::msaa:
      return 0x396;
  }
  return 0;
}

// Picks the plane and atomic coverage dimensions, which flush() sizes exactly instead of with
// slack. It relies on these enumerators being consecutive.
bool isExactFraction(uint32_t index) {
  return index >= GpuAllocationCounts::planeWidth && index <= GpuAllocationCounts::atomicCoverageHeight;
}
}  // namespace

RenderContext::RenderContext(std::unique_ptr<RenderContextImpl> impl) : m_impl(std::move(impl)) {
  const uint32_t granularity = std::max<uint32_t>(m_impl->platformFeatures().pathIDGranularity, 1);
  // Path IDs lose range as granularity rises: 1 gives 31743 - 1024 = 30719, and 2 gives 15871 -
  // 1024 = 14847.
  const int64_t maxID = 0x7BFF / granularity - 0x400;
  m_maxPathID = static_cast<uint64_t>(std::max<int64_t>(maxID, 1));
  resetFrameDescriptor();
  for (int i = 0; i < 6; i++) m_arenas[i] = std::make_unique<TrivialArena>(kArenaFirstBlockSizes[i]);

  // Everything starts at size zero; flush() resizes a resource when its count changes. The
  // gradient and tessellation textures keep fixed widths of 512 and 2048, and only their heights
  // vary.
  m_impl->resizeFlushUniformBuffer(0);
  m_impl->resizePathBuffer(0, StorageBufferStructure::uint32x4);
  m_impl->resizePaintBuffer(0, StorageBufferStructure::uint32x2);
  m_impl->resizePaintAuxBuffer(0, StorageBufferStructure::float32x4);
  m_impl->resizeContourBuffer(0, StorageBufferStructure::uint32x4);
  m_impl->resizeGradSpanBuffer(0);
  m_impl->resizeTessVertexSpanBuffer(0);
  m_impl->resizeTriangleVertexBuffer(0);
  m_impl->resizeImageRectBuffer(0);
  m_impl->resizeImageMeshBuffer(0);
  m_impl->resizeGradientTexture(512, 0);
  m_impl->resizeTessellationTexture(2048, 0);
  m_impl->resizeAtlasTexture(0, 0);
  m_impl->resizePlaneBacking(0, 0, 0);
  m_impl->resizeAtomicCoverageBacking(0, 0);
  m_impl->resizeCoverageBuffer(0);
  m_lastTrimTime = m_impl->secondsNow();
}

// The backend goes last, because the ore context was made by it and other members may still depend
// on it while they are torn down.
RenderContext::~RenderContext() {
  m_rendererStorage.clear();
  m_logicalFlushes.clear();
  m_spareLogicalFlushes.clear();
  m_oreContext.reset();
  m_intersectionBoard.reset();
  for (auto& arena : m_arenas) arena.reset();
  m_impl.reset();
}

const PlatformFeatures& RenderContext::platformFeatures() const { return m_impl->platformFeatures(); }

void RenderContext::resetFrameDescriptor() { m_frameDescriptor = FrameDescriptor{}; }

void RenderContext::beginFrame(const FrameDescriptor& frame) {
  m_impl->preFrame(this);
  m_frameDescriptor = frame;
  const PlatformFeatures& features = platformFeatures();
  InterlockMode mode;
  bool chosen = false;
  // An explicit sample count wins over every other request, including the clockwise override.
  if (frame.msaaSampleCount != 0) {
    mode = InterlockMode::msaa;
    chosen = true;
  } else if (frame.clockwiseFillOverride) {
    // If neither clockwise mode is supported, chosen stays false and the ordinary choice below
    // applies, dropping the override.
    if (features.supportsClockwise && !frame.disableRasterOrdering) {
      mode = InterlockMode::clockwise;
      chosen = true;
    } else if (features.supportsClockwiseAtomic) {
      mode = InterlockMode::clockwiseAtomic;
      chosen = true;
    }
  }
  if (!chosen) {
    if (features.supportsRasterOrdering) {
      // Disabling raster ordering is honoured only when atomics can take its place; otherwise
      // raster ordering is used anyway.
      mode = frame.disableRasterOrdering && features.supportsAtomics ? InterlockMode::atomics
                                                                     : InterlockMode::rasterOrdering;
    } else if (features.supportsAtomics) {
      mode = InterlockMode::atomics;
    } else {
      mode = InterlockMode::msaa;
      // The sample count is changed in the stored copy, so later code must read m_frameDescriptor
      // and not the caller's frame.
      m_frameDescriptor.msaaSampleCount = 4;
      // The atomic exchange lets the warning through once per process, even with several contexts
      // on different threads.
      static std::atomic<bool> warned{false};
      if (!warned.exchange(true))
        std::fprintf(stderr, "rive: no interlock mode supports this frame, drawing it in depthStencil with 4x MSAA\n");
    }
  }
  m_frameInterlockMode = mode;
  // Only a count of exactly 1 keeps the flag; 0 clears it as well.
  if (m_frameDescriptor.msaaSampleCount != 1) m_frameDescriptor.pathFlag = false;
  switch (mode) {
    case InterlockMode::rasterOrdering:
      m_frameFlag = true;
      break;
    case InterlockMode::msaa:
      m_frameFlag = features.msaaFrameFlag;
      break;
    default:
      m_frameFlag = false;
      break;
  }
  m_frameShaderFeaturesMask = shaderFeaturesMaskFor(mode);

  m_triangulationBudget.beginFrame(frame.triangulationMinArea, frame.triangulationMaxPathSize,
                                   frame.triangulationBudgetMs);

  // flush() leaves one rewound logical flush behind, so this creates one only when none exists
  // yet.
  if (m_logicalFlushes.empty()) m_logicalFlushes.push_back(std::make_unique<LogicalFlush>(this));
}

bool RenderContext::pushDraws(DrawUniquePtr draws[], size_t drawCount) {
  if (m_logicalFlushes.empty()) return false;
  return m_logicalFlushes.back()->pushDraws(draws, drawCount);
}

// Later draws and clip IDs go to the new last entry. The stored clip word is cleared because clip
// IDs are looked up in the last logical flush only.
void RenderContext::logicalFlush() {
  m_rendererClipWord = 0;
  if (!m_spareLogicalFlushes.empty()) {
    m_logicalFlushes.push_back(std::move(m_spareLogicalFlushes.back()));
    m_spareLogicalFlushes.pop_back();
  } else {
    m_logicalFlushes.push_back(std::make_unique<LogicalFlush>(this));
  }
}

bool RenderContext::isOutsideCurrentFrame(const IAABB& r) const {
  if (r.empty()) return true;
  // Right and bottom are exclusive: with a width of 800, a rectangle starting at 800 is outside,
  // as is one ending at 0. The casts keep a negative left or top from being compared as a huge
  // unsigned number.
  return r.right <= 0 || r.bottom <= 0 || r.left >= static_cast<int64_t>(m_frameDescriptor.renderTargetWidth) ||
         r.top >= static_cast<int64_t>(m_frameDescriptor.renderTargetHeight);
}

bool RenderContext::frameSupportsClipping() const {
  return m_frameInterlockMode != InterlockMode::msaa || platformFeatures().msaaCanDrawAll;
}

bool RenderContext::frameSupportsClipRects() const { return m_frameInterlockMode != InterlockMode::atomics; }

bool RenderContext::currentFrameFlag(uint32_t, uint32_t, uint32_t) {
  const PlatformFeatures& features = platformFeatures();
  return (features.supportsRasterOrdering || features.msaaFrameFlag) && m_frameFlag;
}

// Returns 0 when no logical flush exists, that is, before the first beginFrame().
uint32_t RenderContext::allocateClipID(uint32_t outerClipID, const float bounds[4], const uint16_t scissor[4]) {
  if (m_logicalFlushes.empty()) return 0;
  return m_logicalFlushes.back()->allocateClipID(outerClipID, bounds, scissor);
}

const RenderContext::ClipRecord* RenderContext::clipRecord(uint32_t clipID) const {
  if (m_logicalFlushes.empty()) return nullptr;
  return m_logicalFlushes.back()->clipRecord(clipID);
}

template <typename T>
T* RenderContext::push(int writer) {
  BufferWriter& w = m_writers[writer];
  // The writer has no begin pointer unless its buffer is mapped, so a push outside the write
  // phase, or past the counted size, returns null and is tallied. Callers must be ready for null.
  if (!w.begin || w.pos + sizeof(T) > w.end) {
    m_writerOverflows++;
    return nullptr;
  }
  T* record = reinterpret_cast<T*>(w.pos);
  // Mapped memory may hold old data; clearing it means fields the caller leaves alone read as
  // zero.
  std::memset(record, 0, sizeof(T));
  w.pos += sizeof(T);
  return record;
}
// The template body is defined in this source file, so each record type pushed from elsewhere
// needs its instantiation here or linking fails.
template PathData* RenderContext::push<PathData>(int);
template PaintData* RenderContext::push<PaintData>(int);
template PaintAuxData* RenderContext::push<PaintAuxData>(int);
template ContourData* RenderContext::push<ContourData>(int);
template GradientSpan* RenderContext::push<GradientSpan>(int);
template TessVertexSpan* RenderContext::push<TessVertexSpan>(int);
template TriangleVertex* RenderContext::push<TriangleVertex>(int);
template ImageRectData* RenderContext::push<ImageRectData>(int);
template ImageMeshData* RenderContext::push<ImageMeshData>(int);
template FlushUniforms* RenderContext::push<FlushUniforms>(int);

void RenderContext::flush(const FlushResources& resources) {
  m_rendererClipWord = 0;
  m_flushResources = resources;

  FrameLayoutTotals totals;
  // All logical flushes are laid out before anything is sized, since they share the buffers and
  // each adds to the same running totals.
  for (size_t i = 0; i < m_logicalFlushes.size(); i++) m_logicalFlushes[i]->layoutResources(resources, i, &totals);

  using C = GpuAllocationCounts;
  GpuAllocationCounts required;
  const uint64_t width = m_frameDescriptor.renderTargetWidth, height = m_frameDescriptor.renderTargetHeight;
  required[C::flushUniformBlocks] = totals.flushCount;
  // Paths, paints and paint aux records come one per path, but each buffer has its own padding.
  required[C::pathRecords] = totals.paths + totals.pathPadding;
  required[C::paintRecords] = totals.paths + totals.paintPadding;
  required[C::paintAuxRecords] = totals.paths + totals.paintAuxPadding;
  required[C::contourRecords] = totals.contours + totals.contourPadding;
  required[C::gradSpans] = totals.gradSpans + totals.gradSpanPadding;
  required[C::tessSpans] = totals.tessSpans;
  // Reserves one spare triangle per flush and one more: 300 vertices in 2 flushes need 300 + 3 * 3
  // = 309. With no triangles at all the count stays 0 and the buffer is not mapped.
  required[C::triangleVertices] =
      totals.anyTriangleVertices ? totals.triangleVertices + 3 * (totals.flushCount + 1) : 0;
  required[C::imageRectRecords] = totals.imageRects;
  required[C::imageMeshRecords] = totals.imageMeshes;
  required[C::gradTextureHeight] = totals.maxGradRows;
  required[C::tessTextureHeight] = totals.maxTessRows;
  required[C::atlasWidth] = totals.maxAtlasWidth;
  required[C::atlasHeight] = totals.maxAtlasHeight;
  if (totals.maxPlaneCount != 0) {
    required[C::planeWidth] = width;
    required[C::planeHeight] = height;
    required[C::planeCount] = totals.maxPlaneCount;
  }
  if (m_frameInterlockMode == InterlockMode::atomics) {
    required[C::atomicCoverageWidth] = width;
    required[C::atomicCoverageHeight] = height;
  }
  required[C::coverageBufferLength] = totals.maxCoverageLength;

  // Grow with slack, cap, and trim what stayed well below the allocation.
  const PlatformFeatures& features = platformFeatures();
  GpuAllocationCounts next = m_currentAllocation;
  for (uint32_t i = 0; i < C::count; i++) {
    m_recentMaxima[i] = std::max(m_recentMaxima[i], required[i]);
    // Growth adds a quarter, so a need of 1000 allocates 1250 and small increases in later frames
    // cause no resize.
    if (required[i] > m_currentAllocation[i]) next[i] = isExactFraction(i) ? required[i] : required[i] * 5 / 4;
  }
  next[C::gradTextureHeight] = std::min<uint64_t>(next[C::gradTextureHeight], 2048);
  next[C::tessTextureHeight] = std::min<uint64_t>(next[C::tessTextureHeight], 2048);
  // The atlas may exceed the 4096 limit only as far as the render target itself does.
  const uint64_t atlasSide = std::min<uint64_t>(features.maxTextureSize, 4096);
  next[C::atlasWidth] = std::min(next[C::atlasWidth], std::max(atlasSide, width));
  next[C::atlasHeight] = std::min(next[C::atlasHeight], std::max(atlasSide, height));
  next[C::coverageBufferLength] = std::min(next[C::coverageBufferLength], features.maxCoverageBufferLength);
  const double now = m_impl->secondsNow();
  bool trimmed = false;
  // At most every five seconds, shrinks what stayed at or under two thirds of its allocation. With
  // 1500 allocated and a peak of 900, the new size is 1125. The peaks already include this frame,
  // so a trim cannot cut below what it needs.
  if (now - m_lastTrimTime >= 5.0) {
    for (uint32_t i = 0; i < C::count; i++) {
      const bool exact = isExactFraction(i);
      if (m_recentMaxima[i] <= (exact ? next[i] : next[i] * 2 / 3))
        next[i] = exact ? m_recentMaxima[i] : m_recentMaxima[i] * 5 / 4;
    }
    m_recentMaxima = GpuAllocationCounts{};
    m_lastTrimTime = now;
    trimmed = true;
  }
  RenderContextImpl& impl = *m_impl;
  const GpuAllocationCounts& cur = m_currentAllocation;
  auto bytes = [&](uint32_t i) { return static_cast<size_t>(next[i] * kBufferElementSizes[i]); };
  // The literal indices are positions in GpuAllocationCounts, so reordering its enumerators means
  // changing these calls, the map tables and the element sizes together.
  if (next[0] != cur[0]) impl.resizeFlushUniformBuffer(bytes(0));
  if (next[1] != cur[1]) impl.resizePathBuffer(bytes(1), StorageBufferStructure::uint32x4);
  if (next[2] != cur[2]) impl.resizePaintBuffer(bytes(2), StorageBufferStructure::uint32x2);
  if (next[3] != cur[3]) impl.resizePaintAuxBuffer(bytes(3), StorageBufferStructure::float32x4);
  if (next[4] != cur[4]) impl.resizeContourBuffer(bytes(4), StorageBufferStructure::uint32x4);
  if (next[5] != cur[5]) impl.resizeGradSpanBuffer(bytes(5));
  if (next[6] != cur[6]) impl.resizeTessVertexSpanBuffer(bytes(6));
  if (next[7] != cur[7]) impl.resizeTriangleVertexBuffer(bytes(7));
  if (next[8] != cur[8]) impl.resizeImageRectBuffer(bytes(8));
  if (next[9] != cur[9]) impl.resizeImageMeshBuffer(bytes(9));
  if (next[10] != cur[10]) impl.resizeGradientTexture(512, static_cast<uint32_t>(next[10]));
  if (next[11] != cur[11]) impl.resizeTessellationTexture(2048, static_cast<uint32_t>(next[11]));
  // Dimensions of one texture are compared together, because a change in either recreates it with
  // both.
  if (next[12] != cur[12] || next[13] != cur[13])
    impl.resizeAtlasTexture(static_cast<uint32_t>(next[12]), static_cast<uint32_t>(next[13]));
  if (next[14] != cur[14] || next[15] != cur[15] || next[16] != cur[16])
    impl.resizePlaneBacking(static_cast<uint32_t>(next[14]), static_cast<uint32_t>(next[15]),
                            static_cast<uint32_t>(next[16]));
  if (next[17] != cur[17] || next[18] != cur[18])
    impl.resizeAtomicCoverageBacking(static_cast<uint32_t>(next[17]), static_cast<uint32_t>(next[18]));
  if (next[19] != cur[19]) {
    impl.resizeCoverageBuffer(static_cast<size_t>(next[19] * 4));
    // The prefix belonged to the old buffer's contents, so it starts over with the new one.
    m_coverageBufferPrefix = 0;
  }
  // Must follow the comparisons above: cur refers to this member, and assigning it earlier would
  // make every count look unchanged.
  m_currentAllocation = next;

  impl.prepareToFlush(resources.currentFrameNumber, resources.safeFrameNumber);

  // Map what this frame writes: the required counts (never above the allocation).
  using MapFn = void* (RenderContextImpl::*)(size_t);
  using UnmapFn = void (RenderContextImpl::*)(size_t);
  // Entry order must equal the first ten allocation counts, because one index selects the map
  // call, the count, the element size and the writer.
  static constexpr MapFn maps[10] = {
      &RenderContextImpl::mapFlushUniformBuffer,   &RenderContextImpl::mapPathBuffer,
      &RenderContextImpl::mapPaintBuffer,          &RenderContextImpl::mapPaintAuxBuffer,
      &RenderContextImpl::mapContourBuffer,        &RenderContextImpl::mapGradSpanBuffer,
      &RenderContextImpl::mapTessVertexSpanBuffer, &RenderContextImpl::mapTriangleVertexBuffer,
      &RenderContextImpl::mapImageRectBuffer,      &RenderContextImpl::mapImageMeshBuffer};
  static constexpr UnmapFn unmaps[10] = {
      &RenderContextImpl::unmapFlushUniformBuffer,   &RenderContextImpl::unmapPathBuffer,
      &RenderContextImpl::unmapPaintBuffer,          &RenderContextImpl::unmapPaintAuxBuffer,
      &RenderContextImpl::unmapContourBuffer,        &RenderContextImpl::unmapGradSpanBuffer,
      &RenderContextImpl::unmapTessVertexSpanBuffer, &RenderContextImpl::unmapTriangleVertexBuffer,
      &RenderContextImpl::unmapImageRectBuffer,      &RenderContextImpl::unmapImageMeshBuffer};
  bool mapped = true;
  for (int i = 0; i < 10; i++) {
    // A buffer nobody needs is not mapped, and its writer stays empty so that a stray push()
    // returns null.
    if (required[i] == 0) continue;
    const size_t size = static_cast<size_t>(required[i] * kBufferElementSizes[i]);
    auto* p = static_cast<uint8_t*>((impl.*maps[i])(size));
    if (!p) {
      // Buffers mapped before the failure keep their writers, which is how unmapAll() finds and
      // releases them.
      mapped = false;
      break;
    }
    m_writers[i] = BufferWriter{p, p, p + size};
  }
  auto unmapAll = [&]() {
    for (int i = 0; i < 10; i++) {
      BufferWriter& w = m_writers[i];
      if (!w.begin) continue;
      if (i == C::triangleVertices) {
        // The reserved vertices may not all be written; zeroing the rest turns them into triangles
        // of no area instead of leaving old data.
        const size_t tail = static_cast<size_t>(w.end - w.pos) / sizeof(TriangleVertex) * sizeof(TriangleVertex);
        std::memset(w.pos, 0, tail);
      }
      (impl.*unmaps[i])(static_cast<size_t>(w.end - w.begin));
      // Clearing the writer makes later pushes fail and keeps the next frame from unmapping this
      // buffer twice.
      w = BufferWriter{};
    }
  };
  if (mapped) {
    // All flushes write before any is submitted, since the buffers are shared and must be unmapped
    // before the backend draws from them.
    for (auto& logicalFlush : m_logicalFlushes) logicalFlush->writeResources();
    unmapAll();
    for (auto& logicalFlush : m_logicalFlushes) impl.flush(logicalFlush->descriptor());
  } else {
    std::fputs("Buffer mapping failed, cannot render.\n", stderr);
    unmapAll();
  }
  // Runs after a failed mapping too, as does the cleanup below, so a dropped frame still leaves
  // the context ready for the next one.
  impl.postFlush(resources);

  // Keep the first logical flush for the next frame; release the frame's memory.
  // Later logical flushes are kept, rewound, for the next frame that splits.
  while (m_logicalFlushes.size() > 1) {
    m_logicalFlushes.back()->rewind();
    m_spareLogicalFlushes.push_back(std::move(m_logicalFlushes.back()));
    m_logicalFlushes.pop_back();
  }
  if (!m_logicalFlushes.empty()) m_logicalFlushes[0]->rewind();
  // Comes after the rewinds because it ends the life of everything allocated from the arenas
  // during the frame.
  for (auto& arena : m_arenas) trimmed ? arena->shrink() : arena->reset();
  resetFrameDescriptor();
  if (trimmed) {
    // Swapping with an empty vector gives the capacity back, which clear() would not do.
    std::vector<SortKey>().swap(m_sortKeys);
    m_intersectionBoard.reset();
    m_spareLogicalFlushes.clear();
    if (!m_logicalFlushes.empty()) m_logicalFlushes[0]->shrinkContainers();
  }
}

std::unique_ptr<RiveRendererStorage> RenderContext::takeRendererStorage() {
  // Reuses the most recently returned storage first and makes a new one only when none is waiting.
  if (m_rendererStorage.empty()) return std::make_unique<RiveRendererStorage>();
  std::unique_ptr<RiveRendererStorage> storage = std::move(m_rendererStorage.back());
  m_rendererStorage.pop_back();
  return storage;
}

void RenderContext::returnRendererStorage(std::unique_ptr<RiveRendererStorage> storage) {
  if (storage) m_rendererStorage.push_back(std::move(storage));
}

ore::Context* RenderContext::oreContext() {
  // Created on first use. A null result is not remembered, so the next call asks the backend
  // again.
  if (!m_oreContext) m_oreContext = m_impl->makeOreContext();
  return m_oreContext.get();
}

}  // namespace rive::gpu
