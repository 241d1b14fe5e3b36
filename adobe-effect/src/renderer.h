// The plug-in's view of the renderer library: the abstract backend and graphic
// that the frame service speaks, in the plug-in's own records; and LoadRenderer,
// which binds ulvove_graphics at run time (eleven exports, ABI 3 only).
#pragma once

#include "field_match.h"
#include "formats.h"
#include "video_rate.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace ulvo::adobe {

struct VideoFormat {
  VideoRate rate;
  uint32_t width = 0, height = 0;  // channel
  float designWidth = 0, designHeight = 0;
  bool takeByLoadBg = false;
  uint32_t artboard = 0;
};

struct TimelineItem : ResolvedValue {
  int64_t step = 0;
};

struct TimelineFacts {
  bool noTimeline = false;
  double duration = 0;
  int64_t durationFrames = 0;
  bool hasStill = false;
  int64_t holdFrame = -1;
  int32_t loop = 0;
};

struct AnimationFacts {
  double duration = 0, fps = 0;
  bool hasWorkArea = false;
  double workStart = 0, workEnd = 0;
  int32_t loop = 0;
  int64_t durationFrames = 0;
};

struct FrameFacts {
  uint32_t width = 0, height = 0;
  int32_t backend = 0;
  bool deviceLost = false;
  uint32_t droppedDraws = 0;
  int64_t stepsAdvanced = 0;
  bool reprimed = false;
  bool tracingOff = false;
  int64_t step = 0;
  int64_t stepsToGo = 0;
  uint32_t lostDevices = 0;
  uint32_t lostDeviceCeiling = 0;
  bool settled = false;
};

class Graphic {
 public:
  virtual ~Graphic() = default;
  virtual int32_t setTimeline(const std::vector<TimelineItem>& items, std::string& message) = 0;
  virtual int32_t setHold(int64_t frame, int64_t frames, std::string& message) = 0;
  virtual int32_t timeline(TimelineFacts& facts, std::string& message) = 0;
  virtual int32_t animations(std::vector<AnimationFacts>& list, std::string& message) = 0;
  virtual uint32_t setTimeBudget(uint32_t milliseconds) = 0;
  virtual int32_t renderFrame(int64_t frame, uint8_t* pixels, uint64_t size, FrameFacts& facts,
                              std::string& message) = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual int32_t open(const std::vector<uint8_t>& bytes, const VideoFormat& format,
                       const std::vector<TextSqueezeEntry>& squeezes, std::unique_ptr<Graphic>& graphic,
                       std::string& message) = 0;
  virtual uint32_t setPoolCap(uint32_t cap) = 0;
};

// Null with `error` set when the library is missing, of another ABI or lacks a call.
// The library is never unloaded.
std::shared_ptr<Backend> LoadRenderer(const std::string& path, std::string& error);

}  // namespace ulvo::adobe
