// Decoded pictures for image fields (through the imaging component, to 8-bit
// straight-alpha BGRA) with a process-wide cache by path that is bounded by bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ulvo::adobe {

struct Image {
  std::vector<uint8_t> pixels;  // B, G, R, A straight alpha, rows packed
  uint32_t width = 0, height = 0;
  std::string sha256;  // of the picture file's bytes
};

// Null when the picture cannot be had. Safe on any thread.
std::shared_ptr<const Image> LoadPicture(const std::string& path);

// The picture cache holds at most this many bytes of pixels; least recently used out.
// The default of the PictureCacheMB setting, and the limit until one is set.
constexpr uint32_t kDefaultPictureCacheMegabytes = 256;
void SetPictureCacheLimit(uint64_t bytes);
uint64_t PictureCacheBytes();

}  // namespace ulvo::adobe
