// The skyline rectangle packer of the feather atlas: places rectangles into a
// fixed area by keeping, for each x range, the height already used (the
// skyline), and puts each new rectangle where its top edge ends lowest.
#pragma once
#include <cstdint>
#include <vector>

namespace rive::gpu {

class SkylinePacker {
 public:
  SkylinePacker(uint32_t width, uint32_t height) : m_width(width), m_height(height) { reset(); }

  uint32_t width() const { return m_width; }
  uint32_t height() const { return m_height; }

  // Places a width x height rectangle; true with its top-left corner in
  // *x, *y, or false (nothing changed) when it does not fit. Empty
  // rectangles always fit at (0, 0) and change nothing.
  bool addRect(uint32_t width, uint32_t height, uint32_t* x, uint32_t* y);

  // Back to one empty skyline segment of the packer's width.
  void reset();

  // The right and bottom of everything placed since the last reset.
  uint32_t usedRight() const { return m_usedRight; }
  uint32_t usedBottom() const { return m_usedBottom; }

 private:
  struct Segment {
    uint32_t x, y, width;
  };
  uint32_t m_width, m_height;
  uint32_t m_usedRight = 0, m_usedBottom = 0;
  std::vector<Segment> m_skyline;  // left to right, covering [0, m_width)
};

}  // namespace rive::gpu
