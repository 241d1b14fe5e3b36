// A live source delivers a stream of BGRA frames that the engine shows in an
// image asset. Clip sources play a video file on a reader thread of their own;
// DeckLink device sources are not part of this system and report state 7.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace ulvo::capture {

enum class LiveState : int32_t {
  Stopped = 0,      // asked to stop before a first frame
  Opening = 1,      // reader started, nothing reported yet
  Running = 2,      // at least one frame delivered
  Interrupted = 3,  // set by no source here; bindings treat it as ended
  FileMissing = 5,
  Failed = 6,        // could not be opened, decoded or read
  NotAvailable = 7,  // a device source or output this system does not have
  Ended = 9,         // a clip that does not loop reached its end
};

class LiveSource {
 public:
  virtual ~LiveSource() = default;
  virtual LiveState state() const = 0;
  virtual int32_t width() const = 0;
  virtual int32_t height() const = 0;
  virtual double frameRate() const = 0;
  // When a frame newer than `seen` exists: copies it (tightly packed BGRA),
  // writes its size, sets `seen` to the source's frame counter, true.
  virtual bool latestFrame(uint64_t& seen, std::vector<uint8_t>& frame, int32_t& width, int32_t& height) = 0;
};

// What a reader thread shares with the engine's thread: the newest frame
// under the mutex, the state and the stop request as atomics.
struct SourceShared {
  mutable std::mutex mutex;
  std::vector<uint8_t> frame;
  int32_t width = 0, height = 0;
  uint64_t frameCounter = 0;
  double frameRate = 0;
  std::atomic<int32_t> state{int32_t(LiveState::Stopped)};
  std::atomic<bool> stop{false};
};

// Accessors of LiveSource over a SourceShared.
class SharedLiveSource : public LiveSource {
 public:
  LiveState state() const override { return LiveState(shared_->state.load()); }
  int32_t width() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->width;
  }
  int32_t height() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->height;
  }
  double frameRate() const override {
    std::lock_guard lock(shared_->mutex);
    return shared_->frameRate;
  }
  bool latestFrame(uint64_t& seen, std::vector<uint8_t>& frame, int32_t& width, int32_t& height) override {
    std::lock_guard lock(shared_->mutex);
    if (seen == shared_->frameCounter || shared_->frame.empty()) return false;
    frame = shared_->frame;
    width = shared_->width, height = shared_->height;
    seen = shared_->frameCounter;
    return true;
  }

 protected:
  explicit SharedLiveSource(std::shared_ptr<SourceShared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<SourceShared> shared_;
};

// A DeckLink input: no device library exists here, so it is not available
// from the moment it is made and never delivers a frame.
class DeckLinkSource final : public SharedLiveSource {
 public:
  explicit DeckLinkSource(int32_t device) : SharedLiveSource(std::make_shared<SourceShared>()), device_(device) {
    shared_->state = int32_t(LiveState::NotAvailable);
  }
  LiveState start() { return LiveState::NotAvailable; }
  int32_t device() const { return device_; }

 private:
  int32_t device_;
};

}  // namespace ulvo::capture
