// Trigger marks and value tracks read from the host's keyframes over the whole
// clip, since a graphic is stepped from frame 0 and depends on every earlier key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ulvo::adobe {

struct TriggerMark {
  int64_t frame = 0;
  int32_t number = 0;  // 1..16, the entry of the Trigger menu
  bool operator==(const TriggerMark&) const = default;
};

struct ValuePoint {
  int64_t frame = 0;
  double value = 0;
};

struct ValueTrack {
  std::string field;
  std::vector<ValuePoint> points;
};

}  // namespace ulvo::adobe

namespace ulvo::adobe {

class Host;
struct TemplateBindings;

std::vector<TriggerMark> ReadTriggerMarks(const Host& host, bool hasStateMachine, int64_t clipLength,
                                          int64_t currentFrame);
std::vector<ValueTrack> ReadValueTracks(const Host& host, const TemplateBindings& bindings, int64_t clipLength);

}  // namespace ulvo::adobe
