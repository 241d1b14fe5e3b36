// A clip source plays a video file through the Media Foundation source reader
// on a reader thread of its own, paced by the samples' time stamps, and hands
// the newest frame to the engine as BGRA. The format probe and the two pixel
// conversions are free functions so that they can be checked on their own.
#pragma once

#include <mfobjects.h>

#include <future>
#include <memory>
#include <string>
#include <thread>

#include "live_source.h"

namespace ulvo::capture {

// What the reader keeps of its current output type.
struct ClipFormat {
  uint32_t width = 0, height = 0;  // of the decoded picture
  uint32_t rateNumerator = 25, rateDenominator = 1;
  int32_t stride = 0;
  bool bt709 = false;
  bool fullRange = false;
  uint32_t visibleX = 0, visibleY = 0, visibleWidth = 0, visibleHeight = 0;
  uint32_t downscale = 1;  // NV12 only: keeps frames at or below 1920 x 1080
  bool nv12 = true;        // else RGB32
};

// False when the type has no frame size (or a zero one).
bool probeFormat(IMFMediaType* type, bool nv12, ClipFormat& format);

// Converts one sample to tightly packed BGRA of the visible area (NV12 scaled
// down by the format's factor); false when the sample cannot be read.
bool convertSampleToBgra(IMFSample* sample, const ClipFormat& format, std::vector<uint8_t>& out);

class ClipSource final : public SharedLiveSource {
 public:
  ClipSource(std::wstring path, bool loop, bool firstFrameOnly);
  ~ClipSource() override;
  ClipSource(const ClipSource&) = delete;
  ClipSource& operator=(const ClipSource&) = delete;

  // The state the reader reports first (blocking until it does); 5 at once
  // without a file; the current state when already started.
  LiveState start();

 private:
  struct ReaderArgs {
    std::shared_ptr<SourceShared> shared;
    std::wstring path;
    bool loop, firstFrameOnly;
    std::shared_ptr<std::promise<LiveState>> firstState;
    bool reported = false;
  };
  static void readerThread(ReaderArgs args);
  static void reportState(ReaderArgs& args, LiveState state);

  std::wstring path_;
  bool loop_, firstFrameOnly_;
  std::thread reader_;
};

}  // namespace ulvo::capture
