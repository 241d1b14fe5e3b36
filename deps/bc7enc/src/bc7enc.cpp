// The BC7 encoder. For each allowed mode it fits every index set of the block
// (one set per subset, two for modes 4 and 5) along its principal axis, tries
// the p-bit choices, refits the endpoints to the chosen indices by least squares
// and, at higher uber levels, nudges the stored endpoint values one step at a
// time. Partitioned modes fit only the partitions that rank best by an estimate
// of their error. Every candidate is packed and decoded again, and the one with
// the least measured error wins, so the chosen block is exactly what decodes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "bc7_tables.h"
#include "bc7enc.h"

namespace {

using bc7::ModeInfo;

// Best stored value of an 8-bit level for each width (without the p-bit) and
// p-bit choice: [width][0 none, 1 p-bit 0, 2 p-bit 1][level].
struct QuantTables {
  // The width indexes the first dimension directly, so row 0 is never filled. Callers must not
  // look up a channel of width 0; the opaque modes avoid it by leaving alpha out of their set.
  uint8_t stored[9][3][256];
  QuantTables() {
    for (int n = 1; n <= 8; ++n)
      for (int kind = 0; kind < 3; ++kind)
        for (int v = 0; v < 256; ++v) {
          int best = 0, bestDistance = 1 << 30;
          // Tries every stored value and compares its widened level with v. With n = 5 and no
          // p-bit, level 128 gives q = 16, which widens to 132, since q = 15 widens to 123 and is
          // one step further off.
          for (int q = 0; q < (1 << n); ++q) {
            if (kind && n == 8) break;  // no 9-bit endpoints exist
            int widened = kind == 0 ? bc7::expandBits(q, n) : bc7::expandBits(q << 1 | (kind - 1), n + 1);
            int distance = std::abs(widened - v);
            // The strict comparison keeps the lower value on a tie: with n = 7 and p-bit 0, level
            // 129 lies between 128 and 130 and gets q = 64.
            if (distance < bestDistance) bestDistance = distance, best = q;
          }
          stored[n][kind][v] = uint8_t(best);
        }
  }
};

// The tables are built on the first call, and C++ runs that initialisation once even when several
// threads arrive together. Encoding without the init call therefore builds them on the first block
// instead.
const QuantTables& quantTables() {
  static const QuantTables tables;
  return tables;
}

// Takes the differences of one pixel, not two colours. Luma and the colour differences are linear
// in the channels, so transforming the difference equals subtracting the transformed colours.
struct Metric {
  float w[4];
  bool perceptual;
  float operator()(const float d[4]) const {
    if (!perceptual) return w[0] * d[0] * d[0] + w[1] * d[1] * d[1] + w[2] * d[2] * d[2] + w[3] * d[3] * d[3];
    // The three factors add up to 1, so an equal miss in R, G and B is pure luma error: a
    // difference of 2 in each gives y = 2, cr = cb = 0 and, with weight 128, an error of 512.
    float y = 0.2126f * d[0] + 0.7152f * d[1] + 0.0722f * d[2];
    float cr = d[0] - y, cb = d[2] - y;
    return w[0] * y * y + w[1] * cr * cr + w[2] * cb * cb + w[3] * d[3] * d[3];
  }
};

// One index set: the original channels it carries and how they are stored.
struct SetSpec {
  // Only the first channelCount entries count; the rest is padding. They are original channel
  // numbers, while bits is indexed by the channel number itself and not by the place in this list.
  int channels[4];
  int channelCount;
  int bits[4];   // stored width per original channel, p-bit not counted
  // Also selects the row of p-bit choices in quantiseAndKeep, so the numbering of the two must
  // agree.
  int pbitKind;  // 0 none, 1 one per endpoint, 2 one shared
  int indexBits;
};

// The infinite starting error lets the first measured fit replace an empty one. Only the positions
// of the fitted set are filled in index, so the fits of several subsets can be merged by position.
struct SetFit {
  int q[2][4] = {};  // stored endpoint values per original channel
  int p[2] = {};
  uint8_t index[16] = {};  // by position in the block
  float error = INFINITY;
};

struct Block {
  int px[16][4];
};

// Must widen exactly as unpack_bc7 does, or the errors that guide the fit would not be those of
// the decoded block. For 6 stored bits, q = 63 with p = 1 becomes 127 of 7 bits and widens to 255.
int widened(const SetSpec& spec, int q, int p, int channel) {
  return spec.pbitKind ? bc7::expandBits(q << 1 | p, spec.bits[channel] + 1) : bc7::expandBits(q, spec.bits[channel]);
}

// Measures stored endpoints: assigns each pixel its nearest palette entry.
void evaluate(const SetSpec& spec, const Block& block, const int* positions, int count, const Metric& metric,
              SetFit& fit) {
  // Reads fit.q and fit.p and overwrites fit.index and fit.error, so a caller may change an
  // endpoint in a copy and call this again without resetting anything.
  const int levels = 1 << spec.indexBits;
  const uint8_t* weights = bc7::weightsFor(spec.indexBits);
  int ends[2][4] = {};
  for (int e = 0; e < 2; ++e)
    for (int k = 0; k < spec.channelCount; ++k) {
      int c = spec.channels[k];
      ends[e][c] = widened(spec, fit.q[e][c], fit.p[e], c);
    }
  int palette[16][4] = {};
  for (int i = 0; i < levels; ++i)
    for (int k = 0; k < spec.channelCount; ++k) {
      int c = spec.channels[k];
      palette[i][c] = bc7::interpolate(ends[0][c], ends[1][c], weights[i]);
    }
  float total = 0;
  for (int j = 0; j < count; ++j) {
    const int* pixel = block.px[positions[j]];
    float best = INFINITY;
    int bestIndex = 0;
    for (int i = 0; i < levels; ++i) {
      // Channels outside the set keep a difference of 0. With the perceptual metric the channels
      // mix in luma, so the errors of separately fitted colour and alpha sets need not add up to
      // the error of the block; measure settles that later.
      float d[4] = {};
      for (int k = 0; k < spec.channelCount; ++k) {
        int c = spec.channels[k];
        d[c] = float(pixel[c] - palette[i][c]);
      }
      float error = metric(d);
      // On a tie the lower index stays. Two equal endpoints make all palette entries the same, so
      // every pixel then gets index 0.
      if (error < best) best = error, bestIndex = i;
    }
    fit.index[positions[j]] = uint8_t(bestIndex);
    total += best;
  }
  fit.error = total;
}

// Quantises float endpoints with every p-bit choice and keeps the best.
void quantiseAndKeep(const SetSpec& spec, const float ends[2][4], const Block& block, const int* positions, int count,
                     const Metric& metric, SetFit& best) {
  // Rows follow pbitKind. The shared row offers only equal pairs, because pack writes a single bit
  // for both endpoints; a mixed pair would decode differently from what was measured here.
  static constexpr int kChoices[3][4][2] = {{{0, 0}}, {{0, 0}, {0, 1}, {1, 0}, {1, 1}}, {{0, 0}, {1, 1}}};
  const int choiceCount = spec.pbitKind == 0 ? 1 : spec.pbitKind == 1 ? 4 : 2;
  const QuantTables& tables = quantTables();
  for (int choice = 0; choice < choiceCount; ++choice) {
    SetFit fit;
    for (int e = 0; e < 2; ++e) {
      fit.p[e] = kChoices[spec.pbitKind][choice][e];
      // The p-bit is fixed before the endpoint is rounded, so each choice gets its own nearest
      // stored value. For level 255 at 7 bits, p-bit 0 reaches 254 at best and p-bit 1 reaches 255
      // exactly.
      const int kind = spec.pbitKind ? 1 + fit.p[e] : 0;
      for (int k = 0; k < spec.channelCount; ++k) {
        int c = spec.channels[k];
        int level = std::clamp(int(std::lround(ends[e][c])), 0, 255);
        fit.q[e][c] = tables.stored[spec.bits[c]][kind][level];
      }
    }
    evaluate(spec, block, positions, count, metric, fit);
    // best comes from the caller and may already hold an earlier fit, so calling this with new
    // endpoints can improve the result but not worsen it.
    if (fit.error < best.error) best = fit;
  }
}

SetFit fitSet(const SetSpec& spec, const Block& block, const int* positions, int count, const Metric& metric,
              const bc7enc_compress_block_params& params) {
  // Principal axis of the set's channels by power iteration on the scatter.
  float mean[4] = {}, cov[4][4] = {};
  // mean, cov and axis are indexed by place in spec.channels, while the endpoints below are
  // indexed by original channel. The set must hold at least one pixel, since the sums are divided
  // by count.
  for (int j = 0; j < count; ++j)
    for (int k = 0; k < spec.channelCount; ++k) mean[k] += float(block.px[positions[j]][spec.channels[k]]);
  for (int k = 0; k < spec.channelCount; ++k) mean[k] /= float(count);
  for (int j = 0; j < count; ++j) {
    float d[4];
    for (int k = 0; k < spec.channelCount; ++k) d[k] = float(block.px[positions[j]][spec.channels[k]]) - mean[k];
    for (int a = 0; a < spec.channelCount; ++a)
      for (int b = 0; b < spec.channelCount; ++b) cov[a][b] += d[a] * d[b];
  }
  // Starting from the row of the channel that varies most avoids a start at right angles to the
  // axis. If red rises exactly as green falls, a start of (1, 1) multiplies to zero, while either
  // row of the scatter already points along the line.
  int start = 0;
  for (int k = 1; k < spec.channelCount; ++k)
    if (cov[k][k] > cov[start][start]) start = k;
  float axis[4] = {};
  for (int k = 0; k < spec.channelCount; ++k) axis[k] = cov[start][k];
  for (int iteration = 0; iteration < 6; ++iteration) {
    float next[4] = {}, length = 0;
    for (int a = 0; a < spec.channelCount; ++a) {
      for (int b = 0; b < spec.channelCount; ++b) next[a] += cov[a][b] * axis[b];
      length += next[a] * next[a];
    }
    // A set of one colour has an all-zero scatter; stopping here avoids dividing by zero and
    // leaves the axis at zero for the test below.
    if (length < 1e-12f) break;
    length = 1.0f / std::sqrt(length);
    for (int a = 0; a < spec.channelCount; ++a) axis[a] = next[a] * length;
  }
  float axisLength = 0;
  for (int k = 0; k < spec.channelCount; ++k) axisLength += axis[k] * axis[k];
  if (axisLength < 1e-12f)
    for (int k = 0; k < spec.channelCount; ++k) axis[k] = 1.0f;  // one colour: the line does not matter
  // t is the signed position of a pixel along the axis, measured from the mean. The smallest and
  // largest become the two endpoints.
  float lo = INFINITY, hi = -INFINITY;
  for (int j = 0; j < count; ++j) {
    float t = 0;
    for (int k = 0; k < spec.channelCount; ++k)
      t += (float(block.px[positions[j]][spec.channels[k]]) - mean[k]) * axis[k];
    lo = std::min(lo, t), hi = std::max(hi, t);
  }
  // axisLength still holds the value from before the axis was replaced, so this catches the same
  // one-colour case and puts both endpoints on the mean.
  if (axisLength < 1e-12f) lo = hi = 0;
  float ends[2][4] = {};
  for (int k = 0; k < spec.channelCount; ++k) {
    int c = spec.channels[k];
    // A point on the fitted line can fall outside the colour cube even though the pixels do not,
    // hence the clamp.
    ends[0][c] = std::clamp(mean[k] + lo * axis[k], 0.0f, 255.0f);
    ends[1][c] = std::clamp(mean[k] + hi * axis[k], 0.0f, 255.0f);
  }
  SetFit best;
  quantiseAndKeep(spec, ends, block, positions, count, metric, best);

  if (params.m_try_least_squares) {
    const uint8_t* weights = bc7::weightsFor(spec.indexBits);
    // One refit at uber levels 0 and 1, two at 2 and 3, three at 4.
    const int refits = 1 + int(params.m_uber_level) / 2;
    for (int refit = 0; refit < refits; ++refit) {
      // Solves for the endpoints A and B that minimise the sum of (s * A + t * B - v) squared, one
      // channel at a time, with the indices held fixed. For values 10 and 20 at t = 0 and 30 at t
      // = 1: aa = 2, bb = 1, ab = 0, av = bv = 30 and det = 2, so A = 15 and B = 30.
      double aa = 0, ab = 0, bb = 0, av[4] = {}, bv[4] = {};
      for (int j = 0; j < count; ++j) {
        double t = weights[best.index[positions[j]]] / 64.0, s = 1.0 - t;
        aa += s * s, ab += s * t, bb += t * t;
        for (int k = 0; k < spec.channelCount; ++k) {
          double v = block.px[positions[j]][spec.channels[k]];
          av[k] += s * v, bv[k] += t * v;
        }
      }
      double det = aa * bb - ab * ab;
      // When all pixels share one index the determinant is 0 and many endpoint pairs fit equally
      // well, so the current fit stays.
      if (std::fabs(det) < 1e-9) break;
      float refitted[2][4] = {};
      for (int k = 0; k < spec.channelCount; ++k) {
        int c = spec.channels[k];
        refitted[0][c] = float(std::clamp((bb * av[k] - ab * bv[k]) / det, 0.0, 255.0));
        refitted[1][c] = float(std::clamp((aa * bv[k] - ab * av[k]) / det, 0.0, 255.0));
      }
      // The solution ignores the metric's weights and is rounded afterwards, so it can measure
      // worse; quantiseAndKeep then leaves best alone. Unchanged indices would give the same
      // solution again, so the loop ends.
      float before = best.error;
      quantiseAndKeep(spec, refitted, block, positions, count, metric, best);
      if (!(best.error < before)) break;
    }
  }

  // One stored step up or down per endpoint value while that lowers the error.
  const int passes = params.m_uber_level >= 4 ? 2 : params.m_uber_level >= 2 ? 1 : 0;
  // No pass at uber levels 0 and 1, one at 2 and 3, two at 4. The p-bits stay as chosen; only the
  // stored values move.
  for (int pass = 0; pass < passes && best.error > 0; ++pass)
    for (int e = 0; e < 2; ++e)
      for (int k = 0; k < spec.channelCount; ++k) {
        int c = spec.channels[k];
        for (int step : {-1, 1}) {
          // Each trial starts from the current best. If a step from 10 to 9 is accepted, the step
          // of +1 returns to 10, which is already known to be worse, and is rejected.
          SetFit trial = best;
          trial.q[e][c] += step;
          // A value outside the stored width would lose its high bits when written, so it is
          // skipped before being measured.
          if (trial.q[e][c] < 0 || trial.q[e][c] >= (1 << spec.bits[c])) continue;
          evaluate(spec, block, positions, count, metric, trial);
          if (trial.error < best.error) best = trial;
        }
      }
  return best;
}

// A packed-ready candidate: stored values in stored channel order.
struct Candidate {
  // In modes 4 and 5, q[s][e][3] holds whichever channel the rotation moved into alpha. In modes
  // without alpha it stays 0 and is not written.
  int mode = 0, partition = 0, rotation = 0, selector = 0;
  int q[3][2][4] = {};
  int p[3][2] = {};
  uint8_t colorIndex[16] = {}, alphaIndex[16] = {};
};

class BitWriter {
 public:
  // write only sets bits and cannot clear them, so the 16 bytes must start at zero.
  explicit BitWriter(uint8_t* bytes) : bytes_(bytes) { std::memset(bytes, 0, 16); }
  // The lowest bit goes first. A count of 0 writes nothing, which lets pack pass fields that a
  // mode does not have without testing for them.
  void write(int value, int count) {
    for (int i = 0; i < count; ++i, ++pos_) bytes_[pos_ >> 3] |= uint8_t(((value >> i) & 1) << (pos_ & 7));
  }

