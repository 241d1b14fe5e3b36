// The stateless codec exports: BC7 encoding and decoding, the video-frame
// conversions, and the answers of the features this system does not build.
// None takes an engine; any thread may call them at any time.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "bc7enc.h"
#include "ulvoscene_core.h"
#include "video_frames.h"

namespace {

// Bytes of BC7 data for a picture, or 0 when the size does not fit 32 bits.
uint64_t bc7Bytes(uint32_t width, uint32_t height) {
  const uint64_t bytes = ((uint64_t(width) + 3) / 4) * ((uint64_t(height) + 3) / 4) * 16;
  return bytes > UINT32_MAX ? 0 : bytes;
}

struct Bc7Job {
  const uint8_t* rgba;
  uint32_t width, height;
  uint32_t blocksWide, blockRows;
  uint8_t* out;
  bc7enc_compress_block_params params;
};

// Block rows start, start + step, ... Blocks past the right or bottom edge
// repeat the last column or row.
void encodeBc7Rows(const Bc7Job& job, uint32_t start, uint32_t step) {
  uint32_t pixels[16];
  for (uint32_t by = start; by < job.blockRows; by += step)
    for (uint32_t bx = 0; bx < job.blocksWide; ++bx) {
      for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t x = std::min(bx * 4 + (i & 3), job.width - 1);
        const uint32_t y = std::min(by * 4 + (i >> 2), job.height - 1);
        std::memcpy(&pixels[i], job.rgba + (size_t(y) * job.width + x) * 4, 4);
      }
      bc7enc_compress_block(job.out + (size_t(by) * job.blocksWide + bx) * 16, pixels, &job.params);
    }
}

}  // namespace

extern "C" {

ULVOSCENE_API uint32_t UlvoScene_EncodeBC7(const uint8_t* rgba, uint32_t width, uint32_t height, int32_t flags,
                                           uint8_t* blocks, uint32_t capacity) {
  if (!rgba || !blocks || width == 0 || height == 0) return 0;
  const uint64_t bytes = bc7Bytes(width, height);
  if (bytes == 0 || capacity < bytes) return 0;
  static std::once_flag initialised;
  std::call_once(initialised, bc7enc_compress_block_init);

  Bc7Job job{rgba, width, height, (width + 3) / 4, uint32_t((uint64_t(height) + 3) / 4), blocks, {}};
  bc7enc_compress_block_params_init(&job.params);
  const bool linear = flags & 1;
  const uint32_t weights[4] = {linear ? 1u : 128u, linear ? 1u : 64u, linear ? 1u : 16u, linear ? 1u : 32u};
  std::copy(weights, weights + 4, job.params.m_weights);
  job.params.m_perceptual = !linear;
  job.params.m_uber_level = std::min(4u, uint32_t(flags >> 8) & 0xF);

  const uint32_t threads = std::max(1u, std::min(job.blockRows, std::thread::hardware_concurrency()));
  // A worker that cannot be started leaves its rows to the calling thread, so
  // the output is whole whatever the platform grants.
  std::vector<std::thread> workers;
  std::vector<uint32_t> ownRows{0};
  for (uint32_t start = 1; start < threads; ++start) {
    try {
      workers.emplace_back(encodeBc7Rows, std::cref(job), start, threads);
    } catch (const std::system_error&) {
      ownRows.push_back(start);
    }
  }
  for (uint32_t start : ownRows) encodeBc7Rows(job, start, threads);
  for (std::thread& worker : workers) worker.join();
  return uint32_t(bytes);
}

ULVOSCENE_API uint32_t UlvoScene_DecodeBC7(const uint8_t* blocks, uint32_t width, uint32_t height, uint8_t* rgba,
                                           uint32_t capacity) {
  if (!blocks || !rgba || width == 0 || height == 0) return 0;
  const uint64_t bytes = uint64_t(width) * height * 4;
  if (bytes > UINT32_MAX || bc7Bytes(width, height) == 0 || capacity < bytes) return 0;
  const uint32_t blocksWide = (width + 3) / 4, blockRows = uint32_t((uint64_t(height) + 3) / 4);
  bc7decomp::color_rgba pixels[16];
  for (uint32_t by = 0; by < blockRows; ++by)
    for (uint32_t bx = 0; bx < blocksWide; ++bx) {
      bc7decomp::unpack_bc7(blocks + (size_t(by) * blocksWide + bx) * 16, pixels);
      for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t x = bx * 4 + (i & 3), y = by * 4 + (i >> 2);
        if (x < width && y < height) std::memcpy(rgba + (size_t(y) * width + x) * 4, &pixels[i], 4);
      }
    }
  return uint32_t(bytes);
}

ULVOSCENE_API void UlvoScene_UyvyToBgra(const uint8_t* uyvy, int32_t sourceStride, uint8_t* bgra, int32_t width,
                                        int32_t height) {
  ulvo::capture::convertUyvyToBgra(uyvy, sourceStride, bgra, width, height);
}

ULVOSCENE_API void UlvoScene_BobField(uint8_t* bgra, uint32_t width, uint32_t height, uint32_t field) {
  ulvo::capture::bobField(bgra, width, height, field);
}

ULVOSCENE_API uint64_t UlvoScene_ConvertModelToGlb(const void*, uint32_t, void*, char* message, uint32_t capacity) {
  static constexpr char kText[] = "This host was built without model import (ULVO_WITH_MODEL_IMPORT=OFF).";
  if (message && capacity > 0) {
    const size_t n = std::min<size_t>(capacity - 1, sizeof(kText) - 1);
    std::memcpy(message, kText, n);
    message[n] = '\0';
  }
  return 0;
}

// Both meshopt exports are one function that answers 0.
ULVOSCENE_API int32_t UlvoScene_MeshoptEncode(void) { return 0; }
ULVOSCENE_API int32_t UlvoScene_MeshoptDecode(void) __attribute__((alias("UlvoScene_MeshoptEncode")));

}  // extern "C"
