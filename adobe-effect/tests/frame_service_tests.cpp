// The frame service over an in-process fake backend: pool lending, eviction,
// cache answers, PARTIAL loops and the service's own statuses.
#include "frame_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

using namespace ulvo::adobe;

namespace {

// The state a test shares with its backend and graphics, which hold it by reference. The tests
// declare it before the service, so it is destroyed after the graphics that still count their
// closes in it. The counters are atomic because renders may run on several threads.
struct FakeWorld {
  std::mutex mutex;
  std::deque<int32_t> openStatuses;  // consumed by open; empty means 0
  int32_t timelineStatus = 0;
  TimelineFacts facts{false, 2.4, 60, true, 20, 0};
  std::atomic<int> opens{0}, closes{0}, renders{0}, timelines{0};
  // Answer of renderFrame for (frame, call number of this graphic); default OK.
  std::function<int32_t(int64_t frame, int call, FrameFacts& facts)> render;
  // While set, renders wait until released (to keep graphics busy).
  std::mutex gateMutex;
  std::condition_variable gate;
  bool held = false;
  // The number of renders now at the gate, so a test can wait until graphics are really in use.
  std::atomic<int> waiting{0};
};

// A graphic that counts its calls in the shared world and answers what the test scripted there.
// Its destructor counts as the close, which is how tests see that the pool let it go.
class FakeGraphic final : public Graphic {
 public:
  explicit FakeGraphic(FakeWorld& w) : w_(w) {}
  ~FakeGraphic() override { ++w_.closes; }
  int32_t setTimeline(const std::vector<TimelineItem>& items, std::string&) override {
    ++w_.timelines;
    items_ = items;
    return 0;
  }
  int32_t setHold(int64_t, int64_t, std::string&) override { return 0; }
  // A scripted failure leaves facts untouched and supplies a message, as the test for a missing
  // timeline needs.
  int32_t timeline(TimelineFacts& facts, std::string& message) override {
    if (w_.timelineStatus != 0) {
      message = "no timeline";
      return w_.timelineStatus;
    }
    facts = w_.facts;
    return 0;
  }
  int32_t animations(std::vector<AnimationFacts>& list, std::string&) override {
    list.clear();
    return 0;
  }
  uint32_t setTimeBudget(uint32_t ms) override { return ms; }
  int32_t renderFrame(int64_t frame, uint8_t* pixels, uint64_t size, FrameFacts& facts, std::string& message) override {
    ++w_.renders;
    {
      std::unique_lock lock(w_.gateMutex);
      ++w_.waiting;
      // With held false this passes straight through. The predicate is checked under gateMutex, so
      // a release can't slip by between the check and the wait.
      w_.gate.wait(lock, [&] { return !w_.held; });
      --w_.waiting;
    }
    // calls_ belongs to this graphic and advances only when a render function is scripted. It is a
    // plain int, so one graphic must not be rendered by two threads at once.
    int32_t status = w_.render ? w_.render(frame, calls_++, facts) : 0;
    if (status == 0) {
      // Only the first byte of each pixel is set, to the low eight bits of the frame number, which
      // is enough for a test to tell small frame numbers apart.
      for (uint64_t i = 0; i < size; i += 4) pixels[i] = static_cast<uint8_t>(frame);
    } else if (status != 14) {
      message = "failed";
    }
    return status;
  }
  std::vector<TimelineItem> items_;

 private:
  FakeWorld& w_;
  int calls_ = 0;
};

// Opens a graphic unless the test queued a status to refuse with. Refusals return before opens is
// counted, so that counter shows graphics really created.
class FakeBackend final : public Backend {
 public:
  explicit FakeBackend(FakeWorld& w) : w_(w) {}
  int32_t open(const std::vector<uint8_t>&, const VideoFormat&, const std::vector<TextSqueezeEntry>&,
               std::unique_ptr<Graphic>& graphic, std::string& message) override {
    int32_t status = 0;
    {
      // The queue is popped under the lock because several service threads may open at the same
      // moment.
      std::lock_guard lock(w_.mutex);
      if (!w_.openStatuses.empty()) {
        status = w_.openStatuses.front();
        w_.openStatuses.pop_front();
      }
    }
    if (status != 0) {
      message = "refused";
      return status;
    }
    ++w_.opens;
    graphic = std::make_unique<FakeGraphic>(w_);
    return 0;
  }
  uint32_t setPoolCap(uint32_t cap) override { return cap; }

