// Decoding of the BC6H and BC7 block formats (4x4 texels in 16 bytes), one
// texel at a time so that sampling decodes only what it filters.
#pragma once

#include <cstdint>

namespace softgpu {

// Texel i (row-major, 0..15) of a BC7 block as 8-bit RGBA. Reserved mode
// blocks (first byte zero) decode to zero in every channel, as Direct3D's
// decoder does.
void decodeBc7Texel(const uint8_t* block, uint32_t texel, uint8_t out[4]);

// Texel i of a BC6H block as half-float bits of RGB (UF16 or SF16). Blocks in
// a reserved mode decode to zero.
void decodeBc6hTexel(const uint8_t* block, uint32_t texel, bool isSigned, uint16_t out[3]);

// The partition tables shared by both formats: the subset of a texel in
// partition p of a block with 1, 2 or 3 subsets, and whether the texel is a
// subset's anchor (its index is stored one bit shorter).
uint32_t blockSubset(uint32_t subsets, uint32_t partition, uint32_t texel);
bool blockAnchor(uint32_t subsets, uint32_t partition, uint32_t texel);

}  // namespace softgpu