 private:
  uint8_t* bytes_;
  int pos_ = 0;
};

// Makes the anchors' top index bits 0 by swapping endpoints and mirroring the
// indices of the subsets whose anchor has it set, then writes the block.
void pack(Candidate c, uint8_t* out) {
  // The candidate is taken by value because the swaps below alter it.
  const ModeInfo& m = bc7::kModes[c.mode];
  const uint8_t* subsetOf = bc7::partitionOf(m.subsets, c.partition);
  const int colorBits = m.index2Bits && c.selector ? m.index2Bits : m.indexBits;
  const int alphaBits = m.index2Bits ? (c.selector ? m.indexBits : m.index2Bits) : 0;
  // With a separate alpha set the alpha endpoints must stay put when the colour set is mirrored,
  // since their own indices do not change; otherwise all four channels share the indices and swap
  // together.
  const int colorChannels = m.index2Bits ? 3 : 4;
  for (int s = 0; s < m.subsets; ++s) {
    int anchor = bc7::anchorOf(m.subsets, c.partition, s);
    // The format leaves out the anchor's top bit and the decoder reads it as 0. A 3-bit index 5
    // becomes 2 after the swap; their weights 46 and 18 add up to 64, so the pixel interpolates to
    // the same value.
    if (c.colorIndex[anchor] >> (colorBits - 1)) {
      for (int ch = 0; ch < colorChannels; ++ch) std::swap(c.q[s][0][ch], c.q[s][1][ch]);
      // The p-bit is the lowest bit of its endpoint, so it has to move with it.
      std::swap(c.p[s][0], c.p[s][1]);
      for (int i = 0; i < 16; ++i)
        if (subsetOf[i] == s) c.colorIndex[i] = uint8_t((1 << colorBits) - 1 - c.colorIndex[i]);
    }
  }
  // The alpha set has one subset, whose anchor is pixel 0.
  if (alphaBits && (c.alphaIndex[0] >> (alphaBits - 1))) {
    std::swap(c.q[0][0][3], c.q[0][1][3]);
    for (int i = 0; i < 16; ++i) c.alphaIndex[i] = uint8_t((1 << alphaBits) - 1 - c.alphaIndex[i]);
  }

  BitWriter bits(out);
  // Writes as many zeros as the mode number and then a one; mode 3 writes 0, 0, 0, 1. The one
  // falls in the first byte for every mode, so a packed block never begins with a zero byte.
  bits.write(1 << c.mode, c.mode + 1);
  bits.write(c.partition, m.partitionBits);
  bits.write(c.rotation, m.rotationBits);
  bits.write(c.selector, m.selectorBit);
  // The field order from here on mirrors the reads in unpack_bc7, channel outermost, then subset,
  // then endpoint; a change in one needs the same change in the other.
  for (int ch = 0; ch < 3; ++ch)
    for (int s = 0; s < m.subsets; ++s)
      for (int e = 0; e < 2; ++e) bits.write(c.q[s][e][ch], m.colorBits);
  if (m.alphaBits)
    for (int s = 0; s < m.subsets; ++s)
      for (int e = 0; e < 2; ++e) bits.write(c.q[s][e][3], m.alphaBits);
  for (int s = 0; s < m.subsets; ++s) {
    if (m.endpointPbits) bits.write(c.p[s][0], 1), bits.write(c.p[s][1], 1);
    if (m.sharedPbits) bits.write(c.p[s][0], 1);
  }
  // The first index set in the block is the one of indexBits width. With the selector set, that is
  // alpha's, matching the widths trySeparateAlpha fitted.
  const uint8_t* primary = m.index2Bits && c.selector ? c.alphaIndex : c.colorIndex;
  for (int i = 0; i < 16; ++i) bits.write(primary[i], m.indexBits - (bc7::isAnchor(m.subsets, c.partition, i) ? 1 : 0));
  if (m.index2Bits) {
    const uint8_t* secondary = c.selector ? c.colorIndex : c.alphaIndex;
    for (int i = 0; i < 16; ++i) bits.write(secondary[i], m.index2Bits - (i == 0 ? 1 : 0));
  }
}

// Compares all four channels, also for modes that store no alpha, so such a mode pays for every
// pixel whose alpha is not 255.
float measure(const uint8_t* packed, const Block& block, const Metric& metric) {
  bc7decomp::color_rgba decoded[16];
  bc7decomp::unpack_bc7(packed, decoded);
  float total = 0;
  for (int i = 0; i < 16; ++i) {
    const uint8_t* d = &decoded[i].r;
    float diff[4];
    for (int c = 0; c < 4; ++c) diff[c] = float(block.px[i][c] - d[c]);
    total += metric(diff);
  }
  return total;
}

// Error estimate of a partition: per subset, the scatter off its principal
// axis plus the spread along it divided by the squared index steps.
float estimatePartition(const Block& block, int subsets, const uint8_t* subsetOf, int channels, int levels) {
  // The score uses plain squared differences without the metric's weights, so it serves to rank
  // partitions of one mode and is not comparable with the measured errors.
  float total = 0;
  for (int s = 0; s < subsets; ++s) {
    float n = 0, sum[4] = {}, cov[4][4] = {};
    for (int i = 0; i < 16; ++i) {
      if (subsetOf[i] != s) continue;
      n += 1;
      for (int a = 0; a < channels; ++a) sum[a] += float(block.px[i][a]);
    }
    if (n == 0) continue;
    for (int i = 0; i < 16; ++i) {
      if (subsetOf[i] != s) continue;
      float d[4];
      for (int a = 0; a < channels; ++a) d[a] = float(block.px[i][a]) - sum[a] / n;
      // Fills only the upper half of the symmetric matrix; the loop after it copies that half
      // down.
      for (int a = 0; a < channels; ++a)
        for (int b = a; b < channels; ++b) cov[a][b] += d[a] * d[b];
    }
    for (int a = 0; a < channels; ++a)
      for (int b = 0; b < a; ++b) cov[a][b] = cov[b][a];
    float trace = 0;
    int start = 0;
    for (int a = 0; a < channels; ++a) {
      trace += cov[a][a];
      if (cov[a][a] > cov[start][start]) start = a;
    }
    float axis[4];
    for (int a = 0; a < channels; ++a) axis[a] = cov[start][a];
    float lambda = 0;
    for (int iteration = 0; iteration < 4; ++iteration) {
      float next[4] = {}, length = 0;
      for (int a = 0; a < channels; ++a) {
        for (int b = 0; b < channels; ++b) next[a] += cov[a][b] * axis[b];
        length += next[a] * next[a];
      }
      if (length < 1e-12f) break;
      length = std::sqrt(length);
      for (int a = 0; a < channels; ++a) axis[a] = next[a] / length;
      // With a unit axis, the length of the product approaches the largest eigenvalue, the spread
      // along the axis. The first pass starts from a row that is not normalised, so its length
      // means little until later passes replace it.
      lambda = length;
    }
    // Rounding could push lambda above the trace and make the off-axis part negative. For trace
    // 100, lambda 90 and 8 levels the subset adds 10 + 90 / 49, about 11.8.
    lambda = std::min(lambda, trace);
    total += trace - lambda + lambda / float((levels - 1) * (levels - 1));
  }
  return total;
}

// Holds the best block so far in the caller's output and its error in bestError_, shared by all
// modes tried on one instance. Block and params are kept by reference and must outlive it.
class Search {
 public:
  Search(const Block& block, const bc7enc_compress_block_params& params, uint8_t* out)
      : block_(block), params_(params), out_(out) {
    metric_.perceptual = params.m_perceptual;
    for (int c = 0; c < 4; ++c) metric_.w[c] = float(params.m_weights[c]);
  }

