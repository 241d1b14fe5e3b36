// Loading a scene file, selection, free-running and host-held playback,
// seeking and the timeline questions, over small files written in the test
// and the samples of the shared folder.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>

#include "test_scenes.h"
#include "work_queue.h"

namespace ulvo {
namespace {

using namespace testing_scenes;

// Fed to the held and free-running calls in the playback table, where the two kinds of seek answer
// it differently: a held seek keeps the time it had, a free-running Seek goes to 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A task whose cancelled callback reads the document of the engine it works for.
struct ReadsTheDocument : rive::WorkTask {
  // A plain pointer that keeps nothing alive. It is followed inside cancelled(), so the engine
  // must still be there when the queue drops the task.
  SceneEngine* engine;
  // Points at a variable of the test rather than into the engine, so the result can still be read
  // after the engine is destroyed.
  int* artboards;
  ReadsTheDocument(SceneEngine* e, int* seen) : engine(e), artboards(seen) {}
  bool run() override { return true; }
  // Stores -1 when the engine has no document any more, which tells a callback that came too late
  // from one that saw a real artboard count.
  void cancelled() override { *artboards = engine->file ? int(engine->file->artboardCount()) : -1; }
};

// The owner scope has to be open while the task is enqueued: it ties the task to this engine's
// workOwner, and the tests rely on a reload or destruction of that engine dropping exactly this
// work.
void queueReader(SceneEngine* engine, int* seen) {
  rive::WorkOwnerScope owner(engine->workOwner);
  rive::WorkQueue::instance()->enqueue(rive::WorkTaskRef::adopt(new ReadsTheDocument(engine, seen)));
}

// Dropping an engine's work (a reload, the engine's destruction) reports to the
// dropped tasks before the document they work for goes; ASan runs show that no
// callback touches freed state.
TEST(WorkOfAnEngine, CancelledCallbacksRunWhileTheDocumentStillExists) {
  // Runs the same check for both ways in which an engine gives up its work: first a reload, then
  // destruction.
  for (bool destroy : {false, true}) {
    auto engine = std::make_unique<Engine>();
    // The old document has two artboards and its replacement one, so the number seen names the
    // moment of the callback: 2 is the old document, 1 the new one, -1 no document, and 0 means
    // that the callback did not run.
    ASSERT_EQ(engine->load(scene({.artboards = 2})), 0);
    int seen = 0;
    queueReader(engine->operator->(), &seen);
    if (destroy)
      engine.reset();
    else
      ASSERT_EQ(engine->load(scene({.artboards = 1})), 0);
    EXPECT_EQ(seen, 2) << (destroy ? "destroyed" : "reloaded");
  }
}

// At process exit the queue reports its remaining tasks while the engines that
// were never destroyed, and their documents, still exist.
struct PrintsTheDocument : rive::WorkTask {
  SceneEngine* engine;
  explicit PrintsTheDocument(SceneEngine* e) : engine(e) {}
  bool run() override { return true; }
  void cancelled() override {
    // Goes to stderr because the callback runs in the child process of a death test: the parent
    // cannot see the child's variables, but it matches the child's stderr.
    std::fprintf(stderr, "artboards %d\n", engine->file ? int(engine->file->artboardCount()) : -1);
  }
};

TEST(WorkOfAnEngineDeathTest, TasksLeftAtExitAreReportedWhileTheirDocumentExists) {
  // The threadsafe style starts the test binary afresh for the child instead of only forking, so
  // the child does not inherit a process whose other threads are gone.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The block runs in the child and must end it. std::exit runs the exit handlers and static
  // destructors, which is where the remaining task gets reported; a failed load leaves through
  // _Exit(3), which skips them and fails the expected exit code 0. Both the code and the printed
  // count must match.
  EXPECT_EXIT(
      {
        // Never destroyed: the process ends with it (held by a static, so not a leak).
        static Engine* engine = new Engine();
        if (engine->load(scene({.artboards = 2})) != 0) std::_Exit(3);
        {
          rive::WorkOwnerScope owner((*engine)->workOwner);
          rive::WorkQueue::instance()->enqueue(rive::WorkTaskRef::adopt(new PrintsTheDocument(engine->operator->())));
        }
        std::exit(0);
      },
      testing::ExitedWithCode(0), "artboards 2");
}

TEST(LoadRiv, LoadsAndSelectsTheArtboardAndItsAnimationLater) {
  Engine engine;
  ASSERT_EQ(engine.load(scene({.artboards = 2})), 0);
  EXPECT_EQ(UlvoScene_GetArtboardCount(engine), 2u);
  // Animations are counted for the selected artboard and not for the whole file: there are two
  // artboards here, but only the first has an animation.
  EXPECT_EQ(UlvoScene_GetAnimationCount(engine), 1u);
  EXPECT_EQ(UlvoScene_GetStateMachineCount(engine), 0u);
  EXPECT_EQ(UlvoScene_GetDefaultStateMachineIndex(engine), -1);
  EXPECT_FLOAT_EQ(boxX(engine.operator->()), 16.0f);
  EXPECT_EQ(engine->keptBytes, scene({.artboards = 2}));
  // Filled with -1, a value no measured time can have, so that entries left alone can be told from
  // written ones. With a capacity of 4, entries 0 to 3 are written and entry 4 keeps its -1, while
  // the answer is still the full count of 11. A null buffer is accepted and gives the same count.
  float timings[11];
  std::fill(std::begin(timings), std::end(timings), -1.0f);
  EXPECT_EQ(UlvoScene_LastLoadTimings(engine, timings, 4), 11u);
  EXPECT_GE(timings[0], 0.0f);
  EXPECT_EQ(timings[4], -1.0f) << "only four were copied";
  EXPECT_EQ(UlvoScene_LastLoadTimings(engine, nullptr, 11), 11u);
}

// Bad bytes answer 1 (another major version) or 2 (anything else) and leave
// the document loaded before, and the bytes a fall-back would reload, as they
// were.
TEST(LoadRiv, BadBytesAnswerTheirResultAndKeepThePreviousDocument) {
  // Three artboards, so that the count after a failed load shows that the earlier document is
  // still the one in use.
  const std::vector<uint8_t> good = scene({.artboards = 3});
  std::vector<uint8_t> truncated(good.begin(), good.begin() + good.size() / 2);
  std::vector<uint8_t> version6 = good;
  version6[4] = 6;  // the major version follows "RIVE"
  std::vector<uint8_t> damaged = good;
  damaged[1] = 'X';
  const std::vector<uint8_t> foreign = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t result;
  } cases[] = {
      {"another major version", version6, 1},
      {"damaged signature", damaged, 2},
      {"truncated", truncated, 2},
      {"a PNG", foreign, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case, so that what one bad file does cannot carry over into the next
    // case.
    Engine engine;
    ASSERT_EQ(engine.load(good), 0);
    UlvoScene_SetActiveAnimation(engine, 0);
    // Moves away from time 0 before the bad load. Without this, a load that wrongly reset playback
    // would leave the same time as one that kept it.
    UlvoScene_Seek(engine, 0.5);
    // The text is caught only to keep it out of the test output; its content is not checked.
    // Google Test allows one stderr capture at a time, so each one has to be closed before the
    // next is opened.
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine.load(c.bytes), c.result);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(UlvoScene_GetArtboardCount(engine), 3u);
    EXPECT_DOUBLE_EQ(UlvoScene_GetTime(engine), 0.5);
    EXPECT_EQ(engine->keptBytes, good);
  }
}

TEST(LoadRiv, NothingToLoadAnswersTwoAndALostEngineMinusOne) {
  Engine engine;
  const std::vector<uint8_t> bytes = scene();
  EXPECT_EQ(UlvoScene_LoadRiv(nullptr, bytes.data(), uint32_t(bytes.size())), 2);
  EXPECT_EQ(UlvoScene_LoadRiv(engine, nullptr, uint32_t(bytes.size())), 2);
  EXPECT_EQ(UlvoScene_LoadRiv(engine, bytes.data(), 0), 2);
  EXPECT_TRUE(engine->keptBytes.empty());
  // The code is DXGI_ERROR_DEVICE_REMOVED. From here on even good bytes answer -1, which callers
  // can tell from the 1 and 2 that speak about the bytes. ResetArtboard keeps the same split: -1
  // for a lost engine, 1 for a null one.
  engine->markD3D11Lost(0x887A0005u);
  EXPECT_EQ(engine.load(bytes), -1);
  EXPECT_EQ(UlvoScene_ResetArtboard(engine), -1);
  EXPECT_EQ(UlvoScene_ResetArtboard(nullptr), 1);
}

TEST(LoadRiv, AReloadKeepsTheTimeClampedAndThePlayingFlag) {
  Engine engine;
  ASSERT_EQ(engine.load(scene({.timelines = {Timeline{.frames = 120}}})), 0);
  UlvoScene_SetActiveAnimation(engine, 0);
  UlvoScene_Play(engine);
  // 1.5 s lies inside the 120-frame animation (120 / 60 = 2 s) but beyond the 60-frame one (1 s).
  // The first reload must therefore keep it unchanged, and the second must bring it down to 1.0.
  UlvoScene_Seek(engine, 1.5);
  ASSERT_EQ(engine.load(scene({.timelines = {Timeline{.frames = 120}}})), 0);
  EXPECT_DOUBLE_EQ(UlvoScene_GetTime(engine), 1.5);
  EXPECT_EQ(UlvoScene_IsPlaying(engine), 1);
  ASSERT_EQ(engine.load(scene({.timelines = {Timeline{.frames = 60}}})), 0);
  EXPECT_DOUBLE_EQ(UlvoScene_GetTime(engine), 1.0) << "clamped to the new duration";
}

TEST(LoadRiv, AnArtboardIndexBeyondTheFileLoadsTheDefaultArtboard) {
  Engine engine;
  // Written straight into the field before there is a document, so the load itself meets an index
  // that the two-artboard file does not have.
  engine->activeArtboardIndex = 7;
  ASSERT_EQ(engine.load(scene({.artboards = 2})), 0);
  ASSERT_NE(engine->artboard, nullptr);
  EXPECT_EQ(engine->artboard->name(), "main");
}

TEST(LoadRiv, ForcedAndMarkedFilesLoadThroughTheDeferredLayer) {
  // The marker anywhere in the bytes: here the animation's name.
  const std::vector<uint8_t> marked = scene({.timelines = {Timeline{.name = "ulvo3d_engine"}}});
  // One engine goes through all three loads, so the deferred session must also disappear when a
  // plain file follows a forced one, and come back for the marked one.
  Engine engine;
  setenv("ULVOSCENE_FORCE_ORE", "1", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(engine.load(scene()), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Unset before the next load: the same plain bytes must then load without a session, which shows
  // that the variable, and not the file, caused the first one.
  unsetenv("ULVOSCENE_FORCE_ORE");
  EXPECT_NE(engine->deferredSession, nullptr);
  ASSERT_EQ(engine.load(scene()), 0);
  EXPECT_EQ(engine->deferredSession, nullptr) << "a plain file draws directly";
  ASSERT_EQ(engine.load(marked), 0);
  EXPECT_NE(engine->deferredSession, nullptr);
  EXPECT_EQ(UlvoScene_GetAnimationCount(engine), 1u);
}

TEST(LoadRiv, DumpsAreNumberedAcrossEngines) {
  // The process id keeps test processes that run side by side out of each other's folder; a
  // foreign file in it would spoil the count below.
  const std::string folder = testing::TempDir() + "ulvo-dumps-" + std::to_string(getpid());
  std::filesystem::create_directories(folder);
  setenv("ULVOSCENE_DUMP_RIV", folder.c_str(), 1);
  {
    // Two engines each load once. If each engine counted for itself, both dumps would get the same
    // number, and names built from that number alone would collide and leave one file instead of
    // two.
    Engine a, b;
    testing::internal::CaptureStderr();
    a.load(scene());
    b.load(scene());
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("[ulvoscene] dumped "), std::string::npos) << lines;
  }
  unsetenv("ULVOSCENE_DUMP_RIV");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    EXPECT_EQ(entry.path().filename().string().rfind("load_", 0), 0u);
    // The dump must hold the whole file, not a part of it: its size is compared with the bytes
    // that were loaded.
    EXPECT_EQ(std::filesystem::file_size(entry.path()), scene().size());
    ++files;
  }
  EXPECT_EQ(files, 2u);
  std::filesystem::remove_all(folder);
}

TEST(Samples, EverySampleLoads) {
  const std::string folder = samplesFolder();
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no shared samples here";
  size_t loaded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".riv") continue;
    SCOPED_TRACE(entry.path().filename().string());
    Engine engine;
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine.load(sample(entry.path().filename().string())), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_GE(UlvoScene_GetArtboardCount(engine), 1u);
    ++loaded;
  }
  // A folder that exists but holds no .riv file fails here; otherwise the loop would check nothing
  // and the test would still pass.
  EXPECT_GT(loaded, 0u);
}

