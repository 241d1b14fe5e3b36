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
} // namespace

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
            if (tile.maxTop <= group) continue; // nothing here can raise it
            const int32_t ox = int32_t(tx * kTileSize), oy = int32_t(ty * kTileSize);
            const int32_t L = l - ox, T = t - oy, R = r - ox, B = b - oy;
            if (L <= 0 && T <= 0 && R >= int32_t(kTileSize) && B >= int32_t(kTileSize)) {
                group = tile.maxTop; // covers the whole tile, so every rectangle in it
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
            // A rectangle over the whole tile is above everything in it, so it
            // alone answers every later query there.
            if (L == 0 && T == 0 && R == int32_t(kTileSize) && B == int32_t(kTileSize)) tile.count = 0;
            const uint32_t i = tile.count++;
            if (i / 4 >= tile.chunks.size()) tile.chunks.push_back(Chunk{});
            Chunk& c = tile.chunks[i / 4];
            if (i % 4 == 0) c = Chunk{}; // clear stale lanes from before a reset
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

} // namespace rive::gpu
