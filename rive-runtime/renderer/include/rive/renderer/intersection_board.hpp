// The intersection board: groups a flush's draws so that draws which do not
// overlap may share a draw group (and so a batch), while every draw lands in a
// later group than all earlier draws it overlaps. The render target is cut into
// square tiles; each tile keeps the rectangles that touch it, so a query only
// tests the rectangles near it.
#pragma once
#include <cstdint>
#include <vector>

namespace rive::gpu {

// A pixel rectangle: left and top inclusive, right and bottom exclusive. Sides
// may lie far outside the board (INT32_MIN / INT32_MAX for "unbounded").
struct IntRect {
  int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return !(left < right && top < bottom); }
};

class IntersectionBoard {
 public:
  static constexpr uint32_t kTileSize = 256;

  // Sizes the board to a render target and forgets every rectangle. Keeps
  // its storage, so a steady frame allocates nothing.
  void resizeAndReset(uint32_t width, uint32_t height);
  // Forgets every rectangle, keeping the size.
  void reset();

  // Adds `rect` (clipped to the board) and returns its draw group: 0 when it
  // overlaps no earlier rectangle, else one past the highest group of the
  // earlier rectangles it overlaps. The rectangle then occupies the groups
  // [group, group + layerCount), so an overlapping later rectangle gets at
  // least group + layerCount. Rectangles overlap when their interiors do
  // (touching edges do not). An empty rectangle, or one wholly outside the
  // board, overlaps nothing, records nothing and gets 0.
  uint32_t addRectangle(IntRect rect, uint32_t layerCount = 1);

  uint32_t width() const { return m_width; }
  uint32_t height() const { return m_height; }

 private:
  // Rectangles of a tile in tile-local coordinates, four to a chunk so that a
  // query compares four at once. `top` holds group + layerCount, so 0 marks
  // an unused lane.
  struct alignas(16) Chunk {
    int32_t l[4], t[4], r[4], b[4];
    uint32_t top[4];
  };
  struct Tile {
    std::vector<Chunk> chunks;
    uint32_t count = 0;   // rectangles in the chunks
    uint32_t maxTop = 0;  // the largest `top` of the tile
  };

  static void removeContained(Tile& tile, int32_t L, int32_t T, int32_t R, int32_t B);

  uint32_t m_width = 0, m_height = 0;
  uint32_t m_cols = 0, m_rows = 0;
  std::vector<Tile> m_tiles;
};

}  // namespace rive::gpu
