// BC7 block coding: an encoder of 4 x 4 RGBA blocks into the eight BC7 modes
// and the decoder of all eight, written from the published BC7 format
// description. The interface keeps the names the engine's codec exports call.
#pragma once

#include <cstdint>

// Encoder settings. Error is measured per pixel as a weighted sum of squared
// differences: with m_perceptual the weights apply to luma, the red and blue
// colour differences and alpha; without it to R, G, B and A.
struct bc7enc_compress_block_params {
  uint32_t m_mode_mask;       // bit m allows mode m
  uint32_t m_max_partitions;  // partitions looked at by the partitioned modes, 1 to 64
  uint32_t m_weights[4];
  uint32_t m_uber_level;  // 0 (fastest) to 4 (most thorough)
  bool m_perceptual;
  bool m_try_least_squares;                       // refit endpoints to the chosen indices
  bool m_mode17_partition_estimation_filterbank;  // rank partitions by estimate before fitting
  bool m_force_alpha;                             // use the alpha modes even for opaque blocks
  bool m_force_selectors;                         // not supported: ignored
  bool m_quant_mode6_endpoints;                   // not supported: ignored
  bool m_bias_mode1_pbits;                        // not supported: ignored
  float m_pbit1_weight;                           // not supported: ignored
  float m_mode1_error_weight;                     // error factors of the modes they name
  float m_mode5_error_weight;
  float m_mode6_error_weight;
  float m_mode7_error_weight;
  float m_low_frequency_partition_weight;  // error factor of partitions 0 to 15
};

// Defaults: all modes, 64 partitions, perceptual weights 128, 64, 16, 32, uber level 0.
void bc7enc_compress_block_params_init(bc7enc_compress_block_params* params);

// Builds the encoder's tables; call once before encoding (safe to call again).
void bc7enc_compress_block_init();

// Encodes 16 RGBA pixels (64 bytes, rows top to bottom) into a 16-byte block.
// Returns whether the block has alpha below 255.
bool bc7enc_compress_block(void* block, const void* pixelsRGBA, const bc7enc_compress_block_params* params);

namespace bc7decomp {

struct color_rgba {
  uint8_t r, g, b, a;
};

// Decodes one 16-byte block into 16 pixels. A block with no mode bit (its
// first byte is 0) is not valid: it decodes to 16 pixels of 0 and returns false.
bool unpack_bc7(const void* block, color_rgba* pixels);

}  // namespace bc7decomp
