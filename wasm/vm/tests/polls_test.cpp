// Completions and the poll lists of work owners and threads, lane watches
// with their per-poll budget, and image decodes delivered to the module.
#include "vm_support.h"

#include "work_queue.h"

#include <thread>

using namespace vmtest;

namespace {

// A VM whose host_lane_wake appends (id, value) pairs at 256 (count at 252).
std::unique_ptr<Started> wakeRecorder() {
  // Pairs are 8 bytes apart, so with one pair recorded the next goes to 256 + (1 << 3) = 264. The
  // count is raised last.
  return startWat(module(R"(
      (func (export "host_lane_wake") (param i32 i32 i32) (local i32)
        (local.set 3 (i32.add (i32.const 256) (i32.shl (i32.load (i32.const 252)) (i32.const 3))))
        (i32.store (local.get 3) (local.get 1))
        (i32.store offset=4 (local.get 3) (local.get 2))
        (i32.store (i32.const 252) (i32.add (i32.load (i32.const 252)) (i32.const 1))))
      (func (export "noop")) )"));
}

// Reads back the pairs recorded since the VM started. The list is never cleared, so later checks
// expect the earlier wakes as well.
std::vector<std::pair<uint32_t, int32_t>> wakes(Started& s) {
  std::vector<std::pair<uint32_t, int32_t>> out;
  for (uint32_t i = 0; i < s.u32At(252); ++i) out.push_back({s.u32At(256 + 8 * i), int32_t(s.u32At(260 + 8 * i))});
  return out;
}

// Both polls are static and take no VM: they serve the VMs listed for the current owner, or for
// the thread when there is none.
void pollOnce() {
  WasmScriptingVM::pollLanes();
  WasmScriptingVM::pollCompletions();
}

}  // namespace

TEST(WasmVMPolls, CompletionsRunInOrderOutsideCallsAndOnePollAtATime) {
  auto s = wakeRecorder();
  ASSERT_TRUE(s->vm);
  std::vector<int> ran;
  s->vm->postCompletion([&] { ran.push_back(1); });
  // Posting from inside a completion adds to the list that is being run. The new entry waits for
  // the next poll, so a completion that keeps posting itself cannot hold one poll forever.
  s->vm->postCompletion([&] {
    ran.push_back(2);
    s->vm->postCompletion([&] { ran.push_back(3); });  // runs at the next poll
  });
  EXPECT_TRUE(s->vm->hasPendingAsyncWork());
  // The depth is set by hand to look like a poll made while the module is running. The completions
  // must stay queued, not be dropped, and run once the depth is 0 again.
  s->vm->callDepth = 1;  // inside a call nothing runs
  WasmScriptingVM::pollCompletions();
  EXPECT_TRUE(ran.empty());
  s->vm->callDepth = 0;
  WasmScriptingVM::pollCompletions();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  WasmScriptingVM::pollCompletions();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(s->vm->hasPendingAsyncWork());
}

TEST(WasmVMPolls, EachOwnerPollsItsOwnVMs) {
  auto a = wakeRecorder(), b = wakeRecorder();
  ASSERT_TRUE(a->vm && b->vm);
  uint64_t ownerA = rive::newWorkOwner(), ownerB = rive::newWorkOwner(), ownerC = rive::newWorkOwner();
  int ranA = 0, ranB = 0;
  {
    // The first post puts the VM on the list of the owner current at that moment, so a belongs to
    // A and b to B from here on.
    rive::WorkOwnerScope scope(ownerA);
    a->vm->postCompletion([&] { ++ranA; });
  }
  {
    rive::WorkOwnerScope scope(ownerB);
    b->vm->postCompletion([&] { ++ranB; });
    // Polled as B, so only b's completion runs; a's waits for a poll made as A.
    WasmScriptingVM::pollCompletions();
  }
  EXPECT_EQ(ranA, 0);
  EXPECT_EQ(ranB, 1);
  {
    // a stays bound to A's list, whoever posts next.
    rive::WorkOwnerScope scope(ownerB);
    a->vm->postCompletion([&] { ++ranA; });
    WasmScriptingVM::pollCompletions();
  }
  EXPECT_EQ(ranA, 0);
  rive::pumpWorkAs(ownerA, 32);
  // Both of a's completions run here, including the one that was posted while B was the current
  // owner.
  EXPECT_EQ(ranA, 2);

  // After A is forgotten no pump reaches a's completions again.
  {
    rive::WorkOwnerScope scope(ownerA);
    a->vm->postCompletion([&] { ++ranA; });
  }
  // Cancelling the owner drops its poll list. The completion just posted stays in the VM, as the
  // size of 1 below shows, but neither A's pump nor that of the unrelated owner C finds it.
  rive::cancelOwnerWork(ownerA);
  rive::pumpWorkAs(ownerA, 32);
  rive::pumpWorkAs(ownerC, 32);
  EXPECT_EQ(ranA, 2);
  EXPECT_EQ(a->vm->completions.size(), 1u);
}

TEST(WasmVMPolls, WithoutAnOwnerOnlyTheSameThreadDelivers) {
  auto s = wakeRecorder();
  ASSERT_TRUE(s->vm);
  int ran = 0;
  // No owner is set, so the VM goes on the list of this short thread, which is gone after the
  // join. The main thread's poll has a list of its own and finds nothing.
  std::thread([&] { s->vm->postCompletion([&] { ++ran; }); }).join();
  WasmScriptingVM::pollCompletions();
  EXPECT_EQ(ran, 0);
  // The list went with its thread; the VM still holds it, and removes itself when destroyed.
  s->vm.reset();
  auto t = wakeRecorder();
  std::thread([&] {
    t->vm->postCompletion([&] { ++ran; });
    WasmScriptingVM::pollCompletions();
  }).join();
  EXPECT_EQ(ran, 1);
}

TEST(WasmVMPolls, LaneResultsAreDeliveredWithinEightMiBAPoll) {
  auto s = wakeRecorder();
  ASSERT_TRUE(s->vm);
  s->vm->registerForLanePolling();
  // Makes a watch that is finished at its first look, with the value 2 and the given size. The
  // size counts against what one poll may deliver.
  auto finished = [](uint64_t bytes) {
    return [bytes](int32_t& value, uint64_t& size) {
      value = 2;
      size = bytes;
      return 2;
    };
  };
  bool signalled = false;
  uint32_t six1 = s->vm->addLaneWatch(finished(6u << 20));
  uint32_t six2 = s->vm->addLaneWatch(finished(6u << 20));
  uint32_t released = s->vm->addLaneWatch([](int32_t& value, uint64_t&) {
    value = 4;  // the lane's handle no longer resolves
    return 1;
  });
  // Returning 0 means not ready yet: the watch stays and is asked again at the next poll.
  uint32_t signal = s->vm->addLaneWatch([&](int32_t& value, uint64_t&) {
    value = 9;
    return signalled ? 1 : 0;
  });
  uint32_t cancelled = s->vm->addLaneWatch(finished(1));
  // Cancelled before the first poll, so its id must not appear in either list below.
  s->vm->cancelLaneWatch(cancelled);
  pollOnce();
  // The first 6 MiB fit. A second 6 would make 12, over the limit of 8, so six2 waits. The
  // released watch has no size to count and is still delivered, although it was added after six2.
  EXPECT_EQ(wakes(*s), (std::vector<std::pair<uint32_t, int32_t>>{{six1, 2}, {released, 4}}));
  signalled = true;
  pollOnce();
  // A new poll starts with a full budget, so six2 goes through now, followed by the signal that
  // has become ready.
  EXPECT_EQ(wakes(*s), (std::vector<std::pair<uint32_t, int32_t>>{{six1, 2}, {released, 4}, {six2, 2}, {signal, 9}}));
  // A result of 20 MiB is larger than the budget of any poll. It is delivered when it comes first,
  // since otherwise it would wait forever.
  uint32_t big = s->vm->addLaneWatch(finished(20u << 20));
  pollOnce();
  EXPECT_EQ(wakes(*s).back(), (std::pair<uint32_t, int32_t>{big, 2}));
  EXPECT_FALSE(s->vm->hasPendingAsyncWork());
}

namespace {

// host_image_decoded stores (id, w, h, count, first four pixel bytes) at
// 512..; host_image_decode_failed stores (id, message offset) at 540.
std::string decodeModule(const std::string& buffer) {
  return module(std::string(kMalloc) + buffer + R"(
      (func (export "ask") (param i32 i32 i32) (call $decode (local.get 0) (local.get 1))
        (if (local.get 2) (then (call $pump))))
      (func (export "host_image_decoded") (param i32 i32 i32 i32 i32 i32)
        (i32.store (i32.const 512) (local.get 1)) (i32.store (i32.const 516) (local.get 2))
        (i32.store (i32.const 520) (local.get 3)) (i32.store (i32.const 524) (local.get 5))
        (i32.store (i32.const 528) (i32.load (local.get 4))) (i32.store (i32.const 532) (local.get 4)))
      (func (export "host_image_decode_failed") (param i32 i32 i32)
        (i32.store (i32.const 540) (local.get 1)) (i32.store (i32.const 544) (local.get 2))) )",
                R"((import "test" "decode" (func $decode (param i32 i32))) (import "test" "pump" (func $pump)))");
}

const char* kOwnBuffer = R"( (func (export "host_image_buffer") (param i32 i32) (result i32) i32.const 2048) )";
// Here the export exists but answers 0, which means no room. That is not the same as a module
// without the export, where the host turns to malloc.
const char* kNoBuffer = R"( (func (export "host_image_buffer") (param i32 i32) (result i32) i32.const 0) )";

}  // namespace

