/*
 * Answers frame requests from the cache or by rendering with a graphic from a small pool. A
 * request is checked, its values are matched, and its keys are built; on a miss AcquireGraphic
 * reuses or opens a graphic, which gets a new hold and timeline if its state differs and then
 * renders. An entry marked busy belongs to one request until ReleaseGraphic or DropGraphic. mutex_
 * guards the pool and the known facts, and is not held while a graphic is opened, rendered or
 * closed.
 */
#include "frame_service.h"

#include <algorithm>
#include <chrono>

namespace ulvo::adobe {

namespace {

constexpr int64_t kMaxSteps = 360000;

}  // namespace

const char* StatusName(int32_t status) {
  static const char* const kLibrary[] = {"OK",
                                         "ERR_ARGUMENT",
                                         "ERR_LOAD",
                                         "ERR_NO_MACHINE",
                                         "ERR_POOL_FULL",
                                         "ERR_UNKNOWN_PATH",
                                         "ERR_WRONG_TYPE",
                                         "ERR_NO_TRIGGER",
                                         "ERR_TOO_FAR",
                                         "ERR_DEVICE",
                                         "ERR_READBACK",
                                         "ERR_UNSUPPORTED",
                                         "ERR_BUFFER",
                                         "ERR_ENGINE",
                                         "PARTIAL"};
  // The table is indexed by the status code itself, so its order must follow the codes 0 to 14.
  // The service's own codes are named in the switch below.
  if (status >= 0 && status <= 14) return kLibrary[status];
  switch (status) {
    case StatusAborted:
      return "ABORTED";
    case StatusNotMoving:
      return "NOT_MOVING";
    case StatusNoRenderer:
      return "NO_RENDERER";
    case StatusOutOfClip:
      return "OUT_OF_CLIP";
    case StatusClipTooLong:
      return "CLIP_TOO_LONG";
  }
  return "UNKNOWN";
}

FrameService::FrameService(std::shared_ptr<Backend> backend, FrameServiceSettings settings)
    : backend_(std::move(backend)), settings_(settings), cache_(settings.cacheBytes) {
  // The renderer gets the same limit after clamping, so both sides count against one number. A
  // null backend is allowed here; each request then answers StatusNoRenderer.
  settings_.poolCap = std::clamp<uint32_t>(settings_.poolCap, 2, 16);
  if (backend_) backend_->setPoolCap(settings_.poolCap);
}

FrameService::~FrameService() {
  std::vector<EntryPtr> pool;
  {
    std::lock_guard lock(mutex_);
    pool.swap(pool_);
  }
  pool.clear();  // destroying each graphic closes it in the library
}

size_t FrameService::poolSize() const {
  std::lock_guard lock(mutex_);
  return pool_.size();
}

// The caller must hold mutex_. Entries still being opened or in use are passed over, and null
// means that nothing can be given up right now.
FrameService::EntryPtr FrameService::leastRecentIdleLocked() {
  EntryPtr best;
  for (const EntryPtr& e : pool_)
    if (e->open && !e->busy && (!best || e->stamp < best->stamp)) best = e;
  return best;
}

FrameAnswer FrameService::RenderFrameRequest(const FrameRequest& request, int64_t frame, const AbortCheck& abort) {
  FrameAnswer answer;
  // Returns a copy of the answer as filled so far, so a failed request still carries the match and
  // plan worked out before it failed.
  auto finish = [&](int32_t status, std::string message) {
    answer.status = status;
    answer.message = std::move(message);
    return answer;
  };
  if (!backend_) return finish(StatusNoRenderer, "the Ulvo renderer is not loaded");
  if (!request.loaded || !request.loaded->bytes || request.loaded->bytes->empty()) return finish(1, "no template");
  const VideoFormat& format = request.format;
  // The field count must be known to be 1 or 2 before the division further down.
  if (format.rate.num < 1 || format.rate.num > 1000000 || format.rate.den < 1 || format.rate.den > 1000000 ||
      (format.rate.fields != 1 && format.rate.fields != 2) || format.width == 0 || format.height == 0)
    return finish(1, "not a format the renderer takes");
  if (request.clipLength < 1 || frame < 0 || frame >= request.clipLength)
    return finish(StatusOutOfClip, "frame " + std::to_string(frame) + " is outside the clip (" +
                                       std::to_string(request.clipLength) + " frames)");
  // Steps count fields, so with two fields per frame the longest clip is 180000 frames, and with
  // one it is 360000.
  if (request.clipLength > kMaxSteps / format.rate.fields)
    return finish(StatusClipTooLong, "this clip is longer than a graphic can be (360000 steps)");

  const Template& t = *request.loaded;
  answer.squeezesNotApplied = !t.bindings.textSqueezes.empty() && !settings_.passTextSqueezes;
  answer.match = MatchFieldValues(request.values, t.bindings, request.pictures);
  std::string formatKey = FormatKey(format);
  std::string poolKey = PoolKey(t, answer.match.digest, formatKey);
  std::string factsKey = FactsKey(t, format);

  std::string stateKey, frameKey;
  // The plan depends on timeline facts, so the state and frame keys cannot exist before those are
  // known. If an earlier request stored them, the cache can answer without a graphic.
  auto plan = [&](const TimelineFacts& facts) {
    answer.facts = facts;
    answer.plan = BuildClipPlan(facts, request.timing, request.clipLength, format.rate, t.bindings);
    stateKey = StateKey(answer.plan);
    frameKey = FrameKey(poolKey, stateKey, frame);
  };

  bool factsKnown = false;
  {
    std::lock_guard lock(mutex_);
    if (auto it = facts_.find(factsKey); it != facts_.end()) {
      factsKnown = true;
      plan(it->second);
    }
  }
  if (factsKnown) {
    if (auto hit = cache_.find(frameKey)) {
      answer.frame = std::move(hit);
      answer.cached = true;
      return finish(StatusOk, {});
    }
  }

  EntryPtr entry;
  std::string message;
  int32_t status =
      AcquireGraphic(request, poolKey, factsKnown ? stateKey : std::string(), frame, abort, entry, message);
  if (status != StatusOk) {
    if (status == StatusAborted && message.empty()) message = "cancelled by the host";
    return finish(status, message);
  }

  if (!factsKnown) {
    {
      // The first request for this template and rate learns the facts from the opened graphic.
      // They are stored for later requests, and the cache is tried again now that the frame key
      // can be built.
      std::lock_guard lock(mutex_);
      facts_[factsKey] = entry->facts;
    }
    plan(entry->facts);
    if (auto hit = cache_.find(frameKey)) {
      ReleaseGraphic(entry, false);
      answer.frame = std::move(hit);
      answer.cached = true;
      return finish(StatusOk, {});
    }
  }

  // A graphic already in the wanted state keeps its timeline and its position, so it can go on
  // from where it stands.
  if (entry->stateKey != stateKey) {
    if (!entry->facts.noTimeline) {
      int64_t holdFrame = answer.plan.holdFrame < 0 ? 0 : answer.plan.holdFrame;
      int64_t holdFrames = answer.plan.holdFrame < 0 ? 0 : answer.plan.holdFrames;
      status = entry->graphic->setHold(holdFrame, holdFrames, message);
      if (status != StatusOk) {
        ReleaseGraphic(entry, false);
        return finish(status, message);
      }
    }
    std::vector<TimelineItem> items;
    for (const ResolvedValue& v : answer.match.values) {
      TimelineItem item;
      static_cast<ResolvedValue&>(item) = v;
      item.step = 0;
      items.push_back(std::move(item));
    }
    items.insert(items.end(), answer.plan.valueItems.begin(), answer.plan.valueItems.end());
    items.insert(items.end(), answer.plan.triggerItems.begin(), answer.plan.triggerItems.end());
    // The sort is stable, so items at the same step keep the order they were added in: field
    // values, then value items, then triggers. A trigger at step 0 therefore follows the values
    // set at step 0.
    std::stable_sort(items.begin(), items.end(),
                     [](const TimelineItem& a, const TimelineItem& b) { return a.step < b.step; });
    status = entry->graphic->setTimeline(items, message);
    if (status != StatusOk) {
      // An empty key equals no state key, so the next request sets the timeline again.
      entry->stateKey.clear();
      ReleaseGraphic(entry, false);
      return finish(status, message);
    }
    entry->stateKey = stateKey;
    // Below every frame number, so any request counts as lying ahead of this graphic.
    entry->position = -1;
  }

  auto result = std::make_shared<Frame>();
  result->width = format.width;
  result->height = format.height;
  result->pixels.assign(uint64_t(format.width) * format.height * 4, 0);

  bool partialSeen = false;
  int64_t partialStep = 0;
  // A partial result means the seek is not finished, so the same frame is asked for again. Two
  // partial results in a row at the same step mean no progress, and the graphic is dropped so the
  // loop cannot run forever.
  for (;;) {
    message.clear();
    answer.frameFacts = FrameFacts();
    status =
        entry->graphic->renderFrame(frame, result->pixels.data(), result->pixels.size(), answer.frameFacts, message);
    if (status == StatusOk) {
      entry->position = frame;
      ReleaseGraphic(entry, false);
      cache_.insert(frameKey, result);
      answer.frame = std::move(result);
      return finish(StatusOk, {});
    }
    if (status == StatusPartial) {
      int64_t step = answer.frameFacts.step;
      if (partialSeen && step == partialStep) {
        DropGraphic(entry);
        return finish(StatusNotMoving, "the seek is not moving (stuck at step " + std::to_string(step) + ")");
      }
      partialSeen = true;
      partialStep = step;
      // Records how far the seek came, in frames: step 101 with two fields is frame 50. After a
      // cancel the graphic goes back to the pool with this position.
      entry->position = step / format.rate.fields;
      if (abort && abort()) {
        ReleaseGraphic(entry, false);
        return finish(StatusAborted, "cancelled by the host");
      }
      continue;
    }
    // After a device or engine error the graphic is dropped; after other errors it goes back to
    // the pool.
    ReleaseGraphic(entry, status == StatusDevice || status == StatusEngine);
    return finish(status, message);
  }
}

int32_t FrameService::AcquireGraphic(const FrameRequest& request, const std::string& poolKey,
                                     const std::string& stateKey, int64_t position, const AbortCheck& abort,
                                     EntryPtr& out, std::string& message) {
  bool poolFullSeen = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (abort && abort()) return StatusAborted;
    EntryPtr winner;
    int winnerScore = -1;
    for (const EntryPtr& e : pool_) {
      if (!e->open || e->busy || e->poolKey != poolKey) continue;
      // A matching state counts 2 and not having passed the frame counts 1; on a tie the later
      // position wins. For frame 40, two graphics in the right state at 10 and 30 both score 3,
      // and the one at 30 is taken because it has less to seek.
      int score = (position >= e->position ? 1 : 0) + (!stateKey.empty() && stateKey == e->stateKey ? 2 : 0);
      if (score > winnerScore || (score == winnerScore && e->position > winner->position)) {
        winner = e;
        winnerScore = score;
      }
    }
    bool room = pool_.size() < settings_.poolCap;
    // While there is room, a graphic in another known state is left as it is and a new one is
    // opened. With an empty state key any graphic of this pool key will do.
    if (winner && !(winnerScore < 2 && !stateKey.empty() && room)) {
      winner->busy = true;
      out = winner;
      return StatusOk;
    }
    if (!winner && !room) {
      if (EntryPtr idle = leastRecentIdleLocked()) {
        // Marked busy before unlocking so no other request picks it. The lock must be released
        // because DropGraphic takes mutex_ itself, which is not recursive.
        idle->busy = true;
        lock.unlock();
        DropGraphic(idle);
        lock.lock();
        continue;
      }
      // The wait has a time limit so that abort is asked again even if no graphic is released.
      if (settings_.waitStepMs > 0) wake_.wait_for(lock, std::chrono::milliseconds(settings_.waitStepMs));
      continue;
    }
    // Open a new graphic.
    auto entry = std::make_shared<Entry>();
    entry->poolKey = poolKey;
    // Added before opening so that it takes up a place while the lock is released; open stays
    // false, so others do not choose it.
    pool_.push_back(entry);
    lock.unlock();
    int32_t status = OpenPoolGraphic(request, *entry, message);
    lock.lock();
    if (status == StatusOk) {
      entry->open = true;
      out = entry;
      return StatusOk;
    }
    pool_.erase(std::remove(pool_.begin(), pool_.end(), entry), pool_.end());
    wake_.notify_all();
    // If the renderer itself reports a full pool, one idle graphic is closed and the search starts
    // over. A second such report goes back to the caller.
    if (status != StatusPoolFull || poolFullSeen) return status;
    poolFullSeen = true;
    EntryPtr idle = leastRecentIdleLocked();
    if (!idle) return status;
    idle->busy = true;
    lock.unlock();
    DropGraphic(idle);
    lock.lock();
  }
}

