// Mip levels of 8-bit RGBA images computed on the CPU, and the DXGI format of
// each of the renderer's image formats. Levels are 2x2 box averages rounded to
// nearest; large levels are split by rows over short-lived worker threads.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace rive::gpu {

struct MipLevel {
  uint8_t* pixels = nullptr;  // width * height * 4 bytes, rows tightly packed
  uint32_t width = 0;
  uint32_t height = 0;
};

// Levels 1 and below of an image; the base is the caller's and not part of it.
struct MipChain {
  std::unique_ptr<uint8_t[]> storage;
  std::vector<MipLevel> levels;
};

// levelCount counts the base, so a count below 2 gives no levels.
MipChain buildMipChain(const uint8_t* basePixels, uint32_t baseWidth, uint32_t baseHeight, uint32_t levelCount);

// DXGI_FORMAT numbers: BC1, BC2, BC3 and BC7 for kinds 1 to 4, else RGBA8.
uint32_t dxgiFormatForImageFormat(uint8_t formatKind);

}  // namespace rive::gpu