TEST(WasmVMImages, DecodesReachTheModuleAfterTheCall) {
  struct Case {
    const char* name;
    const char* buffer;
    uint32_t pumpInside;
    uint32_t address;  // where the pixels went; 0 for a failure
    uint32_t frees;
  };
  // An empty snippet leaves the buffer export out, so the pixels go to the malloc block at 4096
  // and are freed after delivery. A buffer of the module's own, at 2048, must not be freed.
  const Case cases[] = {
      {"the module's buffer", kOwnBuffer, 0, 2048, 0},
      {"a malloc buffer, freed", "", 0, 4096, 1},
      {"decoded inside the call", kOwnBuffer, 1, 2048, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = startWat(decodeModule(c.buffer));
    ASSERT_TRUE(s->vm) << s->error;
    // Decodes are queued for the current owner, so the request and the pump below have to run
    // under the same one.
    rive::WorkOwnerScope owner(rive::newWorkOwner());
    s->call("ask", {0, 7, c.pumpInside});
    // This holds even when the decode finished inside the call: the result is held back until the
    // module has returned, so it is not entered a second time from within its own request.
    EXPECT_EQ(s->u32At(512), 0u);  // nothing during the call
    rive::pumpWork(32);
    EXPECT_EQ(s->u32At(512), 7u);
    EXPECT_EQ(s->u32At(516), 1u);
    EXPECT_EQ(s->u32At(520), 1u);
    // One pixel of four bytes, so the count is in bytes and not in pixels.
    EXPECT_EQ(s->u32At(524), 4u);
    EXPECT_EQ(s->u32At(528), 0xFF0000FFu);  // FF 00 00 FF
    EXPECT_EQ(s->u32At(532), c.address);
    EXPECT_EQ(s->u32At(1020), c.frees);
    EXPECT_FALSE(s->vm->hasPendingAsyncWork());
  }
}

TEST(WasmVMImages, FailuresAreDeliveredAsMessages) {
  struct Case {
    const char* name;
    const char* buffer;
    uint32_t kind;
    const char* message;
  };
  // Kind 1 is data that cannot be decoded. Kind 0 would decode, but the module refuses the buffer,
  // and that answer is final: the single malloc counted below is for the message, not for the
  // pixels.
  const Case cases[] = {
      {"undecodable", kOwnBuffer, 1, "failed to decode image data"},
      {"no buffer, no malloc tried", kNoBuffer, 0, "failed to allocate decoded pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = startWat(decodeModule(c.buffer));
    ASSERT_TRUE(s->vm);
    rive::WorkOwnerScope owner(rive::newWorkOwner());
    s->call("ask", {c.kind, 3, 0});
    rive::pumpWork(32);
    EXPECT_EQ(s->u32At(540), 3u);
    EXPECT_STREQ(s->vm->cStringAt(s->u32At(544)), c.message);
    EXPECT_EQ(s->u32At(1024), 1u);  // one malloc: the message's
    EXPECT_EQ(s->u32At(1020), 1u);
  }
}

TEST(WasmVMImages, OneResultPerRequestAndNoneAfterTheVMIsGone) {
  auto s = startWat(decodeModule(kOwnBuffer));
  ASSERT_TRUE(s->vm);
  uint64_t token = rive::newWorkOwner();
  {
    rive::WorkOwnerScope owner(token);
    s->call("ask", {0, 5, 0});
    s->call("ask", {1, 5, 0});  // replaces the first under the same id
    rive::pumpWork(32);
  }
  // Requests are matched by id and not by task. The good image finishes first and uses up id 5, so
  // the failure that follows has no request left and is dropped.
  EXPECT_EQ(s->u32At(512), 5u);  // the first task completed first and was delivered
  EXPECT_EQ(s->u32At(540), 0u);  // the second found its id gone

  // A VM destroyed with decodes queued: they are cancelled, nothing is delivered.
  {
    rive::WorkOwnerScope owner(token);
    s->call("ask", {0, 6, 0});
    s->vm.reset();
    // The cancelled task still sits in the queue and is counted as one when pumped, but it must
    // not touch the VM that is gone.
    EXPECT_EQ(rive::pumpWork(32), 1u);
  }
  // The engine dropping its owner's work takes queued decodes with it.
  auto t = startWat(decodeModule(kOwnBuffer));
  uint64_t other = rive::newWorkOwner();
  {
    rive::WorkOwnerScope owner(other);
    t->call("ask", {0, 8, 0});
  }
  rive::cancelOwnerWork(other);
  rive::pumpWorkAs(other, 32);
  EXPECT_EQ(t->u32At(512), 0u);
  // The VM still has a request whose task was dropped, and destroying it must work all the same.
  t->vm.reset();
}

TEST(WasmVMImages, TheImageModuleQueuesAndCancelsDecodes) {
  auto s = startWat(module(std::string(kOwnBuffer) + R"(
      (data (i32.const 256) "RED1")
      (func (export "decode") (param i32 i32) (result i32) (call $decode (i32.const 256) (local.get 0) (local.get 1)))
      (func (export "cancel") (param i32) (call $cancel (local.get 0)))
      (func (export "host_image_decoded") (param i32 i32 i32 i32 i32 i32)
        (i32.store (i32.const 512) (local.get 1))) )",
                           R"((import "rive_image_v1" "decode" (func $decode (param i32 i32 i32) (result i32)))
                              (import "rive_image_v1" "decode_cancel" (func $cancel (param i32))))"));
  ASSERT_TRUE(s->vm) << s->error;
  rive::WorkOwnerScope owner(rive::newWorkOwner());
  // A length of 0 answers 0 and leaves nothing pending under id 3, so the same id can be used
  // right after.
  EXPECT_EQ(s->call("decode", {0, 3}), 0u) << "no bytes, no request";
  // Cancelled before the queue runs: nothing is delivered.
  EXPECT_EQ(s->call("decode", {4, 3}), 1u);
  s->call("cancel", {3});
  s->call("cancel", {3});  // no longer pending: nothing to do
  rive::pumpWork(32);
  EXPECT_EQ(s->u32At(512), 0u);
  EXPECT_FALSE(s->vm->hasPendingAsyncWork());
  // A request made after the cancelled one is still delivered, so cancelling id 3 did not disturb
  // the queue.
  EXPECT_EQ(s->call("decode", {4, 9}), 1u);
  rive::pumpWork(32);
  EXPECT_EQ(s->u32At(512), 9u);
}
