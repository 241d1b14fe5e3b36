// The frame service: turns frame requests from many render threads into BGRA
// frames, with a pool of open graphics (lent to one thread at a time, least
// recently used out), per-template timeline facts and the frame cache.
#pragma once

#include "clip_plan.h"
#include "frame_cache.h"
#include "renderer.h"
#include "template_loader.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace ulvo::adobe {

// The underlying type is fixed to int32_t, so a value passes without a cast into the plain int32_t
// fields and parameters that carry it, such as FrameAnswer::status and StatusName.
enum ServiceStatus : int32_t {
  StatusOk = 0,
  StatusNoMachine = 3,  // ULVOVE_ERR_NO_MACHINE: e.g. a portrait artboard the template lacks
  StatusPoolFull = 4,
  StatusDevice = 9,
  StatusUnsupported = 11,
  StatusEngine = 13,
  StatusPartial = 14,
  StatusAborted = 100,
  StatusNotMoving = 101,
  StatusNoRenderer = 102,
  StatusOutOfClip = 103,
  StatusClipTooLong = 104,
};

const char* StatusName(int32_t status);

struct FrameServiceSettings {
  uint32_t poolCap = 4;
  // The ll suffix makes the shift 64-bit. 512 << 20 is 536,870,912 bytes; a plain int would
  // already overflow at 2048 << 20.
  int64_t cacheBytes = 512ll << 20;
  uint32_t timeBudgetMs = 100;
  uint32_t waitStepMs = 50;
  bool passTextSqueezes = false;
};

struct FrameRequest {
  // Shared ownership keeps the template alive for as long as the request exists, whoever else lets
  // go of it.
  std::shared_ptr<const Template> loaded;
  FieldValues values;
  PictureLoader pictures;
  VideoFormat format;
  ClipTiming timing;
  int64_t clipLength = 0;
};

struct FrameAnswer {
  // Zero equals StatusOk, so a default-made answer reads as a success while frame is still null. A
  // path that gives up has to set the status itself.
  int32_t status = 0;
  std::string message;
  std::shared_ptr<const Frame> frame;
  bool cached = false;
  TimelineFacts facts;
  ClipPlan plan;
  FieldMatch match;
  FrameFacts frameFacts;
  bool squeezesNotApplied = false;
};

using AbortCheck = std::function<bool()>;

class FrameService {
 public:
  struct Entry {
    std::string poolKey;
    std::unique_ptr<Graphic> graphic;
    // A new entry counts as lent and not yet opened, and its position of -1 lies below frame 0, so
    // it matches no real frame.
    bool busy = true;
    bool open = false;
    int64_t position = -1;
    std::string stateKey;
    uint64_t stamp = 0;
    TimelineFacts facts;
  };

  FrameService(std::shared_ptr<Backend> backend, FrameServiceSettings settings);
  ~FrameService();
  FrameService(const FrameService&) = delete;
  FrameService& operator=(const FrameService&) = delete;

  FrameAnswer RenderFrameRequest(const FrameRequest& request, int64_t frame, const AbortCheck& abort);

  bool hasBackend() const { return backend_ != nullptr; }
  const FrameServiceSettings& settings() const { return settings_; }
  size_t poolSize() const;
  FrameCache& cache() { return cache_; }

 private:
  using EntryPtr = std::shared_ptr<Entry>;
  int32_t AcquireGraphic(const FrameRequest& request, const std::string& poolKey, const std::string& stateKey,
                         int64_t position, const AbortCheck& abort, EntryPtr& out, std::string& message);
  int32_t OpenPoolGraphic(const FrameRequest& request, Entry& entry, std::string& message);
  void ReleaseGraphic(const EntryPtr& entry, bool drop);
  void DropGraphic(const EntryPtr& entry);
  EntryPtr leastRecentIdleLocked();

  std::shared_ptr<Backend> backend_;
  FrameServiceSettings settings_;
  FrameCache cache_;
  // Mutable so that a const method can lock it.
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  // Entries are held by shared_ptr, so one that a thread is using stays valid when this vector
  // grows or drops it. Members are destroyed in reverse order of declaration, so the pool lets go
  // of its entries before cache_ and backend_ go.
  std::vector<EntryPtr> pool_;
  uint64_t useCounter_ = 0;
  std::map<std::string, TimelineFacts> facts_;
};

}  // namespace ulvo::adobe