int32_t FrameService::OpenPoolGraphic(const FrameRequest& request, Entry& entry, std::string& message) {
  const Template& t = *request.loaded;
  std::vector<TextSqueezeEntry> squeezes;
  if (settings_.passTextSqueezes) squeezes = t.bindings.textSqueezes;
  std::unique_ptr<Graphic> graphic;
  int32_t status = backend_->open(*t.bytes, request.format, squeezes, graphic, message);
  if (status != StatusOk) return status;
  if (!graphic) {
    message = "the renderer opened nothing";
    return StatusEngine;
  }
  graphic->setTimeBudget(settings_.timeBudgetMs);
  TimelineFacts facts;
  status = graphic->timeline(facts, message);
  // A renderer without timeline support is not an error: default facts marked noTimeline are used,
  // and the message is cleared so that no error text goes with a success.
  if (status == StatusUnsupported) {
    facts = TimelineFacts();
    facts.noTimeline = true;
    message.clear();
  } else if (status != StatusOk) {
    return status;  // the new graphic is destroyed here, which closes it
  }
  entry.facts = facts;
  entry.graphic = std::move(graphic);
  return StatusOk;
}

void FrameService::ReleaseGraphic(const EntryPtr& entry, bool drop) {
  if (drop) {
    DropGraphic(entry);
    return;
  }
  std::lock_guard lock(mutex_);
  entry->busy = false;
  entry->stamp = ++useCounter_;
  wake_.notify_all();
}

// The graphic is destroyed outside the lock, and the entry leaves the pool only afterwards. Its
// place therefore counts as taken until the close is done, and waiting requests wake when there is
// really room.
void FrameService::DropGraphic(const EntryPtr& entry) {
  std::unique_ptr<Graphic> graphic;
  {
    std::lock_guard lock(mutex_);
    graphic = std::move(entry->graphic);
  }
  graphic.reset();
  std::lock_guard lock(mutex_);
  pool_.erase(std::remove(pool_.begin(), pool_.end(), entry), pool_.end());
  wake_.notify_all();
}

}  // namespace ulvo::adobe