 private:
  FakeWorld& w_;
};

// The digest serves as the template's identity in these tests: two calls with the same text make
// separate objects that are still expected to share a graphic. The bytes are arbitrary, as the
// fake backend ignores them.
std::shared_ptr<Template> makeTemplate(const std::string& sha) {
  auto t = std::make_shared<Template>();
  t->path = "/t/" + sha + ".ulvoplay";
  t->sha256 = sha;
  t->sidecarSha256 = "side";
  t->bytes = std::make_shared<const std::vector<uint8_t>>(std::vector<uint8_t>{1, 2, 3});
  return t;
}

// A small progressive 25 fps request: 8 × 4 pixels at four bytes each make a 128-byte frame. The
// clip is 100 frames long unless a test needs to probe its limits.
FrameRequest request(std::shared_ptr<const Template> t, int64_t clip = 100) {
  FrameRequest r;
  r.loaded = std::move(t);
  r.format.rate = {25, 1, 1, 1};
  r.format.width = 8;
  r.format.height = 4;
  r.format.designWidth = 1920;
  r.format.designHeight = 1080;
  r.timing = MakeClipTiming(0, 0, true, 1, true);
  r.clipLength = clip;
  return r;
}

// The cache defaults to 64 MiB, far more than these tiny frames need, and the short wait step
// keeps tests with a busy pool quick.
FrameServiceSettings settings(uint32_t cap, int64_t cache = 64ll << 20) {
  FrameServiceSettings s;
  s.poolCap = cap;
  s.cacheBytes = cache;
  s.waitStepMs = 5;
  return s;
}

// Each request here must fail before the backend is asked, which the final count of zero opens
// confirms.
TEST(FrameService, RefusalsBeforeAnyGraphic) {
  FakeWorld world;
  FrameService none(nullptr, settings(2));
  EXPECT_EQ(none.RenderFrameRequest(request(makeTemplate("a")), 0, nullptr).status, StatusNoRenderer);
  FrameService service(std::make_shared<FakeBackend>(world), settings(2));
  // A clip of 10 frames runs from 0 to 9, so frame 10 is the first one outside it.
  FrameAnswer a = service.RenderFrameRequest(request(makeTemplate("a"), 10), 10, nullptr);
  EXPECT_EQ(a.status, StatusOutOfClip);
  EXPECT_EQ(a.message, "frame 10 is outside the clip (10 frames)");
  EXPECT_EQ(service.RenderFrameRequest(request(makeTemplate("a"), 10), -1, nullptr).status, StatusOutOfClip);
  // One step above the limit of 360000, with a frame that is itself inside the clip.
  a = service.RenderFrameRequest(request(makeTemplate("a"), 360001), 0, nullptr);
  EXPECT_EQ(a.status, StatusClipTooLong);
  EXPECT_EQ(a.message, "this clip is longer than a graphic can be (360000 steps)");
  FrameRequest bad = request(makeTemplate("a"));
  bad.format.rate.fields = 3;
  EXPECT_EQ(service.RenderFrameRequest(bad, 0, nullptr).message, "not a format the renderer takes");
  FrameRequest empty = request(nullptr);
  EXPECT_EQ(service.RenderFrameRequest(empty, 0, nullptr).message, "no template");
  EXPECT_EQ(world.opens, 0);
}

// Asking twice for frame 5 must hit the cache, while frame 6 misses it and must still reuse the
// open graphic.
TEST(FrameService, RendersCachesAndReusesTheGraphic) {
  FakeWorld world;
  FrameService service(std::make_shared<FakeBackend>(world), settings(2));
  auto t = makeTemplate("a");
  FrameAnswer first = service.RenderFrameRequest(request(t), 5, nullptr);
  ASSERT_EQ(first.status, 0);
  ASSERT_TRUE(first.frame);
  EXPECT_FALSE(first.cached);
  EXPECT_EQ(first.frame->pixels[0], 5);
  EXPECT_EQ(first.plan.holdFrame, 20);  // the fake's 60-frame timeline held at 20 in a 100-frame clip
  FrameAnswer again = service.RenderFrameRequest(request(t), 5, nullptr);
  EXPECT_TRUE(again.cached);
  EXPECT_EQ(again.frame, first.frame);
  EXPECT_EQ(service.RenderFrameRequest(request(t), 6, nullptr).status, 0);
  EXPECT_EQ(world.opens, 1);
  EXPECT_EQ(world.timelines, 1);  // same plan: the timeline is set once
}

// Covers the three ways a partial seek can end: it finishes, it stops advancing, or the host
// cancels it.
TEST(FrameService, PartialLoopsUntilDoneAndStopsWhenStuck) {
  FakeWorld world;
  world.render = [](int64_t, int call, FrameFacts& f) {
    // The graphic reports steps 100 and 200 as partial and finishes on its third call, hence three
    // renders.
    f.step = 100 * (call + 1);
    return call < 2 ? 14 : 0;
  };
  FrameService service(std::make_shared<FakeBackend>(world), settings(2));
  EXPECT_EQ(service.RenderFrameRequest(request(makeTemplate("a"), 300), 250, nullptr).status, 0);
  EXPECT_EQ(world.renders, 3);

  FakeWorld stuck;
  stuck.render = [](int64_t, int, FrameFacts& f) {
    // The same step on every answer means no progress, so the service must give up and also close
    // the graphic.
    f.step = 42;
    return 14;
  };
  FrameService stuckService(std::make_shared<FakeBackend>(stuck), settings(2));
  FrameAnswer a = stuckService.RenderFrameRequest(request(makeTemplate("a")), 50, nullptr);
  EXPECT_EQ(a.status, StatusNotMoving);
  EXPECT_EQ(a.message, "the seek is not moving (stuck at step 42)");
  EXPECT_EQ(stuck.closes, 1);
  EXPECT_EQ(stuckService.poolSize(), 0u);

  FakeWorld partial;
  partial.render = [](int64_t, int call, FrameFacts& f) {
    // The step grows by one per call, so the seek doesn't look stuck and only the cancel callback
    // can end it.
    f.step = call;
    return 14;
  };
  FrameService abortable(std::make_shared<FakeBackend>(partial), settings(2));
  int asks = 0;
  // The callback says no twice and cancels on the third time it is asked.
  FrameAnswer cancelled = abortable.RenderFrameRequest(request(makeTemplate("a")), 50, [&] { return ++asks > 2; });
  EXPECT_EQ(cancelled.status, StatusAborted);
  EXPECT_EQ(cancelled.message, "cancelled by the host");
  EXPECT_EQ(abortable.poolSize(), 1u);  // given back, not dropped
}

// After a render status of 9 the graphic must not return to the pool: it is closed and the pool is
// empty.
TEST(FrameService, DeviceAnswersDropTheGraphic) {
  FakeWorld world;
  world.render = [](int64_t, int, FrameFacts&) { return 9; };
  FrameService service(std::make_shared<FakeBackend>(world), settings(2));
  EXPECT_EQ(service.RenderFrameRequest(request(makeTemplate("a")), 1, nullptr).status, 9);
  EXPECT_EQ(service.poolSize(), 0u);
  EXPECT_EQ(world.closes, 1);
}

// With room for two, opening "c" has to close one graphic, and the order of use decides which.
TEST(FrameService, FullPoolDropsTheLeastRecentlyUsedIdleGraphic) {
  FakeWorld world;
  FrameService service(std::make_shared<FakeBackend>(world), settings(2));
  ASSERT_EQ(service.RenderFrameRequest(request(makeTemplate("a")), 0, nullptr).status, 0);
  ASSERT_EQ(service.RenderFrameRequest(request(makeTemplate("b")), 0, nullptr).status, 0);
  // Frame 1 isn't cached yet, so this really borrows the graphic of "a" and makes it the more
  // recent one.
  ASSERT_EQ(service.RenderFrameRequest(request(makeTemplate("a")), 1, nullptr).status, 0);  // "b" is now the older
  ASSERT_EQ(service.RenderFrameRequest(request(makeTemplate("c")), 0, nullptr).status, 0);
  EXPECT_EQ(world.opens, 3);
  EXPECT_EQ(world.closes, 1);
  EXPECT_EQ(service.poolSize(), 2u);
  // "a" survived: its next frame opens nothing.
  ASSERT_EQ(service.RenderFrameRequest(request(makeTemplate("a")), 2, nullptr).status, 0);
  EXPECT_EQ(world.opens, 3);
}

// The service's own cap of 4 isn't reached here; the refusal comes from the backend's open.
TEST(FrameService, LibraryPoolFullIsRetriedOnceAfterADrop) {
  FakeWorld world;
  FrameService service(std::make_shared<FakeBackend>(world), settings(4));
  ASSERT_EQ(service.RenderFrameRequest(request(makeTemplate("a")), 0, nullptr).status, 0);
  // One queued refusal: the first open fails with 4, an idle graphic is dropped, and the second
  // open succeeds.
  world.openStatuses = {4};
  EXPECT_EQ(service.RenderFrameRequest(request(makeTemplate("b")), 0, nullptr).status, 0);
  EXPECT_EQ(world.closes, 1);  // "a" was dropped to make room
  // Two refusals use up the single retry, so the 4 reaches the caller.
  world.openStatuses = {4, 4};
  EXPECT_EQ(service.RenderFrameRequest(request(makeTemplate("c")), 0, nullptr).status, 4);
}

// Status 11 from the timeline call isn't an error for the frame: it is drawn, and the facts say
// there is no timeline.
TEST(FrameService, GraphicWithoutTimelinePlaysItsStateMachine) {
  FakeWorld world;
  world.timelineStatus = 11;
  FrameService service(std::make_shared<FakeBackend>(world), settings(2));
  FrameAnswer a = service.RenderFrameRequest(request(makeTemplate("a")), 0, nullptr);
  ASSERT_EQ(a.status, 0);
  EXPECT_TRUE(a.facts.noTimeline);
  EXPECT_TRUE(a.plan.has(NoteNoInTrigger));
  // A different failure must come through as the frame's status. Template "b" is new to the
  // service, so its timeline has to be asked for.
  world.timelineStatus = 13;
  EXPECT_EQ(service.RenderFrameRequest(request(makeTemplate("b")), 0, nullptr).status, 13);
}

// Checks that the pool limit holds under contention and that a cached frame needs no graphic.
TEST(FrameService, ThreeThreadsShareTwoGraphicsAndCacheHitsNeedNone) {
  FakeWorld world;
  FrameService service(std::make_shared<FakeBackend>(world), settings(2));
  auto t = makeTemplate("a");
  ASSERT_EQ(service.RenderFrameRequest(request(t), 0, nullptr).status, 0);  // facts known, frame 0 cached
  {
    // The gate closes only after frame 0 is rendered; closing it earlier would block that first
    // request on this thread.
    std::lock_guard lock(world.gateMutex);
    world.held = true;
  }
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Frames 10, 20 and 30 differ from each other and from the cached frame 0, so each thread needs
  // a graphic.
  for (int i = 1; i <= 3; ++i)
    threads.emplace_back([&, i] { ok += service.RenderFrameRequest(request(t), 10 * i, nullptr).status == 0; });
  // Two renders hold both graphics; the third thread waits for one.
  while (world.waiting < 2) std::this_thread::yield();
  // Gives the third thread time to open a graphic it shouldn't; 30 ms is six wait steps of 5 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // These checks are EXPECT, not ASSERT: leaving the test here would destroy joinable threads,
  // which ends the process.
  EXPECT_EQ(world.waiting, 2);
  EXPECT_EQ(world.opens, 2);
  // A cached frame is answered while every graphic is busy.
  FrameAnswer hit = service.RenderFrameRequest(request(t), 0, nullptr);
  EXPECT_TRUE(hit.cached);
  {
    std::lock_guard lock(world.gateMutex);
    world.held = false;
  }
  // Two renders wait at the gate, so both must be woken; the third thread can go on once a graphic
  // is given back.
  world.gate.notify_all();
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok, 3);
  EXPECT_EQ(world.opens, 2);
}

}  // namespace