TEST(Samples, EverySampleRendersFrames0_12_And48At1080p) {
  const std::string folder = samplesFolder();
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no shared samples here";
  // One buffer of 1920 × 1080 × 4 = 8,294,400 bytes serves all samples and frames, since each
  // read-back fills it completely.
  std::vector<uint8_t> pixels(size_t(1920) * 1080 * 4);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".riv") continue;
    SCOPED_TRACE(entry.path().filename().string());
    Engine engine;
    ASSERT_NE(UlvoScene_GetSharedTextureHandle(engine, 1920, 1080), nullptr);
    UlvoScene_SetPlaybackMode(engine, 1);
    testing::internal::CaptureStderr();
    ASSERT_EQ(engine.load(sample(entry.path().filename().string())), 0);
    const int32_t machine = UlvoScene_GetDefaultStateMachineIndex(engine);
    // A file with a default state machine is run through that machine. Selecting it drops the
    // animation, so AdvanceHeld then refuses and the loop below steps instead.
    if (machine >= 0) UlvoScene_SetActiveStateMachine(engine, machine);
    // Lives outside the frame loop because stepping cannot go back: frame 0 takes no steps, frame
    // 12 takes 12, and frame 48 only the 36 that are left. Each step of 0.04 s is one frame at 25
    // fps. Held animations go directly to 0, 0.48 and 1.92 s and leave this counter alone.
    int steppedTo = 0;
    for (int frame : {0, 12, 48}) {
      SCOPED_TRACE(frame);
      // A held animation is sought to its frame; anything else steps there at 25 fps.
      if (UlvoScene_AdvanceHeld(engine, frame / 25.0, 0.0) < 0)
        for (; steppedTo < frame; ++steppedTo) UlvoScene_Advance(engine, 0.04);
      UlvoScene_Render(engine);
      uint32_t width = 0, height = 0;
      EXPECT_EQ(UlvoScene_ReadPixels(engine, pixels.data(), uint32_t(pixels.size()), &width, &height), pixels.size());
      EXPECT_EQ(width, 1920u);
      EXPECT_EQ(height, 1080u);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(UlvoScene_GetDeviceLostState(engine), 0);
  }
}

