// Picture decoders behind the imaging factory: whole first frame to straight
// 8-bit BGRA, or false for bytes that are not a picture of a known kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulvo::wic {

struct Decoded {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;  // straight alpha, rows packed
};

// Largest side a decoder accepts; larger pictures are refused before their pixels are read.
constexpr uint32_t kMaxSide = 65535;

bool decodePicture(const uint8_t* bytes, size_t size, Decoded& out);

}  // namespace ulvo::wic
