#include "rive/renderer/intersection_board.hpp"
#include <algorithm>

namespace rive::gpu {

namespace {
typedef int32_t I4 __attribute__((vector_size(16)));
typedef uint32_t U4 __attribute__((vector_size(16)));

inline I4 load(const int32_t* p) {
  I4 v;
  __builtin_memcpy(&v, p, sizeof(v));
  return v;
}
inline U4 loadU(const uint32_t* p) {
  U4 v;
  __builtin_memcpy(&v, p, sizeof(v));
  return v;
}
}  // namespace

void IntersectionBoard::resizeAndReset(uint32_t width, uint32_t height) {
  m_width = width;
  m_height = height;
  m_cols = (width + kTileSize - 1) / kTileSize;
  m_rows = (height + kTileSize - 1) / kTileSize;
  const size_t tiles = size_t(m_cols) * m_rows;
  if (m_tiles.size() < tiles) m_tiles.resize(tiles);
  reset();
}

void IntersectionBoard::reset() {
  for (Tile& tile : m_tiles) {
    tile.count = 0;
    tile.maxTop = 0;
  }
}

void IntersectionBoard::removeContained(Tile& tile, int32_t L, int32_t T, int32_t R, int32_t B) {
  const I4 vL = {L, L, L, L}, vT = {T, T, T, T}, vR = {R, R, R, R}, vB = {B, B, B, B};
  const size_t chunks = (tile.count + 3) / 4;
  size_t first = chunks;
  for (size_t i = 0; i < chunks; ++i) {
    const Chunk& c = tile.chunks[i];
    const I4 inside = (vL <= load(c.l)) & (vT <= load(c.t)) & (load(c.r) <= vR) & (load(c.b) <= vB) &
                      (loadU(c.top) != U4{0, 0, 0, 0});
    if (inside[0] | inside[1] | inside[2] | inside[3]) {
      first = i;
      break;
    }
  }
  if (first == chunks) return;
  uint32_t kept = uint32_t(first * 4);
  for (uint32_t i = kept; i < tile.count; ++i) {
    const Chunk& c = tile.chunks[i / 4];
    const uint32_t k = i % 4;
    if (L <= c.l[k] && T <= c.t[k] && c.r[k] <= R && c.b[k] <= B) continue;
    Chunk& d = tile.chunks[kept / 4];
    const uint32_t m = kept % 4;
    d.l[m] = c.l[k], d.t[m] = c.t[k], d.r[m] = c.r[k], d.b[m] = c.b[k], d.top[m] = c.top[k];
    ++kept;
  }
  // Clear the lanes past the end of the last chunk, which queries still read.
  for (uint32_t i = kept; i < (kept + 3) / 4 * 4; ++i) tile.chunks[i / 4].top[i % 4] = 0;
  tile.count = kept;
}

uint32_t IntersectionBoard::addRectangle(IntRect rect, uint32_t layerCount) {
  const int32_t l = std::max(rect.left, 0);
  const int32_t t = std::max(rect.top, 0);
  const int32_t r = std::min<int64_t>(rect.right, m_width);
  const int32_t b = std::min<int64_t>(rect.bottom, m_height);
  if (!(l < r && t < b)) return 0;

  const uint32_t c0 = uint32_t(l) / kTileSize, c1 = uint32_t(r - 1) / kTileSize;
  const uint32_t r0 = uint32_t(t) / kTileSize, r1 = uint32_t(b - 1) / kTileSize;

  // Pass 1: the highest `top` among the overlapped rectangles.
  uint32_t group = 0;
  for (uint32_t ty = r0; ty <= r1; ++ty) {
    for (uint32_t tx = c0; tx <= c1; ++tx) {
      const Tile& tile = m_tiles[size_t(ty) * m_cols + tx];
      if (tile.maxTop <= group) continue;  // nothing here can raise it
      const int32_t ox = int32_t(tx * kTileSize), oy = int32_t(ty * kTileSize);
      const int32_t L = l - ox, T = t - oy, R = r - ox, B = b - oy;
      if (L <= 0 && T <= 0 && R >= int32_t(kTileSize) && B >= int32_t(kTileSize)) {
        group = tile.maxTop;  // covers the whole tile, so every rectangle in it
        continue;
      }
      const I4 vL = {L, L, L, L}, vT = {T, T, T, T}, vR = {R, R, R, R}, vB = {B, B, B, B};
      U4 acc = {0, 0, 0, 0};
      const size_t chunks = (tile.count + 3) / 4;
      for (size_t i = 0; i < chunks; ++i) {
        const Chunk& c = tile.chunks[i];
        const I4 hit = (load(c.l) < vR) & (vL < load(c.r)) & (load(c.t) < vB) & (vT < load(c.b));
        const U4 top = loadU(c.top) & U4(hit);
        acc = acc > top ? acc : top;
      }
      for (int k = 0; k < 4; ++k) group = std::max(group, acc[k]);
    }
  }

  // Pass 2: record the rectangle in every tile it touches.
  // Saturating: a group count beyond 2^32 only stops adding distinctions.
  const uint32_t top = uint32_t(std::min<uint64_t>(uint64_t(group) + std::max(layerCount, 1u), UINT32_MAX));
  for (uint32_t ty = r0; ty <= r1; ++ty) {
    for (uint32_t tx = c0; tx <= c1; ++tx) {
      Tile& tile = m_tiles[size_t(ty) * m_cols + tx];
      const int32_t ox = int32_t(tx * kTileSize), oy = int32_t(ty * kTileSize);
      const int32_t L = std::max(l - ox, 0), T = std::max(t - oy, 0);
      const int32_t R = std::min(r - ox, int32_t(kTileSize)), B = std::min(b - oy, int32_t(kTileSize));
      // Earlier rectangles inside the new one can never again decide a
      // query (whatever meets them meets the new one, which is higher),
      // so they go: a tile's list stays short under stacked or nested
      // draws, and one covering the tile leaves only itself.
      removeContained(tile, L, T, R, B);
      const uint32_t i = tile.count++;
      if (i / 4 >= tile.chunks.size()) tile.chunks.push_back(Chunk{});
      Chunk& c = tile.chunks[i / 4];
      if (i % 4 == 0) c = Chunk{};  // clear stale lanes from before a reset
      c.l[i % 4] = L;
      c.t[i % 4] = T;
      c.r[i % 4] = R;
      c.b[i % 4] = B;
      c.top[i % 4] = top;
      tile.maxTop = std::max(tile.maxTop, top);
    }
  }
  return group;
}

}  // namespace rive::gpu
