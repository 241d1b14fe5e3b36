/*
 * Reduces a host's frame duration and time scale to a rational frame rate, and converts times into
 * whole frames with integer arithmetic. Input that is out of range or would overflow gives
 * nullopt, so callers must check before using a result.
 */
#include "video_rate.h"

#include <cmath>
#include <numeric>

namespace ulvo::adobe {

namespace {

constexpr int64_t kMaxRatePart = 1000000;

// The lower bounds also reject a default VideoRate, whose 0/0 would otherwise reach a division.
bool rateUsable(const VideoRate& r) {
  return r.num >= 1 && r.num <= kMaxRatePart && r.den >= 1 && r.den <= kMaxRatePart && (r.fields == 1 || r.fields == 2);
}

}  // namespace

// The rate is s / d: a duration of 512 in a scale of 15360 becomes 30/1.
std::optional<VideoRate> NormalizeRate(int64_t d, int64_t s, uint32_t fields, uint8_t topFieldFirst, bool snap) {
  if (d <= 0 || s <= 0) return std::nullopt;
  int64_t g = std::gcd(d, s);
  VideoRate rate{s / g, d / g, fields, topFieldFirst};
  if (snap) {
    static constexpr int64_t kStandard[][2] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                               {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};
    double value = static_cast<double>(rate.num) / static_cast<double>(rate.den);
    for (const auto& standard : kStandard) {
      double target = static_cast<double>(standard[0]) / static_cast<double>(standard[1]);
      // The tolerance is one part in 10000. 2997/100 snaps to 30000/1001, while 30 and 30000/1001
      // lie about one part in 1000 apart and aren't confused.
      if (std::fabs(value - target) * 10000.0 <= target) {
        rate.num = standard[0];
        rate.den = standard[1];
        break;
      }
    }
  }
  // Checked after snapping, so 10000000/333667, whose numerator is too large, still passes as
  // 30000/1001.
  if (!rateUsable(rate)) return std::nullopt;
  return rate;
}

std::optional<int64_t> TimeToFrames(int64_t v, int64_t u, const VideoRate& rate) {
  if (u <= 0 || !rateUsable(rate)) return std::nullopt;
  // For 500 ms at 25 fps, g is 25, num becomes 1 and units 40. Cancelling first keeps the
  // denominator small enough for more inputs.
  int64_t g = std::gcd(rate.num, u);
  int64_t num = rate.num / g;
  int64_t units = u / g;
  if (units > INT64_MAX / rate.den) return std::nullopt;
  unsigned __int128 den = static_cast<unsigned __int128>(rate.den * units);
  // |v| without overflow for INT64_MIN.
  unsigned __int128 magnitude =
      v < 0 ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
  unsigned __int128 product = magnitude * static_cast<unsigned __int128>(num);
  // A high half of at least den means the quotient needs more than 64 bits.
  if ((product >> 64) >= den) return std::nullopt;
  unsigned __int128 q = product / den, r = product % den;
  // Compares the remainder with half of den without doubling it. 500 / 40 leaves 12 and 20, so
  // 12.5 becomes 13, and −500 ms gives −13.
  if (r >= den - r) ++q;
  if (q > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
  int64_t frames = static_cast<int64_t>(q);
  return v < 0 ? -frames : frames;
}

// A negative time is refused even where it would round to frame 0.
std::optional<int64_t> NonNegativeTimeToFrames(int64_t v, int64_t u, const VideoRate& rate) {
  if (v < 0) return std::nullopt;
  return TimeToFrames(v, u, rate);
}

}  // namespace ulvo::adobe