  // The factor biases the choice between modes and partitions without changing the block. On equal
  // errors the earlier candidate stays, so the order of the calls decides ties.
  void consider(const Candidate& c, float factor) {
    uint8_t packed[16];
    pack(c, packed);
    float error = measure(packed, block_, metric_) * factor;
    if (error < bestError_) {
      bestError_ = error;
      std::memcpy(out_, packed, 16);
    }
  }

  // Modes with one index set: 0, 1, 2, 3, 6 and 7.
  void tryPartitioned(int mode, float factor) {
    const ModeInfo& m = bc7::kModes[mode];
    const int channels = m.alphaBits ? 4 : 3;
    SetSpec spec{{0, 1, 2, 3},
                 channels,
                 {m.colorBits, m.colorBits, m.colorBits, m.alphaBits},
                 m.endpointPbits ? 1
                 : m.sharedPbits ? 2
                                 : 0,
                 m.indexBits};
    // A setting of 0 counts as 1, and the mode's own number of partitions caps larger settings.
    const int partitionCount =
        m.subsets == 1 ? 1 : std::min<int>(1 << m.partitionBits, std::max(1u, params_.m_max_partitions));
    int order[64];
    for (int p = 0; p < partitionCount; ++p) order[p] = p;
    int fitted = partitionCount;
    if (m.subsets > 1 && params_.m_mode17_partition_estimation_filterbank) {
      float estimate[64];
      for (int p = 0; p < partitionCount; ++p)
        estimate[p] = estimatePartition(block_, m.subsets, bc7::partitionOf(m.subsets, p), channels, 1 << m.indexBits);
      static constexpr int kFitted[5] = {2, 3, 5, 8, 16};
      // Three-subset modes fit half as many, rounded down: at uber level 2 that is 5 partitions
      // with two subsets and 2 with three. Levels above 4 use the last entry.
      fitted = std::min(partitionCount, kFitted[std::min(4u, params_.m_uber_level)] / (m.subsets == 3 ? 2 : 1) + 0);
      fitted = std::max(fitted, 1);
      // Only the first fitted places need sorting. Breaking ties by partition number keeps the
      // result the same from run to run.
      std::partial_sort(order, order + fitted, order + partitionCount, [&](int a, int b) {
        return estimate[a] < estimate[b] || (estimate[a] == estimate[b] && a < b);
      });
    }
    for (int f = 0; f < fitted; ++f) {
      const int partition = order[f];
      const uint8_t* subsetOf = bc7::partitionOf(m.subsets, partition);
      Candidate c;
      c.mode = mode, c.partition = partition;
      for (int s = 0; s < m.subsets; ++s) {
        int positions[16], count = 0;
        for (int i = 0; i < 16; ++i)
          if (subsetOf[i] == s) positions[count++] = i;
        SetFit fit = fitSet(spec, block_, positions, count, metric_, params_);
        for (int e = 0; e < 2; ++e) {
          for (int ch = 0; ch < 4; ++ch) c.q[s][e][ch] = fit.q[e][ch];
          c.p[s][e] = fit.p[e];
        }
        for (int j = 0; j < count; ++j) c.colorIndex[positions[j]] = fit.index[positions[j]];
      }
      // A weight below 1 favours partitions 0 to 15 and one above 1 holds them back; at the
      // default of 1 they compete evenly.
      float partitionFactor = m.subsets > 1 && partition < 16 ? params_.m_low_frequency_partition_weight : 1.0f;
      consider(c, factor * partitionFactor);
    }
  }

