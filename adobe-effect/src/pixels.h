// Pixel work on the host's 8-bit ARGB worlds (straight alpha) and the
// renderer's premultiplied BGRA frames. (a × b + 127) / 255 rounds to 8 bits.
#pragma once

#include "host_adapter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ulvo::adobe {

struct Band {
  int x = 0, y = 0, width = 0, height = 0;
};

void ClearWorld(const World& w);
void CopyWorld(const World& source, const World& destination);
// Premultiplied BGRA frames, rows packed, onto a world from its top-left corner.
void CopyUnpremultiplied(const uint8_t* frame, int width, int height, const World& destination);
void CompositeOver(const uint8_t* frame, int width, int height, const World& destination);
uint32_t ScaleWidthByAspect(uint32_t width, int64_t num, int64_t den);
std::vector<uint8_t> ResampleRows(const std::vector<uint8_t>& frame, uint32_t width, uint32_t height,
                                  uint32_t newWidth);
Band StripBand(int width, int height);
void DrawStripBand(std::vector<uint8_t>& buffer, int width, int height, Band& band);
void DrawStripText(std::vector<uint8_t>& buffer, int width, int height, const Band& band, const std::string& text);

}  // namespace ulvo::adobe