// The worked examples of playback: what an advance answers, where the
// animation is afterwards and whether it still plays.
TEST(Playback, WorkedExamples) {
  // One call and the state expected after it. For Advance, a is the step in seconds; for
  // AdvanceHeld and Seek it is the position to go to. Only AdvanceHeld uses b. The answer is not
  // looked at for Play and Seek, which are checked by time and playing alone.
  struct Step {
    enum Kind { Advance, AdvanceHeld, Play, Seek } kind;
    double a = 0, b = 0;
    int32_t answer = 0;
    double time = 0;
    int32_t playing = 0;
  };
  struct Case {
    const char* name;
    Timeline timeline;
    // 0 is free-running playback, 1 is held by the host. The mode also decides whether the test
    // selects the animation itself.
    uint32_t mode;
    float speed;
    bool stateMachine;
    std::vector<Step> steps;
  };
  // The defaults give one second at 60 frames per second without looping, which is why the
  // one-shot cases end at 1.0.
  const Timeline oneShot{};
  // Follow the first case: after 0.5 s a step of 0.6 s would reach 1.1 s, so the time stops at
  // 1.0, the answer is 0 and playing ends; the next Play starts again from 0. Note how 1e300 is
  // treated: as a held position it is clamped to the end at 1.0, but as a step for Advance it is
  // refused and the time stays at 0.25, still with the answer 1.
  const Case cases[] = {
      {"one-shot plays to its end, then stops; Play rewinds",
       oneShot,
       0,
       1.0f,
       false,
       {{Step::Play, 0, 0, 0, 0, 1},
        {Step::Advance, 0.5, 0, 1, 0.5, 1},
        {Step::Advance, 0.6, 0, 0, 1.0, 0},
        {Step::Advance, 0.1, 0, 0, 1.0, 0},
        {Step::Play, 0, 0, 0, 0.0, 1}}},
      {"speed 2 and half a second move the animation by a second",
       Timeline{.frames = 180},
       0,
       2.0f,
       false,
       {{Step::Play, 0, 0, 0, 0, 1}, {Step::Advance, 0.5, 0, 1, 1.0, 1}}},
      {"a looping animation keeps playing past its end",
       Timeline{.loop = 1},
       0,
       1.0f,
       false,
       {{Step::Play, 0, 0, 0, 0, 1}, {Step::Advance, 1.25, 0, 1, 0.25, 1}}},
      {"not playing, an advance moves nothing", oneShot, 0, 1.0f, false, {{Step::Advance, 0.5, 0, 0, 0.0, 0}}},
      {"held: seek 1.25 s of a 2 s animation shows 1.25 s",
       Timeline{.frames = 120},
       1,
       1.0f,
       false,
       {{Step::AdvanceHeld, 1.25, 0, 0, 1.25, 0}}},
      {"held: a seek beyond the end shows the last frame",
       oneShot,
       1,
       1.0f,
       false,
       {{Step::AdvanceHeld, 9.0, 0, 0, 1.0, 0}, {Step::AdvanceHeld, 1e300, 0, 0, 1.0, 0}}},
      {"held: a negative or NaN seek keeps the time",
       oneShot,
       1,
       1.0f,
       false,
       {{Step::AdvanceHeld, 0.5, 0, 0, 0.5, 0},
        {Step::AdvanceHeld, -1, 0, 0, 0.5, 0},
        {Step::AdvanceHeld, kNaN, kNaN, 0, 0.5, 0}}},
      {"held: Advance steps the animation without Play",
       oneShot,
       1,
       1.0f,
       false,
       {{Step::Advance, 0.25, 0, 1, 0.25, 0}}},
      {"held: a NaN or huge step moves nothing",
       oneShot,
       1,
       1.0f,
       false,
       {{Step::Advance, 0.25, 0, 1, 0.25, 0},
        {Step::Advance, kNaN, 0, 1, 0.25, 0},
        {Step::Advance, 1e300, 0, 1, 0.25, 0}}},
      {"held with a state machine on the artboard: nothing is picked, AdvanceHeld answers -1",
       oneShot,
       1,
       1.0f,
       true,
       {{Step::AdvanceHeld, 0.5, 0, -1, 0, 0}, {Step::Advance, 0.5, 0, 0, 0, 0}}},
      {"free-running: Seek clamps into the animation, a NaN seek goes to 0",
       Timeline{.frames = 120},
       0,
       1.0f,
       false,
       {{Step::Seek, 5.0, 0, 0, 2.0, 0},
        {Step::Seek, -3.0, 0, 0, 0.0, 0},
        {Step::Seek, 1.0, 0, 0, 1.0, 0},
        {Step::Seek, kNaN, 0, 0, 0.0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    ASSERT_EQ(engine.load(scene({.timelines = {c.timeline}, .stateMachine = c.stateMachine})), 0);
    UlvoScene_SetPlaybackMode(engine, c.mode);
    UlvoScene_SetSpeed(engine, c.speed);
    // Held cases are left without a selection on purpose, because picking an animation is part of
    // what they check. Selecting one here would hide it, and would undo the state-machine case,
    // where nothing may be picked.
    if (c.mode == 0) UlvoScene_SetActiveAnimation(engine, 0);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& s = c.steps[i];
      switch (s.kind) {
        case Step::Advance:
          EXPECT_EQ(UlvoScene_Advance(engine, s.a), s.answer);
          break;
        case Step::AdvanceHeld: {
          // Whether the artboard had anything to update is the scene runtime's
          // answer; only the refusal is the engine's own.
          const int32_t answer = UlvoScene_AdvanceHeld(engine, s.a, s.b);
          if (s.answer == -1)
            EXPECT_EQ(answer, -1);
          else
            EXPECT_TRUE(answer == 0 || answer == 1) << answer;
          break;
        }
        case Step::Play:
          UlvoScene_Play(engine);
          break;
        case Step::Seek:
          UlvoScene_Seek(engine, s.a);
          break;
      }
      // Time and playing flag are checked after each step of each kind, so a call that should
      // change nothing is tested as well. The tolerance allows for steps such as 0.6 that have no
      // exact binary value.
      EXPECT_NEAR(UlvoScene_GetTime(engine), s.time, 1e-5);
      EXPECT_EQ(UlvoScene_IsPlaying(engine), s.playing);
    }
  }
}

TEST(Playback, HeldFramesShowTheAnimationAtTheirTime) {
  Engine engine;
  ASSERT_EQ(engine.load(scene()), 0);
  UlvoScene_SetPlaybackMode(engine, 1);
  EXPECT_GE(UlvoScene_AdvanceHeld(engine, 0.25, 0.0), 0);
  // The box is at x = 16 + 32t, so 0.25 s gives 24. The later seek to 5.0 s is held at the end of
  // the one-second animation and gives 16 + 32 = 48.
  EXPECT_FLOAT_EQ(boxX(engine.operator->()), 16 + 32 * 0.25f);
  EXPECT_GE(UlvoScene_AdvanceHeld(engine, 5.0, 0.0), 0);
  EXPECT_FLOAT_EQ(boxX(engine.operator->()), 48.0f);
}

TEST(Playback, ModesAndSelections) {
  Engine engine;
  ASSERT_EQ(engine.load(scene({.timelines = {Timeline{}, Timeline{.name = "two", .frames = 30}}, .artboards = 2})), 0);
  UlvoScene_SetPlaybackMode(engine, 1);
  // There is no mode 2: the call is ignored and mode 1 from the line before stays.
  UlvoScene_SetPlaybackMode(engine, 2);
  EXPECT_EQ(UlvoScene_GetPlaybackMode(engine), 1u);
  UlvoScene_SetActiveAnimation(engine, 1);
  // 30 frames at 60 per second, so 0.5 s; the first timeline would give 1.0 and show that the
  // selection had not changed.
  EXPECT_DOUBLE_EQ(UlvoScene_GetDuration(engine), 0.5);
  UlvoScene_SetActiveAnimation(engine, 5);
  EXPECT_DOUBLE_EQ(UlvoScene_GetDuration(engine), 0.0) << "no such animation: none plays";

  // The current artboard index does nothing; another rebuilds, not playing.
  rive::ArtboardInstance* before = engine->artboard.get();
  UlvoScene_SetActiveArtboard(engine, 0);
  EXPECT_EQ(engine->artboard.get(), before);
  // The old instance is replaced here, so the pointer kept in before must not be used after this
  // line.
  UlvoScene_SetActiveArtboard(engine, 1);
  EXPECT_EQ(engine->artboard->name(), "extra1");
  EXPECT_EQ(UlvoScene_GetAnimationCount(engine), 0u);
  EXPECT_EQ(UlvoScene_IsPlaying(engine), 0);
  EXPECT_EQ(UlvoScene_ResetArtboard(engine), 0);

  // A state machine, once selected, drops the animation and plays; its
  // instance runs on the artboard, and a machine with nothing to do settles
  // at its first advance.
  Engine machine;
  ASSERT_EQ(machine.load(scene({.stateMachine = true})), 0);
  UlvoScene_SetActiveAnimation(machine, 0);
  // Makes sure that there is a duration to lose; without it, the 0.0 expected after selecting the
  // machine would prove nothing.
  ASSERT_GT(UlvoScene_GetDuration(machine), 0.0);
  UlvoScene_SetActiveStateMachine(machine, 0);
  EXPECT_EQ(machine->activeAnimationIndex, -1);
  ASSERT_TRUE(machine->stateMachine);
  EXPECT_EQ(machine->stateMachine->artboard(), machine->artboard.get());
  EXPECT_DOUBLE_EQ(UlvoScene_GetDuration(machine), 0.0);
  // A machine that has just been selected does not count as settled until an advance has found
  // nothing left to do. Having no machine also answers 0, as the last line of this test shows.
  EXPECT_EQ(UlvoScene_Settled(machine), 0);
  UlvoScene_Play(machine);
  EXPECT_EQ(UlvoScene_IsPlaying(machine), 1);
  EXPECT_EQ(UlvoScene_Advance(machine, 0.1), 1) << "free-running with a machine answers 1";
  EXPECT_EQ(UlvoScene_Settled(machine), 1);
  UlvoScene_SetActiveStateMachine(machine, -1);
  EXPECT_FALSE(machine->stateMachine);
  EXPECT_EQ(UlvoScene_Settled(machine), 0);
}

// Calls for which 0 is a real answer, such as an index, a loop kind or a number of spans, use -1
// for a null engine; plain counts and times use 0. An engine without a file follows the same
// split.
TEST(Playback, NullEnginesAnswerNeutral) {
  EXPECT_EQ(UlvoScene_Advance(nullptr, 1.0), 0);
  EXPECT_EQ(UlvoScene_AdvanceHeld(nullptr, 1.0, 0.0), -1);
  EXPECT_EQ(UlvoScene_GetTimelineInfo(nullptr, 0, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(UlvoScene_GetTimelineLoop(nullptr, 0), -1);
  EXPECT_EQ(UlvoScene_GetStillSpans(nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(UlvoScene_GetDefaultStateMachineIndex(nullptr), -1);
  EXPECT_DOUBLE_EQ(UlvoScene_GetTime(nullptr), 0.0);
  Engine engine;
  EXPECT_EQ(UlvoScene_GetAnimationCount(engine), 0u) << "no file";
  EXPECT_EQ(UlvoScene_AdvanceHeld(engine, 0.0, 0.0), -1);
}

TEST(Timelines, InfoAndLoopKinds) {
  // The answer is 1 for a timeline with a work area, 0 for one without, and -1 when the index
  // names no timeline. Without a work area, the whole duration is reported as the working range.
  // All times are frames divided by the rate: at 24 fps, 48 frames are 2.0 s and the area from 12
  // to 36 is 0.5 to 1.5 s; a rate of 0 makes 30 frames 30 / 60 = 0.5 s.
  struct Case {
    const char* name;
    Timeline timeline;
    int32_t answer;
    float duration, workStart, workEnd, rate;
    int32_t loop;
  } cases[] = {
      {"plain", Timeline{}, 0, 1.0f, 0.0f, 1.0f, 60.0f, 0},
      {"rate 0 counts as 60", Timeline{.fps = 0, .frames = 30, .loop = 1}, 0, 0.5f, 0.0f, 0.5f, 60.0f, 1},
      {"24 fps with a work area",
       Timeline{.fps = 24, .frames = 48, .loop = 2, .workArea = true, .workStart = 12, .workEnd = 36}, 1, 2.0f, 0.5f,
       1.5f, 24.0f, 2},
      {"an unknown loop value", Timeline{.loop = 7}, 0, 1.0f, 0.0f, 1.0f, 60.0f, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    ASSERT_EQ(engine.load(scene({.timelines = {c.timeline}})), 0);
    // Started at -1, which no case expects, so an output that is not written shows up as a
    // mismatch.
    float duration = -1, start = -1, end = -1, rate = -1;
    EXPECT_EQ(UlvoScene_GetTimelineInfo(engine, 0, &duration, &start, &end, &rate), c.answer);
    EXPECT_FLOAT_EQ(duration, c.duration);
    EXPECT_FLOAT_EQ(start, c.workStart);
    EXPECT_FLOAT_EQ(end, c.workEnd);
    EXPECT_FLOAT_EQ(rate, c.rate);
    // Each output is optional: with all four null the answer is the same.
    EXPECT_EQ(UlvoScene_GetTimelineInfo(engine, 0, nullptr, nullptr, nullptr, nullptr), c.answer);
    EXPECT_EQ(UlvoScene_GetTimelineLoop(engine, 0), c.loop);
    EXPECT_EQ(UlvoScene_GetTimelineInfo(engine, 1, &duration, nullptr, nullptr, nullptr), -1);
    // The same -1 as for an unknown loop value, so this answer alone does not tell a caller
    // whether the timeline exists.
    EXPECT_EQ(UlvoScene_GetTimelineLoop(engine, 1), -1);
  }
}

TEST(Timelines, StillSpans) {
  // Spans are pairs of start and end in seconds. With the last key at frame 30 of 60, the box
  // stops moving at 30 / 60 = 0.5 s, which leaves 0.5 to 1.0 still.
  struct Case {
    const char* name;
    std::vector<Timeline> timelines;  // all on the box's x
    std::vector<std::pair<float, float>> spans;
  } cases[] = {
      {"holds only: still throughout", {Timeline{.interpolation = 0}}, {{0.0f, 1.0f}}},
      {"moving throughout", {Timeline{}}, {}},
      {"equal values do not move", {Timeline{.fromX = 5, .toX = 5}}, {{0.0f, 1.0f}}},
      {"keys ending early leave the rest still", {Timeline{.lastKey = 30}}, {{0.5f, 1.0f}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine engine;
    ASSERT_EQ(engine.load(scene({.timelines = c.timelines})), 0);
    // The capacity passed below counts spans, not floats: 4 spans of two floats fill these 8.
    float pairs[8] = {};
    const int32_t count = UlvoScene_GetStillSpans(engine, 0, pairs, 4);
    // Has to stop the test when it fails, because the loop below uses count to index both arrays.
    ASSERT_EQ(count, int32_t(c.spans.size()));
    for (int32_t i = 0; i < count; ++i) {
      EXPECT_FLOAT_EQ(pairs[2 * i], c.spans[i].first);
      EXPECT_FLOAT_EQ(pairs[2 * i + 1], c.spans[i].second);
    }
    EXPECT_EQ(UlvoScene_GetStillSpans(engine, 0, nullptr, 0), count) << "capacity 0 still counts";
    // A timeline that does not exist answers -1, which keeps it apart from the 0 of one that moves
    // throughout.
    EXPECT_EQ(UlvoScene_GetStillSpans(engine, 3, pairs, 4), -1);
  }
}

}  // namespace
}  // namespace ulvo