  // Modes 4 and 5: colour and alpha indices apart, one channel rotated into alpha.
  void trySeparateAlpha(int mode, float factor) {
    const ModeInfo& m = bc7::kModes[mode];
    static constexpr int kAll[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    // At uber level 0 only the unrotated layout is tried. From level 1 on, each of the four
    // rotations is combined with each selector value, and every combination costs two fits.
    const int rotations = params_.m_uber_level >= 1 ? 4 : 1;
    const int selectors = m.selectorBit ? 2 : 1;
    for (int rotation = 0; rotation < rotations; ++rotation)
      for (int selector = 0; selector < selectors; ++selector) {
        // perm[k] is the original channel stored in slot k. Rotation 1 gives {3, 1, 2, 0}: alpha
        // is stored as red and red as alpha, and the decoder's swap puts them back.
        int perm[4] = {0, 1, 2, 3};
        if (rotation) std::swap(perm[3], perm[rotation - 1]);
        const int colorIndexBits = selector ? m.index2Bits : m.indexBits;
        const int alphaIndexBits = selector ? m.indexBits : m.index2Bits;
        SetSpec colorSpec{{perm[0], perm[1], perm[2], 0}, 3, {}, 0, colorIndexBits};
        for (int k = 0; k < 3; ++k) colorSpec.bits[perm[k]] = m.colorBits;
        SetSpec alphaSpec{{perm[3], 0, 0, 0}, 1, {}, 0, alphaIndexBits};
        alphaSpec.bits[perm[3]] = m.alphaBits;
        SetFit color = fitSet(colorSpec, block_, kAll, 16, metric_, params_);
        SetFit alpha = fitSet(alphaSpec, block_, kAll, 16, metric_, params_);
        Candidate c;
        c.mode = mode, c.rotation = rotation, c.selector = selector;
        for (int e = 0; e < 2; ++e) {
          // The fits are indexed by original channel and the candidate by stored slot, so perm
          // translates between them here.
          for (int k = 0; k < 3; ++k) c.q[0][e][k] = color.q[e][perm[k]];
          c.q[0][e][3] = alpha.q[e][perm[3]];
        }
        std::memcpy(c.colorIndex, color.index, 16);
        std::memcpy(c.alphaIndex, alpha.index, 16);
        consider(c, factor);
      }
  }

 private:
  const Block& block_;
  const bc7enc_compress_block_params& params_;
  uint8_t* out_;
  Metric metric_;
  float bestError_ = INFINITY;
};

}  // namespace

// Clearing the struct first gives uber level 0 and turns off the flags that are not set below,
// m_force_alpha among them.
void bc7enc_compress_block_params_init(bc7enc_compress_block_params* p) {
  *p = {};
  p->m_mode_mask = 0xFF;
  p->m_max_partitions = 64;
  p->m_weights[0] = 128, p->m_weights[1] = 64, p->m_weights[2] = 16, p->m_weights[3] = 32;
  p->m_perceptual = true;
  p->m_try_least_squares = true;
  p->m_mode17_partition_estimation_filterbank = true;
  p->m_pbit1_weight = p->m_mode1_error_weight = p->m_mode5_error_weight = p->m_mode6_error_weight =
      p->m_mode7_error_weight = p->m_low_frequency_partition_weight = 1.0f;
}

void bc7enc_compress_block_init() { quantTables(); }

bool bc7enc_compress_block(void* out, const void* pixelsRGBA, const bc7enc_compress_block_params* params) {
  const auto* bytes = static_cast<const uint8_t*>(pixelsRGBA);
  Block block;
  bool hasAlpha = false;
  for (int i = 0; i < 16; ++i) {
    for (int c = 0; c < 4; ++c) block.px[i][c] = bytes[i * 4 + c];
    hasAlpha |= bytes[i * 4 + 3] != 255;
  }
  auto* block16 = static_cast<uint8_t*>(out);
  // The zeroed first byte later tells whether any candidate was stored. The pixels have been
  // copied by now, so clearing the output cannot disturb them.
  std::memset(block16, 0, 16);
  Search search(block, *params, block16);
  // A mask with none of its low eight bits set, such as 0 or 0x100, allows all modes.
  const uint32_t mask = params->m_mode_mask & 0xFF ? params->m_mode_mask : 0xFF;
  const bool alphaModesOnly = hasAlpha || params->m_force_alpha;
  auto allowed = [&](int mode) { return (mask >> mode) & 1; };
  if (allowed(6)) search.tryPartitioned(6, params->m_mode6_error_weight);
  // Modes 0 to 3 decode alpha as 255, so they are tried only when all pixels are opaque and the
  // alpha modes are not forced.
  if (!alphaModesOnly) {
    if (allowed(1)) search.tryPartitioned(1, params->m_mode1_error_weight);
    if (allowed(3)) search.tryPartitioned(3, 1.0f);
    if (allowed(0)) search.tryPartitioned(0, 1.0f);
    if (allowed(2)) search.tryPartitioned(2, 1.0f);
  }
  // For opaque blocks the separate index sets are extra effort, spent from uber level 1 on.
  if (alphaModesOnly || params->m_uber_level >= 1) {
    if (allowed(5)) search.trySeparateAlpha(5, params->m_mode5_error_weight);
    if (allowed(4)) search.trySeparateAlpha(4, 1.0f);
  }
  if (alphaModesOnly && allowed(7)) search.tryPartitioned(7, params->m_mode7_error_weight);
  // A mask that allows only modes unfit for this block still gets a block:
  // the alpha-capable modes serve any picture.
  if (block16[0] == 0) {
    // Reached, for example, when the mask is 0x02 and a pixel is translucent: mode 1 is skipped
    // and nothing else is allowed. Mode 6 carries alpha and one subset, so it can code such a
    // block.
    bc7enc_compress_block_params all = *params;
    all.m_mode_mask = 0x40;
    Search fallback(block, all, block16);
    fallback.tryPartitioned(6, 1.0f);
  }
  // Reflects the pixels alone; forcing the alpha modes does not change it.
  return hasAlpha;
}
