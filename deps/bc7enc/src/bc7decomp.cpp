// The BC7 decoder: reads a block's fields LSB first in the order mode, partition,
// rotation, index selection, endpoints (all R, then G, B and A values), p-bits
// and index sets, then interpolates each pixel from its subset's endpoints.
#include <cstring>
#include <utility>

#include "bc7_tables.h"
#include "bc7enc.h"

namespace bc7decomp {
namespace {

class BitReader {
 public:
  explicit BitReader(const uint8_t* bytes) : bytes_(bytes) {}
  int read(int count) {
    int value = 0;
    for (int i = 0; i < count; ++i, ++pos_) value |= ((bytes_[pos_ >> 3] >> (pos_ & 7)) & 1) << i;
    return value;
  }

 private:
  const uint8_t* bytes_;
  int pos_ = 0;
};

}  // namespace

bool unpack_bc7(const void* block, color_rgba* pixels) {
  const auto* bytes = static_cast<const uint8_t*>(block);
  int mode = 0;
  while (mode < 8 && !(bytes[0] & (1 << mode))) ++mode;
  if (mode == 8) {
    std::memset(pixels, 0, 16 * sizeof(color_rgba));
    return false;
  }
  const bc7::ModeInfo& m = bc7::kModes[mode];
  BitReader bits(bytes);
  bits.read(mode + 1);
  const int partition = bits.read(m.partitionBits);
  const int rotation = bits.read(m.rotationBits);
  const int selector = bits.read(m.selectorBit);

  // endpoints[subset][end][channel], first as stored, then widened to 8 bits.
  int endpoints[3][2][4] = {};
  for (int c = 0; c < 3; ++c)
    for (int s = 0; s < m.subsets; ++s)
      for (int e = 0; e < 2; ++e) endpoints[s][e][c] = bits.read(m.colorBits);
  for (int s = 0; s < m.subsets; ++s)
    for (int e = 0; e < 2; ++e) endpoints[s][e][3] = m.alphaBits ? bits.read(m.alphaBits) : 255;

  int pbits[3][2] = {};
  for (int s = 0; s < m.subsets; ++s) {
    if (m.endpointPbits) {
      pbits[s][0] = bits.read(1);
      pbits[s][1] = bits.read(1);
    } else if (m.sharedPbits) {
      pbits[s][0] = pbits[s][1] = bits.read(1);
    }
  }
  const bool hasPbit = m.endpointPbits || m.sharedPbits;
  for (int s = 0; s < m.subsets; ++s)
    for (int e = 0; e < 2; ++e)
      for (int c = 0; c < 4; ++c) {
        int width = c < 3 ? m.colorBits : m.alphaBits;
        if (width == 0) continue;  // alpha of the opaque modes stays 255
        int value = endpoints[s][e][c];
        if (hasPbit) value = value << 1 | pbits[s][e], ++width;
        endpoints[s][e][c] = bc7::expandBits(value, width);
      }

  int index[16], index2[16] = {};
  for (int i = 0; i < 16; ++i) index[i] = bits.read(m.indexBits - (bc7::isAnchor(m.subsets, partition, i) ? 1 : 0));
  if (m.index2Bits)
    for (int i = 0; i < 16; ++i) index2[i] = bits.read(m.index2Bits - (i == 0 ? 1 : 0));

  const uint8_t* subsetOf = bc7::partitionOf(m.subsets, partition);
  // Mode 4's selection bit gives the 3-bit set to colour and the 2-bit set to alpha.
  const int colorBits = selector ? m.index2Bits : m.indexBits;
  const int alphaBits = m.index2Bits ? (selector ? m.indexBits : m.index2Bits) : m.indexBits;
  const uint8_t* colorWeights = bc7::weightsFor(colorBits);
  const uint8_t* alphaWeights = bc7::weightsFor(alphaBits);
  for (int i = 0; i < 16; ++i) {
    const int(*ends)[4] = endpoints[subsetOf[i]];
    const int colorIndex = m.index2Bits && selector ? index2[i] : index[i];
    const int alphaIndex = m.index2Bits ? (selector ? index[i] : index2[i]) : index[i];
    int rgba[4];
    for (int c = 0; c < 3; ++c) rgba[c] = bc7::interpolate(ends[0][c], ends[1][c], colorWeights[colorIndex]);
    rgba[3] = bc7::interpolate(ends[0][3], ends[1][3], alphaWeights[alphaIndex]);
    if (rotation) std::swap(rgba[3], rgba[rotation - 1]);
    pixels[i] = {uint8_t(rgba[0]), uint8_t(rgba[1]), uint8_t(rgba[2]), uint8_t(rgba[3])};
  }
  return true;
}

}  // namespace bc7decomp
