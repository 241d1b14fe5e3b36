// Video rates and exact time-to-frame conversions: host time units and frame
// durations become rational rates (snapped onto standard video rates), and
// durations become whole frames with 128-bit intermediates.
#pragma once

#include <cstdint>
#include <optional>

namespace ulvo::adobe {

struct VideoRate {
  int64_t num = 0;
  int64_t den = 0;
  uint32_t fields = 1;  // 1 progressive, 2 interlaced
  uint8_t topFieldFirst = 1;
};

std::optional<VideoRate> NormalizeRate(int64_t frameDuration, int64_t timeScale, uint32_t fields, uint8_t topFieldFirst,
                                       bool snap);
// value × num ÷ (den × unitsPerSecond), rounded half away from zero.
std::optional<int64_t> TimeToFrames(int64_t value, int64_t unitsPerSecond, const VideoRate& rate);
std::optional<int64_t> NonNegativeTimeToFrames(int64_t value, int64_t unitsPerSecond, const VideoRate& rate);
inline std::optional<int64_t> MillisecondsToFrames(int64_t ms, const VideoRate& rate) {
  return TimeToFrames(ms, 1000, rate);
}

}  // namespace ulvo::adobe
