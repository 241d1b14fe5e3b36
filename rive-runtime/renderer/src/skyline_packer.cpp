#include "rive/renderer/skyline_packer.hpp"
#include <algorithm>

namespace rive::gpu {

void SkylinePacker::reset() {
  m_skyline.clear();
  m_skyline.push_back({0, 0, m_width});
  m_usedRight = m_usedBottom = 0;
}

bool SkylinePacker::addRect(uint32_t width, uint32_t height, uint32_t* outX, uint32_t* outY) {
  if (width == 0 || height == 0) {
    *outX = *outY = 0;
    return true;
  }
  if (width > m_width || height > m_height) return false;

  // Bottom-left rule: the lowest resting place, then the narrowest waste of
  // skyline under it, then the leftmost.
  size_t best = SIZE_MAX;
  uint32_t bestY = 0;
  uint64_t bestWaste = 0;
  for (size_t i = 0; i < m_skyline.size(); ++i) {
    const uint32_t x = m_skyline[i].x;
    if (x + width > m_width) break;
    uint32_t y = 0;
    uint64_t waste = 0;
    for (size_t j = i; j < m_skyline.size() && m_skyline[j].x < x + width; ++j) y = std::max(y, m_skyline[j].y);
    if (y + height > m_height || (best != SIZE_MAX && y > bestY)) continue;
    for (size_t j = i; j < m_skyline.size() && m_skyline[j].x < x + width; ++j) {
      const uint32_t right = std::min(m_skyline[j].x + m_skyline[j].width, x + width);
      waste += uint64_t(right - m_skyline[j].x) * (y - m_skyline[j].y);
    }
    if (best == SIZE_MAX || y < bestY || (y == bestY && waste < bestWaste)) {
      best = i;
      bestY = y;
      bestWaste = waste;
    }
  }
  if (best == SIZE_MAX) return false;

  const uint32_t x = m_skyline[best].x, right = x + width;
  // Replace the segments under [x, right) by the new one; a segment that
  // reaches past `right` keeps its remainder.
  size_t end = best;
  while (end < m_skyline.size() && m_skyline[end].x < right) ++end;
  Segment& last = m_skyline[end - 1];
  const uint32_t lastRight = last.x + last.width;
  const Segment tail{right, last.y, lastRight > right ? lastRight - right : 0};
  m_skyline.erase(m_skyline.begin() + best, m_skyline.begin() + end);
  size_t at = best;
  m_skyline.insert(m_skyline.begin() + at, Segment{x, bestY + height, width});
  if (tail.width > 0) m_skyline.insert(m_skyline.begin() + at + 1, tail);
  // Merge neighbours of equal height so the skyline stays short.
  for (size_t i = (at > 0 ? at - 1 : 0); i + 1 < m_skyline.size() && i <= at + 1;) {
    if (m_skyline[i].y == m_skyline[i + 1].y) {
      m_skyline[i].width += m_skyline[i + 1].width;
      m_skyline.erase(m_skyline.begin() + i + 1);
    } else {
      ++i;
    }
  }

  m_usedRight = std::max(m_usedRight, right);
  m_usedBottom = std::max(m_usedBottom, bestY + height);
  *outX = x;
  *outY = bestY;
  return true;
}

}  // namespace rive::gpu
