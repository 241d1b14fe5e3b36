// A DeckLink video output for the monitor: no device library exists here, so
// an output is not available (state 7) from the moment it is made and has no
// frame size. pushFrame still copies what it is given, as a device thread
// would read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "live_source.h"

namespace ulvo::capture {

class DeckLinkOutput {
 public:
  struct Shared {
    std::mutex mutex;
    std::vector<uint8_t> frame;
    uint64_t frameCounter = 0;
    std::atomic<int32_t> state{int32_t(LiveState::NotAvailable)};
    int32_t keyed = 0;
    uint64_t frameValue = 0;  // reported by UlvoScene_MonitorStatus; nothing writes it here
  };

  DeckLinkOutput(int32_t device, int32_t mode, bool keyed) : device_(device), mode_(mode) { shared_.keyed = keyed; }

  // Opening a device output: not available in this system.
  LiveState open() { return LiveState(shared_.state.load()); }

  void pushFrame(const uint8_t* bgra, uint32_t stride) {
    if (!bgra || width_ == 0 || height_ == 0) return;
    std::lock_guard lock(shared_.mutex);
    const size_t row = size_t(width_) * 4;
    shared_.frame.resize(row * height_);
    for (uint32_t y = 0; y < height_; ++y) std::memcpy(shared_.frame.data() + row * y, bgra + size_t(stride) * y, row);
    ++shared_.frameCounter;
  }

  LiveState state() const { return LiveState(shared_.state.load()); }
  uint64_t frameValue() const { return shared_.frameValue; }
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  float frameRate() const { return duration_ ? float(timeScale_) / float(duration_) : 0.0f; }

 private:
  int32_t device_, mode_;
  uint32_t width_ = 0, height_ = 0;
  uint32_t duration_ = 0, timeScale_ = 0;
  Shared shared_;
};

// The device and mode lists: empty here, so the text is "" and 1 byte is needed.
int32_t listDeckLinkDevices(char* buffer, int32_t size);
int32_t listMonitorModes(char* buffer, int32_t size);

}  // namespace ulvo::capture
